#pragma once

// Scripted answers to one kind of question a test cannot click: once a test queued an answer,
// every such question takes the next one, and a question with none left ends the test at once
// instead of waiting for a click that never comes.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

namespace seams {

template <typename Answer> class Script {
  public:
    explicit Script(const char* question) : question_(question) {}

    void Queue(Answer answer) {
        scripted_ = true;
        answers_.push_back(std::move(answer));
    }
    void SetScripted(bool on) { scripted_ = on; }
    // Drops the queued answers; whether the question is scripted stays as it is.
    void Clear() { answers_.clear(); }

    // False when no test scripts this question, so the real one is shown.
    bool Take(Answer& answer) {
        if (!scripted_)
            return false;
        if (answers_.empty()) {
            std::fprintf(stderr, "seams: %s with no answer queued\n", question_);
            std::abort();
        }
        answer = std::move(answers_.front());
        answers_.pop_front();
        return true;
    }

  private:
    const char* question_;
    bool scripted_ = false;
    std::deque<Answer> answers_;
};

} // namespace seams
