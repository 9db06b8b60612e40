// Shell_NotifyIconA on QSystemTrayIcon. An icon is named by its window and uID; mouse events
// over it reach the window as the callback message does on Windows: WM_MOUSEMOVE with the
// mouse message number as the pointer's X position. Its balloon is a desktop notification.

#include "platform/shell32.h"
#include "platform/user32.h"

#include "shell32/notify_icon.h"

#include "seam_points.h"
#include "shell32/desktop_notification.h"
#include "user32/window_handles.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QWidget>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct Icon {
    posix::NotifyIcon state;
    // Null where a stand-in for the notification area keeps the icons.
    std::unique_ptr<QSystemTrayIcon> shown;
};

struct Tray {
    std::vector<Icon> icons;
    // The desktop notification that stands for each icon's balloon, by window and uID.
    std::map<std::pair<DWORD, UINT>, unsigned> balloons;
};

// A record in either layout, as the call reads it.
struct Record {
    DWORD window = 0;
    UINT id = 0;
    UINT flags = 0;
    UINT callbackMessage = 0;
    DWORD icon = 0;
    std::string tip;
    std::string info;
    std::string infoTitle;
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

// A text field stops at its NUL and never runs past its end.
template <size_t N> std::string FieldText(const CHAR (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The first layout, or the second when cbSize says so; nullopt for any other size.
std::optional<Record> Read(const NOTIFYICONDATAA* data) {
    Record record;
    record.window = data->hWnd;
    record.id = data->uID;
    record.flags = data->uFlags;
    record.callbackMessage = data->uCallbackMessage;
    record.icon = data->hIcon;
    if (data->cbSize == NOTIFYICONDATAA_V1_SIZE) {
        record.tip = FieldText(data->szTip);
        return record;
    }
    if (data->cbSize != NOTIFYICONDATAA_V2_SIZE)
        return std::nullopt;
    const auto* v2 = reinterpret_cast<const NOTIFYICONDATAA_V2*>(data);
    record.tip = FieldText(v2->szTip);
    record.info = FieldText(v2->szInfo);
    record.infoTitle = FieldText(v2->szInfoTitle);
    return record;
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
void SendCallback(DWORD window, UINT callbackMessage, UINT message) {
    QWidget* target = posix::WindowFromHandle(window);
    if (!target || callbackMessage != WM_MOUSEMOVE)
        return;
    const QPointF at(message & 0xFFFF, 0);
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
}

bool Deliver(DWORD window, UINT id, UINT message) {
    Icon* icon = Find(window, id);
    if (!icon)
        return false;
    SendCallback(window, icon->state.callbackMessage, message);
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

void Update(Icon& icon, const Record& record) {
    if (record.flags & NIF_MESSAGE)
        icon.state.callbackMessage = record.callbackMessage;
    if (record.flags & NIF_ICON)
        icon.state.icon = record.icon;
    if (record.flags & NIF_TIP)
        icon.state.tip = record.tip;
    Show(icon);
}

// The balloon as a desktop notification. Its click comes through the icon's callback, or the
// record's while the icon is not in the notification area.
BOOL ShowBalloon(const Record& record) {
    QWidget* window = posix::WindowFromHandle(record.window);
    if (!window)
        return FALSE;
    const Icon* icon = Find(record.window, record.id);
    QIcon picture = posix::IconFromHandle(record.flags & NIF_ICON ? record.icon
                                          : icon                  ? icon->state.icon
                                                                  : 0);
    if (picture.isNull())
        picture = window->windowIcon();
    const DWORD handle = record.window;
    const UINT id = record.id;
    const UINT callback = record.flags & NIF_MESSAGE ? record.callbackMessage : 0;
    unsigned& shown = T().balloons[{handle, id}];
    return posix::ShowDesktopNotification(
        shown, QString::fromUtf8(record.infoTitle.c_str()), QString::fromUtf8(record.info.c_str()),
        picture, [handle, id, callback] {
            if (!Deliver(handle, id, NIN_BALLOONUSERCLICK))
                SendCallback(handle, callback, NIN_BALLOONUSERCLICK);
        });
}

BOOL Call(DWORD message, const Record& record) {
    Icon* icon = Find(record.window, record.id);
    switch (message) {
    case NIM_ADD:
        if (!Available() || !posix::WindowFromHandle(record.window))
            return FALSE;
        // A second add for the same icon keeps the one icon and takes the new record.
        if (!icon) {
            T().icons.push_back({{record.window, record.id, 0, 0, {}}, nullptr});
            icon = &T().icons.back();
        }
        Update(*icon, record);
        if (record.flags & NIF_INFO)
            ShowBalloon(record);
        return TRUE;
    case NIM_MODIFY:
        if (icon)
            Update(*icon, record);
        if (record.flags & NIF_INFO)
            return ShowBalloon(record);
        return icon ? TRUE : FALSE;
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
    const std::optional<Record> record = Read(lpData);
    const BOOL result = record ? Call(dwMessage, *record) : FALSE;
    // The record's first layout, and the balloon's texts of the second.
    seams::TrayCall call{dwMessage, *lpData, result, {}, {}};
    if (record) {
        call.info = record->info;
        call.infoTitle = record->infoTitle;
    }
    seams::RecordTrayCall(call);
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
    T().balloons.clear();
}

} // namespace posix
