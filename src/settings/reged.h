#pragma once

// The program's only access to the registry. Each call opens its key, does one thing and
// closes the key again; nothing is ever reported: a value that cannot be read is empty text.

#include "platform/advapi32.h"

#include <QString>

QString ReadRegString(HKEY root, const QString& subKey, const QString& name);
void WriteRegString(HKEY root, const QString& subKey, const QString& name, const QString& text);
void DeleteRegValue(HKEY root, const QString& subKey, const QString& name);
