// Suspend, resume and a clock that was set, as Windows tells a window: WM_POWERBROADCAST from
// logind's PrepareForSleep signal, WM_TIMECHANGE from a kernel timer on the wall clock that
// the kernel cancels when the clock is set (by the user, by time synchronisation, or as it
// catches up after a resume).

#include "platform/user32.h"

#include "platform/kernel32.h"
#include "user32/power_notify.h"
#include "user32/window_handles.h"
#include "user32/window_messages.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace posix {
namespace {

class Watch : public QObject {
    Q_OBJECT
  public:
    explicit Watch(QObject* parent) : QObject(parent) {
        QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(PrepareForSleep(bool)));
        clock_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (clock_ < 0)
            return;
        ArmClock();
        auto* notifier = new QSocketNotifier(clock_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { ClockRead(); });
    }
    ~Watch() override {
        if (clock_ >= 0)
            close(clock_);
    }

    void Send(UINT message, WPARAM wParam) {
        for (DWORD window : windows)
            PostToWindow(window, message, wParam, 0);
    }

    std::vector<DWORD> windows;

  public slots:
    void PrepareForSleep(bool start) {
        Send(WM_POWERBROADCAST, start ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC);
    }

  private:
    // Far ahead on the wall clock; what matters is the cancel when the clock is set.
    void ArmClock() {
        itimerspec at{};
        at.it_value.tv_sec = std::time(nullptr) + time_t(3650) * 86400;
        timerfd_settime(clock_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr);
    }

    void ClockRead() {
        uint64_t expirations = 0;
        if (read(clock_, &expirations, sizeof expirations) >= 0) {
            ArmClock();
        } else if (errno == ECANCELED) {
            ArmClock();
            Send(WM_TIMECHANGE, 0);
        }
    }

    int clock_ = -1;
};

QPointer<Watch>& TheWatch() {
    static QPointer<Watch> watch;
    return watch;
}

} // namespace

void ReportClockSet() {
    if (TheWatch())
        TheWatch()->Send(WM_TIMECHANGE, 0);
}

} // namespace posix

HPOWERNOTIFY WINAPI RegisterSuspendResumeNotification(HANDLE hRecipient, DWORD Flags) {
    const DWORD window = DWORD(HandleToULong(hRecipient));
    if (Flags != DEVICE_NOTIFY_WINDOW_HANDLE || !QCoreApplication::instance()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!posix::WindowFromHandle(window)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    QPointer<posix::Watch>& watch = posix::TheWatch();
    if (!watch)
        watch = new posix::Watch(QCoreApplication::instance());
    if (std::find(watch->windows.begin(), watch->windows.end(), window) == watch->windows.end())
        watch->windows.push_back(window);
    return reinterpret_cast<HPOWERNOTIFY>(uintptr_t(window));
}

BOOL WINAPI UnregisterSuspendResumeNotification(HPOWERNOTIFY Handle) {
    QPointer<posix::Watch>& watch = posix::TheWatch();
    const DWORD window = DWORD(HandleToULong(Handle));
    if (!watch ||
        std::find(watch->windows.begin(), watch->windows.end(), window) == watch->windows.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::erase(watch->windows, window);
    return TRUE;
}

#include "power_notify.moc"
