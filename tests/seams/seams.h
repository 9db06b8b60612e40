#pragma once

// Test seams of the platform layer: scripted answers for modal things, records of what the
// program asked, and a settable clock. A test process uses the functions; a test build of the
// program started by a test reads the same script from its environment (TZO_TEST_ANSWERS, a
// comma list of button numbers, and TZO_TEST_RECORD, a file that receives one line per
// recorded call). TZO_TEST_KILL_AT=step[:n] makes a test build end itself with SIGKILL at the
// n-th (default first) pass of that checkpoint, as a crash or a power cut would end it.
// TZO_TEST_CLOCK=yyyy-MM-ddTHH:mm:ss starts the clock there, running on in real time, and
// TZO_TEST_TRAY=1 stands in for a notification area (0 for a desktop without one).

#include "seam_points.h"

#include <QDateTime>

#include <functional>
#include <string>
#include <vector>

namespace seams {

// Points the layer at another prefix folder and forgets everything it opened in the old one.
void UsePrefix(const std::string& folder);

// Once scripted, every message box takes the next queued answer instead of showing itself;
// a box with no answer queued aborts the test.
void QueueAnswer(int button);
const std::vector<MessageBoxCall>& MessageBoxCalls();

// Runs just before a scripted box answers, e.g. to note the order of events.
void OnMessageBox(std::function<void(const MessageBoxCall&)> hook);

// Clears the queued answers and every record, the folder seams' and the notification area's
// included.
void Reset();

// Replaces the time of day and date that the layer reports; an empty function restores the
// real clock. Like setting the system's clock, it sends WM_TIMECHANGE to the windows that
// registered for it.
void SetLocalTime(std::function<SYSTEMTIME()> clock);
// A clock that starts at start and runs on, speed times as fast as real time.
std::function<SYSTEMTIME()> RunningClock(const QDateTime& start, double speed = 1.0);

// Replaces the host path of the running program file.
void SetModuleFileName(const std::string& hostPath);

// Once trapped, ExitProcess throws ProcessExit instead of ending the test process; the test
// calls the handler directly and catches it.
struct ProcessExit {
    UINT code;
};
void TrapExitProcess(bool on);

} // namespace seams
