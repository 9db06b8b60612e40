#include "planner/DueWatch.h"

#include "planner/Planner.h"
#include "window/App.h"
#include "window/Form1.h"
#include "window/ShowForm.h"

#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <algorithm>
#include <cstring>

namespace {

// A change of the date that nobody reports (a clock that jumped while the machine slept, with
// no suspend signal) is seen at the latest after this long.
constexpr int LongestWait = 60000;

// Milliseconds from now to the next midnight, by the system's clock.
int UntilMidnight() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const int passed =
        ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
    return 24 * 60 * 60 * 1000 - passed;
}

void ArmDueTimer(Form1& f) {
    // Just past midnight, so that the new date is there when the timer comes.
    f.tmrDue->start(std::min(UntilMidnight() + 250, LongestWait));
}

QString Today(const Form1& f) {
    return f.Text18->text() + ' ' + f.Text14->text() + ' ' + f.Text15->text() + ' ' +
           f.Text16->text();
}

// As start-up step 9 sets them.
void SetToday(Form1& f) {
    f.Text18->setText(App::FormatToday("dddd"));
    f.Text14->setText(App::FormatToday("dd"));
    f.Text15->setText(App::FormatToday("MMMM"));
    f.Text16->setText(App::FormatToday("yyyy"));
}

bool NoticeOnScreen(const Form1& f) {
    return f.isVisible() && !f.isMinimized() && !f.Frame8->isHidden();
}

template <size_t N> void CopyText(CHAR (&field)[N], const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::memcpy(field, bytes.constData(), std::min<size_t>(size_t(bytes.size()), N - 1));
}

// The balloon of the window's notification-area icon, a desktop notification on this desktop.
void NotifyPlanDue(Form1& f) {
    NOTIFYICONDATAA_V2 balloon{};
    balloon.cbSize = NOTIFYICONDATAA_V2_SIZE;
    balloon.hWnd = DWORD(HandleToULong(f.hWnd()));
    balloon.uID = GetClassLongA(f.hWnd(), GCL_HICON);
    balloon.uFlags = NIF_MESSAGE | NIF_INFO;
    balloon.uCallbackMessage = WM_MOUSEMOVE;
    CopyText(balloon.szInfo, QStringLiteral("Eine geplante Sicherung ist fällig."));
    CopyText(balloon.szInfoTitle, App::ProductName());
    balloon.dwInfoFlags = NIIF_INFO;
    if (!Shell_NotifyIconA(NIM_MODIFY, reinterpret_cast<PNOTIFYICONDATAA>(&balloon)))
        ShowDueNotice(f);
}

} // namespace

void StartDueWatch(Form1& f) {
    if (PlanIsDue(f))
        f.DueDaysNotified << Today(f);
    RegisterSuspendResumeNotification(f.hWnd(), DEVICE_NOTIFY_WINDOW_HANDLE);
    ArmDueTimer(f);
}

void tmrDue_Timer(Form1& f) {
    const QString before = Today(f);
    SetToday(f);
    const QString today = Today(f);
    if (today != before && PlanIsDue(f) && !f.DueDaysNotified.contains(today)) {
        f.DueDaysNotified << today;
        if (!NoticeOnScreen(f)) {
            CheckPlanDue(f);
            NotifyPlanDue(f);
        }
    }
    ArmDueTimer(f);
}

void Form1_TimeChange(Form1& f) {
    tmrDue_Timer(f);
}

void Form1_PowerBroadcast(Form1& f, WPARAM wParam) {
    if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND)
        tmrDue_Timer(f);
}

void ShowDueNotice(Form1& f) {
    f.SSTab1->setVisible(false);
    f.Frame8->setVisible(true);
    BringForward(f);
}
