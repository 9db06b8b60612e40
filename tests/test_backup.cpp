// Backup copying: the folder dialog and its platform call, the path presets of the three copy
// areas, "Cookies sichern", folder creation, and the notice's "Zielordner".

#include "ExitTrap.h"
#include "TestPrefix.h"

#include "app/Events.h"
#include "backup/CopyJob.h"
#include "backup/CreateNewDirectory.h"
#include "backup/FolderChoice.h"
#include "planner/Planner.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/Form1.h"

#include "platform/kernel32.h"
#include "platform/ole32.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "seams/seams_folders.h"
#include "seams/seams_shellcopy.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace {

// The titles the program gives the folder dialog for a source and for a destination; DialogTitles
// is compared with these.
const QString SourceTitle = QStringLiteral("Wählen Sie einen Quellordner:");
const QString DestTitle = QStringLiteral("Wählen Sie einen Zielordner:");

// A dialog answer in the tables: a folder below the prefix, or one of these.
const QString Cancel = QStringLiteral("<cancel>");
// An empty answer means the row expects no dialog, so QueueAnswer queues nothing, and the expected
// title list stays empty.
const QString NoDialog = QString();
// A shell folders value in the tables that is not there at all.
const QString Missing = QStringLiteral("<missing>");

// One copy area: its shell folders value, its two boxes as member pointers so that one table
// drives all three areas, and whether Check2 must be set to show that area's controls.
struct Area {
    const char* shellFolder;
    QLineEdit* Form1::*source;
    QLineEdit* Form1::*destination;
    bool cookies;
};

// Each area has four buttons: a source dialog, a destination dialog, a preset that fills both
// boxes, and a swap. The map is static, so it is built once.
const std::map<QString, std::pair<QPushButton * Form1::*, Area>>& Buttons() {
    static const Area favourites{value::favorites, &Form1::Text1, &Form1::Text2, false};
    static const Area cache{value::cache, &Form1::Text10, &Form1::Text9, false};
    static const Area cookies{value::cookieFolder, &Form1::Text20, &Form1::Text21, true};
    static const std::map<QString, std::pair<QPushButton * Form1::*, Area>> buttons = {
        {"Command2", {&Form1::Command2, favourites}},
        {"Command16", {&Form1::Command16, favourites}},
        {"Command3", {&Form1::Command3, favourites}},
        {"Command4", {&Form1::Command4, favourites}},
        {"Command10", {&Form1::Command10, cache}},
        {"Command8", {&Form1::Command8, cache}},
        {"Command18", {&Form1::Command18, cache}},
        {"Command17", {&Form1::Command17, cache}},
        {"Command23", {&Form1::Command23, cookies}},
        {"Command24", {&Form1::Command24, cookies}},
        {"Command21", {&Form1::Command21, cookies}},
        {"Command22", {&Form1::Command22, cookies}},
    };
    return buttons;
}

// Missing deletes the value, so the program finds none; any other text, an empty one included, is
// written as a string.
void SetShellFolder(const char* name, const QString& text) {
    if (text == Missing)
        DeleteRegValue(HKEY_CURRENT_USER, ShellFoldersKey, name);
    else
        WriteRegString(HKEY_CURRENT_USER, ShellFoldersKey, name, text);
}

// Queues a dialog answer: a folder below the prefix, created first, or a cancel.
void QueueAnswer(const TestPrefix& prefix, const QString& answer) {
    if (answer == NoDialog)
        return;
    // A cancel is queued as nullopt, which the seam turns into a null item list.
    if (answer == Cancel) {
        seams::QueueFolderCancel();
        return;
    }
    // The answer is a host path below the prefix, which the layer reports in Windows form, e.g.
    // drive_c/Daten as C:\Daten.
    QDir().mkpath(prefix.HostPath(answer));
    seams::QueueFolder(prefix.HostPath(answer).toStdString());
}

// The dialogs the program asked for: their titles, each checked for owner and flags.
QStringList DialogTitles(Form1& f) {
    QStringList titles;
    for (const seams::FolderDialogCall& call : seams::FolderDialogCalls()) {
        // Every call is checked here, so each test that compares titles also checks the owner
        // handle and that the flags are BIF_RETURNONLYFSDIRS alone.
        if (call.owner != f.hWnd())
            QTest::qFail("folder dialog not owned by the window", __FILE__, __LINE__);
        if (call.flags != BIF_RETURNONLYFSDIRS)
            QTest::qFail("folder dialog with other flags", __FILE__, __LINE__);
        titles << QString::fromUtf8(call.title.c_str());
    }
    return titles;
}

// The Windows form of a host folder outside drive_c, on z:.
QString OnDriveZ(const QString& hostPath) {
    // canonicalFilePath resolves links and needs the folder to exist, which QueueAnswer made sure
    // of; a host folder /a/b becomes Z:\a\b.
    return "Z:" + QFileInfo(hostPath).canonicalFilePath().replace('/', '\\');
}

// The cookie area's controls, shown only while Check2 is set; CacheSet holds the controls of the
// other state.
QList<QWidget*> CookieSet(Form1& f) {
    return {f.Text20, f.Text21, f.Command21, f.Command22, f.Command23, f.Command24, f.Command20};
}

QList<QWidget*> CacheSet(Form1& f) {
    return {f.Text10, f.Text9, f.Command19, f.Command8, f.Command10, f.Command18, f.Command17};
}

// The six path boxes in area order, favourites, cache and cookies, each with its source first.
QLineEdit* Form1::*const SixBoxMembers[] = {&Form1::Text1, &Form1::Text2,  &Form1::Text10,
                                            &Form1::Text9, &Form1::Text20, &Form1::Text21};

QStringList SixBoxes(Form1& f) {
    QStringList texts;
    for (auto box : SixBoxMembers)
        texts << (f.*box)->text();
    return texts;
}

// The tests give the window this title, so ProgramBoxes can tell the program's boxes, captioned
// with it, from the shell's.
const QString Caption = QStringLiteral("kelvarinth - Tresolino 2002 Version: 1.0.2");

// A folder tree as relative file paths and their contents.
using Tree = std::map<QString, QByteArray>;

// The fixture has nested folders, a name with umlauts and a blank, and plain names, so the
// comparisons show whether names survive a copy unchanged.
const Tree Favourites = {{"Links/Suche.url", "[InternetShortcut]\nURL=http://suche.example/\n"},
                         {"Nachrichten/Zeitung.url", "[InternetShortcut]\nURL=http://z.example/\n"},
                         {"Übersicht März.url", "[InternetShortcut]\nURL=http://ü.example/\n"},
                         {"Start.url", "[InternetShortcut]\nURL=http://start.example/\n"}};

void MakeTree(const QString& root, const Tree& tree) {
    for (const auto& [path, content] : tree) {
        // Parent folders are made first, so nested entries such as Links/Suche.url can be written.
        QDir().mkpath(QFileInfo(root + "/" + path).path());
        QFile file(root + "/" + path);
        // A short write fails the test just as a failed open does, so a fixture is never left half
        // written.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            QTest::qFail("cannot write the fixture", __FILE__, __LINE__);
    }
}

Tree ReadTree(const QString& root) {
    Tree tree;
    // Hidden files count too, while folders appear only through their files; a root that does not
    // exist gives an empty tree, which the "none" rows of runCopyOutcomes rely on.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        // The keys are relative paths with forward slashes, the same form the Favourites table
        // uses, so the two compare directly.
        tree[QDir(root).relativeFilePath(file.fileName())] = file.readAll();
    }
    return tree;
}

// A tree as lines that a failed comparison prints.
QStringList Listing(const Tree& tree) {
    QStringList lines;
    // trimmed drops the closing newline, so each file prints as one readable line.
    for (const auto& [path, content] : tree)
        lines << path + ": " + QString::fromUtf8(content).trimmed();
    return lines;
}

// The program's own boxes, told apart from the shell's by their title: text and style.
QStringList ProgramBoxes() {
    QStringList boxes;
    // The type is the MessageBoxA style number; in Question, 36 is MB_YESNO (4) plus
    // MB_ICONQUESTION (32).
    for (const seams::MessageBoxCall& call : seams::MessageBoxCalls())
        if (QString::fromUtf8(call.caption.c_str()) == Caption)
            boxes << QString::fromUtf8(call.text.c_str()) + " / " + QString::number(call.type);
    return boxes;
}

// The expected box lines: a yes/no question, or a plain OK box of style 0.
const QString Question = QStringLiteral("Soll das Kopieren beginnen ? / 36");
const QString FavouritesQuestion = QStringLiteral("Soll das Kopieren Favoriten beginnen ? / 36");
const QString Failed = QStringLiteral("Ein Fehler ist aufgetreten. / 0");
const QString Copied = QStringLiteral("Alles wurde kopiert. / 0");

// Runs one handler through RunTrappingExit; kopierenButtons expects an empty result.
std::optional<UINT> RunTrapped(void (*handler)(Form1&), Form1& f) {
    return RunTrappingExit([&] { handler(f); });
}

} // namespace

// Each _data slot fills the table that its namesake then runs once per row.
class TestBackup : public QObject {
    Q_OBJECT
  private slots:
    void pathButtons_data();
    void pathButtons();
    void autoPfadThenRuecksichernSwaps_data();
    void autoPfadThenRuecksichernSwaps();
    void cookiesSichernSwitchesTheSets();

    void folderDialogAnswers_data();
    void folderDialogAnswers();
    void folderDialogIsOwnedAndTitled();

    void createDirectoryErrors_data();
    void createDirectoryErrors();
    void createNewDirectoryCalls_data();
    void createNewDirectoryCalls();

    void noticeZielordner_data();
    void noticeZielordner();

    void runCopyOutcomes_data();
    void runCopyOutcomes();
    void kopierenButtons_data();
    void kopierenButtons();
    void noticeCopiesTheFavouritesDestination();
};

void TestBackup::pathButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shellFolder"); // the area's shell folders value
    QTest::addColumn<QString>("answer");      // the dialog's answer, if one is expected
    QTest::addColumn<QString>("title");       // the dialog's title, if one is expected
    QTest::addColumn<QString>("source");      // the source box afterwards
    QTest::addColumn<QString>("destination"); // the destination box afterwards

    // The favourites value has no closing backslash, while the cache and cookie ones do, so the
    // rows show which areas drop it.
    const QString favorites = "C:\\WINDOWS\\Favoriten";
    const QString cache = "C:\\WINDOWS\\Temporary Internet Files\\";
    const QString cookies = "C:\\WINDOWS\\Cookies\\";
    // The texts put into the area's boxes before the click, so a box the click left alone still
    // shows one of them.
    const QString oldSource = "alte Quelle";
    const QString oldDest = "altes Ziel";

    // Favourites.
    QTest::newRow("Command2 chosen") << "Command2" << favorites << "drive_c/Daten/Lesezeichen"
                                     << SourceTitle << "C:\\Daten\\Lesezeichen" << oldDest;
    // Blanks at the end of the chosen name are dropped from the box, even though the folder itself
    // carries them.
    QTest::newRow("Command2 chosen, blanks at the end")
        << "Command2" << favorites << "drive_c/Daten  " << SourceTitle << "C:\\Daten" << oldDest;
    QTest::newRow("Command2 cancelled")
        << "Command2" << favorites << Cancel << SourceTitle << favorites << oldDest;
    // With no shell folder value and a cancel, the source box ends empty rather than keeping its
    // old text.
    QTest::newRow("Command2 cancelled, no shell folder")
        << "Command2" << Missing << Cancel << SourceTitle << "" << oldDest;
    QTest::newRow("Command16 chosen") << "Command16" << favorites << "drive_c/Sicherung März"
                                      << DestTitle << oldSource << "C:\\Sicherung März";
    // A cancelled destination dialog leaves the area's fixed default backup folder in the box.
    QTest::newRow("Command16 cancelled")
        << "Command16" << favorites << Cancel << DestTitle << oldSource << "c:\\sicher\\favoriten";
    // The preset buttons open no dialog: the source comes from the shell folder value and the
    // destination is the fixed default.
    QTest::newRow("Command3") << "Command3" << favorites << NoDialog << NoDialog << favorites
                              << "c:\\sicher\\favoriten";
    QTest::newRow("Command3, no shell folder")
        << "Command3" << Missing << NoDialog << NoDialog << ""
        << "c:\\sicher\\favoriten";
    QTest::newRow("Command4") << "Command4" << favorites << NoDialog << NoDialog
                              << "c:\\sicher\\favoriten" << favorites;

    // Browser cache: no correction, not even of the cookie folder's text.
    QTest::newRow("Command10 chosen")
        << "Command10" << cache << "drive_c/Cache" << SourceTitle << "C:\\Cache" << oldDest;
    QTest::newRow("Command10 cancelled, closing backslash kept")
        << "Command10" << cache << Cancel << SourceTitle << cache << oldDest;
    QTest::newRow("Command10 cancelled, cookie text kept")
        << "Command10" << cookies << Cancel << SourceTitle << cookies << oldDest;
    QTest::newRow("Command8 chosen")
        << "Command8" << cache << "drive_c/Ablage" << DestTitle << oldSource << "C:\\Ablage";
    QTest::newRow("Command8 cancelled")
        << "Command8" << cache << Cancel << DestTitle << oldSource << "c:\\sicher\\ie_speicher";
    QTest::newRow("Command18, closing backslash kept")
        << "Command18" << cache << NoDialog << NoDialog << cache << "c:\\sicher\\ie_speicher";
    QTest::newRow("Command18, cookie text kept")
        << "Command18" << cookies << NoDialog << NoDialog << cookies << "c:\\sicher\\ie_speicher";
    QTest::newRow("Command17, closing backslash kept")
        << "Command17" << cache << NoDialog << NoDialog << "c:\\sicher\\ie_speicher" << cache;

    // Cookies: the correction of the exact text, on the box the table names.
    QTest::newRow("Command23 chosen") << "Command23" << cookies << "drive_c/WINDOWS/Cookies"
                                      << SourceTitle << "C:\\WINDOWS\\Cookies" << oldDest;
    QTest::newRow("Command23 cancelled, exact text corrected")
        << "Command23" << cookies << Cancel << SourceTitle << "C:\\WINDOWS\\Cookies" << oldDest;
    QTest::newRow("Command23 cancelled, other case kept")
        << "Command23"
        << "c:\\windows\\cookies\\" << Cancel << SourceTitle << "c:\\windows\\cookies\\" << oldDest;
    QTest::newRow("Command23 cancelled, trailing blank kept")
        << "Command23" << cookies + " " << Cancel << SourceTitle << cookies + " " << oldDest;
    QTest::newRow("Command23 cancelled, no shell folder")
        << "Command23" << Missing << Cancel << SourceTitle << "" << oldDest;
    QTest::newRow("Command24 chosen")
        << "Command24" << cookies << "drive_c/Kekse" << DestTitle << oldSource << "C:\\Kekse";
    QTest::newRow("Command24 cancelled")
        << "Command24" << cookies << Cancel << DestTitle << oldSource << "c:\\sicher\\ie_cookies";
    QTest::newRow("Command21, exact text corrected")
        << "Command21" << cookies << NoDialog << NoDialog << "C:\\WINDOWS\\Cookies"
        << "c:\\sicher\\ie_cookies";
    QTest::newRow("Command21, other case kept")
        << "Command21"
        << "C:\\Windows\\Cookies\\" << NoDialog << NoDialog << "C:\\Windows\\Cookies\\"
        << "c:\\sicher\\ie_cookies";
    QTest::newRow("Command22, exact text corrected")
        << "Command22" << cookies << NoDialog << NoDialog << "c:\\sicher\\ie_cookies"
        << "C:\\WINDOWS\\Cookies";
    QTest::newRow("Command22, no shell folder")
        << "Command22" << Missing << NoDialog << NoDialog << "c:\\sicher\\ie_cookies"
        << "";
}

void TestBackup::pathButtons() {
    QFETCH(QString, button);
    QFETCH(QString, shellFolder);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    TestPrefix prefix;
    // A structured binding over the map entry gives the button member and its area in one step; at
    // throws for a name that is not in the table.
    const auto& [member, area] = Buttons().at(button);
    SetShellFolder(area.shellFolder, shellFolder);
    QueueAnswer(prefix, answer);
    // Scripting covers the rows that queue nothing: a dialog they did not expect finds no answer
    // and aborts instead of showing.
    seams::ScriptFolderDialog(true);

    Form1 f;
    ConnectEvents(f);
    // Check2 is set to match the area, the state in which that area's buttons are shown.
    f.Check2->setChecked(area.cookies);
    (f.*area.source)->setText("alte Quelle");
    (f.*area.destination)->setText("altes Ziel");
    // The other four boxes' texts are taken before the click, to show that the click leaves them
    // alone.
    QStringList others;
    for (QLineEdit* Form1::*box : SixBoxMembers)
        if (box != area.source && box != area.destination)
            others << (f.*box)->text();

    (f.*member)->click();
    QCOMPARE((f.*area.source)->text(), source);
    QCOMPARE((f.*area.destination)->text(), destination);
    QCOMPARE(DialogTitles(f), title.isEmpty() ? QStringList() : QStringList{title});
    // The other areas' boxes stay as they were, and nothing is stored.
    QStringList othersAfter;
    for (QLineEdit* Form1::*box : SixBoxMembers)
        if (box != area.source && box != area.destination)
            othersAfter << (f.*box)->text();
    QCOMPARE(othersAfter, others);
    // The buttons only fill boxes; no quelle value appears under ProgramKey.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::quelle), QString());
    // No message box is shown either, so none of the scripted answers is used.
    QVERIFY(seams::MessageBoxCalls().empty());
}

void TestBackup::autoPfadThenRuecksichernSwaps_data() {
    QTest::addColumn<QString>("autoPfad");
    QTest::addColumn<QString>("ruecksichern");
    QTest::addColumn<QString>("shellFolder");
    QTest::newRow("favourites") << "Command3"
                                << "Command4"
                                << "C:\\WINDOWS\\Favoriten";
    QTest::newRow("cache") << "Command18"
                           << "Command17"
                           << "C:\\WINDOWS\\Temporary Internet Files\\";
    QTest::newRow("cookies") << "Command21"
                             << "Command22"
                             << "C:\\WINDOWS\\Cookies\\";
}

void TestBackup::autoPfadThenRuecksichernSwaps() {
    QFETCH(QString, autoPfad);
    QFETCH(QString, ruecksichern);
    QFETCH(QString, shellFolder);
    TestPrefix prefix;
    // The preset button first fills both boxes; the row's second button must then exchange exactly
    // those two texts.
    const auto& [autoButton, area] = Buttons().at(autoPfad);
    SetShellFolder(area.shellFolder, shellFolder);
    Form1 f;
    ConnectEvents(f);
    f.Check2->setChecked(area.cookies);

    (f.*autoButton)->click();
    const QString source = (f.*area.source)->text();
    const QString destination = (f.*area.destination)->text();
    // A check that both texts are non-empty and different, so a swap cannot pass trivially.
    QVERIFY(!source.isEmpty() && source != destination);
    (f.*Buttons().at(ruecksichern).first)->click();
    QCOMPARE((f.*area.source)->text(), destination);
    QCOMPARE((f.*area.destination)->text(), source);
}

void TestBackup::cookiesSichernSwitchesTheSets() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // The window is shown because isVisible is true only when every ancestor is visible; on a
    // hidden window every control would report false.
    f.show();
    f.SSTab1->SetTab(5);
    int i = 0;
    // Distinct texts, so any box cleared or swapped by the switch shows in the last comparison.
    for (QLineEdit* box : {f.Text1, f.Text2, f.Text10, f.Text9, f.Text20, f.Text21})
        box->setText(QStringLiteral("Feld %1").arg(++i));
    const QStringList texts = SixBoxes(f);
    // True only when every widget in the set is in the wanted state; an empty set passes.
    auto shown = [](const QList<QWidget*>& set, bool visible) {
        for (QWidget* w : set)
            if (w->isVisible() != visible)
                return false;
        return true;
    };
    // The window starts with the cache set.
    QVERIFY(shown(CacheSet(f), true));
    QVERIFY(shown(CookieSet(f), false));

    // Clicked by the user, then set by the program: both run the Click.
    QTest::mouseClick(f.Check2, Qt::LeftButton);
    // The click must have checked the box; otherwise the set checks below would test the wrong
    // state.
    QVERIFY(f.Check2->isChecked());
    QVERIFY(shown(CookieSet(f), true));
    QVERIFY(shown(CacheSet(f), false));
    f.Check2->setChecked(false);
    QVERIFY(shown(CacheSet(f), true));
    QVERIFY(shown(CookieSet(f), false));
    // The labels above the boxes stay in both states; no text changes.
    QVERIFY(f.Label14->isVisible() && f.Label13->isVisible());
    // The six texts are unchanged after both switches.
    QCOMPARE(SixBoxes(f), texts);
}

void TestBackup::folderDialogAnswers_data() {
    QTest::addColumn<QString>("answer"); // below the prefix, or outside drive_c
    QTest::addColumn<QString>("path");   // what SHGetPathFromIDListA writes; empty: it fails
    QTest::newRow("below drive_c") << "drive_c/sicher/favoriten"
                                   << "C:\\sicher\\favoriten";
    QTest::newRow("umlauts") << "drive_c/Übersicht März"
                             << "C:\\Übersicht März";
    QTest::newRow("blanks at the end, as named") << "drive_c/Daten  "
                                                 << "C:\\Daten  ";
    QTest::newRow("drive_c itself") << "drive_c"
                                    << "C:\\";
    // <z> is replaced at run time by the Z: form, because the prefix's host path differs from run
    // to run.
    QTest::newRow("outside drive_c") << "anderswo/Ordner"
                                     << "<z>";
    QTest::newRow("longer than MAX_PATH")
        << "drive_c/" + QString(120, 'a') + "/" + QString(140, 'b') << "";
    // A cancel gives a null item list, and the path call then fails with an empty buffer.
    QTest::newRow("cancelled") << Cancel << "";
}

void TestBackup::folderDialogAnswers() {
    QFETCH(QString, answer);
    QFETCH(QString, path);
    TestPrefix prefix;
    QueueAnswer(prefix, answer);
    // The folder exists by now, since QueueAnswer created it, so canonicalFilePath can resolve it.
    if (path == "<z>")
        path = OnDriveZ(prefix.HostPath(answer));

    BROWSEINFOA request{};
    // The title and flags only need to be plausible here; the seam answers without showing
    // anything.
    request.lpszTitle = "Titel";
    request.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&request);
    // Only a cancel yields a null item list; every chosen folder yields one, even a folder whose
    // path is too long.
    QCOMPARE(item == nullptr, answer == Cancel);

    char buffer[512];
    // Filled with '#', so any byte written past the terminating NUL shows up.
    std::memset(buffer, '#', sizeof buffer);
    const BOOL ok = SHGetPathFromIDListA(item, buffer);
    QCOMPARE(ok, path.isEmpty() ? FALSE : TRUE);
    // On failure the buffer must hold an empty string rather than the fill, so a caller reading it
    // finds no stale text.
    QCOMPARE(QString::fromUtf8(buffer), path);
    // Nothing is written past the path's NUL.
    const size_t written = std::strlen(buffer) + 1;
    // Checks every byte from just past the NUL up to the end of the 512-byte buffer.
    for (size_t i = written; i < sizeof buffer; ++i)
        QCOMPARE(buffer[i], '#');
    // Freed for the cancel row too, where the item list is null.
    CoTaskMemFree(item);
}

// The real dialog, not the seam: modal, owned by the window, titled, choosing folders only.
void TestBackup::folderDialogIsOwnedAndTitled() {
    TestPrefix prefix;
    const QString chosen = prefix.HostPath("drive_c/Gewählt");
    QDir().mkpath(chosen);
    // Unscripted, so the real QFileDialog opens and the poll below drives it.
    seams::ScriptFolderDialog(false);
    Form1 f;
    ConnectEvents(f);
    f.show();

    QString title;
    QWidget* owner = nullptr;
    bool directories = false;
    QElapsedTimer waited;
    waited.start();
    // A timer is needed because GetDestPath runs the dialog's modal loop and returns only once the
    // dialog closes; timer events still fire inside that loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The dialog counts only once it is the active modal widget; polling every 10 ms waits for
        // that.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // A dialog that never became the modal one must not hang the test.
            if (waited.elapsed() > 10000)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<QFileDialog*>(w))
                        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            return;
        }
        // Stopped first, so the handler does not act on the same dialog again while accept is
        // still queued.
        poll.stop();
        title = dialog->windowTitle();
        owner = dialog->parentWidget();
        // Both conditions are needed: a folder-only mode, and a listing that hides files.
        directories = dialog->fileMode() == QFileDialog::Directory &&
                      dialog->testOption(QFileDialog::ShowDirsOnly);
        // Opened, with nothing selected: the dialog answers the folder it shows. Selecting an
        // entry instead would race the dialog's folder listing, which fills in the background.
        dialog->setDirectory(chosen);
        // Queued, so accept runs after this handler returns, from the dialog's own loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll.start(10);
    // Blocks in the dialog's modal loop until the queued accept, or the reject after 10 s, closes
    // it.
    const QString result = GetDestPath(f);
    // Turned back on here, because a seam reset clears the answers but leaves the scripted flag as
    // it is.
    seams::ScriptFolderDialog(true);
    QCOMPARE(title, DestTitle);
    QCOMPARE(owner, &f);
    QVERIFY(directories);
    // Host drive_c/Gewählt must come back as C:\Gewählt; the umlaut checks the name's encoding
    // through the dialog.
    QCOMPARE(result, QStringLiteral("C:\\Gewählt"));
}

void TestBackup::createDirectoryErrors_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("created");
    QTest::addColumn<int>("error");    // the last error on failure
    QTest::addColumn<QString>("host"); // the folder that exists afterwards, below the prefix

    // The first four rows create a folder; forward slashes and umlauts are taken as Windows would
    // take them.
    QTest::newRow("new folder") << "c:\\neu" << true << 0 << "drive_c/neu";
    QTest::newRow("closing backslash") << "c:\\neu\\" << true << 0 << "drive_c/neu";
    QTest::newRow("forward slashes") << "C:/vorhanden/neu" << true << 0 << "drive_c/vorhanden/neu";
    QTest::newRow("umlauts") << "c:\\Lesezeichen Ärger" << true << 0 << "drive_c/Lesezeichen Ärger";
    QTest::newRow("existing folder")
        << "c:\\vorhanden" << false << int(ERROR_ALREADY_EXISTS) << "drive_c/vorhanden";
    // The existing folder is found whatever the case of its name.
    QTest::newRow("existing folder, other case")
        << "C:\\VORHANDEN" << false << int(ERROR_ALREADY_EXISTS) << "drive_c/vorhanden";
    // An existing file also reports ERROR_ALREADY_EXISTS, and the file stays a file.
    QTest::newRow("existing file") << "c:\\datei" << false << int(ERROR_ALREADY_EXISTS) << "";
    QTest::newRow("drive root") << "c:\\" << false << int(ERROR_ALREADY_EXISTS) << "drive_c";
    QTest::newRow("missing parent") << "c:\\fehlt\\neu" << false << int(ERROR_PATH_NOT_FOUND) << "";
    QTest::newRow("parent is a file")
        << "c:\\datei\\neu" << false << int(ERROR_PATH_NOT_FOUND) << "";
    // An unmapped drive, a network path and an empty path all report ERROR_PATH_NOT_FOUND.
    QTest::newRow("unmapped drive") << "q:\\neu" << false << int(ERROR_PATH_NOT_FOUND) << "";
    QTest::newRow("network path") << "\\\\server\\freigabe\\neu" << false
                                  << int(ERROR_PATH_NOT_FOUND) << "";
    QTest::newRow("empty") << "" << false << int(ERROR_PATH_NOT_FOUND) << "";
    // The kernel refuses folders in sysfs, also to root.
    QTest::newRow("refused") << "z:\\sys\\tzo_neu" << false << int(ERROR_ACCESS_DENIED) << "";
}

void TestBackup::createDirectoryErrors() {
    QFETCH(QString, path);
    QFETCH(bool, created);
    QFETCH(int, error);
    QFETCH(QString, host);
    // Skipped where /sys/kernel is absent, because the refusal comes from sysfs.
    if (path.startsWith("z:\\sys") && !QFileInfo::exists("/sys/kernel"))
        QSKIP("no sysfs here");
    TestPrefix prefix;
    // Fixtures: an existing folder, and a plain file for the rows that name it or try to create
    // below it.
    QVERIFY(QDir().mkpath(prefix.HostPath("drive_c/vorhanden")));
    QFile file(prefix.HostPath("drive_c/datei"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // A sentinel value, so a failing call that leaves the last error untouched fails the
    // comparison; after a success the error is not checked.
    SetLastError(0xdeadbeef);
    const BOOL result = CreateDirectoryA(path.toUtf8().constData(), &attributes);
    QCOMPARE(result, created ? TRUE : FALSE);
    if (!created)
        QCOMPARE(GetLastError(), DWORD(error));
    if (!host.isEmpty())
        QVERIFY(QFileInfo(prefix.HostPath(host)).isDir());
    // The fixture file survives every row, including the one that tries to create below it.
    QVERIFY(QFileInfo(prefix.HostPath("drive_c/datei")).isFile());
}

void TestBackup::createNewDirectoryCalls_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("host"); // a folder that exists afterwards, below the prefix

    // CreateNewDirectory calls CreateDirectoryA once for each backslash-ended prefix of the path,
    // drive root first, so c:\sicher\favoriten gives these three calls.
    const QStringList nested = {"c:\\", "c:\\sicher\\", "c:\\sicher\\favoriten\\"};
    QTest::newRow("nested") << "c:\\sicher\\favoriten" << nested << "drive_c/sicher/favoriten";
    QTest::newRow("closing backslash")
        << "c:\\sicher\\favoriten\\" << nested << "drive_c/sicher/favoriten";
    // Existing parts are still asked for, in the case the path gives, and not skipped.
    QTest::newRow("existing part, other case")
        << "C:\\WINDOWS\\Sicherung\\Kekse"
        << QStringList{"C:\\", "C:\\WINDOWS\\", "C:\\WINDOWS\\Sicherung\\",
                       "C:\\WINDOWS\\Sicherung\\Kekse\\"}
        << "drive_c/WINDOWS/Sicherung/Kekse";
    QTest::newRow("umlauts") << "c:\\Sicherung März\\Übersicht"
                             << QStringList{"c:\\", "c:\\Sicherung März\\",
                                            "c:\\Sicherung März\\Übersicht\\"}
                             << "drive_c/Sicherung März/Übersicht";
    // A bare drive gives one call, for its root.
    QTest::newRow("drive alone") << "c:" << QStringList{"c:\\"} << "drive_c";
    // The empty part between two backslashes makes a call of its own, c:\a\\.
    QTest::newRow("double backslash")
        << "c:\\a\\\\b" << QStringList{"c:\\", "c:\\a\\", "c:\\a\\\\", "c:\\a\\\\b\\"}
        << "drive_c/a/b";
    // Forward slashes do not split the path, so the whole text plus a closing backslash is a
    // single call, and no folder is checked.
    QTest::newRow("forward slashes are no separators here")
        << "c:/x/y" << QStringList{"c:/x/y\\"} << "";
    // Below a file, every level is still asked for, although the last two cannot be created.
    QTest::newRow("below a file") << "c:\\datei\\neu"
                                  << QStringList{"c:\\", "c:\\datei\\", "c:\\datei\\neu\\"} << "";
    // Even an empty path makes one call, with a lone backslash.
    QTest::newRow("empty") << "" << QStringList{"\\"} << "";
}

void TestBackup::createNewDirectoryCalls() {
    QFETCH(QString, path);
    QFETCH(QStringList, calls);
    QFETCH(QString, host);
    TestPrefix prefix;
    QFile file(prefix.HostPath("drive_c/datei"));
    // drive_c must exist before the file can be written into it.
    QVERIFY(QDir().mkpath(prefix.HostPath("drive_c")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Recording on: the folders are still created, so host can be checked afterwards.
    seams::RecordCreateDirectory(true);

    // Its result is not checked; only the calls made and the folders left behind count.
    CreateNewDirectory(path);
    QStringList made;
    for (const seams::CreateDirectoryCall& call : seams::CreateDirectoryCalls()) {
        made << QString::fromUtf8(call.path.c_str());
        // Every call passes SECURITY_ATTRIBUTES of the right length, with default security and no
        // inherited handle.
        QVERIFY(call.withAttributes);
        QCOMPARE(call.attributesLength, DWORD(sizeof(SECURITY_ATTRIBUTES)));
        QVERIFY(call.defaultSecurity);
        QCOMPARE(call.inheritHandle, FALSE);
    }
    // The calls are compared in order, so a different order of levels fails too.
    QCOMPARE(made, calls);
    if (!host.isEmpty())
        QVERIFY(QFileInfo(prefix.HostPath(host)).isDir());
}

void TestBackup::noticeZielordner_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("destination");
    // A cancel leaves the program's default destination, c:\sicher\favoriten, in both boxes, not
    // the old text of either.
    QTest::newRow("cancelled") << Cancel << "c:\\sicher\\favoriten";
    QTest::newRow("chosen") << "drive_c/Sicherung"
                            << "C:\\Sicherung";
    // Blanks at the end of the chosen name are dropped, as they are for the path buttons.
    QTest::newRow("chosen, blanks at the end") << "drive_c/Sicherung  "
                                               << "C:\\Sicherung";
}

void TestBackup::noticeZielordner() {
    QFETCH(QString, answer);
    QFETCH(QString, destination);
    TestPrefix prefix;
    QueueAnswer(prefix, answer);
    Form1 f;
    ConnectEvents(f);
    // The window is put in its notice state: the tab control hidden and Frame8 shown.
    f.SSTab1->setVisible(false);
    f.Frame8->setVisible(true);
    // Different old texts in Text2 and Text17, so the comparisons show that both boxes were
    // written.
    f.Text2->setText("c:\\altes Ziel");
    f.Text17->setText("c:\\getippt");

    // Command14 opens the destination dialog once and writes its answer into both the notice box
    // and Text2.
    f.Command14->click();
    QCOMPARE(DialogTitles(f), QStringList{DestTitle});
    QCOMPARE(f.Text17->text(), destination);
    QCOMPARE(f.Text2->text(), destination);
    // isHidden is used rather than isVisible, because the window is never shown; it reflects the
    // explicit settings, which must stay as they were.
    QVERIFY(!f.Frame8->isHidden());
    QVERIFY(f.SSTab1->isHidden());
}

void TestBackup::runCopyOutcomes_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("source");      // what the copy meets, see below
    QTest::addColumn<QString>("destination"); // Text2
    QTest::addColumn<bool>("endAfterCopy");   // Check1
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("copied"); // "all", "some" or "none" of the favourites

    // The backup destination; for a declined copy the folder must not exist afterwards.
    const QString backup = "c:\\sicher\\neu\\favoriten";
    // Copied only follows the question, after a copy that ended well.
    const QStringList ok = {FavouritesQuestion, Copied};
    // Only the error box: a copy that did not end well is not reported as done.
    const QStringList failed = {FavouritesQuestion, Failed};
    // source is one of "there", "missing", "with a pipe" or "cancelled", each turned into a
    // fixture by runCopyOutcomes.
    QTest::newRow("No") << IDNO << "there" << backup << false << QStringList{FavouritesQuestion}
                        << "none";
    QTest::newRow("No, Check1 on")
        << IDNO << "there" << backup << true << QStringList{FavouritesQuestion} << "none";
    QTest::newRow("Yes") << IDYES << "there" << backup << false << ok << "all";
    QTest::newRow("Yes, closing backslash")
        << IDYES << "there" << backup + "\\" << false << ok << "all";
    QTest::newRow("Yes, Check1 on") << IDYES << "there" << backup << true << ok << "all";
    // A source folder that does not exist is refused, with the error box, and nothing is copied.
    QTest::newRow("refused: no source")
        << IDYES << "missing" << backup << false << failed << "none";
    QTest::newRow("refused: no source, Check1 on")
        << IDYES << "missing" << backup << true << failed << "none";
    // An empty destination is refused with the error box, and nothing is copied.
    QTest::newRow("refused: empty destination") << IDYES << "there"
                                                << "" << false << failed << "none";
    // The pipe is skipped while every favourite is copied, yet the outcome counts as an error.
    QTest::newRow("failed: a pipe left out")
        << IDYES << "with a pipe" << backup << false << failed << "all";
    QTest::newRow("failed: a pipe left out, Check1 on")
        << IDYES << "with a pipe" << backup << true << failed << "all";
    // The shell asks whether to replace the older Start.url and takes the queued Cancel: the files
    // copied before that stay, and the rest are missing.
    QTest::newRow("cancelled") << IDYES << "cancelled" << backup << false << failed << "some";
    QTest::newRow("cancelled, Check1 on")
        << IDYES << "cancelled" << backup << true << failed << "some";
}

void TestBackup::runCopyOutcomes() {
    QFETCH(int, answer);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, endAfterCopy);
    QFETCH(QStringList, boxes);
    QFETCH(QString, copied);
    TestPrefix prefix;
    // The fixture sits where the favourites source box points, C:\WINDOWS\Favoriten.
    MakeTree(prefix.HostPath("drive_c/WINDOWS/Favoriten"), Favourites);
    // The shell copy leaves out what is no file, folder or link, and says so by its result.
    if (source == "with a pipe")
        QVERIFY(
            mkfifo(QFile::encodeName(prefix.HostPath("drive_c/WINDOWS/Favoriten/rohr")).constData(),
                   0644) == 0);
    // C:\Fehlt is never created, so the "missing" rows meet no source.
    const QString sourceText = source == "missing" ? "C:\\Fehlt" : "C:\\WINDOWS\\Favoriten";
    // The snapshot is taken before the older backup is added; that file lies under
    // sicher/neu/favoriten, whose files are dropped before the final comparison.
    const Tree before = ReadTree(prefix.HostPath("drive_c"));
    // An older backup of one file: the user answers "Abbrechen" when asked to replace it.
    if (source == "cancelled") {
        // An older backup of Start.url with other content, so the shell has something to ask about
        // replacing.
        MakeTree(prefix.HostPath("drive_c/sicher/neu/favoriten"), {{"Start.url", "alt"}});
        // The copy's one question takes this answer; rows that are not cancelled queue none and
        // leave shell questions unscripted.
        seams::QueueShellAnswer(seams::ShellAnswer::Cancel);
    }
    Form1 f;
    ConnectEvents(f);
    // With this caption, ProgramBoxes counts these boxes as the program's own.
    f.setWindowTitle(Caption);
    f.Check1->setChecked(endAfterCopy);
    f.Text1->setText(sourceText);
    f.Text2->setText(destination);
    // The first answer goes to the start question; three IDOKs are more than any row needs, so a
    // scripted box never runs out of answers and aborts.
    seams::QueueAnswer(answer);
    for (int i = 0; i < 3; ++i)
        seams::QueueAnswer(IDOK); // the program's boxes and a refusal of the shell
    // Stays -1 unless ExitProcess is caught; then it holds the number of program boxes shown by
    // that moment.
    int boxesAtExit = -1;

    // Trapped, so an exit requested through Check1 throws ProcessExit out of the handler instead
    // of ending the test process.
    seams::TrapExitProcess(true);
    std::optional<UINT> exitCode;
    try {
        // The handler is called directly, not through a click, so the thrown ProcessExit reaches
        // this catch.
        Command1_Click(f);
    } catch (const seams::ProcessExit& exit) {
        exitCode = exit.code;
        boxesAtExit = int(ProgramBoxes().size());
    }
    // Untrapped before any QCOMPARE, because a failed comparison returns from the test and would
    // leave the trap on for the tests that follow.
    seams::TrapExitProcess(false);

    // The boxes are compared in order, so a Copied box after an error, or one missing, fails the
    // row.
    QCOMPARE(ProgramBoxes(), boxes);
    // The program ends after a confirmed copy when asked to, whatever its outcome, once its
    // last box is answered.
    const bool ends = answer == IDYES && endAfterCopy;
    // An exit happens exactly when the copy was confirmed and Check1 was on, whatever the copy's
    // outcome.
    QCOMPARE(exitCode.has_value(), ends);
    if (ends) {
        QCOMPARE(*exitCode, UINT(0));
        // Every expected box came before the exit, so the program ends only after its last box.
        QCOMPARE(boxesAtExit, int(boxes.size()));
    }
    // A declined copy creates no folder; a confirmed one creates the destination even when the
    // copy itself fails.
    if (!destination.isEmpty())
        QCOMPARE(QFileInfo(prefix.HostPath("drive_c/sicher/neu/favoriten")).isDir(),
                 answer == IDYES);
    // Read whether or not the folder exists; a missing folder gives an empty tree.
    const Tree backedUp = ReadTree(prefix.HostPath("drive_c/sicher/neu/favoriten"));
    // "some" only holds Start.url with its old content, plus any other file that equals its
    // favourite.
    if (copied == "some") {
        // The old file kept, and no more than the files before it.
        QCOMPARE(backedUp.at("Start.url"), QByteArray("alt"));
        for (const auto& [path, content] : backedUp)
            QVERIFY2(path == "Start.url" ||
                         (Favourites.count(path) && Favourites.at(path) == content),
                     qPrintable(path));
    } else {
        // "all" must match the fixture exactly, and "none" must be empty, so the pipe never
        // appears in the backup.
        QCOMPARE(Listing(backedUp), Listing(copied == "all" ? Favourites : Tree()));
    }
    // Nothing else changed on drive_c, nor in the boxes.
    Tree elsewhere = ReadTree(prefix.HostPath("drive_c"));
    // The files below the backup folder are dropped; what remains must equal the snapshot, so the
    // copy changed nothing else, the source included.
    std::erase_if(elsewhere,
                  [](const auto& file) { return file.first.startsWith("sicher/neu/favoriten/"); });
    QCOMPARE(Listing(elsewhere), Listing(before));
    // Neither box is rewritten by the copy.
    QCOMPARE(f.Text1->text(), sourceText);
    QCOMPARE(f.Text2->text(), destination);
}

void TestBackup::kopierenButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("sourceBox");
    QTest::addColumn<QString>("destinationBox");

    // Command1 asks the favourites question; the other three buttons ask the general one.
    QTest::newRow("Command1, Favoriten") << "Command1" << FavouritesQuestion << "Text1"
                                         << "Text2";
    QTest::newRow("Command12, the notice") << "Command12" << Question << "Text1"
                                           << "Text2";
    QTest::newRow("Command19, cache") << "Command19" << Question << "Text10"
                                      << "Text9";
    QTest::newRow("Command20, cookies") << "Command20" << Question << "Text20"
                                        << "Text21";
}

// Each button copies its own area, and only its destination's folders are created.
void TestBackup::kopierenButtons() {
    QFETCH(QString, button);
    QFETCH(QString, question);
    QFETCH(QString, sourceBox);
    QFETCH(QString, destinationBox);
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/Quelle"), Favourites);
    Form1 f;
    ConnectEvents(f);
    f.setWindowTitle(Caption);
    // Name-to-widget maps, so the table's text columns can pick boxes and handlers.
    const std::map<QString, QLineEdit*> boxes = {{"Text1", f.Text1},   {"Text2", f.Text2},
                                                 {"Text10", f.Text10}, {"Text9", f.Text9},
                                                 {"Text20", f.Text20}, {"Text21", f.Text21}};
    const std::map<QString, void (*)(Form1&)> handlers = {{"Command1", Command1_Click},
                                                          {"Command12", Command12_Click},
                                                          {"Command19", Command19_Click},
                                                          {"Command20", Command20_Click}};
    // Each box gets a decoy under c:\andere, and then the button's two boxes are overwritten; a
    // button that used another area's destination would create drive_c/andere.
    for (const auto& [name, box] : boxes)
        box->setText("c:\\andere\\" + name);
    boxes.at(sourceBox)->setText("C:\\Quelle");
    // The box name goes into the destination, so each row copies into its own folder.
    boxes.at(destinationBox)->setText("c:\\Ziel\\" + destinationBox);
    // The question takes IDYES and the Copied box takes IDOK; a third box would find nothing
    // queued and abort.
    seams::QueueAnswer(IDYES);
    seams::QueueAnswer(IDOK);

    // The handler must return without calling ExitProcess.
    QVERIFY(!RunTrapped(handlers.at(button), f));
    QCOMPARE(ProgramBoxes(), (QStringList{question, Copied}));
    // Only this button's destination holds the favourites.
    QCOMPARE(Listing(ReadTree(prefix.HostPath("drive_c/Ziel/" + destinationBox))),
             Listing(Favourites));
    // No decoy destination was created, so the button used only its own pair of boxes.
    QVERIFY(!QFileInfo::exists(prefix.HostPath("drive_c/andere")));
}

// The notice's "Kopieren" copies Text1 to Text2, whatever was typed into its own box, and the
// notice stays.
void TestBackup::noticeCopiesTheFavouritesDestination() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/WINDOWS/Favoriten"), Favourites);
    Form1 f;
    ConnectEvents(f);
    f.setWindowTitle(Caption);
    f.SSTab1->setVisible(false);
    f.Frame8->setVisible(true);
    f.Text1->setText("C:\\WINDOWS\\Favoriten");
    f.Text2->setText("c:\\sicher\\favoriten");
    // A typed notice destination that differs from Text2, to show that the copy ignores it.
    f.Text17->setText("c:\\getippt");
    seams::QueueAnswer(IDYES);
    seams::QueueAnswer(IDOK);

    // A real mouse click, so the connection made by ConnectEvents is exercised, not just the
    // handler.
    QTest::mouseClick(f.Command12, Qt::LeftButton);
    QCOMPARE(ProgramBoxes(), (QStringList{Question, Copied}));
    QCOMPARE(Listing(ReadTree(prefix.HostPath("drive_c/sicher/favoriten"))), Listing(Favourites));
    // Nothing appears at the typed path, and the typed text stays in its box.
    QVERIFY(!QFileInfo::exists(prefix.HostPath("drive_c/getippt")));
    QCOMPARE(f.Text17->text(), QStringLiteral("c:\\getippt"));
    // The notice state is unchanged after the copy: Frame8 still shown, the tab control still
    // hidden.
    QVERIFY(!f.Frame8->isHidden());
    QVERIFY(f.SSTab1->isHidden());
}

// Runs the private slots in the order they are declared, each data-driven test once per row.
QTEST_MAIN(TestBackup)
#include "test_backup.moc"
