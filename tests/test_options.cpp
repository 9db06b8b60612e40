// The three options, their restore at start, the autostart entry on this desktop and
// "Deinstallieren".

#include "Clock.h"
#include "ExitTrap.h"
#include "TestPrefix.h"

#include "advapi32/autostart_mirror.h"
#include "app/Events.h"
#include "app/Startup.h"
#include "options/Options.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "seams/seams_tray.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "tray/Tray.h"
#include "window/Form1.h"

#include "build_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>

namespace {

const char kRunKey[] = "software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kProgramSection[] = "[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n";
const char kRunSection[] =
    "[HKEY_LOCAL_MACHINE\\software\\Microsoft\\Windows\\CurrentVersion\\Run]\n";

// Puts the running program file at drive_c/<folder>/<file> of the prefix, an executable file.
void PlaceProgram(TestPrefix& prefix, const QString& folder, const QString& file = "tzo") {
    // HostPath turns a path inside the test prefix into a host path, so "drive_c/Neu" becomes the
    // folder the Windows path C:\Neu stands for in later checks.
    const QString dir = prefix.HostPath("drive_c/" + folder);
    QVERIFY(QDir().mkpath(dir));
    QFile program(dir + "/" + file);
    QVERIFY(program.open(QIODevice::WriteOnly));
    // The file stays empty; only the owner's execute bit is added, so the host sees a runnable
    // program at that path.
    program.setPermissions(program.permissions() | QFile::ExeOwner);
    program.close();
    // Later expectations derive from this name: with folder "Programme/Tresolino" and file "tzo",
    // the Run command is expected as "C:\Programme\Tresolino\tzo.exe" in quotes, with ".exe" added
    // although the host file has none.
    seams::SetModuleFileName((dir + "/" + file).toStdString());
}

// Reads a value of the program's own key as text; the tests compare a missing value with an empty
// QString.
QString Program(const char* name) {
    return ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, name);
}
// The bytes stored, NULs included.
QByteArray RawValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, ProgramKey, &key) != ERROR_SUCCESS)
        return {};
    // 256 bytes cover the short option texts; a longer value makes the query fail, and the result
    // is then empty.
    QByteArray data(256, '\0');
    DWORD size = DWORD(data.size());
    // On success the query shrinks size to the byte count stored; on any failure size becomes 0,
    // so left(0) yields an empty array.
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(key);
    return data.left(size);
}

// The autostart command stored under the Run key for the value named by value::stzo, empty when
// absent.
QString RunValue() {
    return ReadRegString(HKEY_LOCAL_MACHINE, kRunKey, value::stzo);
}

bool Exists(HKEY root, const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyA(root, key, &handle) != ERROR_SUCCESS)
        return false;
    // With null data and size pointers the query only reports whether the value is there, whatever
    // its length.
    const bool found =
        RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return found;
}

QString AutostartEntry() {
    // Reads the desktop entry for "stzo" in the folder AutostartFile chooses; an absent or
    // unreadable file gives an empty string, which the tests take as "no entry".
    QFile file(QString::fromStdString(posix::AutostartFile("stzo").string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool Ends(const std::function<void()>& handler) {
    // True when RunTrappingExit hands back a value for the handler, the outcome the uninstall
    // tests expect when Command25_Click ends the program.
    return RunTrappingExit(handler).has_value();
}

} // namespace

// Each private slot is one test; a slot with a _data twin runs once per row the twin adds, and
// QFETCH reads that row's columns by name.
class TestOptions : public QObject {
    Q_OBJECT
  private slots:
    void optionStates_data();
    void optionStates();
    void settingTheSameStateRunsNothing();
    void uncheckingMinimizedRemovesTheIcon();
    void restoreAtStart_data();
    void restoreAtStart();
    void autostartEntry_data();
    void autostartEntry();
    void autostartEntryFollowsTheOption();
    void autostartFolder_data();
    void autostartFolder();
    void autostartEntryReadByTheDesktop_data();
    void autostartEntryReadByTheDesktop();
    void autostartFailureIsReported();
    void autostartBroughtBackInLineAtStart();
    void autostartEntryNamesItsProgram_data();
    void autostartEntryNamesItsProgram();
    void autostartEntryOfEarlierVersionsUpdatedAtStart_data();
    void autostartEntryOfEarlierVersionsUpdatedAtStart();
    void execQuoting_data();
    void execQuoting();
    void hostCommand_data();
    void hostCommand();
    void uninstallNo();
    void uninstallYes_data();
    void uninstallYes();
};

// A step "Check5=1" sets the box by program, "click Check5" clicks it as the user does.
void TestOptions::optionStates_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("mirror");
    QTest::newRow("Check1 on") << QStringList{"Check1=1"} << "beenden"
                               << "ja"
                               << "";
    QTest::newRow("Check1 on, off") << QStringList{"Check1=1", "Check1=0"} << "beenden"
                                    << "nein"
                                    << "";
    QTest::newRow("Check1 clicked") << QStringList{"click Check1"} << "beenden"
                                    << "ja"
                                    << "";
    QTest::newRow("Check1 clicked twice")
        << QStringList{"click Check1", "click Check1"} << "beenden"
        << "nein"
        << "";
    QTest::newRow("Check5 on") << QStringList{"Check5=1"} << "mini"
                               << "ja"
                               << "ja";
    QTest::newRow("Check5 clicked twice") << QStringList{"click Check5", "click Check5"} << "mini"
                                          << "nein"
                                          << "nein";
    QTest::newRow("Check4 on") << QStringList{"Check4=1"} << "stzo"
                               << "ja"
                               << "ja";
    QTest::newRow("Check4 clicked twice") << QStringList{"click Check4", "click Check4"} << "stzo"
                                          << "nein"
                                          << "nein";
}

void TestOptions::optionStates() {
    // A row gives the steps, the program value to check, the text it must hold afterwards and the
    // text expected in the mirror field (Text3 for mini, Text4 for stzo, none for beenden).
    QFETCH(QStringList, steps);
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(QString, mirror);
    TestPrefix prefix;
    // The tray is reported as available, so the final check shows that no option adds an icon even
    // where one could be shown.
    seams::SetTrayAvailable(true);
    PlaceProgram(prefix, "Programme/Tresolino");
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.SSTab1->SetTab(1);
    const std::map<QString, QCheckBox*> boxes = {
        {"Check1", f.Check1}, {"Check5", f.Check5}, {"Check4", f.Check4}};
    // Steps run in order; "click Check5" yields "Check5" through mid(6), and "Check5=1" yields
    // "Check5" through left(6) and checked through endsWith("=1"); every box name here is six
    // characters long.
    for (const QString& step : steps) {
        if (step.startsWith("click "))
            QTest::mouseClick(boxes.at(step.mid(6)), Qt::LeftButton);
        else
            boxes.at(step.left(6))->setChecked(step.endsWith("=1"));
    }
    QCOMPARE(Program(name.toUtf8().constData()), stored);
    if (name == "mini")
        QCOMPARE(f.Text3->text(), mirror);
    if (name == "stzo") {
        QCOMPARE(f.Text4->text(), mirror);
        // The expected command quotes the full Windows path and names tzo.exe, not the host file
        // tzo that PlaceProgram made.
        const QString command = "\"C:\\Programme\\Tresolino\\tzo.exe\"";
        // The Run value exists only while stzo is "ja"; after two clicks it is gone, and the empty
        // QString stands for that.
        QCOMPARE(RunValue(), stored == "ja" ? command : QString());
        QCOMPARE(f.AutostartCommand, command);
    }
    QVERIFY(seams::TrayIcons().empty()); // no option adds an icon
}

void TestOptions::settingTheSameStateRunsNothing() {
    TestPrefix prefix;
    // A snapshot of the whole store before any step; equal exports afterwards prove that nothing
    // was written or deleted.
    const std::string before = prefix.Export();
    Form1 f;
    ConnectEvents(f);
    // Setting a checkbox to the state it already has emits no toggled signal in Qt, so none of the
    // option handlers may run here.
    f.Check1->setChecked(false);
    f.Check5->setChecked(false);
    f.Check4->setChecked(false);
    QCOMPARE(prefix.Export(), before);
    QVERIFY(seams::TrayCalls().empty());
}

void TestOptions::uncheckingMinimizedRemovesTheIcon() {
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    f.show();
    // Checking the option alone adds no icon; only minimizing does.
    f.Check5->setChecked(true);
    QVERIFY(seams::TrayIcons().empty());
    MinimizeToTray(f);
    // A trigger click addressed by the window handle and the record's uID; the test then expects
    // exactly one icon registered.
    QVERIFY(seams::ClickTrayIcon(DWORD(HandleToULong(f.hWnd())), f.TrayRecord.uID,
                                 QSystemTrayIcon::Trigger));
    QCOMPARE(seams::TrayIcons().size(), size_t(1));
    // Unchecking must remove that icon, leave the window visible and store "nein".
    f.Check5->setChecked(false);
    QVERIFY(seams::TrayIcons().empty());
    QVERIFY(f.isVisible());
    QCOMPARE(Program("mini"), QStringLiteral("nein"));
}

// What start-up writes for each stored option text: "ja" runs the option's Click once, which
// writes the same text again (without the NUL of the imported one); other texts write nothing.
void TestOptions::restoreAtStart_data() {
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("rewritten");
    QTest::addColumn<QString>("text4");
    // Each row starts from one imported value in the program's key; the stzo rows also carry a Run
    // value naming C:\Alt, so a rewrite shows as the new path C:\Neu.
    const QString p = kProgramSection;
    const QString oldRun = QString(kRunSection) + "\"stzo\"=\"\\\"C:\\\\Alt\\\\tzo.exe\\\"\"\n";
    // Only the exact lowercase "ja" leads to a rewrite: "JA" and "Ja" leave the store as it was,
    // and Text4 shows "Error" and "JA" as stored but "error" and an empty text as "nein".
    QTest::newRow("stzo ja") << p + "\"stzo\"=\"ja\"\n" + oldRun << "stzo"
                             << "ja";
    QTest::newRow("stzo nein") << p + "\"stzo\"=\"nein\"\n" + oldRun << ""
                               << "nein";
    QTest::newRow("stzo error") << p + "\"stzo\"=\"error\"\n" + oldRun << ""
                                << "nein";
    QTest::newRow("stzo empty") << p + "\"stzo\"=\"\"\n" + oldRun << ""
                                << "nein";
    QTest::newRow("stzo Error") << p + "\"stzo\"=\"Error\"\n" + oldRun << ""
                                << "Error";
    QTest::newRow("stzo JA") << p + "\"stzo\"=\"JA\"\n" + oldRun << ""
                             << "JA";
    QTest::newRow("mini ja") << p + "\"mini\"=\"ja\"\n"
                             << "mini"
                             << "nein";
    QTest::newRow("mini nein") << p + "\"mini\"=\"nein\"\n"
                               << ""
                               << "nein";
    QTest::newRow("beenden ja") << p + "\"beenden\"=\"ja\"\n"
                                << "beenden"
                                << "nein";
    QTest::newRow("beenden Ja") << p + "\"beenden\"=\"Ja\"\n"
                                << ""
                                << "nein";
}

void TestOptions::restoreAtStart() {
    QFETCH(QString, reg);
    QFETCH(QString, rewritten);
    QFETCH(QString, text4);
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    PlaceProgram(prefix, "Neu");
    // The import puts the row's values in place before the form exists, as a stored state found at
    // start.
    QVERIFY(prefix.Import("REGEDIT4\n\n" + reg.toStdString()));
    const std::string before = prefix.Export();
    Form1 f;
    ConnectEvents(f);
    // Form1_Load is expected to return true here, meaning start-up went through.
    QVERIFY(Form1_Load(f));
    QCOMPARE(f.Text4->text(), text4);
    QCOMPARE(f.Check4->isChecked(), text4 == "ja");
    // An empty rewritten column means start-up must not touch the store at all, so the export must
    // equal the snapshot byte for byte.
    if (rewritten.isEmpty()) {
        QCOMPARE(prefix.Export(), before);
        return;
    }
    // Exactly two bytes with no trailing NUL, which only a fresh write produces, since the
    // imported value carried the NUL.
    QCOMPARE(RawValue(rewritten.toUtf8().constData()), QByteArray("ja"));
    if (rewritten == "stzo") {
        // The Run value now names the placed program in C:\Neu instead of C:\Alt, and the desktop
        // entry's Exec names that program's host path.
        QCOMPARE(RunValue(), QStringLiteral("\"C:\\Neu\\tzo.exe\""));
        QVERIFY(AutostartEntry().contains("Exec=\"" + prefix.HostPath("drive_c/Neu/tzo") + "\""));
    }
}

// The program folder's name as the user may have chosen it; the Exec line must name exactly
// that folder's tzo.
void TestOptions::autostartEntry_data() {
    // Per row: the folder name as created, the same name as it must appear inside the Exec line's
    // quotes, and the text that must precede the quoted path.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("quotedFolder");
    QTest::addColumn<QString>("launcher");
    QTest::newRow("plain") << "Tresolino"
                           << "Tresolino"
                           << "";
    QTest::newRow("blank") << "Mein Programm"
                           << "Mein Programm"
                           << "";
    // The quoting's backslashes are escaped once more as the file's own.
    QTest::newRow("blank and quote") << "Mein \"Tresolino\" 2"
                                     << "Mein \\\\\"Tresolino\\\\\" 2"
                                     << "";
    // "$HOME `id`" becomes \\$HOME \\`id\\` in the file: one backslash from the quoting, doubled
    // by the file's own escaping, so the shell sees neither expansion.
    QTest::newRow("dollar and backtick") << "$HOME `id`"
                                         << "\\\\$HOME \\\\`id\\\\`"
                                         << "";
    // The desktop looks for the program before it reads %% as %: such a program starts
    // through env.
    QTest::newRow("percent") << "100% sicher"
                             << "100%% sicher"
                             << "env ";
    // Inside the double quotes a single quote and a semicolon need no escape and stay as typed.
    QTest::newRow("single quote and semicolon") << "it's; rm -rf"
                                                << "it's; rm -rf"
                                                << "";
}

void TestOptions::autostartEntry() {
    QFETCH(QString, folder);
    QFETCH(QString, quotedFolder);
    QFETCH(QString, launcher);
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/" + folder);
    Form1 f;
    ConnectEvents(f);
    // Checking the option writes the entry; the whole file is compared below, so line order and
    // every line count.
    f.Check4->setChecked(true);
    // TryExec gets the bare host path, while Exec gets the quoted and escaped one; the last line
    // marks which prefix the entry belongs to.
    const QString expected =
        "[Desktop Entry]\nType=Application\nName=Tresolino\nIcon=" TZO_APP_ID "\nTryExec=" +
        prefix.HostPath("drive_c/Programme/") + folder + "/tzo\nExec=" + launcher + "\"" +
        prefix.HostPath("drive_c/Programme/") + quotedFolder +
        "/tzo\"\nX-Tresolino-Prefix=" + prefix.Path() + "\n";
    QCOMPARE(AutostartEntry(), expected);
}

void TestOptions::autostartEntryFollowsTheOption() {
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/Tresolino", "tzo-2");
    const QString file = QString::fromStdString(posix::AutostartFile("stzo").string());
    // The entry file lies under the test prefix's own config/autostart folder.
    QVERIFY(file.startsWith(prefix.HostPath("config/autostart/")));
    Form1 f;
    ConnectEvents(f);
    f.Check4->setChecked(true);
    QVERIFY(QFile::exists(file));
    // The entry names tzo whatever the running file is called; neither tzo.exe nor tzo
    // exists here, so it is the program the host would have.
    QVERIFY(AutostartEntry().contains(prefix.HostPath("drive_c/Programme/Tresolino/tzo\"\n")));
    f.Check4->setChecked(false);
    QVERIFY(!QFile::exists(file));
    // The value written in other letters is the same value, with the same entry.
    WriteRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\MICROSOFT\\Windows\\CurrentVersion\\RUN", "STZO",
                   "\"C:\\Programme\\Tresolino\\tzo-2\" --minimiert");
    // The existing tzo-2 is named as it stands, and each argument gets quotes of its own, so
    // --minimiert appears as "--minimiert".
    QVERIFY(AutostartEntry().contains(
        "Exec=\"" + prefix.HostPath("drive_c/Programme/Tresolino/tzo-2") + "\" \"--minimiert\""));
    // Deleting under yet another casing, "Stzo", still removes the entry file.
    DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, "Stzo");
    QVERIFY(!QFile::exists(file));
    // Other keys are not mirrored.
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, "stzo", "\"C:\\tzo.exe\"");
    QVERIFY(!QFile::exists(file));
}

void TestOptions::autostartFolder_data() {
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("folder");
    // An absolute XDG_CONFIG_HOME is used as given; an empty or relative one falls back to
    // $HOME/.config, as the XDG base directory rules require.
    QTest::newRow("set") << "/cfg"
                         << "/cfg/autostart";
    QTest::newRow("empty") << ""
                           << "/home/nutzer/.config/autostart";
    QTest::newRow("relative is ignored") << "cfg"
                                         << "/home/nutzer/.config/autostart";
}

void TestOptions::autostartFolder() {
    QFETCH(QString, configHome);
    QFETCH(QString, folder);
    TestPrefix prefix; // puts $XDG_CONFIG_HOME back afterwards
    // HOME is saved and put back before QCOMPARE, because a failing compare returns at once and
    // would otherwise leave HOME changed.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/nutzer");
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    const QString actual = QString::fromStdString(posix::AutostartFolder().string());
    qputenv("HOME", home);
    QCOMPARE(actual, folder);
}

// The desktop's own parser (GLib) reads the entry back to the program's exact path, and
// desktop-file-validate accepts it, whatever the program folder is called.
void TestOptions::autostartEntryReadByTheDesktop_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("blank") << "Mein Programm";
    QTest::newRow("quote") << "Mein \"Tresolino\"";
    QTest::newRow("percent") << "100% sicher";
    QTest::newRow("dollar") << "$HOME";
    // No Windows path names a host folder with a backslash in its name, so no Run value can
    // name it either; its Exec line is made directly.
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("umlaut") << "Sicherung für Jörg";
    QTest::newRow("newline") << "zwei\nZeilen";
    QTest::newRow("backtick and semicolon") << "`id`; x";
}

void TestOptions::autostartEntryReadByTheDesktop() {
    QFETCH(QString, folder);
    const QString python = "/usr/bin/python3";
    QProcess probe;
    // A probe run of the GLib binding; a nonzero exit or a timeout skips the test instead of
    // failing it.
    probe.start(python, {"-c", "import gi; gi.require_version('Gio', '2.0')\n"
                               "from gi.repository import Gio"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("GLib's Python binding is missing (Debian python3-gi, gir1.2-glib-2.0)");
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        QSKIP("desktop-file-validate is missing (Debian desktop-file-utils)");

    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/" + folder);
    // The program writes the arguments it was started with.
    const QString program = prefix.HostPath("drive_c/Programme/" + folder + "/tzo");
    const QString out = prefix.HostPath("argv");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes $0 and each argument, each followed by a NUL, to the file named by
    // TZO_ARGV, so the result shows exactly what the launcher passed.
    script.write("#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$TZO_ARGV\"\n");
    script.close();
    const QString entry = QString::fromStdString(posix::AutostartFile("stzo").string());
    Form1 f;
    ConnectEvents(f);
    // For the backslash row the entry is written by hand with DesktopExec; every other row gets it
    // by checking the option.
    if (folder.contains('\\')) {
        QFile file(entry);
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()) && file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=stzo\nExec=" +
                   QByteArray::fromStdString(posix::DesktopExec({program.toStdString()})) + "\n");
    } else {
        f.Check4->setChecked(true);
    }
    QVERIFY(QFile::exists(entry));

    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    QVERIFY(validate.waitForFinished(30000));
    // A rejected entry fails with the validator's own output as the message.
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    QProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_ARGV", out);
    launch.setProcessEnvironment(env);
    // Gio reads the Exec line with the same parser the desktop session uses and starts the script
    // from it.
    launch.start(python, {"-c",
                          "import sys, gi; gi.require_version('Gio', '2.0')\n"
                          "from gi.repository import Gio\n"
                          "Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch([], None)",
                          entry});
    QVERIFY(launch.waitForFinished(30000));
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
    QFile argv(out);
    // The started script runs on its own, so the output file is polled for up to ten seconds
    // before it is read.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 10000);
    QVERIFY(argv.open(QIODevice::ReadOnly));
    // Exactly the program's path and one NUL: the script's $0 is the full path, and no stray
    // arguments were passed.
    QCOMPARE(argv.readAll(), program.toUtf8() + '\0');
}

// An entry that cannot be written or removed fails the call, and the value stays as it was.
void TestOptions::autostartFailureIsReported() {
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/Tresolino");
    const std::string command = "\"C:\\Programme\\Tresolino\\tzo.exe\"";
    HKEY run = nullptr;
    // The test works on the raw registry calls, so their error codes are checked directly.
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, kRunKey, &run), ERROR_SUCCESS);
    // A file where the autostart folder should be.
    QFile blocker(prefix.HostPath("config/autostart"));
    QVERIFY(QDir().mkpath(prefix.HostPath("config")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The failed entry turns the value write into ERROR_ACCESS_DENIED, and the value must not be
    // stored.
    QCOMPARE(RegSetValueExA(run, "stzo", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.data()),
                            DWORD(command.size())),
             ERROR_ACCESS_DENIED);
    QCOMPARE(RunValue(), QString());

    QVERIFY(blocker.remove());
    QCOMPARE(RegSetValueExA(run, "stzo", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.data()),
                            DWORD(command.size())),
             ERROR_SUCCESS);
    const QString entry = QString::fromStdString(posix::AutostartFile("stzo").string());
    QVERIFY(QFile::exists(entry));
    // An entry that cannot be removed: the value is not deleted either.
    QVERIFY(QFile::remove(entry));
    QVERIFY(QDir().mkpath(entry + "/inside"));
    // Because the entry cannot go, the delete fails with ERROR_ACCESS_DENIED and the Run value
    // keeps its command.
    QCOMPARE(RegDeleteValueA(run, "stzo"), ERROR_ACCESS_DENIED);
    QCOMPARE(RunValue(), QStringLiteral("\"C:\\Programme\\Tresolino\\tzo.exe\""));
    RegCloseKey(run);
}

// A start finds entries and values out of line, as a crash between the two or an import
// leaves them, and mends them; another prefix's entries are left alone.
void TestOptions::autostartBroughtBackInLineAtStart() {
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/Tresolino");
    // Writing the value creates the entry; it is saved and then removed, leaving a value without
    // its entry.
    WriteRegString(HKEY_LOCAL_MACHINE, kRunKey, value::stzo,
                   "\"C:\\Programme\\Tresolino\\tzo.exe\"");
    const QString entry = QString::fromStdString(posix::AutostartFile("stzo").string());
    const QString written = AutostartEntry();
    QVERIFY(!written.isEmpty());
    QVERIFY(QFile::remove(entry));
    const QString folder = QFileInfo(entry).path();
    // Three more files: one without the prefix mark, a copy of this prefix's entry under another
    // name, and one marked with another prefix.
    QFile unmarked(folder + "/tresolino-fremd.desktop"); // no mark: not known to be ours
    QVERIFY(unmarked.open(QIODevice::WriteOnly));
    unmarked.write("[Desktop Entry]\nType=Application\nName=x\nExec=\"/x\"\n");
    unmarked.close();
    QFile stale(folder + "/tresolino-alt.desktop");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(written.toUtf8());
    stale.close();
    QFile other(folder + "/tresolino-anderes.desktop");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(
        "[Desktop Entry]\nType=Application\nName=x\nExec=\"/x\"\nX-Tresolino-Prefix=/anderswo\n");
    other.close();

    // Switching to the prefix is the start that checks values against entries.
    seams::UsePrefix(prefix.Path().toStdString());
    // After that start the value is kept, the entry is back with the same text, the stale copy is
    // gone, and both foreign files remain.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kRunKey, value::stzo),
             QStringLiteral("\"C:\\Programme\\Tresolino\\tzo.exe\""));
    QCOMPARE(AutostartEntry(), written);
    QVERIFY(!QFile::exists(folder + "/tresolino-alt.desktop"));
    QVERIFY(QFile::exists(folder + "/tresolino-anderes.desktop"));
    QVERIFY(QFile::exists(folder + "/tresolino-fremd.desktop"));

    // An import, stored as one transaction, brings them in line once it is stored.
    QVERIFY(prefix.Import(std::string("REGEDIT4\n") + kRunSection + "\"stzo\"=-\n"));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(prefix.Import(std::string("REGEDIT4\n") + kRunSection +
                          "\"stzo\"=\"\\\"C:\\\\Programme\\\\Tresolino\\\\tzo.exe\\\"\"\n"));
    QCOMPARE(AutostartEntry(), written);
}

// Whether GLib, which the desktop's session starts autostart entries with, takes an entry: it
// refuses one whose TryExec program is missing. Empty when GLib's Python binding is missing.
QString DesktopTakes(const QString& entry) {
    QProcess probe;
    // The Python snippet prints "ja" when Gio builds an app info from the file and "nein" when it
    // refuses it.
    probe.start("/usr/bin/python3",
                {"-c",
                 "import sys, gi; gi.require_version('Gio', '2.0')\n"
                 "from gi.repository import Gio\n"
                 "try:\n"
                 "    taken = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]) is not None\n"
                 "except TypeError:\n" // the binding's word for a refused entry
                 "    taken = False\n"
                 "print('ja' if taken else 'nein')",
                 entry});
    // A timeout or a nonzero exit, such as a missing binding, gives an empty string, which the
    // caller turns into a skip.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

void TestOptions::autostartEntryNamesItsProgram_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("icon");
    QTest::addColumn<QString>("program");
    // Per row: the Run value's name, its command, the expected Name line, whether the Icon line is
    // present, and the program path under drive_c expected in TryExec.
    QTest::newRow("the program's own entry") << "stzo"
                                             << "\"C:\\Programme\\Tresolino\\tzo.exe\""
                                             << "Tresolino" << true << "Programme/Tresolino/tzo";
    QTest::newRow("the running program under another name")
        << "stzo"
        << "\"C:\\Programme\\Tresolino\\tzo-2\" --minimiert"
        << "Tresolino" << true << "Programme/Tresolino/tzo-2";
    // A value that is not this program's keeps its value name as Name and has no Icon line, and
    // C:\Hilfe\helfer.exe is expected as the host file helfer.
    QTest::newRow("another program keeps its value's name")
        << "Hilfe Programm"
        << "C:\\Hilfe\\helfer.exe /s"
        << "Hilfe Programm" << false << "Hilfe/helfer";
}

// The entry reads as the program it starts, and the desktop skips it once that program is gone
// (a removed package) instead of failing to start it at every login.
void TestOptions::autostartEntryNamesItsProgram() {
    QFETCH(QString, value);
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(bool, icon);
    QFETCH(QString, program);
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/Tresolino", "tzo-2");
    // The expected program is made as an executable script, so TryExec finds it and GLib accepts
    // the entry before it is removed.
    const QString host = prefix.HostPath("drive_c/" + program);
    QVERIFY(QDir().mkpath(QFileInfo(host).path()));
    QFile file(host);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    WriteRegString(HKEY_LOCAL_MACHINE, kRunKey, value, command);
    const QString entry =
        QString::fromStdString(posix::AutostartFile(value.toStdString()).string());
    QFile written(entry);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split('\n');
    QVERIFY2(lines.contains("Name=" + name), qPrintable(lines.join('|')));
    QCOMPARE(lines.contains("Icon=" TZO_APP_ID), icon);
    // TryExec must name the host file; without it GLib could not skip the entry once that file is
    // gone.
    QVERIFY2(lines.contains("TryExec=" + host), qPrintable(lines.join('|')));
    QVERIFY(lines.contains("X-Tresolino-Prefix=" + prefix.Path()));

    // The validator is optional here; only the GLib check below skips the test when its tool is
    // missing.
    if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
        QProcess validate;
        validate.start("desktop-file-validate", {entry});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    }
    const QString before = DesktopTakes(entry);
    if (before.isEmpty())
        QSKIP("GLib's Python binding is missing (Debian python3-gi, gir1.2-glib-2.0)");
    QCOMPARE(before, QStringLiteral("ja"));
    // Once the program file is removed, GLib must refuse the same entry.
    QVERIFY(QFile::remove(host));
    QCOMPARE(DesktopTakes(entry), QStringLiteral("nein"));
}

void TestOptions::autostartEntryOfEarlierVersionsUpdatedAtStart_data() {
    QTest::addColumn<QString>("earlier");
    // %1 is replaced by the program's host path and %2 by the prefix path; the second row has no
    // prefix mark at all.
    QTest::newRow("named after the value")
        << "[Desktop Entry]\nType=Application\nName=stzo\nExec=\"%1\"\nX-Tresolino-Prefix=%2\n";
    QTest::newRow("without the prefix's mark")
        << "[Desktop Entry]\nType=Application\nName=stzo\nExec=\"%1\"\n";
}

// An entry that an earlier version wrote for the program's value is written anew at the next
// start, before the window, whatever the option's state at start does.
void TestOptions::autostartEntryOfEarlierVersionsUpdatedAtStart() {
    QFETCH(QString, earlier);
    TestPrefix prefix;
    PlaceProgram(prefix, "Programme/Tresolino");
    WriteRegString(HKEY_LOCAL_MACHINE, kRunKey, value::stzo,
                   "\"C:\\Programme\\Tresolino\\tzo.exe\"");
    // The entry as the current code writes it, with the program's name in Name, serves as the
    // expected result.
    const QString current = AutostartEntry();
    QVERIFY(current.contains("\nName=Tresolino\n"));
    const QString entry = QString::fromStdString(posix::AutostartFile("stzo").string());
    QFile old(entry);
    // The current entry is overwritten in place with the earlier layout.
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write(QString(earlier)
                  .replace("%1", prefix.HostPath("drive_c/Programme/Tresolino/tzo"))
                  .replace("%2", prefix.Path())
                  .toUtf8());
    old.close();

    // "stzo" is not "ja" in the program's key, so only the start's look at the store mends it.
    seams::UsePrefix(prefix.Path().toStdString());
    RunClock(QDateTime::currentDateTime(), 40); // the splash wait passes quickly
    Form1 f;
    ConnectEvents(f);
    const bool started = Form1_Load(f);
    // The clock seam is reset before QVERIFY, since a failing check returns at once and would
    // leave it set.
    seams::SetLocalTime(nullptr);
    QVERIFY(started);
    // The option stays unchecked, yet the entry must equal the current layout again.
    QVERIFY(!f.Check4->isChecked());
    QCOMPARE(AutostartEntry(), current);
}

void TestOptions::execQuoting_data() {
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("exec");
    // The program path and each argument get double quotes of their own; an empty argument still
    // appears as "".
    QTest::newRow("plain") << QStringList{"/opt/tzo"} << "\"/opt/tzo\"";
    QTest::newRow("blank") << QStringList{"/a b/tzo"} << "\"/a b/tzo\"";
    // A double quote becomes \\" in the file: the quoting adds one backslash, and the file's
    // escaping doubles that backslash.
    QTest::newRow("double quote") << QStringList{"/a\"b/tzo"} << "\"/a\\\\\"b/tzo\"";
    // One backslash becomes four: two from the quoting, doubled again by the file's escaping.
    QTest::newRow("backslash") << QStringList{"/a\\b/tzo"} << "\"/a\\\\\\\\b/tzo\"";
    QTest::newRow("dollar") << QStringList{"/$x/tzo"} << "\"/\\\\$x/tzo\"";
    QTest::newRow("backtick") << QStringList{"/`x`/tzo"} << "\"/\\\\`x\\\\`/tzo\"";
    // A percent sign is doubled everywhere, but only a program path with one gets the env prefix;
    // in an argument, 50% simply becomes 50%%.
    QTest::newRow("percent") << QStringList{"/100%/tzo"} << "env \"/100%%/tzo\"";
    QTest::newRow("percent in an argument") << QStringList{"/tzo", "50%"} << "\"/tzo\" \"50%%\"";
    // Newline and tab are written as the file's \n and \t escapes, with no quoting backslash.
    QTest::newRow("newline and tab") << QStringList{"/a\nb\tc"} << "\"/a\\nb\\tc\"";
    QTest::newRow("arguments") << QStringList{"/tzo", "-x", ""} << "\"/tzo\" \"-x\" \"\"";
}

void TestOptions::execQuoting() {
    QFETCH(QStringList, argv);
    QFETCH(QString, exec);
    std::vector<std::string> arguments;
    for (const QString& argument : argv)
        arguments.push_back(argument.toStdString());
    QCOMPARE(QString::fromStdString(posix::DesktopExec(arguments)), exec);
}

void TestOptions::hostCommand_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("argv");
    // Per row: a Windows command line and the expected host argv, whose first element is relative
    // to drive_c.
    QTest::newRow("existing exe is kept") << "\"C:\\P\\tool.exe\"" << QStringList{"P/tool.exe"};
    // A missing tzo.exe beside an existing host file tzo resolves to tzo; an existing tool.exe is
    // kept as named.
    QTest::newRow("missing exe beside a host program")
        << "\"C:\\P\\tzo.exe\"" << QStringList{"P/tzo"};
    // Without quotes, blanks split the words, and quoted words such as "b c" stay one argument
    // without their quotes.
    QTest::newRow("unquoted with arguments")
        << "C:\\P\\tzo.exe -a \"b c\"" << QStringList{"P/tzo", "-a", "b c"};
    QTest::newRow("quoted with quoted arguments")
        << "\"C:\\P\\tzo.exe\" \"a b\" c" << QStringList{"P/tzo", "a b", "c"};
    // The quotes belong to the folder name "Q "x"", which PlaceProgram creates below.
    QTest::newRow("quotes in a host folder name")
        << "\"C:\\Q \"x\"\\tzo.exe\"" << QStringList{"Q \"x\"/tzo"};
    // A path without a drive letter and an empty command both give an empty argv.
    QTest::newRow("no drive") << "\"\\\\server\\share\\tzo.exe\"" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestOptions::hostCommand() {
    QFETCH(QString, command);
    QFETCH(QStringList, argv);
    TestPrefix prefix;
    // Creates the files the rows resolve against; each call also sets the running module's name
    // anew.
    PlaceProgram(prefix, "P", "tool.exe");
    PlaceProgram(prefix, "P", "tzo");
    PlaceProgram(prefix, "Q \"x\"", "tzo");
    QStringList expected;
    for (const QString& argument : argv)
        expected << (expected.isEmpty() ? prefix.HostPath("drive_c/" + argument) : argument);
    QStringList actual;
    for (const std::string& argument : posix::HostCommand(command.toStdString()))
        actual << QString::fromStdString(argument);
    QCOMPARE(actual, expected);
}

void TestOptions::uninstallNo() {
    TestPrefix prefix;
    PlaceProgram(prefix, "Tresolino");
    // The stored options and the checked Check4 give the uninstall something to delete, including
    // a desktop entry.
    QVERIFY(prefix.Import(std::string("REGEDIT4\n\n") + kProgramSection +
                          "\"mini\"=\"ja\"\n\"stzo\"=\"ja\"\n"));
    Form1 f;
    ConnectEvents(f);
    f.setWindowTitle("Titel");
    f.Check4->setChecked(true);
    // The snapshot is taken after checking Check4, so only the answer's effects are compared.
    const std::string before = prefix.Export();
    // The queued IDNO answers the confirmation box, which must then change nothing and not end the
    // program.
    seams::QueueAnswer(IDNO);
    QVERIFY(!Ends([&] { Command25_Click(f); }));
    QCOMPARE(prefix.Export(), before);
    QVERIFY(!AutostartEntry().isEmpty());
    // Exactly one box is shown, the question, with the window title as its caption.
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& question = seams::MessageBoxCalls()[0];
    QCOMPARE(question.text,
             std::string("Sollen wirklich alle eigenen Registrierungsschlüssel gelöscht werden?"));
    QCOMPARE(question.type, UINT(36));
    QCOMPARE(question.caption, std::string("Titel"));
}

void TestOptions::uninstallYes_data() {
    QTest::addColumn<QString>("reg");
    // Thirteen program values plus a start page in each hive; the second row holds only two
    // values, so absent ones must not stop the deletion.
    const QString all = QString(kProgramSection) +
                        "\"quelle\"=\"a\"\n\"ziel\"=\"b\"\n\"speicher\"=\"c\"\n\"sziel\"=\"d\"\n"
                        "\"cookies\"=\"e\"\n\"cziel\"=\"f\"\n\"tages\"=\"Montag\"\n"
                        "\"tag\"=\"01\"\n\"monat\"=\"Januar\"\n\"jahr\"=\"2002\"\n"
                        "\"beenden\"=\"ja\"\n\"mini\"=\"ja\"\n\"stzo\"=\"ja\"\n";
    const QString pages = "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main]\n"
                          "\"Start Page\"=\"http://a.example/\"\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer\\Main]\n"
                          "\"start page\"=\"http://b.example/\"\n";
    QTest::newRow("every value") << all + pages;
    QTest::newRow("some values missing")
        << QString(kProgramSection) + "\"ziel\"=\"b\"\n\"jahr\"=\"2002\"\n" + pages;
}

void TestOptions::uninstallYes() {
    QFETCH(QString, reg);
    TestPrefix prefix;
    PlaceProgram(prefix, "Tresolino");
    QVERIFY(prefix.Import("REGEDIT4\n\n" + reg.toStdString()));
    Form1 f;
    ConnectEvents(f);
    f.setWindowTitle("Titel");
    f.Check4->setChecked(true);
    QVERIFY(!AutostartEntry().isEmpty());
    // The closing message stands before the deletions.
    bool deletedBeforeMessage = true;
    // When the MB_OK box appears, the callback records whether "ziel" is already gone; the test
    // expects it still there, so the box comes before the deletions.
    seams::OnMessageBox([&](const seams::MessageBoxCall& call) {
        if (call.type == MB_OK)
            deletedBeforeMessage = !Exists(HKEY_LOCAL_MACHINE, ProgramKey, "ziel");
    });
    // Answers are used in order: yes to the question, then OK to the closing message.
    seams::QueueAnswer(IDYES);
    seams::QueueAnswer(IDOK);
    // Confirming must end the program, which Ends detects.
    QVERIFY(Ends([&] { Command25_Click(f); }));
    QVERIFY(!deletedBeforeMessage);
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(2));
    const seams::MessageBoxCall& farewell = seams::MessageBoxCalls()[1];
    QCOMPARE(farewell.type, UINT(0));
    QCOMPARE(farewell.caption, std::string("Titel"));
    QCOMPARE(farewell.text,
             std::string("Alle Registrierungsschlüssel wurden sauber entfernt. TZO wird nun "
                         "beendet, damit Sie es deinstallieren können. Besuchen Sie kelvarinth "
                         "im Internet: ") +
                 TZO_MAKER_WEB_ADDRESS);
    // Every one of the thirteen values is gone, whether or not the row had stored it.
    for (const char* name : {"quelle", "ziel", "speicher", "sziel", "cookies", "cziel", "tages",
                             "tag", "monat", "jahr", "beenden", "mini", "stzo"})
        QVERIFY2(!Exists(HKEY_LOCAL_MACHINE, ProgramKey, name), name);
    // The Run value and the desktop entry go as well.
    QVERIFY(!Exists(HKEY_LOCAL_MACHINE, kRunKey, "stzo"));
    QVERIFY(AutostartEntry().isEmpty());
    // The key stays, empty; both start pages stay.
    HKEY key = nullptr;
    // The program's key itself still opens, now empty.
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, ProgramKey, &key), LONG(ERROR_SUCCESS));
    RegCloseKey(key);
    // Start pages in both hives keep their values; the uninstall touches only the program's own
    // data and its autostart.
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, BrowserMainKey, "Start Page"),
             QStringLiteral("http://a.example/"));
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, BrowserMainKey, "start page"),
             QStringLiteral("http://b.example/"));
}

// QTEST_MAIN supplies main and runs each private slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestOptions)
#include "test_options.moc"
