#pragma once

#include <QString>

// Creates every folder along a Windows path, the drive's root first, by one folder-creation call
// per backslash. Folders that exist or cannot be made pass silently.
void CreateNewDirectory(QString NewDirectory);
