#pragma once

// WM_POWERBROADCAST and WM_TIMECHANGE for the windows registered with
// RegisterSuspendResumeNotification: logind's PrepareForSleep on the system bus, and a timer
// of the kernel's that is cancelled whenever the system's clock is set.

namespace posix {

// Sends WM_TIMECHANGE to the registered windows, as when the clock was set.
void ReportClockSet();

} // namespace posix
