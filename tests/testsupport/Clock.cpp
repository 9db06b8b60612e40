/*
 * Makes the platform layer's local time run from start, at speed.
 */
#include "Clock.h"

#include "seams/seams.h"

void RunClock(const QDateTime& start, double speed) {
    seams::SetLocalTime(seams::RunningClock(start, speed));
}
