#pragma once

// A clock for the platform layer that runs on, so that waits by the time of day still end.

#include <QDateTime>

// From start on, speed times as fast as real time.
void RunClock(const QDateTime& start, double speed = 1.0);
