#pragma once

// The icons that Shell_NotifyIconA keeps in the notification area, and the clicks the desktop
// reports on them.

#include "platform/wintypes.h"

#include <QSystemTrayIcon>

#include <string>
#include <vector>

namespace posix {

struct NotifyIcon {
    DWORD window = 0;
    UINT id = 0;
    UINT callbackMessage = 0;
    DWORD icon = 0;
    std::string tip;
};

std::vector<NotifyIcon> NotifyIcons();

// Sends what the desktop reports for a click of this kind on the icon to its window; false
// when there is no such icon.
bool ActivateNotifyIcon(DWORD window, UINT id, QSystemTrayIcon::ActivationReason reason);
// Sends one mouse message over the icon to its window, e.g. a mere pointer move.
bool SendNotifyIconMessage(DWORD window, UINT id, UINT message);

// Removes every icon, as when the program ends.
void RemoveNotifyIcons();

} // namespace posix
