#include "window/Pauses.h"

#include "window/App.h"
#include "window/Form1.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

float Timer() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return float(now.wHour * 3600 + now.wMinute * 60 + now.wSecond) +
           float(now.wMilliseconds) / 1000.0f;
}

namespace {

// Lets events run as they arrive for up to the given seconds, without keeping the processor
// busy in between.
void WaitForEvents(double seconds) {
    if (seconds <= 0)
        return;
    QEventLoop idle;
    QTimer::singleShot(int(std::ceil(seconds * 1000.0)), &idle, &QEventLoop::quit);
    idle.exec();
}

} // namespace

void Sleep(double& Sekunden) {
    double start = Timer();
    for (;;) {
        if (double(Timer()) - start >= Sekunden)
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const float now = Timer();
        if (float(start) > now)
            start -= 86400.0; // past midnight: count on from it
        // Polling the clock without a break would keep a processor busy for the whole wait;
        // wait for events instead, looking at the clock at least every 50 ms.
        WaitForEvents(std::min(Sekunden - (double(now) - start), 0.05));
    }
}

void ShortPause(Form1& f) {
    for (short pass = 0; pass <= 2; ++pass) {
        SleepEx(DWORD(f.tmrInfo->interval()), FALSE);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

short ShowMessage(Form1& f, QString& text, int& style, QString& title) {
    if (title.isEmpty())
        title = App::ProductName();
    ShortPause(f);
    const QByteArray ansiText = text.toUtf8();
    const QByteArray ansiTitle = title.toUtf8();
    return short(MessageBoxA(f.hWnd(), ansiText.constData(), ansiTitle.constData(), UINT(style)));
}
