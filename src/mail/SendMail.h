#pragma once

// Mail and web addresses handed to the desktop, which opens them with the user's programs.

#include "platform/wintypes.h"

#include <QString>

// "mailto:" recipient "?Subject=" subject "&Body=" body, each part percent-encoded so that
// every character arrives as typed; the commas between several recipients stay as they are.
QString MailtoAddress(const QString& recipient, const QString& subject, const QString& body);

// Opens a new message in the user's mail program, in its normal size.
void SendMail(const QString& recipient, const QString& subject, const QString& body);

// Opens an address with its default verb, maximized. The result is ShellExecuteA's.
LONG OpenUrl(QString address);
