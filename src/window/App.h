#pragma once

// What the program learns about itself from the platform.

#include "platform/wintypes.h"

#include <QString>

namespace App {

int Major();
int Minor();
int Revision();
QString ProductName();

// The program file's folder in Windows form, without a closing backslash.
QString Path();
// The program file's name without its extension, as started.
QString EXEName();

// Whether another copy of the program already runs. The first call takes this copy's claim,
// which lasts until the process ends.
bool PrevInstance();
// Asks the copy that runs to show its window; it receives ShowRequestMessage().
void ShowPrevInstance();
UINT ShowRequestMessage();

// When the folder that holds the platform's drives and registry cannot be used: true, with its
// path and the reason in German.
bool PrefixProblem(QString& folder, QString& reason);
// When the single-copy test cannot be set up: the folder it would use and why, true.
bool SingleCopyProblem(QString& folder, QString& reason);

// Today's date in the user's regional settings, by a Windows date picture ("dddd", "dd",
// "MMMM", "yyyy"); no picture gives the short date.
QString FormatToday(const char* picture);
// The time of day now in the user's regional settings.
QString FormatTimeNow();

} // namespace App
