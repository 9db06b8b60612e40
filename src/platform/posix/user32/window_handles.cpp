/*
 * Turns Qt windows and icons into 32-bit handles and back. A window handle is its native id cut to
 * 32 bits and is found again by scanning the top-level widgets. An icon handle comes from a table
 * kept for the whole process, keyed by QIcon::cacheKey, so the same icon always gets the same
 * handle. GetClassLongA uses both: it finds the window, then hands out its icon's handle.
 */
#include "user32/window_handles.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include <QApplication>
#include <QWidget>

#include <map>

namespace posix {
namespace {

// Both maps only grow; no entry is ever removed.
struct IconTable {
    std::map<DWORD, QIcon> icons;
    std::map<qint64, DWORD> byKey;
    // Handles go out as 0x10000, 0x10004, 0x10008 and so on.
    DWORD next = 0x10000;
};

IconTable& Icons() {
    static IconTable table;
    return table;
}

} // namespace

QWidget* WindowFromHandle(DWORD handle) {
    // Zero never names a window.
    if (handle == 0)
        return nullptr;
    // Only windows that already have a native id: asking an uncreated one would create it.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->internalWinId() &&
            DWORD(HandleToULong(reinterpret_cast<void*>(window->internalWinId()))) == handle)
            return window;
    return nullptr;
}

DWORD IconHandle(const QIcon& icon) {
    IconTable& table = Icons();
    // An icon that is changed gets a new cacheKey, and so a new handle.
    auto known = table.byKey.find(icon.cacheKey());
    if (known != table.byKey.end())
        return known->second;
    const DWORD handle = table.next;
    table.next += 4;
    table.byKey[icon.cacheKey()] = handle;
    table.icons[handle] = icon;
    return handle;
}

QIcon IconFromHandle(DWORD handle) {
    auto it = Icons().icons.find(handle);
    return it == Icons().icons.end() ? QIcon() : it->second;
}

} // namespace posix

DWORD WINAPI GetClassLongA(HWND hWnd, int nIndex) {
    QWidget* window = posix::WindowFromHandle(DWORD(HandleToULong(hWnd)));
    if (!window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Only the icon can be asked for here.
    if (nIndex != GCL_HICON) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return posix::IconHandle(window->windowIcon());
}
