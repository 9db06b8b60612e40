#include "Clock.h"

#include "seams/seams.h"

#include <QElapsedTimer>

#include <memory>

void RunClock(const QDateTime& start, double speed) {
    auto running = std::make_shared<QElapsedTimer>();
    running->start();
    seams::SetLocalTime([=] {
        const QDateTime now = start.addMSecs(qint64(double(running->elapsed()) * speed));
        const QDate d = now.date();
        const QTime t = now.time();
        return SYSTEMTIME{WORD(d.year()),   WORD(d.month()), WORD(d.dayOfWeek() % 7),
                          WORD(d.day()),    WORD(t.hour()),  WORD(t.minute()),
                          WORD(t.second()), WORD(t.msec())};
    });
}
