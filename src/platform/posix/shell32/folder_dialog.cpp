// The folder dialog: a modal Qt directory chooser owned by the calling window, answered by the
// test seam when a test has scripted it. It is Qt's own dialog, not the desktop's: only that
// one speaks the program's language and has a side bar we can fill. Its item is the chosen host
// folder's path, allocated as the task allocator hands memory out, so CoTaskMemFree releases it.

#include "platform/shell32.h"

#include "kernel32/prefix.h"
#include "seam_points.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The program's drive C:, where the default folders lie, under its drive name; the home folder;
// the whole file system.
QList<QUrl> SideBar() {
    QList<QUrl> places;
    const QString driveC =
        QString::fromStdString((posix::PrefixPath() / "dosdevices" / "c:").string());
    if (posix::EnsurePrefix() != posix::PrefixState::Unavailable && QFileInfo(driveC).isDir())
        places << QUrl::fromLocalFile(driveC);
    return places << QUrl::fromLocalFile(QDir::homePath()) << QUrl::fromLocalFile(QDir::rootPath());
}

std::optional<std::string> ShowDialog(HWND owner, const QString& title) {
    QWidget* parent = owner ? QWidget::find(WId(owner)) : nullptr;
    QFileDialog dialog(parent, title, QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setSidebarUrls(SideBar());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

LPITEMIDLIST ItemFor(const std::string& hostPath) {
    char* item = static_cast<char*>(std::malloc(hostPath.size() + 1));
    if (!item)
        return nullptr;
    std::memcpy(item, hostPath.c_str(), hostPath.size() + 1);
    return reinterpret_cast<LPITEMIDLIST>(item);
}

} // namespace

LPITEMIDLIST WINAPI SHBrowseForFolderA(LPBROWSEINFOA lpbi) {
    if (!lpbi)
        return nullptr;
    seams::FolderDialogCall call{lpbi->hwndOwner, lpbi->lpszTitle ? lpbi->lpszTitle : "",
                                 lpbi->ulFlags};
    seams::RecordFolderDialog(call);
    std::optional<std::string> chosen;
    if (!seams::TakeFolder(chosen))
        chosen = ShowDialog(lpbi->hwndOwner, QString::fromUtf8(call.title.c_str()));
    if (!chosen || chosen->empty())
        return nullptr;
    return ItemFor(*chosen);
}

// The caller's buffer holds MAX_PATH characters, as on Windows: a longer path is not written.
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
    if (!pszPath)
        return FALSE;
    if (!pidl) {
        pszPath[0] = '\0';
        return FALSE;
    }
    const std::string path = posix::WindowsPath(reinterpret_cast<const char*>(pidl));
    if (path.empty() || path.size() >= MAX_PATH) {
        pszPath[0] = '\0';
        return FALSE;
    }
    std::memcpy(pszPath, path.c_str(), path.size() + 1);
    return TRUE;
}
