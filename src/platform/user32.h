#pragma once

// Window services of user32 that the program reaches as a Windows program does.

#include "platform/wintypes.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_USER 0x0400

// GetClassLongA with GCL_HICON: the handle of the window's icon, a 32-bit value.
#define GCL_HICON (-14)
DWORD WINAPI GetClassLongA(HWND hWnd, int nIndex);

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Window messages that have no Qt event of their own. The layer hands each to the application's
// native event filters as a MSG, with the event type "windows_generic_MSG", as Qt does on
// Windows; it posts them, so they arrive from the event loop.
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// The system's clock was set.
#define WM_TIMECHANGE 0x001E
// The system suspends (wParam PBT_APMSUSPEND) or has resumed (PBT_APMRESUMEAUTOMATIC).
#define WM_POWERBROADCAST 0x0218
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMEAUTOMATIC 0x0012

// RegisterSuspendResumeNotification with DEVICE_NOTIFY_WINDOW_HANDLE: the window receives
// WM_POWERBROADCAST when the system suspends and resumes. This layer starts its watch of the
// clock with the first registration as well: from then on the window also receives
// WM_TIMECHANGE. Null for a handle that names no window of the program.
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
typedef void* HPOWERNOTIFY;
HPOWERNOTIFY WINAPI RegisterSuspendResumeNotification(HANDLE hRecipient, DWORD Flags);
BOOL WINAPI UnregisterSuspendResumeNotification(HPOWERNOTIFY Handle);

// RegisterWindowMessageA: a message number from 0xC000 to 0xFFFF, the same for the same text
// (in any case) in every program. Zero for an empty text.
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);

// PostMessageA: queues a message for a window of this program, or with HWND_BROADCAST for every
// top-level window. A broadcast of a registered message also reaches the program that holds a
// named mutex this one found held (CreateMutexA, kernel32.h), e.g. the copy that already runs
// on the same system; no other message leaves the program, and the holder takes messages only
// from programs of the same user. FALSE for a handle that names no window.
#define HWND_BROADCAST ((HWND)0xffff)
#define ERROR_INVALID_WINDOW_HANDLE 1400L
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
