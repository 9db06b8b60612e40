/*
 * Runs the handler with seams' exit trap switched on, and returns the code carried by a caught
 * ProcessExit.
 */
#include "ExitTrap.h"

#include "seams/seams.h"

std::optional<UINT> RunTrappingExit(const std::function<void()>& handler) {
    seams::TrapExitProcess(true);
    std::optional<UINT> exitCode;
    try {
        handler();
    } catch (const seams::ProcessExit& exit) {
        exitCode = exit.code;
    }
    seams::TrapExitProcess(false);
    return exitCode;
}
