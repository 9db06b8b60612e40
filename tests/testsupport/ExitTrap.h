#pragma once

// Runs a handler that may end the program, with ExitProcess trapped so the test goes on.

#include "platform/wintypes.h"

#include <functional>
#include <optional>

// The exit code when the handler ended the program, nothing when it returned.
std::optional<UINT> RunTrappingExit(const std::function<void()>& handler);
