// The standard dialogs as a German user meets them: Qt's own texts in German, the folder
// dialog's side bar with the program's drive C: and the browser's folders, hidden folders one
// check box away, and a message box whose text can be copied.

#include "CopyTree.h"
#include "TestPrefix.h"

#include "window/Form1.h"
#include "window/GermanQtTexts.h"

#include "platform/ole32.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "seams/seams_folders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Runs `act` on the first modal dialog of kind T that comes up while the caller waits in it; a
// dialog that never becomes the modal one is closed after ten seconds so that no test hangs.
template <typename T> class OnModal {
  public:
    explicit OnModal(std::function<void(T*)> act) : act_(std::move(act)) {
        waited_.start();
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                poll_.stop();
                act_(dialog);
                return;
            }
            if (waited_.elapsed() > 10'000)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<T*>(w))
                        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        });
        poll_.start(10);
    }
    bool Ran() const { return !poll_.isActive(); }

  private:
    std::function<void(T*)> act_;
    QTimer poll_;
    QElapsedTimer waited_;
};

// Every text the dialog shows: labels, buttons and the tooltips of its tool buttons.
QStringList ShownTexts(QWidget* dialog) {
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->isVisible())
            continue;
        if (!button->text().isEmpty())
            texts << button->text();
        if (qobject_cast<QToolButton*>(button) && !button->toolTip().isEmpty())
            texts << button->toolTip();
    }
    return texts;
}

QStringList Rows(QAbstractItemView* view, const QModelIndex& parent = {}) {
    QStringList rows;
    for (int row = 0; row < view->model()->rowCount(parent); ++row)
        rows << view->model()->index(row, 0, parent).data().toString();
    return rows;
}

void ClickRow(QAbstractItemView* view, const QString& text) {
    const int row = Rows(view).indexOf(text);
    if (row < 0)
        return;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
}

// The names the dialog's folder list shows once `name` is among them as `shown` says (or after
// two seconds).
QStringList ShownFolder(QFileDialog* dialog, const QString& name, bool shown = true) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!list)
        return {"no list"};
    for (int waited = 0; waited < 2000 && Rows(list, list->rootIndex()).contains(name) != shown;
         waited += 50)
        QTest::qWait(50);
    return Rows(list, list->rootIndex());
}

// The side bar's entries that Qt greys out, as it does for a folder it cannot show.
QStringList GreyedOut(QAbstractItemView* sideBar) {
    constexpr int enabledRole = Qt::UserRole + 2; // Qt's own role of the side bar's model
    QStringList greyed;
    for (int row = 0; row < sideBar->model()->rowCount(); ++row) {
        const QModelIndex index = sideBar->model()->index(row, 0);
        if (!index.data(enabledRole).toBool())
            greyed << index.data().toString();
    }
    return greyed;
}

QString ChosenPath(LPITEMIDLIST item) {
    char buffer[512] = {};
    const BOOL ok = SHGetPathFromIDListA(item, buffer);
    CoTaskMemFree(item);
    return ok ? QString::fromUtf8(buffer) : QString();
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(LoadGermanQtTexts(), "Qt's German texts (qt6-translations-l10n) are missing");
    }

    // The dialog speaks German, and one click in its side bar leads to the program's drive C:.
    void folderDialog() {
        TestPrefix prefix;
        seams::ScriptFolderDialog(false);
        QStringList texts, places;
        QString directoryAfterClick;
        OnModal<QFileDialog> chooseDriveC([&](QFileDialog* dialog) {
            texts = ShownTexts(dialog);
            auto* sideBar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
            if (!sideBar) {
                dialog->reject();
                return;
            }
            for (int row = 0; row < sideBar->model()->rowCount(); ++row)
                places << sideBar->model()->index(row, 0).data().toString();
            QTest::mouseClick(sideBar->viewport(), Qt::LeftButton, {},
                              sideBar->visualRect(sideBar->model()->index(0, 0)).center());
            directoryAfterClick = dialog->directory().absolutePath();
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        BROWSEINFOA request{};
        request.lpszTitle = "Wählen Sie einen Zielordner:";
        request.ulFlags = BIF_RETURNONLYFSDIRS;
        const QString chosen = ChosenPath(SHBrowseForFolderA(&request));
        seams::ScriptFolderDialog(true);

        QVERIFY(chooseDriveC.Ran());
        QCOMPARE(places, (QStringList{"c:", QDir(QDir::homePath()).dirName(), "/"}));
        QCOMPARE(directoryAfterClick, prefix.HostPath("dosdevices/c:"));
        QCOMPARE(chosen, QStringLiteral("C:\\"));
        for (const char* german : {"Suchen in:", "Verzeichnis:", "Abbrechen"})
            QVERIFY2(texts.contains(german), qPrintable(texts.join('|')));
        for (const char* english : {"Look in:", "Directory:", "Files of type:", "&Choose", "Choose",
                                    "Cancel", "&Cancel", "Back", "Forward", "Parent Directory",
                                    "Create New Folder", "List View", "Detail View"})
            QVERIFY2(!texts.contains(english), qPrintable(texts.join('|')));
    }

    // The side bar offers each browser profile and cache folder found under a German name,
    // also once the dialog has looked at the folders; one click leads there. The hidden
    // folders they lie in are shown, and a check box hides them.
    void folderDialogOffersTheBrowser() {
        TestPrefix prefix;
        MakeTree(prefix.HostPath("home/.mozilla/firefox"),
                 {"profiles.ini=[Profile0]\nName=default-release\nIsRelative=1\n"
                  "Path=x.default-release\n",
                  "x.default-release/places.sqlite=x"});
        MakeTree(prefix.HostPath("cache"),
                 {"mozilla/firefox/x.default-release/cache2/", "chromium/Default/Cache/"});
        MakeTree(prefix.HostPath("config/chromium"), {"Default/Network/Cookies=x"});
        MakeTree(prefix.HostPath("home"), {"Dokumente/", ".versteckt/"});
        const QString profile = prefix.HostPath("home/.mozilla/firefox/x.default-release");
        seams::ScriptFolderDialog(false);
        QStringList places, placesLater, greyed, homeHidden, homeShown;
        QString directoryAfterClick, boxText;
        OnModal<QFileDialog> look([&](QFileDialog* dialog) {
            auto* sideBar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
            auto* showHidden = dialog->findChild<QCheckBox*>();
            if (!sideBar || !showHidden) {
                dialog->reject();
                return;
            }
            places = Rows(sideBar);
            ClickRow(sideBar, "home");
            homeShown = ShownFolder(dialog, ".versteckt");
            placesLater = Rows(sideBar);
            greyed = GreyedOut(sideBar);
            boxText = showHidden->text();
            QStyleOptionButton option;
            option.initFrom(showHidden);
            option.text = showHidden->text();
            QTest::mouseClick(
                showHidden, Qt::LeftButton, {},
                showHidden->style()
                    ->subElementRect(QStyle::SE_CheckBoxClickRect, &option, showHidden)
                    .center());
            homeHidden = ShownFolder(dialog, ".versteckt", false);
            ClickRow(sideBar, "Firefox – Profil default-release");
            directoryAfterClick = dialog->directory().absolutePath();
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        BROWSEINFOA request{};
        request.lpszTitle = "Wählen Sie einen Quellordner:";
        request.ulFlags = BIF_RETURNONLYFSDIRS;
        const QString chosen = ChosenPath(SHBrowseForFolderA(&request));
        seams::ScriptFolderDialog(true);

        QVERIFY(look.Ran());
        const QStringList expected = {"c:",
                                      "home",
                                      "/",
                                      "Firefox – Profil default-release",
                                      "Firefox – Cache",
                                      "Chromium – Default",
                                      "Chromium – Cache"};
        QCOMPARE(places, expected);
        QCOMPARE(placesLater, expected);
        QCOMPARE(greyed, QStringList{});
        QCOMPARE(boxText, "Versteckte Ordner anzeigen");
        QVERIFY2(homeHidden.contains("Dokumente") && !homeHidden.contains(".versteckt"),
                 qPrintable(homeHidden.join('|')));
        QVERIFY2(homeShown.contains("Dokumente") && homeShown.contains(".versteckt"),
                 qPrintable(homeShown.join('|')));
        QCOMPARE(directoryAfterClick, profile);
        QCOMPARE(chosen, "Z:" + QString(profile).replace('/', '\\'));
    }

    // Qt restores the last dialog's side bar before the browser's folders are put in; opened
    // again, the dialog still shows them as folders that are there, not greyed out.
    void folderDialogOpenedAgain() {
        TestPrefix prefix;
        MakeTree(prefix.HostPath("home/.mozilla/firefox"),
                 {"profiles.ini=[Profile0]\nName=default-release\nIsRelative=1\n"
                  "Path=x.default-release\n",
                  "x.default-release/places.sqlite=x"});
        seams::ScriptFolderDialog(false);
        QStringList greyed[2];
        for (QStringList& greyedNow : greyed) {
            OnModal<QFileDialog> look([&](QFileDialog* dialog) {
                ShownFolder(dialog, ".mozilla");
                if (auto* sideBar = dialog->findChild<QListView*>(QStringLiteral("sidebar")))
                    greyedNow = GreyedOut(sideBar);
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            });
            BROWSEINFOA request{};
            request.lpszTitle = "Wählen Sie einen Quellordner:";
            CoTaskMemFree(SHBrowseForFolderA(&request));
            QVERIFY(look.Ran());
        }
        seams::ScriptFolderDialog(true);
        QCOMPARE(greyed[0], QStringList{});
        QCOMPARE(greyed[1], QStringList{});
    }

    // Qt's own menus of the window's controls are German too.
    void textBoxMenu() {
        TestPrefix prefix;
        Form1 f;
        QMenu* menu = f.Text1->createStandardContextMenu();
        QStringList actions;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                actions << action->text().section('\t', 0, 0);
        delete menu;
        QVERIFY2(actions.contains("&Kopieren") && actions.contains("Einf&ügen"),
                 qPrintable(actions.join('|')));
        QVERIFY2(!actions.contains("&Copy") && !actions.contains("&Paste"),
                 qPrintable(actions.join('|')));
    }

    // The text of a message box can be selected with the mouse and copied.
    void messageBoxTextSelectable() {
        TestPrefix prefix;
        Qt::TextInteractionFlags flags;
        QString selected;
        OnModal<QMessageBox> readAndClose([&](QMessageBox* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                flags = label->textInteractionFlags();
                label->setSelection(0, 3);
                selected = label->selectedText();
            }
            QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
        });
        const int answer = MessageBoxA(nullptr, "Ein Fehler ist aufgetreten.", "Titel", MB_OK);
        QVERIFY(readAndClose.Ran());
        QCOMPARE(answer, IDOK);
        QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
        QCOMPARE(selected, "Ein");
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
