#pragma once

// Kernel calls: time, locale formatting, module name, named mutex, and the prefix's state.

#include "platform/wintypes.h"

#define LOCALE_USER_DEFAULT 0x0400
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable);

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
int WINAPI GetDateFormatA(DWORD Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate);
int WINAPI GetTimeFormatA(DWORD Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime);

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName);

// Creates one folder; fails with ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND as Windows does.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// The layer's own call, beyond Windows': when the prefix (the host folder that holds this
// system's drives and registry) cannot be used, fills in its host path and the reason, in
// German, each cut to fit and ended by a NUL, and returns TRUE; FALSE while it can be used.
BOOL WINAPI GetPrefixProblemA(LPSTR lpFolder, DWORD cchFolder, LPSTR lpReason, DWORD cchReason);
