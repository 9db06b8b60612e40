/*
 * Waits that keep the window responsive: Sleep counts seconds of local clock time while running
 * events, ShortPause gives pending work three timer intervals, and ShowMessage pauses in that way
 * before a blocking message box.
 */
#include "app/Pauses.h"

#include "app/App.h"
#include "app/Form1.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

// Seconds since local midnight, with milliseconds, from 0 to just under 86400.
float Timer() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return float(now.wHour * 3600 + now.wMinute * 60 + now.wSecond) + float(now.wMilliseconds) / 1000.0f;
}

void Sleep(double& Sekunden) {
    double start = Timer();
    for (;;) {
        const double elapsed = double(Timer()) - start;
        if (elapsed >= Sekunden)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const float now = Timer();
        // Past midnight the new time is smaller than the start: a start of 86399.5 and a now of
        // 0.3 turn start into -0.5, so elapsed reads 0.8.
        if (float(start) > now)
            start -= 86400.0; // past midnight: count on from it
        // Instead of polling the clock without a break, sleep until the next event arrives or a
        // short while has passed, whichever comes first.
        const double left = Sekunden - (double(now) - start);
        if (left > 0) {
            QEventLoop idle;
            // Waits for the time left, kept between 1 and 50 ms: 0.3 s left gives 50 ms, and
            // 0.0004 s gives 1.
            QTimer::singleShot(std::clamp(int(left * 1000.0), 1, 50), &idle, &QEventLoop::quit);
            idle.exec();
        }
    }
}

void ShortPause(Form1& f) {
    for (short pass = 0; pass <= 2; ++pass) {
        SleepEx(DWORD(f.tmrInfo->interval()), FALSE);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// An empty title is also replaced in the caller's variable, because the title is taken by
// reference.
short ShowMessage(Form1& f, QString& text, int& style, QString& title) {
    if (title.isEmpty())
        title = App::ProductName();
    ShortPause(f);
    const QByteArray ansiText = text.toUtf8();
    const QByteArray ansiTitle = title.toUtf8();
    return short(MessageBoxA(f.hWnd(), ansiText.constData(), ansiTitle.constData(), UINT(style)));
}
