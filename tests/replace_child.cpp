// A copy by the engine alone as a process of its own, answering every replace question "Ja,
// alle", for the tests that end it at a step of a replacement:
// replace-child <source folder> <destination folder>; exits with the copy's errno.

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "copy/tests/yes_to_all.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    copy::Destination destination = copy::ProbeDestination(argv[2]);
    copy::AddSourceTimes(argv[1], destination);
    copy::Plan plan;
    if (!copy::PlanCopy({argv[1]}, argv[2], destination, plan,
                        [](const std::string&, uint64_t, uint64_t) { return true; }))
        return 1;
    copy::YesToAll questions;
    return copy::RunPlan(plan, argv[2], destination, questions).error;
}
