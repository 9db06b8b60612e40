#pragma once

// Desktop notifications through the freedesktop Notifications service on the session bus.

#include <QIcon>
#include <QString>

#include <functional>

namespace posix {

// Shows a notification with a default action, replacing the one with `id` when that is still
// shown, and sets `id` to the new one's; `clicked` runs when the user invokes the action.
// False when the desktop has no notification service or it refused.
bool ShowDesktopNotification(unsigned& id, const QString& title, const QString& text,
                             const QIcon& icon, std::function<void()> clicked);

} // namespace posix
