// A copy by the engine alone as a process of its own, answering every replace question "Ja,
// alle", for the tests that end it at a step of a replacement:
// replace-child <source folder> <destination folder>; exits with the copy's errno.

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "copy/questions.h"

namespace {

struct YesToAll : copy::Questions {
    copy::Answer Replace(const copy::Entry&) override { return copy::Answer::YesToAll; }
    copy::Answer Failed(const copy::Entry&, int, copy::Side) override {
        return copy::Answer::Cancel;
    }
    copy::Answer InUse(const std::string&, uint64_t, const copy::Entry&, copy::Side) override {
        return copy::Answer::Cancel;
    }
    void Full(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t) override {}
    void Totals(uint64_t, uint64_t) override {}
    bool ProgressDue() override { return false; }
    void Progress(const std::string&, uint64_t, uint64_t) override {}
    bool Cancelled() override { return false; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    copy::Destination destination = copy::ProbeDestination(argv[2]);
    copy::AddSourceTimes(argv[1], destination);
    copy::Plan plan;
    if (!copy::PlanCopy({argv[1]}, argv[2], destination, plan,
                        [](const std::string&, uint64_t, uint64_t) { return true; }))
        return 1;
    YesToAll questions;
    return copy::RunPlan(plan, argv[2], destination, questions).error;
}
