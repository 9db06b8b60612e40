// The folder dialog: a modal Qt directory chooser owned by the calling window, answered by the
// test seam when a test has scripted it. It is Qt's own dialog, not the desktop's: only that
// one speaks the program's language and has a side bar we can fill. Its item is the chosen host
// folder's path, allocated as the task allocator hands memory out, so CoTaskMemFree releases it.

#include "platform/shell32.h"

#include "kernel32/prefix.h"
#include "seam_points.h"
#include "shell32/browser_profiles.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHash>
#include <QListView>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The side bar model's roles of an entry's address and of whether it is shown greyed out (Qt's
// own, not public).
constexpr int kSideBarUrlRole = Qt::UserRole + 1;
constexpr int kSideBarEnabledRole = Qt::UserRole + 2;

struct Place {
    QUrl url;
    QString label; // empty: the folder's own name
};

// The program's drive C:, where the default folders lie, under its drive name; the home folder;
// the whole file system; then each browser profile and cache folder found, under a name the
// user knows them by, since they lie in hidden folders.
QList<Place> SideBar() {
    QList<Place> places;
    const QString driveC =
        QString::fromStdString((posix::PrefixPath() / "dosdevices" / "c:").string());
    if (posix::EnsurePrefix() != posix::PrefixState::Unavailable && QFileInfo(driveC).isDir())
        places.push_back({QUrl::fromLocalFile(driveC), {}});
    places.push_back({QUrl::fromLocalFile(QDir::homePath()), {}});
    places.push_back({QUrl::fromLocalFile(QDir::rootPath()), {}});
    const std::vector<posix::BrowserProfile> profiles =
        posix::FindBrowserProfiles(posix::BrowserEnvironment::FromProcess());
    for (const posix::BrowserPlace& place : posix::BrowserPlaces(profiles))
        places.push_back(
            {QUrl::fromLocalFile(QDir::cleanPath(QString::fromStdString(place.folder))),
             QString::fromStdString(place.label)});
    return places;
}

// Qt names each side bar entry after its folder and names it again whenever the folder's
// details change; the browser folders keep their own names. Qt also greys out an entry inside a
// hidden folder that it had looked up while hidden folders were not shown (as it does with the
// last dialog's entries, which it restores): a browser folder that is there is never greyed out.
void NameSideBarEntries(QFileDialog& dialog, const QList<Place>& places) {
    auto* sideBar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    QAbstractItemModel* model = sideBar ? sideBar->model() : nullptr;
    if (!model)
        return;
    QHash<QString, QString> labels;
    for (const Place& place : places)
        if (!place.label.isEmpty())
            labels.insert(place.url.toLocalFile(), place.label);
    const auto name = [model, labels](int first, int last) {
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString folder = index.data(kSideBarUrlRole).toUrl().toLocalFile();
            const QString label = labels.value(folder);
            if (label.isEmpty())
                continue;
            if (index.data().toString() != label)
                model->setData(index, label);
            if (!index.data(kSideBarEnabledRole).toBool() && QFileInfo(folder).isDir())
                model->setData(index, true, kSideBarEnabledRole);
        }
    };
    QObject::connect(
        model, &QAbstractItemModel::dataChanged, sideBar,
        [name](const QModelIndex& from, const QModelIndex& to) { name(from.row(), to.row()); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, sideBar,
                     [name](const QModelIndex&, int first, int last) { name(first, last); });
    name(0, model->rowCount() - 1);
}

// The side bar as wide as its longest name, so that "Firefox – Profil default-release" reads in
// full: once the dialog is laid out, the side bar takes what it needs, and the dialog grows (up
// to most of the screen) so that the folder list keeps its room.
void WidenSideBar(QFileDialog& dialog) {
    QTimer::singleShot(0, &dialog, [&dialog] {
        auto* sideBar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
        auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
        if (!sideBar || !splitter || splitter->count() != 2)
            return;
        const QList<int> sizes = splitter->sizes();
        if (sizes.size() != 2)
            return;
        // The folder list keeps room for its names, sizes and dates.
        const int side =
            std::max(sizes[0], sideBar->sizeHintForColumn(0) + 2 * sideBar->frameWidth() + 8);
        const int list = std::max(sizes[1], 520);
        const QScreen* screen = dialog.screen();
        const int most = screen ? screen->availableGeometry().width() * 9 / 10 : dialog.width();
        const int grow =
            std::max(0, std::min(side + list - sizes[0] - sizes[1], most - dialog.width()));
        splitter->setStretchFactor(0, 0);
        splitter->setStretchFactor(1, 1);
        splitter->setSizes({side, list});
        dialog.resize(dialog.width() + grow, dialog.height());
    });
}

// A check box below the list that shows or hides hidden folders, in step with the same choice
// in the list's context menu.
void AddHiddenFoldersChoice(QFileDialog& dialog) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    auto* showHidden = new QCheckBox(QStringLiteral("Versteckte Ordner anzeigen"), &dialog);
    showHidden->setChecked(dialog.filter().testFlag(QDir::Hidden));
    grid->addWidget(showHidden, grid->rowCount(), 0, 1, grid->columnCount());
    QObject::connect(showHidden, &QCheckBox::toggled, &dialog, [&dialog](bool on) {
        dialog.setFilter(on ? dialog.filter() | QDir::Hidden : dialog.filter() & ~QDir::Hidden);
    });
    if (auto* menuChoice = dialog.findChild<QAction*>(QStringLiteral("qt_show_hidden_action")))
        QObject::connect(menuChoice, &QAction::toggled, showHidden, &QCheckBox::setChecked);
}

std::optional<std::string> ShowDialog(HWND owner, const QString& title) {
    QWidget* parent = owner ? QWidget::find(WId(owner)) : nullptr;
    QFileDialog dialog(parent, title, QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Browser profiles lie in hidden folders.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    const QList<Place> places = SideBar();
    QList<QUrl> urls;
    for (const Place& place : places)
        urls << place.url;
    dialog.setSidebarUrls(urls);
    NameSideBarEntries(dialog, places);
    AddHiddenFoldersChoice(dialog);
    WidenSideBar(dialog);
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
