#pragma once

// Memory of the shell's task allocator, which hands out the folder dialog's items.

#include "platform/wintypes.h"

void WINAPI CoTaskMemFree(LPVOID pv);
