#pragma once

// Window messages without a Qt event of their own, posted to the program's windows through
// Qt's native event filters, and the broadcast of registered messages to the program that
// already runs on this system.

#include "platform/wintypes.h"

#include <filesystem>
#include <vector>

namespace posix {

// Posts a message to the window with this 32-bit handle; false when there is no such window.
bool PostToWindow(DWORD handle, UINT message, WPARAM wParam, LPARAM lParam);
// The 32-bit handles of the program's top-level windows that have one.
std::vector<DWORD> WindowHandles();

// The holder of a named mutex answers broadcasts of registered messages on a local socket
// beside the mutex's lock file; a program that found the mutex held sends its broadcasts there.
void AnswerBroadcasts(const std::filesystem::path& mutexLockFile);
void NoteHeldMutex(const std::filesystem::path& mutexLockFile);

} // namespace posix
