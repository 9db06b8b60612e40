#pragma once

// Waiting while the window stays live, and the message box after a short pause.

#include <QString>

class Form1;

// Seconds since local midnight, with fractions.
float Timer();

// Waits Sekunden seconds by the time-of-day clock while pending events run; also across
// midnight. Zero or less returns at once without letting any event run.
void Sleep(double& Sekunden);

// Three pauses of tmrInfo's interval, letting pending events run after each.
void ShortPause(Form1& f);

// The short pause, then the platform's message box. An empty title becomes the product name,
// in the caller's variable too. Returns the button pressed (IDOK, IDYES, IDNO).
short ShowMessage(Form1& f, QString& text, int& style, QString& title);
