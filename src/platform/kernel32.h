#pragma once

// Kernel calls: time, locale formatting, module name, named mutex, and the prefix's state.

#include "platform/wintypes.h"

#define LOCALE_USER_DEFAULT 0x0400
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

#define SYNCHRONIZE 0x00100000L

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
// A handle to the named mutex while some process holds it open; NULL with ERROR_FILE_NOT_FOUND
// when none does, and with ERROR_PATH_NOT_FOUND when named mutexes cannot be set up at all
// (GetMutexProblemA says why).
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL WINAPI CloseHandle(HANDLE hObject);

// Creates one folder; fails with ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND as Windows does.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// The layer's own call, beyond Windows': when the prefix (the host folder that holds this
// system's drives and registry) cannot be used, fills in its host path and the reason, in
// German, each cut to fit and ended by a NUL, and returns TRUE; FALSE while it can be used.
BOOL WINAPI GetPrefixProblemA(LPSTR lpFolder, DWORD cchFolder, LPSTR lpReason, DWORD cchReason);

// The layer's own call, beyond Windows': the host path of a Windows path on the drive mapping,
// ended by a NUL. Returns its length without the NUL; when the buffer is too small, the size
// needed with the NUL; 0 with ERROR_PATH_NOT_FOUND when the path names no mapped drive.
DWORD WINAPI GetHostPathNameA(LPCSTR lpWindowsPath, LPSTR lpHostPath, DWORD cchHostPath);

// The layer's own call, beyond Windows': when named mutexes (and so the single-copy test) cannot
// be set up, because the folder that holds them could be reached by other users, fills in that
// folder and the reason, in German, each cut to fit and ended by a NUL, and returns TRUE; FALSE
// while they can.
BOOL WINAPI GetMutexProblemA(LPSTR lpFolder, DWORD cchFolder, LPSTR lpReason, DWORD cchReason);
