// The start-up sequence: every value read with its fallback and exact sentinel tests, and the
// single running copy.

#include "Clock.h"
#include "DesktopSession.h"
#include "StoreFixture.h"
#include "TestPrefix.h"

#include "advapi32/registry_store.h"
#include "app/Events.h"
#include "app/Startup.h"
#include "kernel32/single_copy.h"
#include "platform/kernel32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "settings/reged.h"
#include "window/Form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The window's fields by designer name; check boxes read as "0" or "1".
QString Field(Form1& f, const QString& name) {
    // Each getter captures the form by reference and runs only when looked up, so just the asked
    // field is read. A name not in the map comes back as a marker text instead of throwing, and a
    // QCOMPARE on it fails with the mistyped name shown. Check boxes go through int(bool), so a
    // checked box reads "1" and an unchecked one "0".
    const std::map<QString, std::function<QString()>> fields = {
        {"Text1", [&] { return f.Text1->text(); }},
        {"Text2", [&] { return f.Text2->text(); }},
        {"Text17", [&] { return f.Text17->text(); }},
        {"Text9", [&] { return f.Text9->text(); }},
        {"Text10", [&] { return f.Text10->text(); }},
        {"Text20", [&] { return f.Text20->text(); }},
        {"Text21", [&] { return f.Text21->text(); }},
        {"Text25", [&] { return f.Text25->text(); }},
        {"Text3", [&] { return f.Text3->text(); }},
        {"Text4", [&] { return f.Text4->text(); }},
        {"Text14", [&] { return f.Text14->text(); }},
        {"Text15", [&] { return f.Text15->text(); }},
        {"Text16", [&] { return f.Text16->text(); }},
        {"Text18", [&] { return f.Text18->text(); }},
        {"Combo1", [&] { return f.Combo1->currentText(); }},
        {"Combo2", [&] { return f.Combo2->currentText(); }},
        {"Combo3", [&] { return f.Combo3->currentText(); }},
        {"Combo4", [&] { return f.Combo4->currentText(); }},
        {"Check1", [&] { return QString::number(int(f.Check1->isChecked())); }},
        {"Check4", [&] { return QString::number(int(f.Check4->isChecked())); }},
        {"Check5", [&] { return QString::number(int(f.Check5->isChecked())); }},
        {"caption", [&] { return f.windowTitle(); }},
        {"ver", [&] { return f.ver->text(); }},
    };
    auto it = fields.find(name);
    // The marker includes the asked name, for example "<no field Text99>", and no real field ever
    // holds text of that form.
    return it == fields.end() ? QStringLiteral("<no field %1>").arg(name) : it->second();
}

// The header of a REGEDIT4 section for the program's own key. The value rows append their value
// lines directly below it, so each row's fragment is one section.
const char kProgram[] = "[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n";
// The per-user shell folder section. One row puts a Favorites entry here whose hex(1) data is
// empty, so the fallback for a missing source reads an empty text.
const char kShell[] =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n";

// Whether some process holds the single-copy lock of a prefix.
bool LockHeld(const QString& prefix) {
    // The prefix is turned into bytes with the local file-name encoding before it reaches the lock
    // code, the same way LockFile does. That way both helpers key the same path.
    return posix::CopyRunning(QFile::encodeName(prefix).toStdString());
}

// Returns the lock file's path for the program's mutex name and the given prefix. Nothing is
// taken, as lockFileWithoutARuntimeFolder checks by calling it while no lock is held.
QString LockFile(const QString& prefix) {
    return QString::fromStdString(
        posix::MutexLockFile(posix::kProgramMutex, QFile::encodeName(prefix).toStdString())
            .string());
}

// A prefix that cannot be made: a file stands in its place, or above it.
QString UnusablePrefix(const TestPrefix& prefix, bool belowTheFile) {
    // Creates an empty file named datei in the test prefix. Returning that file makes a prefix
    // that is a file. Returning a path below it makes a prefix whose parent is a file. Either way
    // the folder cannot be made.
    const QString file = prefix.HostPath("datei");
    QFile make(file);
    if (!make.open(QIODevice::WriteOnly))
        QTest::qFail("cannot write the fixture", __FILE__, __LINE__);
    // For example, with belowTheFile the prefix is <prefix>/datei/tresolino. Creating it must fail
    // because datei is not a folder.
    return belowTheFile ? file + "/tresolino" : file;
}

// The exact text the start shows for an unusable prefix, with the folder on a line of its own.
// Tests compare the whole text, so a change in wording must be made here too.
QString UnusablePrefixMessage(const QString& folder) {
    return QStringLiteral("Der Datenordner von Tresolino kann nicht verwendet werden:\n\n") +
           folder +
           QStringLiteral("\n\nGrund: an seiner Stelle oder darüber liegt eine Datei, kein "
                          "Ordner.\n\nTresolino läuft trotzdem, kann aber keine Einstellungen "
                          "speichern, und das Laufwerk C: ist nicht erreichbar.");
}

// The window title, the caption of every message box, and, anchored with ^ and $, the exact window
// name xdotool searches for.
const QString Caption = QStringLiteral("kelvarinth - Tresolino 2002 Version: 1.0.2");

// The message boxes a started copy recorded, one entry per box: style, answer, caption, text.
QStringList RecordedBoxes(const QString& record) {
    // A missing or unreadable record yields an empty list, so QTRY_COMPARE can poll before the
    // started copy has written anything.
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each box is recorded as "MessageBoxA\t<style>\t<answer>\t<caption>\t<text>\n". Splitting on
    // the marker instead of on line ends keeps texts that contain blank lines whole. For example,
    // "MessageBoxA\t0\t1\tC\tT\n" splits into "" and "0\t1\tC\tT\n".
    QStringList boxes = QString::fromUtf8(file.readAll()).split(QStringLiteral("MessageBoxA\t"));
    // The empty piece before the first marker is dropped; with one recorded box the list has one
    // entry left.
    boxes.removeFirst();
    for (QString& box : boxes)
        box.chop(1); // the line's end
    return boxes;
}

// Starts from the test's own environment, so variables set earlier, such as XDG_RUNTIME_DIR, reach
// the started copy. It then points the copy at the prefix and at the offscreen platform, so no
// display is needed. secondStartShowsTheHiddenWindow swaps the platform for xcb.
QProcessEnvironment ProgramEnvironment(const QString& prefix) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_PREFIX", prefix);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

} // namespace

// A Qt Test class: every private slot is a test, run in declaration order, and each is wrapped by
// init and cleanup. A slot with a _data partner runs once per row of that table.
class TestStartup : public QObject {
    Q_OBJECT
  private slots:
    // A German default locale makes weekday and month names come out in German. init runs before
    // every test, so the English locale that todayInTheUsersLocale switches to never reaches the
    // next test.
    void init() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        RunClock(QDateTime::currentDateTime(), 40); // the splash wait passes quickly
    }
    // Drops the local-time hook, so the next test starts without the clock a test may have left
    // set.
    void cleanup() { seams::SetLocalTime(nullptr); }
    void firstStartShowsDefaultsAndWritesNothing();
    void values_data();
    void values();
    void sentinelFixture();
    void todayInTheUsersLocale();
    void damagedSettingsAreReportedOnce();
    void damagedSettingsInUseAreReported();
    void unopenableSettingsAreSaidBeforeTheWindow_data();
    void unopenableSettingsAreSaidBeforeTheWindow();
    void damageFoundByTheReadsIsSaidOnce();
    void secondCopyIsRefusedUntilTheFirstEnds();
    void secondStartShowsTheHiddenWindow();
    void lockFileIsKeyedByThePrefix_data();
    void lockFileIsKeyedByThePrefix();
    void lockFileWithoutARuntimeFolder();
    void unusablePrefixIsSaidOnceBeforeTheWindow_data();
    void unusablePrefixIsSaidOnceBeforeTheWindow();
    void secondCopyWithAnUnusablePrefixIsRefused();
    void copiesWithDifferentPrefixesRunSideBySide();
    void mutexOpensWhileItIsHeld();
    void runtimeFolderOfAnotherUserIsSaidOnce();
    void fallbackLockFolderTakenByAnotherUser_data();
    void fallbackLockFolderTakenByAnotherUser();
    void hostPathName_data();
    void hostPathName();
    void shippedProgramsHaveNoTestSeams_data();
    void shippedProgramsHaveNoTestSeams();
};

// Starts from an empty prefix and exports the whole store before and after loading. If the two
// exports are equal, showing every default wrote nothing back.
void TestStartup::firstStartShowsDefaultsAndWritesNothing() {
    TestPrefix prefix;
    const std::string before = prefix.Export();
    Form1 f;
    ConnectEvents(f);
    // Every test here wires the events with ConnectEvents before calling Form1_Load, and requires
    // Form1_Load to return true.
    QVERIFY(Form1_Load(f));
    const std::map<QString, QString> expected = {
        {"caption", "kelvarinth - Tresolino 2002 Version: 1.0.2"},
        {"ver", "kelvarinth - Tresolino 2002 Version: 1.0.2"},
        {"Text1", "C:\\WINDOWS\\Favoriten"},
        {"Text2", "c:\\sicher\\favoriten"},
        {"Text17", "c:\\sicher\\favoriten"},
        {"Text10", "C:\\WINDOWS\\Temporary Internet Files"},
        {"Text9", "c:\\sicher\\ie_speicher"},
        {"Text20", "C:\\WINDOWS\\Cookies"},
        {"Text21", "c:\\sicher\\ie_cookies"},
        {"Text25", ""},
        {"Combo1", "Tag auswählen"},
        {"Combo2", "Tag"},
        {"Combo3", "Monat"},
        {"Combo4", "Jahr"},
        {"Text3", "nein"},
        {"Text4", "nein"},
        {"Check1", "0"},
        {"Check4", "0"},
        {"Check5", "0"},
    };
    // QCOMPARE returns from the test at the first mismatch, so only the first wrong field is
    // reported.
    for (const auto& [name, text] : expected)
        QCOMPARE(Field(f, name), text);
    QCOMPARE(prefix.Export(), before);
}

// Each row gives a .reg fragment, the field it should set and the field's expected text. The C++
// escapes are doubled once more by the .reg format: "D:\\\\Favs" in the source is "D:\\Favs" in
// the file and the value D:\Favs.
void TestStartup::values_data() {
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    const QString p = kProgram, s = kShell;
    // Paths.
    QTest::newRow("stored source") << p + "\"quelle\"=\"D:\\\\Favs\""
                                   << "Text1"
                                   << "D:\\Favs";
    // Only the exact text Error counts as "no value". The source then falls back to the shell
    // folder's Favorites path.
    QTest::newRow("source Error falls back to shell folder") << p + "\"quelle\"=\"Error\""
                                                             << "Text1"
                                                             << "C:\\WINDOWS\\Favoriten";
    // The check is case-sensitive: the lower-case text error is taken as a stored path and shown
    // as it is.
    QTest::newRow("source error is a path") << p + "\"quelle\"=\"error\""
                                            << "Text1"
                                            << "error";
    // With Error stored and the Favorites shell folder empty, the fallback yields an empty field,
    // not the default path.
    QTest::newRow("source Error, no shell folder")
        << p + "\"quelle\"=\"Error\"\n" + s + "\"Favorites\"=hex(1):"
        << "Text1"
        << "";
    // Unlike the source, the destination has a fixed default. Both Error and an empty text lead to
    // it.
    QTest::newRow("destination Error") << p + "\"ziel\"=\"Error\""
                                       << "Text2"
                                       << "c:\\sicher\\favoriten";
    QTest::newRow("destination empty") << p + "\"ziel\"=\"\""
                                       << "Text2"
                                       << "c:\\sicher\\favoriten";
    // Text17 shows the same destination as Text2.
    QTest::newRow("destination copied to notice") << p + "\"ziel\"=\"E:\\\\B\""
                                                  << "Text17"
                                                  << "E:\\B";
    QTest::newRow("cookie destination Error") << p + "\"cziel\"=\"Error\""
                                              << "Text21"
                                              << "c:\\sicher\\ie_cookies";
    QTest::newRow("cookie destination stored") << p + "\"cziel\"=\"K:\\\\\""
                                               << "Text21"
                                               << "K:\\";
    // The two corrections are exact and case-sensitive.
    QTest::newRow("stored cache folder corrected")
        << p + "\"speicher\"=\"C:\\\\WINDOWS\\\\Temporary Internet Files\\\\\""
        << "Text10"
        << "C:\\WINDOWS\\Temporary Internet Files";
    QTest::newRow("cache folder in other case kept")
        << p + "\"speicher\"=\"c:\\\\windows\\\\Temporary Internet Files\\\\\""
        << "Text10"
        << "c:\\windows\\Temporary Internet Files\\";
    QTest::newRow("cookie folder corrected") << p + "\"cookies\"=\"C:\\\\WINDOWS\\\\Cookies\\\\\""
                                             << "Text20"
                                             << "C:\\WINDOWS\\Cookies";
    QTest::newRow("cookie folder in other case kept")
        << p + "\"cookies\"=\"C:\\\\Windows\\\\Cookies\\\\\""
        << "Text20"
        << "C:\\Windows\\Cookies\\";
    QTest::newRow("other closing backslash kept") << p + "\"cookies\"=\"D:\\\\Kekse\\\\\""
                                                  << "Text20"
                                                  << "D:\\Kekse\\";
    // The start page, with no fallback.
    QTest::newRow("user start page") << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet "
                                        "Explorer\\Main]\n\"Start Page\"=\"http://x.example/\""
                                     << "Text25"
                                     << "http://x.example/";
    // The plan.
    QTest::newRow("plan stored") << p + "\"tages\"=\"Montag\""
                                 << "Combo1"
                                 << "Montag";
    QTest::newRow("plan Error") << p + "\"tag\"=\"Error\""
                                << "Combo2"
                                << "Tag";
    QTest::newRow("plan empty") << p + "\"monat\"=\"\""
                                << "Combo3"
                                << "Monat";
    QTest::newRow("plan typed text") << p + "\"jahr\"=\"2031\""
                                     << "Combo4"
                                     << "2031";
    // As with the paths, lower-case error is ordinary text here.
    QTest::newRow("plan error is text") << p + "\"jahr\"=\"error\""
                                        << "Combo4"
                                        << "error";
    // Options: only "ja" turns one on; other texts stay in the mirror field.
    QTest::newRow("stzo nein") << p + "\"stzo\"=\"nein\""
                               << "Text4"
                               << "nein";
    // For stzo, lower-case error shows nein in Text4, while the exact Error is shown as stored.
    QTest::newRow("stzo error") << p + "\"stzo\"=\"error\""
                                << "Text4"
                                << "nein";
    QTest::newRow("stzo Error stays") << p + "\"stzo\"=\"Error\""
                                      << "Text4"
                                      << "Error";
    QTest::newRow("stzo Error unchecked") << p + "\"stzo\"=\"Error\""
                                          << "Check4"
                                          << "0";
    QTest::newRow("stzo JA stays") << p + "\"stzo\"=\"JA\""
                                   << "Text4"
                                   << "JA";
    QTest::newRow("stzo JA unchecked") << p + "\"stzo\"=\"JA\""
                                       << "Check4"
                                       << "0";
    QTest::newRow("stzo ja checked") << p + "\"stzo\"=\"ja\""
                                     << "Check4"
                                     << "1";
    QTest::newRow("mini other text") << p + "\"mini\"=\"vielleicht\""
                                     << "Text3"
                                     << "vielleicht";
    // An empty mini value shows nein, not an empty mirror field.
    QTest::newRow("mini empty") << p + "\"mini\"=\"\""
                                << "Text3"
                                << "nein";
    QTest::newRow("beenden ja") << p + "\"beenden\"=\"ja\""
                                << "Check1"
                                << "1";
    QTest::newRow("beenden Ja") << p + "\"beenden\"=\"Ja\""
                                << "Check1"
                                << "0";
}

// Each row gets a fresh prefix. The fragment is wrapped as "REGEDIT4\n\n" + fragment + "\n", and
// the import must succeed before the window loads.
void TestStartup::values() {
    QFETCH(QString, reg);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n\n" + reg.toStdString() + "\n"));
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QCOMPARE(Field(f, field), expected);
}

// The fixture stores sentinel values for the settings. Every listed field must still show its
// default, and the export must not change.
void TestStartup::sentinelFixture() {
    TestPrefix prefix;
    QVERIFY(prefix.ImportFixture("startup_sentinels.reg"));
    const std::string before = prefix.Export();
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    const std::map<QString, QString> expected = {
        {"Text1", "C:\\WINDOWS\\Favoriten"},
        {"Text2", "c:\\sicher\\favoriten"},
        {"Text10", "C:\\WINDOWS\\Temporary Internet Files"},
        {"Text9", "c:\\sicher\\ie_speicher"},
        {"Text20", "C:\\WINDOWS\\Cookies"},
        {"Text21", "c:\\sicher\\ie_cookies"},
        {"Combo1", "Tag auswählen"},
        {"Combo2", "Tag"},
        {"Combo3", "Monat"},
        {"Combo4", "Jahr"},
        {"Text3", "nein"},
        {"Text4", "nein"},
        {"Check1", "0"},
        {"Check4", "0"},
        {"Check5", "0"},
    };
    for (const auto& [name, text] : expected)
        QCOMPARE(Field(f, name), text);
    QCOMPARE(prefix.Export(), before); // off options write nothing
}

// 4 March 2002 was a Monday. The day shows as two digits, "04", and the weekday and month are
// named in the locale in force when the window loads.
void TestStartup::todayInTheUsersLocale() {
    TestPrefix prefix;
    RunClock(QDateTime(QDate(2002, 3, 4), QTime(10, 0)), 40);
    {
        Form1 f;
        ConnectEvents(f);
        QVERIFY(Form1_Load(f));
        QCOMPARE(Field(f, "Text18"), QStringLiteral("Montag"));
        QCOMPARE(Field(f, "Text14"), QStringLiteral("04"));
        QCOMPARE(Field(f, "Text15"), QStringLiteral("März"));
        QCOMPARE(Field(f, "Text16"), QStringLiteral("2002"));
    }
    // Only the names follow the locale. Day and year are not compared again.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        Form1 f;
        ConnectEvents(f);
        QVERIFY(Form1_Load(f));
        QCOMPARE(Field(f, "Text18"), QStringLiteral("Monday"));
        QCOMPARE(Field(f, "Text15"), QStringLiteral("March"));
    }
    // cleanup clears the clock hook as well; this call ends it already inside the test.
    seams::SetLocalTime(nullptr);
}

// After the splash and before the window: what happened and where the damaged file is.
void TestStartup::damagedSettingsAreReportedOnce() {
    // Writes one value so the store file exists with content. Closing the store releases the file
    // before it is truncated to zero bytes, and that empty file is what the start must report as
    // damaged.
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n\n" + std::string(kProgram) + "\"ziel\"=\"D:\\\\B\"\n"));
    posix::RegistryStore::Close();
    QFile store(prefix.HostPath("registry.sqlite3"));
    QVERIFY(store.resize(0));
    // Points the seams at the prefix again after the store was closed, as a fresh start would find
    // it.
    seams::UsePrefix(prefix.Path().toStdString());
    // The queued answer is what the one message box returns. A test that expects a box queues one
    // answer per box.
    seams::QueueAnswer(IDOK);
    // Both flags start true, so if the callback never runs, both checks after loading fail.
    bool windowShown = true, splashShown = true;
    Form1 f;
    // Runs at the moment the box is shown and records whether the window or any other top-level
    // widget, which is the splash, is visible then.
    seams::OnMessageBox([&](const seams::MessageBoxCall&) {
        windowShown = f.isVisible();
        splashShown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            splashShown = splashShown || (w != &f && w->isVisible());
    });
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& call = seams::MessageBoxCalls().front();
    const QString text = QString::fromStdString(call.text);
    QVERIFY2(text.startsWith("Die gespeicherten Einstellungen von Tresolino waren beschädigt."),
             qPrintable(text));
    // The set-aside file's path stands on a line of its own and begins with the store's name plus
    // ".beschädigt-". Whatever follows that is not compared.
    QVERIFY(text.contains("\n" + prefix.HostPath("registry.sqlite3.beschädigt-")));
    QCOMPARE(call.caption, std::string("kelvarinth - Tresolino 2002 Version: 1.0.2"));
    // MB_OK | MB_ICONEXCLAMATION is 0 | 48, the style that scripted copies record as "48".
    QCOMPARE(call.type, UINT(MB_OK | MB_ICONEXCLAMATION));
    QVERIFY(!windowShown);
    QVERIFY(!splashShown);
    QVERIFY(f.isVisible());
    // The fresh store's values: the defaults and the first start's shell folders.
    QCOMPARE(Field(f, "Text2"), QStringLiteral("c:\\sicher\\favoriten"));
    QCOMPARE(Field(f, "Text1"), QStringLiteral("C:\\WINDOWS\\Favoriten"));

    // Once: the next start says nothing.
    seams::UsePrefix(prefix.Path().toStdString());
    Form1 again;
    ConnectEvents(again);
    QVERIFY(Form1_Load(again));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
}

// Another Tresolino program has the damaged store open: it stays in place, and the user is
// told what to do.
void TestStartup::damagedSettingsInUseAreReported() {
    TestPrefix prefix;
    // Importing an empty .reg file only makes the store's files exist, so there is a store file to
    // truncate and a lock file to open.
    QVERIFY(prefix.Import("REGEDIT4\n"));
    posix::RegistryStore::Close();
    QFile store(prefix.HostPath("registry.sqlite3"));
    QVERIFY(store.resize(0));
    // A shared flock on the store's lock file plays another program that is using the store. The
    // damaged file then cannot be replaced.
    const int other = open(prefix.HostPath("registry.lock").toUtf8().constData(), O_RDWR);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_SH), 0);
    seams::UsePrefix(prefix.Path().toStdString());
    seams::QueueAnswer(IDOK);
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    // The lock is released only after loading, so it is held for the whole start.
    close(other);
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    QCOMPARE(QString::fromStdString(seams::MessageBoxCalls().front().text),
             QStringLiteral("Die gespeicherten Einstellungen von Tresolino sind beschädigt und "
                            "konnten nicht ersetzt werden: Ein anderes Tresolino-Programm "
                            "benutzt sie gerade, oder ihr Ordner ist schreibgeschützt. Was Sie "
                            "jetzt ändern, wird womöglich nicht gespeichert. Beenden Sie alle "
                            "Tresolino-Programme und starten Sie Tresolino neu."));
    // The damaged file keeps its zero size, so it was neither moved nor rewritten.
    QCOMPARE(store.size(), qint64(0)); // left as it was found
}

// A settings file that cannot be opened is said once, after the splash and before the window,
// naming the file and the cause; nothing is moved, and nothing is made where a link leads.
void TestStartup::unopenableSettingsAreSaidBeforeTheWindow_data() {
    // The file in the prefix that is swapped for a symbolic link, and the link's target. A target
    // named in the prefix is resolved there; outside is a path in a separate temporary folder.
    QTest::addColumn<QString>("link");   // in the prefix
    QTest::addColumn<QString>("target"); // "outside" for a folder outside the prefix
    QTest::addColumn<QString>("reason");
    // The target nichts does not exist, so the link dangles.
    QTest::newRow("a link to nothing")
        << "registry.sqlite3"
        << "nichts"
        << "sie ist eine symbolische Verknüpfung auf etwas, das es nicht gibt";
    // The link points at itself, so resolving it never ends.
    QTest::newRow("a link in a circle")
        << "registry.sqlite3"
        << "registry.sqlite3"
        << "sie ist eine symbolische Verknüpfung, die im Kreis oder über zu viele weitere "
           "Verknüpfungen führt";
    // The lock file becomes a link to a path in a folder outside the prefix. The start must not
    // follow it, and nothing may be created there.
    QTest::newRow("a link in the lock's place")
        << "registry.lock"
        << "outside"
        << "an ihrer Stelle liegt eine symbolische Verknüpfung, der Tresolino nicht folgt";
}

void TestStartup::unopenableSettingsAreSaidBeforeTheWindow() {
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    TestPrefix prefix;
    QTemporaryDir outside;
    QVERIFY(prefix.Import("REGEDIT4\n\n" + std::string(kProgram) + "\"ziel\"=\"D:\\\\B\"\n"));
    posix::RegistryStore::Close();
    // The real file made by the import is removed first, because QFile::link does not replace an
    // existing file.
    const QString file = prefix.HostPath(link);
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(target == "outside" ? outside.filePath("lock") : prefix.HostPath(target),
                        file));
    seams::UsePrefix(prefix.Path().toStdString());
    Form1 f;
    ConnectEvents(f);
    bool windowShown = true;
    seams::OnMessageBox([&](const seams::MessageBoxCall&) { windowShown = f.isVisible(); });
    seams::QueueAnswer(IDOK);
    QVERIFY(Form1_Load(f));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& box = seams::MessageBoxCalls().front();
    // The box names the file as it lies in the prefix, not the link's target, followed by the
    // row's reason and a fixed closing sentence.
    QCOMPARE(QString::fromStdString(box.text),
             QStringLiteral("Die gespeicherten Einstellungen von Tresolino können nicht geöffnet "
                            "werden:\n\n") +
                 file + QStringLiteral("\n\nGrund: ") + reason +
                 QStringLiteral(".\n\nTresolino läuft trotzdem, kann aber keine Einstellungen "
                                "speichern."));
    QCOMPARE(QString::fromStdString(box.caption), Caption);
    QCOMPARE(box.type, UINT(MB_OK | MB_ICONEXCLAMATION));
    QVERIFY(!windowShown);
    QVERIFY(f.isVisible());
    // The store could not be opened, so Text2 shows the default instead of the stored D:\B.
    QCOMPARE(Field(f, "Text2"), QStringLiteral("c:\\sicher\\favoriten"));
    QVERIFY(QFileInfo(file).isSymLink());
    // The outside folder stays empty, so nothing was made where the lock's link leads.
    QVERIFY(QDir(outside.path()).isEmpty());
    // QDir::System makes dangling links count as entries. Two registry entries mean no set-aside
    // copy or other new file appeared beside the linked one.
    QCOMPARE(QDir(prefix.Path()).entryList({"registry.*"}, QDir::AllEntries | QDir::System).size(),
             2);
}

// Damage the check at opening did not see, found by the start's reads: said once per start, with
// the file set aside by then, however many reads failed.
void TestStartup::damageFoundByTheReadsIsSaidOnce() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n\n" + std::string(kProgram) + "\"ziel\"=\"D:\\\\B\"\n" +
                          "\"quelle\"=\"D:\\\\A\"\n"));
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    std::string savedAs;
    // Opens and checks the store once with the stored values in place. The page is damaged only
    // after this check has passed.
    QVERIFY(!RegStoreWasDamaged(savedAs)); // opened and checked, as by a start
    // Then the page of values goes bad, as a disk may let it.
    const int64_t page = QueryStore(file, "SELECT rootpage FROM sqlite_master WHERE name = 'vals'");
    QVERIFY(page > 1);
    {
        QFile store(file);
        QVERIFY(store.open(QIODevice::ReadWrite));
        // The offset takes the store's pages to be 4096 bytes. For example, root page 3 covers
        // bytes 8192 to 12287.
        QVERIFY(store.seek((page - 1) * 4096));
        QCOMPARE(store.write(QByteArray(4096, '\0')), qint64(4096));
    }
    // Another program writes meanwhile, so that the pages this one holds in memory are read
    // again (the start reads the Shell Folders values as it opens the store).
    QVERIFY(
        ExecOnStore(file, "INSERT INTO keys(parent, name, fold) VALUES(1, 'Anderes', 'ANDERES')"));
    Form1 f;
    ConnectEvents(f);
    bool windowShown = true;
    seams::OnMessageBox([&](const seams::MessageBoxCall&) { windowShown = f.isVisible(); });
    seams::QueueAnswer(IDOK);
    QVERIFY(Form1_Load(f));
    // Several reads may fail during the start, yet only one box appears, and by then the file is
    // already set aside.
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const QString text = QString::fromStdString(seams::MessageBoxCalls().front().text);
    QVERIFY2(text.startsWith("Die gespeicherten Einstellungen von Tresolino waren beschädigt."),
             qPrintable(text));
    QVERIFY(text.contains("\n" + prefix.HostPath("registry.sqlite3.beschädigt-")));
    QVERIFY(!windowShown);
    // The stored destination is gone, so the default shows, as in damagedSettingsAreReportedOnce.
    QCOMPARE(Field(f, "Text2"), QStringLiteral("c:\\sicher\\favoriten"));

    // The next start finds a sound store and says nothing.
    seams::UsePrefix(prefix.Path().toStdString());
    Form1 again;
    ConnectEvents(again);
    QVERIFY(Form1_Load(again));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
}

void TestStartup::secondCopyIsRefusedUntilTheFirstEnds() {
    TestPrefix prefix;
    // The scripted test build of the program, the one that reads the TZO_TEST_ variables, as
    // shippedProgramsHaveNoTestSeams checks.
    const QString program = QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted");
    QProcess first;
    first.setProcessEnvironment(ProgramEnvironment(prefix.Path()));
    first.start(program);
    QVERIFY(first.waitForStarted());
    // The first copy may take a while to start, so the test polls for up to 30 seconds until the
    // prefix's lock is held.
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(prefix.Path()), 30000);

    // The second copy shows its message, answered OK through the script, and ends.
    const QString record = prefix.HostPath("record.txt");
    QProcess second;
    QProcessEnvironment env = ProgramEnvironment(prefix.Path());
    // The answer list "1" answers exactly one box with IDOK, and TZO_TEST_RECORD names the file
    // where each box is written.
    env.insert("TZO_TEST_ANSWERS", "1");
    env.insert("TZO_TEST_RECORD", record);
    second.setProcessEnvironment(env);
    second.start(program);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QFile calls(record);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // Exactly one recorded box: style 0, which is MB_OK with no icon, answer 1 for IDOK, the
    // caption, and the already-running text.
    QCOMPARE(QString::fromUtf8(calls.readAll()),
             QStringLiteral("MessageBoxA\t0\t1\tkelvarinth - Tresolino 2002 Version: 1.0.2\t"
                            "Tresolino wird bereits ausgeführt und kann nur einmal gestartet "
                            "werden.\n"));
    QCOMPARE(first.state(), QProcess::Running);

    // A copy that was killed blocks nothing: the next one runs.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QProcess third;
    // The environment from the second copy is reused, and only the answers are emptied.
    env.insert("TZO_TEST_ANSWERS", ""); // any message box would abort it
    third.setProcessEnvironment(env);
    third.start(program);
    QVERIFY(third.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(prefix.Path()), 30000);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(10000);
}

// Under X, as a user has it: the first copy sits put away in the notification area; a second
// start says its message, and the first copy's window comes up, active.
void TestStartup::secondStartShowsTheHiddenWindow() {
    // The test needs a virtual X display and xdotool, and skips itself if either is not available.
    VirtualDisplay display;
    if (!display.Start())
        QSKIP(qPrintable(display.Missing()));
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is missing (Debian xdotool)");
    TestPrefix prefix;
    // mini=ja is the stored option under which, per the comment above, the first copy starts put
    // away in the notification area instead of showing its window.
    QVERIFY(prefix.Import("REGEDIT4\n\n" + std::string(kProgram) + "\"mini\"=\"ja\"\n"));
    const QString program = QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted");
    QProcessEnvironment env = ProgramEnvironment(prefix.Path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display.Name());
    env.insert("TZO_TEST_TRAY", "1");   // a notification area for the icon
    env.insert("TZO_TEST_ANSWERS", ""); // any message box would abort it
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(prefix.Path()), 30000);

    // Runs xdotool on the virtual display and returns its trimmed output. An empty result means no
    // window matched.
    auto x = [&](const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert("DISPLAY", display.Name());
        tool.setProcessEnvironment(xenv);
        tool.start("xdotool", arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };
    // Searches only visible windows whose name is exactly the caption; the anchors keep other
    // titles that merely contain it from matching.
    const QStringList shown = {"search", "--onlyvisible", "--name", "^" + Caption + "$"};
    // A short wait gives the first copy time to show a window if it were going to, so the empty
    // result below means the window stays hidden.
    QTest::qWait(500);
    QCOMPARE(x(shown), QString());

    QProcess second;
    env.insert("TZO_TEST_ANSWERS", "1");
    env.insert("TZO_TEST_RECORD", prefix.HostPath("second.txt"));
    second.setProcessEnvironment(env);
    second.start(program);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(RecordedBoxes(prefix.HostPath("second.txt")),
             QStringList{"0\t1\t" + Caption +
                         "\tTresolino wird bereits ausgeführt und kann nur einmal gestartet "
                         "werden."});
    // After the second start's box, the first copy's window must become visible within 10 seconds,
    // and it must then hold the input focus.
    QTRY_VERIFY_WITH_TIMEOUT(!x(shown).isEmpty(), 10000);
    const QString window = x(shown);
    QTRY_COMPARE_WITH_TIMEOUT(x({"getwindowfocus"}), window, 10000);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
}

void TestStartup::lockFileIsKeyedByThePrefix_data() {
    // Each path is written relative to the folder that holds p. The flag says whether it must give
    // the same lock file as p.
    QTest::addColumn<QString>("other"); // relative to the folder that holds the prefix "p"
    QTest::addColumn<bool>("same");
    QTest::newRow("the same path") << "p" << true;
    QTest::newRow("a closing slash") << "p/" << true;
    QTest::newRow("dot segments") << "./q/../p/." << true;
    // A symbolic link to p resolves to the same folder, so it shares p's lock.
    QTest::newRow("a link to it") << "link" << true;
    QTest::newRow("another prefix") << "q" << false;
    // A missing folder, like another folder or one inside p, gets a lock of its own.
    QTest::newRow("a folder inside it") << "p/q" << false;
    QTest::newRow("a missing one") << "fehlt" << false;
}

// One lock per prefix, however its path is written; it lives in the user's runtime folder.
void TestStartup::lockFileIsKeyedByThePrefix() {
    QFETCH(QString, other);
    QFETCH(bool, same);
    TestPrefix prefix;
    const QString base = prefix.HostPath("prefixes");
    // Makes p with q inside, a sibling q and a link to p, so every row's path except the missing
    // one exists.
    QVERIFY(QDir().mkpath(base + "/p/q"));
    QVERIFY(QDir().mkpath(base + "/q"));
    QVERIFY(QFile::link(base + "/p", base + "/link"));
    const QString lock = LockFile(base + "/p");
    // The lock's folder is expected to be the prefix's run folder, which this fixture uses as the
    // runtime folder. The file name begins with the mutex name and ends in .lock.
    QCOMPARE(QFileInfo(lock).absolutePath(), prefix.HostPath("run"));
    QVERIFY2(QFileInfo(lock).fileName().startsWith("Tresolino.tzo-"), qPrintable(lock));
    QVERIFY(lock.endsWith(".lock"));
    QCOMPARE(LockFile(base + "/" + other) == lock, same);
    // Relative to the current folder as well.
    const QString current = QDir::currentPath();
    // The same paths are tried relative to the current folder. The folder is restored before the
    // compare, so a failing row does not leave it changed for later tests.
    QVERIFY(QDir::setCurrent(base));
    const QString relative = LockFile(other);
    QVERIFY(QDir::setCurrent(current));
    QCOMPARE(relative == lock, same);
}

// Without $XDG_RUNTIME_DIR, or with a relative one, the lock goes to a folder only this user
// can reach.
void TestStartup::lockFileWithoutARuntimeFolder() {
    TestPrefix prefix;
    // The first pass unsets XDG_RUNTIME_DIR; the second sets it to a relative path, which must be
    // treated the same as no setting.
    for (const char* runtime : {static_cast<const char*>(nullptr), "run"}) {
        if (runtime)
            setenv("XDG_RUNTIME_DIR", runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const QString lock = LockFile(prefix.Path());
        const QString folder = QFileInfo(lock).absolutePath();
        const QString uid = QString::number(getuid());
        // Either /run/user/<uid> or /tmp/tresolino-<uid> is accepted as the fallback folder.
        QVERIFY2(folder == "/run/user/" + uid || folder == "/tmp/tresolino-" + uid,
                 qPrintable(folder));
        struct stat info {};
        // lstat looks at the folder entry itself, so a symbolic link in its place would fail the
        // directory check.
        QCOMPARE(lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, getuid());
        // No group or other bits may be set; for example, mode 0700 gives 0700 & 0077 = 0.
        QCOMPARE(info.st_mode & 0077, 0u);
        QCOMPARE(LockFile(prefix.Path()), lock);
        // Asking for the lock file's path must not take the lock.
        QVERIFY(!LockHeld(prefix.Path()));
    }
}

void TestStartup::unusablePrefixIsSaidOnceBeforeTheWindow_data() {
    QTest::addColumn<bool>("belowTheFile");
    QTest::newRow("a file in its place") << false;
    QTest::newRow("a file above it") << true;
}

// A prefix that cannot be made is said once, after the splash and before the window, naming the
// folder and the cause; the program then runs with its defaults.
void TestStartup::unusablePrefixIsSaidOnceBeforeTheWindow() {
    QFETCH(bool, belowTheFile);
    TestPrefix prefix;
    // The unusable path becomes the prefix the start is given, so it is encoded as a file name.
    const QString unusable = UnusablePrefix(prefix, belowTheFile);
    seams::UsePrefix(QFile::encodeName(unusable).toStdString());
    Form1 f;
    ConnectEvents(f);
    bool windowShown = true, splashShown = true;
    seams::OnMessageBox([&](const seams::MessageBoxCall&) {
        windowShown = f.isVisible();
        splashShown = false;
        for (QWidget* window : QApplication::topLevelWidgets())
            splashShown = splashShown || (window != &f && window->isVisible());
    });
    seams::QueueAnswer(IDOK);
    // The start still completes with the unusable prefix and shows exactly one box, the prefix
    // message.
    QVERIFY(Form1_Load(f));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& box = seams::MessageBoxCalls().front();
    QCOMPARE(QString::fromStdString(box.text), UnusablePrefixMessage(unusable));
    QCOMPARE(QString::fromStdString(box.caption), Caption);
    QCOMPARE(box.type, UINT(MB_OK | MB_ICONEXCLAMATION));
    QVERIFY(!windowShown);
    QVERIFY(!splashShown);
    QVERIFY(f.isVisible());
    QCOMPARE(Field(f, "Text2"), QStringLiteral("c:\\sicher\\favoriten"));
    // The file that blocks the prefix is left as a file.
    QVERIFY(QFileInfo(prefix.HostPath("datei")).isFile());
}

// The single-copy lock holds whatever state the prefix is in.
void TestStartup::secondCopyWithAnUnusablePrefixIsRefused() {
    TestPrefix prefix;
    const QString unusable = UnusablePrefix(prefix, false);
    const QString program = QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted");
    // The prefix given is a file, so the copy can store nothing, yet it must still hold the
    // single-copy lock.
    QProcessEnvironment env = ProgramEnvironment(unusable);
    // The first copy shows only the prefix message and answers it with the one queued answer.
    env.insert("TZO_TEST_ANSWERS", "1");
    env.insert("TZO_TEST_RECORD", prefix.HostPath("first.txt"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(unusable), 30000);

    QProcess second;
    // Two answers for two boxes. The prefix message comes first with style 48, then the
    // already-running refusal with style 0.
    env.insert("TZO_TEST_ANSWERS", "1,1");
    env.insert("TZO_TEST_RECORD", prefix.HostPath("second.txt"));
    second.setProcessEnvironment(env);
    second.start(program);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QString said =
        QStringLiteral("48\t1\t") + Caption + '\t' + UnusablePrefixMessage(unusable);
    QCOMPARE(RecordedBoxes(prefix.HostPath("second.txt")),
             (QStringList{said, QStringLiteral("0\t1\t") + Caption +
                                    "\tTresolino wird bereits ausgeführt und kann nur einmal "
                                    "gestartet werden."}));
    QCOMPARE(first.state(), QProcess::Running);
    // The first copy recorded only the prefix message and is still running.
    QCOMPARE(RecordedBoxes(prefix.HostPath("first.txt")), QStringList{said});
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFileInfo(unusable).isFile());
}

// Copies with prefixes of their own never refuse each other.
void TestStartup::copiesWithDifferentPrefixesRunSideBySide() {
    TestPrefix prefix;
    const QString program = QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted");
    QProcess copies[2];
    for (int i = 0; i < 2; ++i) {
        // Each copy gets its own prefix folder below the test prefix, prefix0 and prefix1, so each
        // holds a lock of its own.
        const QString own = prefix.HostPath(QStringLiteral("prefix%1").arg(i));
        QProcessEnvironment env = ProgramEnvironment(own);
        // With no answers queued, any box ends a copy, so both still running means neither refused
        // the other.
        env.insert("TZO_TEST_ANSWERS", ""); // any message box would abort it
        copies[i].setProcessEnvironment(env);
        copies[i].start(program);
        QVERIFY(copies[i].waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(LockHeld(own), 30000);
    }
    for (QProcess& copy : copies) {
        QCOMPARE(copy.state(), QProcess::Running);
        copy.kill();
        QVERIFY(copy.waitForFinished(10000));
    }
}

// OpenMutexA finds the single-copy mutex exactly while a holder has it open, as the update's
// changer asks it; what it opens holds nothing.
void TestStartup::mutexOpensWhileItIsHeld() {
    TestPrefix prefix;
    // The error is set beforehand, so the compare below shows that OpenMutexA set
    // ERROR_FILE_NOT_FOUND itself.
    SetLastError(0xdeadbeef);
    QCOMPARE(OpenMutexA(SYNCHRONIZE, FALSE, "Tresolino.tzo"), HANDLE(nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Creating the mutex under this name takes the prefix's single-copy lock, as LockHeld confirms
    // below.
    const HANDLE held = CreateMutexA(nullptr, FALSE, "Tresolino.tzo");
    QVERIFY(held);
    // Only the exact name is found.
    QCOMPARE(OpenMutexA(SYNCHRONIZE, FALSE, "Anderer.Name"), HANDLE(nullptr));
    const HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "Tresolino.tzo");
    QVERIFY(opened);
    // Closing the opened handle leaves the lock held; only the creator's handle owns it.
    QCOMPARE(CloseHandle(opened), TRUE);
    QVERIFY(LockHeld(prefix.Path()));
    QCOMPARE(CloseHandle(held), TRUE);
    QVERIFY(!LockHeld(prefix.Path()));
    QCOMPARE(OpenMutexA(SYNCHRONIZE, FALSE, "Tresolino.tzo"), HANDLE(nullptr));
    SetLastError(0xdeadbeef);
    // Closing a null handle fails and sets ERROR_INVALID_HANDLE.
    QCOMPARE(CloseHandle(nullptr), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// The exact text shown when the lock's folder cannot be used, with the folder and the reason each
// on their own part.
QString NoSingleCopyMessage(const QString& folder, const QString& reason) {
    return QStringLiteral("Tresolino kann nicht verhindern, dass es ein zweites Mal gestartet "
                          "wird: Der Ordner für seine Sperre kann nicht verwendet werden:\n\n") +
           folder + QStringLiteral("\n\nGrund: ") + reason +
           QStringLiteral(".\n\nTresolino läuft trotzdem.");
}

// A runtime folder that another user owns would let that user hold the claim: it is not used,
// and the start says so once, with the folder, before the window; the program runs on.
void TestStartup::runtimeFolderOfAnotherUserIsSaidOnce() {
    TestPrefix prefix;
    const QString runtime = prefix.HostPath("fremd");
    QVERIFY(QDir().mkpath(runtime));
    // The folder is private but handed to uid 4242. The chown to another user needs the rights the
    // test asserts it has.
    QVERIFY(chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    QVERIFY(chown(QFile::encodeName(runtime).constData(), 4242, 4242) == 0);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    SetLastError(0);
    // With that runtime folder the mutex is not just absent: the error is ERROR_PATH_NOT_FOUND
    // instead of ERROR_FILE_NOT_FOUND.
    QCOMPARE(OpenMutexA(SYNCHRONIZE, FALSE, "Tresolino.tzo"), HANDLE(nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    Form1 f;
    ConnectEvents(f);
    bool windowShown = true;
    seams::OnMessageBox([&](const seams::MessageBoxCall&) { windowShown = f.isVisible(); });
    seams::QueueAnswer(IDOK);
    QVERIFY(Form1_Load(f));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& box = seams::MessageBoxCalls().front();
    QCOMPARE(QString::fromStdString(box.text),
             NoSingleCopyMessage(runtime, "er gehört einem anderen Benutzer"));
    QCOMPARE(QString::fromStdString(box.caption), Caption);
    QCOMPARE(box.type, UINT(MB_OK | MB_ICONEXCLAMATION));
    QVERIFY(!windowShown);
    QVERIFY(f.isVisible());
    // Nothing was created in the other user's folder.
    QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestStartup::fallbackLockFolderTakenByAnotherUser_data() {
    // A shell command run as the other user with $1 set to the fallback path. It makes a private
    // folder, plants a link to $1.x, or plants a file.
    QTest::addColumn<QString>("take"); // what the other user does first, in the shell
    QTest::addColumn<QString>("reason");
    QTest::newRow("made by the other user") << "mkdir -m 0700 \"$1\""
                                            << "er gehört einem anderen Benutzer";
    QTest::newRow("a link planted") << "mkdir -p \"$1.x\" && ln -s \"$1.x\" \"$1\""
                                    << "an seiner Stelle liegt eine symbolische Verknüpfung";
    QTest::newRow("a file planted") << "touch \"$1\""
                                    << "an seiner Stelle liegt eine Datei, kein Ordner";
}

// Without $XDG_RUNTIME_DIR the claim lives in /tmp/tresolino-<uid>; another user who makes that
// first does not switch the claim off silently. The user here is one of a number no account
// has, so that no real user's folder is touched; another number plays the other user.
void TestStartup::fallbackLockFolderTakenByAnotherUser() {
    QFETCH(QString, take);
    QFETCH(QString, reason);
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is missing (util-linux)");
    // The fallback folder of uid 4243, the number the program runs under here. It and the .x
    // target are removed before and after the test, so no row sees what a previous one left.
    const QString fallback = QStringLiteral("/tmp/tresolino-4243");
    auto removeFallback = [&] { QProcess::execute("rm", {"-rf", fallback, fallback + ".x"}); };
    removeFallback();
    TestPrefix prefix;
    // The prefix is opened up to 0755 so that uid 4243 can reach its home folder inside it.
    QVERIFY(chmod(QFile::encodeName(prefix.Path()).constData(), 0755) == 0);
    const QString home = prefix.HostPath("home4243");
    QVERIFY(QDir().mkpath(home));
    QVERIFY(chown(QFile::encodeName(home).constData(), 4243, 4243) == 0);
    // Builds setpriv arguments that set real and effective user and group ids to the number and
    // clear the supplementary groups.
    auto as = [](int uid, const QStringList& command) {
        return QStringList{QStringLiteral("--reuid=%1").arg(uid),
                           QStringLiteral("--regid=%1").arg(uid), "--clear-groups"} +
               command;
    };
    // In sh -c, the "sh" after the command becomes $0 and the fallback path becomes $1.
    QCOMPARE(QProcess::execute("setpriv", as(4242, {"sh", "-c", take, "sh", fallback})), 0);

    QProcessEnvironment env = ProgramEnvironment(home + "/prefix");
    // Removing XDG_RUNTIME_DIR sends the lock to the fallback folder. HOME and XDG_CONFIG_HOME
    // keep the program inside its own home.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("TZO_TEST_ANSWERS", "1");
    env.insert("TZO_TEST_RECORD", home + "/record.txt");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start("setpriv", as(4243, {QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted")}));
    QVERIFY(program.waitForStarted());
    const QString said =
        QStringLiteral("48\t1\t") + Caption + '\t' + NoSingleCopyMessage(fallback, reason);
    // The box is style 48 with the fallback folder and the row's reason. The record is polled for
    // up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(RecordedBoxes(home + "/record.txt"), QStringList{said}, 30000);
    QTest::qWait(500);
    // After the box the program keeps running without the claim.
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    QVERIFY(program.waitForFinished(10000));
    // What the other user made is left as it was.
    struct stat info {};
    // lstat sees the entry itself, so for the link row it checks the link, which uid 4242 still
    // owns.
    QCOMPARE(lstat(QFile::encodeName(fallback).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(4242));
    removeFallback();
}

void TestStartup::hostPathName_data() {
    QTest::addColumn<QString>("windows");
    // The host path is relative to the prefix; an empty one means the Windows path maps to no
    // drive.
    QTest::addColumn<QString>("host"); // below the prefix; empty: no mapped drive
    QTest::newRow("program file") << "C:\\Programme\\TZO\\tzo.exe"
                                  << "drive_c/Programme/TZO/tzo.exe";
    // Forward slashes and a lower-case drive letter map the same way as C:\.
    QTest::newRow("forward slashes") << "c:/Programme/TZO"
                                     << "drive_c/Programme/TZO";
    QTest::newRow("unmapped drive") << "q:\\tzo.exe"
                                    << "";
    QTest::newRow("network path") << "\\\\server\\freigabe"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

// The layer's own call that the update agent maps the program file with: the length without
// the NUL, the size needed with it when the buffer is short, 0 for no mapped drive.
void TestStartup::hostPathName() {
    QFETCH(QString, windows);
    QFETCH(QString, host);
    TestPrefix prefix;
    const QByteArray path = windows.toUtf8();
    const QByteArray expected = QFile::encodeName(prefix.HostPath(host));
    char buffer[4096];
    // Fills the buffer with 'x' so the test can tell which bytes the call wrote.
    std::memset(buffer, 'x', sizeof buffer);
    SetLastError(0xdeadbeef);
    const DWORD length = GetHostPathNameA(path.constData(), buffer, DWORD(sizeof buffer));
    // With no mapping, the result is 0 with ERROR_PATH_NOT_FOUND, and the buffer is left
    // untouched.
    if (host.isEmpty()) {
        QCOMPARE(length, DWORD(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
        QCOMPARE(buffer[0], 'x');
        return;
    }
    // The length counts the path's bytes without the NUL, and the NUL follows at buffer[length].
    QCOMPARE(QByteArray(buffer, int(length)), expected);
    QCOMPARE(buffer[length], '\0');
    char short_[8];
    std::memset(short_, 'x', sizeof short_);
    // An 8-byte buffer is too short for the absolute host path. For example, a 40-byte path
    // returns 41, the size needed with the NUL, and writes nothing.
    QCOMPARE(GetHostPathNameA(path.constData(), short_, DWORD(sizeof short_)),
             DWORD(expected.size() + 1));
    QCOMPARE(short_[0], 'x');
    // A null buffer of size 0 asks for the same needed size.
    QCOMPARE(GetHostPathNameA(path.constData(), nullptr, 0), DWORD(expected.size() + 1));
}

// The shipped programs answer no script: the names of the seams' variables are not in them,
// while the test build of the program has them.
void TestStartup::shippedProgramsHaveNoTestSeams_data() {
    // Program paths are relative to the build folder. The flag says whether the test seams'
    // variable names must appear in the program.
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("seams");
    QTest::newRow("tzo") << "tzo" << false;
    QTest::newRow("tzo-changer") << "tzo-changer" << false;
    QTest::newRow("tzo-reg") << "tools/tzo-reg" << false;
    QTest::newRow("test build") << "tests/tzo-scripted" << true;
}

void TestStartup::shippedProgramsHaveNoTestSeams() {
    QFETCH(QString, program);
    QFETCH(bool, seams);
    QFile file(QStringLiteral(TZO_BINARY_DIR "/") + program);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // Reads the whole binary and searches its raw bytes for each variable name.
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.contains("TZO_TEST_ANSWERS"), seams);
    QCOMPARE(bytes.contains("TZO_TEST_RECORD"), seams);
    // All three names must be present in the test build, and none may appear in a shipped program.
    QCOMPARE(bytes.contains("TZO_TEST_KILL_AT"), seams);
}

// QTEST_MAIN supplies main, creates the application object that the widgets need, and runs every
// private slot. The moc include after it is needed because the Q_OBJECT class is declared in this
// .cpp.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
