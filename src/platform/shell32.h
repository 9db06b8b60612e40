#pragma once

// Shell calls of shell32, ANSI variants.

#include "platform/wintypes.h"

// ShellExecuteA: hands a document or address to the program the desktop associates with it.
// A result above 32 means it was handed on; 32 or less is the reason it was not.
#define SW_SHOWNORMAL 1
#define SW_SHOWMAXIMIZED 3
#define SE_ERR_NOASSOC 31

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);
