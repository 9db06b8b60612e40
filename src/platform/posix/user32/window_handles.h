#pragma once

// Handles of windows and icons as the layer hands them out: 32-bit values, as Windows keeps
// them even on a 64-bit system, so that they fit the 32-bit fields of the older records.

#include "platform/wintypes.h"

#include <QIcon>

class QWidget;

namespace posix {

// The top-level window whose native id, cut to 32 bits, is handle; null when there is none.
QWidget* WindowFromHandle(DWORD handle);

// A handle for an icon, the same for the same icon as long as the process runs.
DWORD IconHandle(const QIcon& icon);
// The icon behind a handle; a null icon for a handle the layer never gave out.
QIcon IconFromHandle(DWORD handle);

} // namespace posix
