#pragma once

#include <QString>

#include <cstdint>

class Form1;

// The German text of an update status code; the empty text for any code without one.
QString StatusText(int32_t& code);

// One poll of the running update: status line and progress bar. With no update running the
// timer stops and the status line empties.
void tmrInfo_Timer(Form1& f);
