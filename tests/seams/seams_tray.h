#pragma once

// Test seam of the notification area: whether the desktop has one, the icons shown, every
// Shell_NotifyIconA call with its record, and clicks on an icon.

#include "seam_points.h"
#include "shell32/notify_icon.h"

#include <QSystemTrayIcon>

#include <optional>
#include <vector>

namespace seams {

using TrayIcon = posix::NotifyIcon;

// true stands in for a notification area (the icons are then only kept here), false for a
// desktop without one; nullopt asks the desktop again.
void SetTrayAvailable(std::optional<bool> available);

std::vector<TrayIcon> TrayIcons();
const std::vector<TrayCall>& TrayCalls();

// Sends what the desktop reports for a click of this kind on the icon to its window; false
// when there is no such icon.
bool ClickTrayIcon(DWORD window, UINT id, QSystemTrayIcon::ActivationReason reason);
// Sends one mouse message over the icon, e.g. a mere pointer move, which Qt never reports.
bool TrayMouseMessage(DWORD window, UINT id, UINT message);

// Removes every icon and forgets the calls and the stand-in.
void ResetTray();

} // namespace seams
