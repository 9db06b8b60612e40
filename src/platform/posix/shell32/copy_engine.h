#pragma once

// Carries out a copy plan: folders are made on the UI thread in order, files and links are put
// in place by two workers meanwhile, relative to their open folders, the questions are asked in the
// plan's order, and what was written is synced once at the end.

#include "platform/posix/shell32/copy_destination.h"
#include "platform/posix/shell32/copy_dialogs.h"
#include "platform/posix/shell32/copy_plan.h"
#include "platform/wintypes.h"

#include <string>

namespace posix::copy {

struct Outcome {
    int error = 0;        // zero, ECANCELED, ENOSPC for a full destination, or the errno of
                          // the last failure
    bool skipped = false; // something was left out: a failure skipped, a socket, pipe or device
};

// progress is the copy's dialog, shown since the plan was begun.
Outcome RunPlan(HWND owner, Plan& plan, const std::string& targetFolder,
                const Destination& destination, CopyProgress& progress);

} // namespace posix::copy
