// ShellExecuteA: the desktop's handler for an address's scheme (xdg-open through
// QDesktopServices), started detached with the address as its one argument, never through a
// shell. Windows paths are opened as local files. The show mode is the opened program's own
// business on this desktop; parameters and folder only matter for programs, which are never
// started from here.

#include "platform/shell32.h"

#include "kernel32/prefix.h"
#include "seam_points.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace {

std::optional<std::string> Optional(LPCSTR text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

HINSTANCE Result(intptr_t code) {
    return reinterpret_cast<HINSTANCE>(code);
}

// Any value above 32 says "handed on".
constexpr intptr_t HandedOn = 42;

// An address with a scheme of two letters or more; "c:\..." is a path, not a scheme.
bool IsAddress(const QUrl& url) {
    return url.isValid() && url.scheme().size() > 1;
}

} // namespace

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd) {
    (void)hwnd;
    const bool recording = seams::RecordingShellExecute();
    if (recording)
        seams::RecordShellExecuteCall({Optional(lpOperation), Optional(lpFile),
                                       Optional(lpParameters), Optional(lpDirectory), nShowCmd});

    if (!lpFile || !*lpFile)
        return Result(ERROR_FILE_NOT_FOUND);
    // Only the default verb is known here.
    if (lpOperation && *lpOperation &&
        QString::fromUtf8(lpOperation).compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return Result(SE_ERR_NOASSOC);

    QUrl url(QString::fromUtf8(lpFile), QUrl::TolerantMode);
    if (!IsAddress(url)) {
        const std::string host = posix::HostPath(lpFile);
        std::error_code error;
        if (host.empty() || !std::filesystem::exists(host, error))
            return Result(ERROR_FILE_NOT_FOUND);
        url = QUrl::fromLocalFile(QString::fromStdString(host));
    }
    if (recording)
        return Result(HandedOn);
    return Result(QDesktopServices::openUrl(url) ? HandedOn : SE_ERR_NOASSOC);
}
