#pragma once

// Where the update's changer lies for a program folder.

#include <QString>

// Beside the program, as a release's program folder holds it; else in the libexec folder of an
// installed program. A changer found in neither place is named beside the program, where
// starting it fails.
QString ChangerPath(const QString& programFolder);
