#pragma once

// Answers for a copy run by a test child or a benchmark with nobody to ask: every replace
// question "Ja, alle", every other question "Abbrechen", no progress shown.

#include "copy/questions.h"

namespace copy {

struct YesToAll : Questions {
    Answer Replace(const Entry&) override { return Answer::YesToAll; }
    Answer Failed(const Entry&, int, Side) override { return Answer::Cancel; }
    Answer InUse(const std::string&, uint64_t, const Entry&, Side) override {
        return Answer::Cancel;
    }
    void Full(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t) override {}
    void Totals(uint64_t, uint64_t) override {}
    bool ProgressDue() override { return false; }
    void Progress(const std::string&, uint64_t, uint64_t) override {}
    bool Cancelled() override { return false; }
};

} // namespace copy
