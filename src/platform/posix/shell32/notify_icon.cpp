// Shell_NotifyIconA on QSystemTrayIcon. An icon is named by its window and uID; mouse events
// over it reach the window as the callback message does on Windows: WM_MOUSEMOVE with the
// mouse message number as the pointer's X position.

#include "platform/shell32.h"
#include "platform/user32.h"

#include "shell32/notify_icon.h"

#include "seam_points.h"
#include "user32/window_handles.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QWidget>

#include <cstring>
#include <memory>

namespace {

struct Icon {
    posix::NotifyIcon state;
    // Null where a stand-in for the notification area keeps the icons.
    std::unique_ptr<QSystemTrayIcon> shown;
};

struct Tray {
    std::vector<Icon> icons;
};

Tray& T() {
    static Tray tray;
    return tray;
}

bool Available() {
    const std::optional<bool> standIn = seams::TrayAvailable();
    return standIn ? *standIn : QSystemTrayIcon::isSystemTrayAvailable();
}

Icon* Find(DWORD window, UINT id) {
    for (Icon& icon : T().icons)
        if (icon.state.window == window && icon.state.id == id)
            return &icon;
    return nullptr;
}

// The tip stops at its NUL and never runs past its field.
std::string TipOf(const NOTIFYICONDATAA& data) {
    return std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip));
}

// The messages a window receives for a click that Qt reports.
std::vector<UINT> MouseMessages(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
        return {WM_LBUTTONDBLCLK}; // its first click came as a Trigger
    case QSystemTrayIcon::Context:
        return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::MiddleClick:
        return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    default:
        return {};
    }
}

// Only WM_MOUSEMOVE carries the callback into a window here; its X is the mouse message.
bool Deliver(DWORD window, UINT id, UINT message) {
    Icon* icon = Find(window, id);
    if (!icon)
        return false;
    QWidget* target = posix::WindowFromHandle(window);
    if (!target || icon->state.callbackMessage != WM_MOUSEMOVE)
        return true;
    const QPointF at(message & 0xFFFF, 0);
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    return true;
}

bool Activate(DWORD window, UINT id, QSystemTrayIcon::ActivationReason reason) {
    for (UINT message : MouseMessages(reason))
        if (!Deliver(window, id, message))
            return false;
    return true;
}

void Show(Icon& icon) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!icon.shown) {
        icon.shown = std::make_unique<QSystemTrayIcon>();
        const DWORD window = icon.state.window;
        const UINT id = icon.state.id;
        QObject::connect(icon.shown.get(), &QSystemTrayIcon::activated,
                         [window, id](QSystemTrayIcon::ActivationReason reason) {
                             Activate(window, id, reason);
                         });
    }
    QIcon picture = posix::IconFromHandle(icon.state.icon);
    if (picture.isNull())
        picture = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    icon.shown->setIcon(picture);
    icon.shown->setToolTip(QString::fromUtf8(icon.state.tip.c_str()));
    icon.shown->show();
}

// The Qt icon may be the one whose click runs this call, so it goes once the event is done.
void Remove(std::vector<Icon>::iterator it) {
    if (it->shown) {
        it->shown->hide();
        it->shown.release()->deleteLater();
    }
    T().icons.erase(it);
}

BOOL Call(DWORD message, const NOTIFYICONDATAA& data) {
    if (data.cbSize != sizeof data)
        return FALSE;
    Icon* icon = Find(data.hWnd, data.uID);
    switch (message) {
    case NIM_ADD:
        if (!Available() || !posix::WindowFromHandle(data.hWnd))
            return FALSE;
        // A second add for the same icon keeps the one icon and takes the new record.
        if (!icon) {
            T().icons.push_back({{data.hWnd, data.uID, 0, 0, {}}, nullptr});
            icon = &T().icons.back();
        }
        if (data.uFlags & NIF_MESSAGE)
            icon->state.callbackMessage = data.uCallbackMessage;
        if (data.uFlags & NIF_ICON)
            icon->state.icon = data.hIcon;
        if (data.uFlags & NIF_TIP)
            icon->state.tip = TipOf(data);
        Show(*icon);
        return TRUE;
    case NIM_DELETE:
        if (!icon)
            return FALSE;
        Remove(T().icons.begin() + (icon - T().icons.data()));
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
    if (!lpData)
        return FALSE;
    const BOOL result = Call(dwMessage, *lpData);
    seams::RecordTrayCall({dwMessage, *lpData, result});
    return result;
}

namespace posix {

std::vector<NotifyIcon> NotifyIcons() {
    std::vector<NotifyIcon> icons;
    for (const Icon& icon : T().icons)
        icons.push_back(icon.state);
    return icons;
}

bool ActivateNotifyIcon(DWORD window, UINT id, QSystemTrayIcon::ActivationReason reason) {
    return Activate(window, id, reason);
}

bool SendNotifyIconMessage(DWORD window, UINT id, UINT message) {
    return Deliver(window, id, message);
}

void RemoveNotifyIcons() {
    while (!T().icons.empty())
        Remove(T().icons.begin());
}

} // namespace posix
