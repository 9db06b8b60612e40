#pragma once

// Test seam of ShellExecuteA: while recording is on, every call is recorded with its arguments
// as given (a null argument stays distinct from an empty one) and nothing is launched; the call
// then reports the address as handed on.

#include "platform/wintypes.h"

#include <optional>
#include <string>
#include <vector>

namespace seams {

struct ShellExecuteCall {
    std::optional<std::string> verb;
    std::optional<std::string> file;
    std::optional<std::string> parameters;
    std::optional<std::string> directory;
    INT show = 0;
};

// Turns recording on or off; either way the record starts empty.
void RecordShellExecute(bool on);
bool RecordingShellExecute();
const std::vector<ShellExecuteCall>& ShellExecuteCalls();
void RecordShellExecuteCall(const ShellExecuteCall& call);

} // namespace seams
