#pragma once

// Carries out a copy plan: folders are made on the calling thread in order, files and links are
// put in place by two workers meanwhile, relative to their open folders, the questions are asked
// in the plan's order, and what was written is synced once at the end.

#include "copy/destination.h"
#include "copy/plan.h"
#include "copy/questions.h"

#include <string>

namespace copy {

struct Outcome {
    int error = 0;        // zero, ECANCELED, ENOSPC for a full destination, or the errno of
                          // the last failure
    bool skipped = false; // something was left out: a failure skipped, a socket, pipe or device
};

// questions answers and hears of the progress from the calling thread, which it may keep
// responsive meanwhile.
Outcome RunPlan(Plan& plan, const std::string& targetFolder, const Destination& destination,
                Questions& questions);

} // namespace copy
