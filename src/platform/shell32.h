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

// SHFileOperationA: copies, moves or deletes the files and folders named in pFrom to pTo. Both
// are lists of paths, each ended by a NUL, the list ended by a second NUL. Zero means success.
#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

typedef WORD FILEOP_FLAGS;
#define FOF_MULTIDESTFILES 0x0001
#define FOF_SILENT 0x0004
#define FOF_RENAMEONCOLLISION 0x0008
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_SIMPLEPROGRESS 0x0100
#define FOF_NOCONFIRMMKDIR 0x0200
#define FOF_NOERRORUI 0x0400

typedef struct _SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;

int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);

// SHBrowseForFolderA: the modal folder dialog. It returns an item for the chosen folder, or null
// when the user cancelled; SHGetPathFromIDListA gives the item's path. The caller frees the item
// with CoTaskMemFree (ole32.h).
#define BIF_RETURNONLYFSDIRS 0x00000001
#define BIF_DONTGOBELOWDOMAIN 0x00000002
#define BIF_EDITBOX 0x00000010
#define BIF_NEWDIALOGSTYLE 0x00000040

typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct _BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOA, *LPBROWSEINFOA;

LPITEMIDLIST WINAPI SHBrowseForFolderA(LPBROWSEINFOA lpbi);
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);

// Shell_NotifyIconA: adds an icon to the notification area or deletes it. The record is the
// first, 88-byte layout with 32-bit handles: on a 64-bit system handles are 32-bit values, so
// HandleToULong gives the window's. The icon is named by the window and uID together; mouse
// events over it come to the window as uCallbackMessage, with uID as wParam and the mouse
// message number as lParam. FALSE when the desktop has no notification area or the record
// names no icon.
#define NIM_ADD 0x00000000
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    DWORD hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    DWORD hIcon;
    CHAR szTip[64];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;
static_assert(sizeof(NOTIFYICONDATAA) == 88);

// The second layout (cbSize NOTIFYICONDATAA_V2_SIZE) adds the balloon: with NIF_INFO and
// NIM_MODIFY, szInfo is shown under the title szInfoTitle. A click on it reaches the window as
// the icon's callback message with NIN_BALLOONUSERCLICK as the mouse message; the record's own
// callback message (NIF_MESSAGE) serves when the icon is not in the notification area. On this
// desktop the balloon is a desktop notification, so it needs no icon in a notification area,
// only the desktop's notification service: FALSE without one.
#define NIM_MODIFY 0x00000001
#define NIF_INFO 0x00000010
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIN_BALLOONUSERCLICK 0x0405 // WM_USER + 5
#define NOTIFYICONDATAA_V1_SIZE 88
#define NOTIFYICONDATAA_V2_SIZE 488

typedef struct _NOTIFYICONDATAA_V2 {
    DWORD cbSize;
    DWORD hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    DWORD hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    UINT uTimeout;
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
} NOTIFYICONDATAA_V2, *PNOTIFYICONDATAA_V2;
static_assert(sizeof(NOTIFYICONDATAA_V2) == NOTIFYICONDATAA_V2_SIZE);

BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);
