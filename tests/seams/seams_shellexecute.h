#pragma once

// Test seam of ShellExecuteA: while recording is on, every call is recorded with its arguments
// as given (a null argument stays distinct from an empty one) and nothing is launched; the call
// then reports the address as handed on.

#include "seam_points.h"

#include <optional>
#include <string>
#include <vector>

namespace seams {

// Turns recording on or off; either way the record starts empty.
void RecordShellExecute(bool on);
const std::vector<ShellExecuteCall>& ShellExecuteCalls();

} // namespace seams
