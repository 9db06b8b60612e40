// The REGEDIT4 import and export of tzo-reg.

#include "StoreFixture.h"
#include "TestPrefix.h"

#include "advapi32/autostart_mirror.h"
#include "advapi32/registry_store.h"
#include "platform/advapi32.h"
#include "regfile.h"
#include "seams/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Reads a fixture file from the TZO_FIXTURES directory whole; a file that cannot be opened yields
// an empty string.
std::string Fixture(const QString& name) {
    QFile file(QStringLiteral(TZO_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Returns the value's type number, a colon and then exactly the stored bytes, so "1:" starts
// REG_SZ data and "4:" starts REG_DWORD data; any query failure gives "missing". The buffer holds
// 256 bytes.
std::string RawValue(const char* name) {
    HKEY key = nullptr;
    RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\kelvarinth\\tzo", &key);
    std::string data(256, '\0');
    DWORD size = DWORD(data.size()), type = 0;
    const LONG status =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::to_string(type) + ":" + data.substr(0, size) : "missing";
}

// exitCode is -1 when the process did not exit normally, for example when it was killed.
struct Run {
    int exitCode;
    QByteArray out, err;
};

// Runs the tool against the test prefix through TZO_PREFIX. A non-empty killAt switches to the
// tzo-reg-scripted build and passes the value on in TZO_TEST_KILL_AT.
Run Tool(const TestPrefix& prefix, const QStringList& arguments, const QString& killAt = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_PREFIX", prefix.Path());
    if (!killAt.isEmpty())
        env.insert("TZO_TEST_KILL_AT", killAt);
    p.setProcessEnvironment(env);
    p.start(killAt.isEmpty() ? QStringLiteral(TZO_BINARY_DIR "/tools/tzo-reg")
                             : QStringLiteral(TZO_BINARY_DIR "/tests/tzo-reg-scripted"),
            arguments);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Returns the full host path of the written file, or an empty QString when it cannot be opened,
// which callers compare against QString().
QString WriteFile(const TestPrefix& prefix, const QString& name, const QByteArray& bytes) {
    QFile file(prefix.HostPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// The data of a value as stored, "missing" when there is none.
std::string Stored(HKEY root, const std::string& key, const std::string& name) {
    HKEY handle = nullptr;
    if (RegOpenKeyA(root, key.c_str(), &handle) != ERROR_SUCCESS)
        return "missing";
    // Data longer than 64 bytes does not fit, so RegQueryValueExA does not return ERROR_SUCCESS
    // and the result is "missing". Unlike RawValue, the type is not reported.
    std::string data(64, '\0');
    DWORD size = DWORD(data.size());
    const LONG status = RegQueryValueExA(handle, name.c_str(), nullptr, nullptr,
                                         reinterpret_cast<LPBYTE>(data.data()), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? data.substr(0, size) : "missing";
}

} // namespace

// Each *_data slot supplies rows to the test slot of the same name, which reads them with QFETCH.
class TestRegTool : public QObject {
    Q_OBJECT
  private slots:
    void valuesArriveByteForByte();
    void exportImportExportIsIdentical();
    void badInput_data();
    void badInput();
    void commandLine();
    void namesStayDistinctAsBytes();
    void deletionForms();
    void killedImportLeavesNothing();
    void exportWritesEverything_data();
    void exportWritesEverything();
    void exportOfDamagedStoreFails();
    void exportOfAStoreWithAnEmptyKeyNameEnds();
    void damageTheQuickCheckMissesIsSetAside();
    void unopenableStoreIsNamed_data();
    void unopenableStoreIsNamed();
    void importWhoseAutostartEntryFailsSaysWhich();
};

void TestRegTool::valuesArriveByteForByte() {
    TestPrefix prefix;
    QVERIFY(prefix.ImportFixture("every_kind.reg"));
    // A quoted string is stored with its terminating NUL. "C:\WINDOWS\Favoriten" is 20 bytes, so
    // with "1:" the prefix is 22 and the data is 21 bytes.
    QCOMPARE(RawValue("plain"), std::string("1:C:\\WINDOWS\\Favoriten", 22) + '\0');
    QCOMPARE(RawValue("quote \" and backslash \\"), std::string("1:a \"quoted\" text") + '\0');
    // Here the data carries no terminator, so it differs from the quoted form.
    QCOMPARE(RawValue("no NUL"), std::string("1:abc"));
    QCOMPARE(RawValue("NUL inside"), std::string("1:a\0b\0", 6));
    QCOMPARE(RawValue("empty data"), std::string("1:"));
    QCOMPARE(RawValue("empty text"), std::string("1:\0", 3));
    QCOMPARE(RawValue(""), std::string("1:default value") + '\0');
    // A dword is stored as four little-endian bytes: 42 is 0x2a ('*') followed by three zero
    // bytes.
    QCOMPARE(RawValue("number"), std::string("4:*\0\0\0", 6));
    // A REG_DWORD value of two bytes is kept at two bytes, not padded.
    QCOMPARE(RawValue("short dword"), std::string("4:\x01\x02", 4));
    // Two characters of type number and colon, plus 48 bytes of binary data.
    QCOMPARE(RawValue("binary").size(), size_t(2 + 48));
}

// Export, import into an empty prefix and export again must give identical text. The block ends
// the first prefix before the second one is made.
void TestRegTool::exportImportExportIsIdentical() {
    std::string first;
    {
        TestPrefix prefix;
        QVERIFY(prefix.ImportFixture("every_kind.reg"));
        first = prefix.Export();
    }
    TestPrefix fresh;
    QVERIFY(fresh.Import(first));
    QCOMPARE(fresh.Export(), first);
    // The forms that need them are kept.
    QVERIFY(first.find("\"no NUL\"=hex(1):61,62,63\n") != std::string::npos);
    // An embedded NUL forces the hex(1) form, byte for byte.
    QVERIFY(first.find("\"NUL inside\"=hex(1):61,00,62,00\n") != std::string::npos);
    // Backslashes in quoted text are doubled on export.
    QVERIFY(first.find("\"plain\"=\"C:\\\\WINDOWS\\\\Favoriten\"\n") != std::string::npos);
    QVERIFY(first.find("\"number\"=dword:0000002a\n") != std::string::npos);
    // A key with no values still gets its own header.
    QVERIFY(first.find("[HKEY_CURRENT_USER\\Software\\Empty Key]\n") != std::string::npos);
}

// Each row pairs an input text with the exact error message, which includes the line of the input
// on which parsing stops.
void TestRegTool::badInput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no header") << "[HKEY_LOCAL_MACHINE\\a]\n"
                               << "line 1: the file must start with REGEDIT4";
    QTest::newRow("unknown root") << "REGEDIT4\n[HKEY_NOWHERE\\a]\n"
                                  << "line 2: unknown root key: HKEY_NOWHERE";
    QTest::newRow("value before key") << "REGEDIT4\n\"a\"=\"b\"\n"
                                      << "line 2: a value must follow a [key] line";
    // HKLM is accepted as a short form of the root name.
    QTest::newRow("open quote") << "REGEDIT4\n[HKLM\\a]\n\"a\"=\"b\n"
                                << "line 3: a string must be one quoted text";
    QTest::newRow("bad dword") << "REGEDIT4\n[HKLM\\a]\n\"a\"=dword:12\n"
                               << "line 3: dword: needs exactly eight hex digits";
    QTest::newRow("bad hex")
        << "REGEDIT4\n[HKLM\\a]\n\"a\"=hex:0g\n"
        << "line 3: bad hex bytes: expected two hex digits per byte, separated by commas";
    QTest::newRow("unknown form")
        << "REGEDIT4\n[HKLM\\a]\n\"a\"=str:x\n"
        << "line 3: unknown value form: expected \"text\", dword:, hex: or hex(N):";
    QTest::newRow("continued past the end") << "REGEDIT4\n[HKLM\\a]\n\"a\"=hex:01,\\\n"
                                            << "line 3: the file ends inside a continued value";
    // Names the store cannot hold are refused, not changed.
    QTest::newRow("NUL in a key name") << QString::fromLatin1("REGEDIT4\n[HKEY_USERS\\\0x]\n", 25)
                                       << "line 2: a key name must not hold a NUL byte";
    // 28 bytes: a 9-byte header, the 9-byte key line and the 10-byte value line that holds the
    // NUL.
    QTest::newRow("NUL in a value name")
        << QString::fromLatin1("REGEDIT4\n[HKLM\\a]\n\"a\0b\"=\"c\"\n", 28)
        << "line 3: a value name must not hold a NUL byte";
    // The doubled backslash leaves an empty component between "a" and "b".
    QTest::newRow("empty key name") << "REGEDIT4\n[HKLM\\a\\\\b]\n"
                                    << "line 2: a key name must not be empty";
    QTest::newRow("deleting a root") << "REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n"
                                     << "line 2: a predefined key cannot be deleted";
    QTest::newRow("value in a deleted key") << "REGEDIT4\n[-HKLM\\a]\n\"a\"=\"b\"\n"
                                            << "line 3: a deleted [-key] holds no values";
}

void TestRegTool::badInput() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    TestPrefix prefix;
    const std::string before = prefix.Export();
    // Good lines before the fault must not be imported either.
    std::string error;
    // regfile::Import runs in this process; it returns false and fills error with the message.
    QVERIFY(!regfile::Import(text.toStdString(), error));
    QCOMPARE(QString::fromStdString(error), message);
    QCOMPARE(prefix.Export(), before);
}

// Exit codes: 1 for a failed import or export, 2 for an unknown command, 0 for success and for
// --help.
void TestRegTool::commandLine() {
    TestPrefix prefix;
    QFile file(prefix.HostPath("bad.reg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("REGEDIT4\n[HKLM\\software\\x]\n\"ok\"=\"1\"\n\"bad\"=nonsense\n");
    file.close();
    Run run = Tool(prefix, {"import", file.fileName()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("line 4: unknown value form"));
    run = Tool(prefix, {"export", "HKEY_LOCAL_MACHINE\\software\\x"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("no such key"));
    QCOMPARE(Tool(prefix, {"frobnicate"}).exitCode, 2);

    // The same file is reused: it is truncated and refilled with the fixture.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(Fixture("every_kind.reg")));
    file.close();
    QCOMPARE(Tool(prefix, {"import", file.fileName()}).exitCode, 0);
    run = Tool(prefix, {"export", "HKLM\\software\\kelvarinth"});
    QCOMPARE(run.exitCode, 0);
    // An abbreviated root in the argument is written out as the full root name, after the header
    // and a blank line.
    QVERIFY(run.out.startsWith("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth]\n"));
    QVERIFY(run.out.contains("\"no NUL\"=hex(1):61,62,63\n"));

    run = Tool(prefix, {"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char* part : {"export [KEY]", "import FILE", "\"name\"=-", "[-KEY]", "transaction"})
        QVERIFY2(run.out.contains(part), part);
}

// Latin-1 names are not UTF-8; they stay the bytes they are, and two of them stay two.
void TestRegTool::namesStayDistinctAsBytes() {
    TestPrefix prefix;
    // The two key names, and the two value names, differ only in a byte that is not valid UTF-8;
    // each must land in its own entry.
    QVERIFY(
        prefix.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\software\\B\xe4r]\n\"B\xe4r\"=\"1\"\n"
                      "\"B\xf6r\"=\"2\"\n[HKEY_LOCAL_MACHINE\\software\\B\xf6r]\n\"x\"=\"3\"\n"));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\B\xe4r", "B\xe4r"), std::string("1\0", 2));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\B\xe4r", "B\xf6r"), std::string("2\0", 2));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\B\xf6r", "x"), std::string("3\0", 2));
    // Value "x" exists only in the second key, so the two keys were not merged.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\B\xe4r", "x"), std::string("missing"));
    // Valid UTF-8 still matches without regard to case.
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\software\\\xc3\xa4pfel]\n\"\xc3\xa4\"=\"4\"\n"));
    // The key path and the value name are looked up in a different case from the one they were
    // imported with.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "SOFTWARE\\\xc3\x84PFEL", "\xc3\x84"),
             std::string("4\0", 2));
}

void TestRegTool::deletionForms() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\software\\x]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n"
                          "[HKLM\\software\\x\\sub\\deeper]\n\"v\"=\"3\"\n"
                          "[HKLM\\software\\y]\n\"v\"=\"4\"\n"));
    // Deleting what is not there is no fault; a key deleted and written again in one file is
    // new and empty.
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\software\\x]\n\"drop\"=-\n\"absent\"=-\n"
                          "[-HKLM\\software\\x\\SUB]\n[-HKLM\\software\\nowhere]\n"
                          "[-HKLM\\software\\y]\n[HKLM\\software\\y]\n\"w\"=\"5\"\n"));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\x", "keep"), std::string("1\0", 2));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\x", "drop"), std::string("missing"));
    // Deleting x\SUB, written in a different case, removes the whole subtree, including deeper.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\x\\sub\\deeper", "v"), std::string("missing"));
    HKEY key = nullptr;
    // The intermediate key is gone too, not just emptied.
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\x\\sub", &key), ERROR_FILE_NOT_FOUND);
    // y was deleted and then recreated: its old value is gone and only the new value is present.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\y", "v"), std::string("missing"));
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\y", "w"), std::string("5\0", 2));
}

// An import cut off in the middle stores nothing of the file.
void TestRegTool::killedImportLeavesNothing() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\software\\x]\n\"before\"=\"0\"\n"));
    const std::string before = prefix.Export();
    // The file first deletes "before" and then adds a new key with 200 values. The kill is
    // requested at "value:150", partway through.
    QByteArray text = "REGEDIT4\n[HKLM\\software\\x]\n\"before\"=-\n[HKLM\\software\\x\\new]\n";
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("\"v%1\"=\"%1\"\n").arg(i).toUtf8();
    const QString file = WriteFile(prefix, "big.reg", text);
    // The in-process store is closed before the tool works on the same prefix; UsePrefix below
    // points this process at the prefix again.
    posix::RegistryStore::Close();
    const Run run = Tool(prefix, {"import", file}, "value:150");
    QCOMPARE(run.exitCode, -1); // killed
    seams::UsePrefix(prefix.Path().toStdString());
    // "before" still exists and x\new does not, so none of the file was applied.
    QCOMPARE(prefix.Export(), before);
    // Uncut, the same file is stored whole.
    QCOMPARE(Tool(prefix, {"import", file}).exitCode, 0);
    posix::RegistryStore::Close();
    // v199 is the last value of the loop; its data is "199" plus a NUL, 4 bytes.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "software\\x\\new", "v199"), std::string("199\0", 4));
}

// Whatever the shape of the registry, the export holds all of it.
void TestRegTool::exportWritesEverything_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("1,000 levels deep") << "deep";
    QTest::newRow("names of 20,000 bytes") << "long names";
}

void TestRegTool::exportWritesEverything() {
    QFETCH(QString, shape);
    TestPrefix prefix;
    std::string path = "software";
    const std::string longName(20000, 'n');
    // "deep" builds software\k0\k1…\k999 with a value at the bottom. The other shape builds a key
    // and a value name of 20,000 bytes each, then a value and a key placed after them.
    if (shape == "deep") {
        for (int i = 0; i < 1000; ++i)
            path += "\\k" + std::to_string(i);
        HKEY key = nullptr;
        QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
        // The data "x" is written with size 1 and no NUL, so it exports as hex(1):78.
        QCOMPARE(RegSetValueExA(key, "tiefste", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1),
                 ERROR_SUCCESS);
        RegCloseKey(key);
    } else {
        HKEY key = nullptr;
        QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, ("software\\" + longName).c_str(), &key),
                 ERROR_SUCCESS);
        for (const std::string& name : {longName, std::string("danach")})
            QCOMPARE(
                RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 1),
                ERROR_SUCCESS);
        RegCloseKey(key);
        QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "software\\zuletzt", &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    posix::RegistryStore::Close();
    const Run run = Tool(prefix, {"export", "HKEY_LOCAL_MACHINE\\software"});
    QCOMPARE(run.exitCode, 0);
    if (shape == "deep") {
        // 1001 headers: software itself plus 1000 nested levels. The first header also follows a
        // newline, because of the blank line after REGEDIT4.
        QCOMPARE(run.out.count("\n[HKEY_LOCAL_MACHINE\\software"), 1001);
        QVERIFY(run.out.contains(QByteArray::fromStdString("[HKEY_LOCAL_MACHINE\\" + path +
                                                           "]\n\"tiefste\"=hex(1):78\n")));
    } else {
        // "danach" directly after the long-named value shows that the long name did not cut the
        // key's output short.
        QVERIFY(run.out.contains(QByteArray::fromStdString("\\" + longName + "]\n\"" + longName +
                                                           "\"=hex(1):78\n\"danach\"=")));
        QVERIFY(run.out.contains("[HKEY_LOCAL_MACHINE\\software\\zuletzt]\n"));
    }
    // And it imports back to the same.
    TestPrefix copy;
    QVERIFY(copy.Import(run.out.toStdString()));
    // The copy, exported from the same subtree, must reproduce the tool's output byte for byte.
    QCOMPARE(QByteArray::fromStdString(copy.Export("HKEY_LOCAL_MACHINE\\software")), run.out);
}

void TestRegTool::exportOfDamagedStoreFails() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\software\\x]\n\"v\"=\"1\"\n"));
    posix::RegistryStore::Close();
    QFile store(prefix.HostPath("registry.sqlite3"));
    QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The store file is replaced by 8192 copies of one byte, so it is no longer a database.
    store.write(QByteArray(8192, '\x5a'));
    store.close();
    // While another program holds it, nothing is moved and nothing imported.
    const int other = open(prefix.HostPath("registry.lock").toUtf8().constData(), O_RDWR);
    QVERIFY(other >= 0);
    // A shared flock on registry.lock is held while the import runs; the import then fails and the
    // store keeps its size, so it was not moved.
    QCOMPARE(flock(other, LOCK_SH), 0);
    const QString file =
        WriteFile(prefix, "in.reg", "REGEDIT4\n[HKLM\\software\\x]\n\"w\"=\"2\"\n");
    Run run = Tool(prefix, {"import", file});
    // The lock is released right after the import, so the following export can set the store
    // aside.
    close(other);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("damaged and could not be set aside"));
    QCOMPARE(QFileInfo(prefix.HostPath("registry.sqlite3")).size(), 8192);

    // The export fails with empty output and names the path the damaged store was moved to.
    run = Tool(prefix, {"export"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("the registry store was damaged; it was kept as " +
                             prefix.HostPath("registry.sqlite3.besch\u00e4digt-").toUtf8()));
    // A prefix whose store cannot be opened at all exports nothing either.
    QVERIFY(WriteFile(prefix, "blocker", "x") != QString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TZO_PREFIX now names a regular file, not a folder.
    env.insert("TZO_PREFIX", prefix.HostPath("blocker"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TZO_BINARY_DIR "/tools/tzo-reg"), {"export"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("cannot be opened"));
}

// A store may hold a key name the registry cannot hold (an empty one, which opens the key it is
// listed in): an export still ends, with every key once, and the next check sets it aside.
void TestRegTool::exportOfAStoreWithAnEmptyKeyNameEnds() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\A]\n\"x\"=\"1\"\n[HKLM\\A\\B]\n\"y\"=\"2\"\n"));
    const QString file = prefix.HostPath("registry.sqlite3");
    // Written by another program while this one has the store open, past its check.
    QVERIFY(ExecOnStore(file, "INSERT INTO keys(parent, name, fold)"
                              " SELECT id, '', '' FROM keys WHERE name = 'A'"));
    // In this process the export still lists A and A\B once each and returns.
    const std::string text = prefix.Export("HKEY_LOCAL_MACHINE\\A");
    QCOMPARE(QString::fromStdString(text),
             QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\n"
                            "[HKEY_LOCAL_MACHINE\\A\\B]\n\"y\"=\"2\"\n\n"));
    posix::RegistryStore::Close();

    // The first run's check finds the row and sets the store aside, with exit code 1. The second
    // run succeeds with both keys and values, and no key row with an empty name is left.
    Run run = Tool(prefix, {"export"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("the registry store was damaged; it was kept as"));
    run = Tool(prefix, {"export"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\n"
                             "[HKEY_LOCAL_MACHINE\\A\\B]\n\"y\"=\"2\"\n"));
    QCOMPARE(QueryStore(file, "SELECT count(*) FROM keys WHERE name = ''"), int64_t(0));
}

// An index entry whose row is gone passes SQLite's quick check and fails every read through
// it: the export that meets it is the last to fail.
void TestRegTool::damageTheQuickCheckMissesIsSetAside() {
    TestPrefix prefix;
    QByteArray text = "REGEDIT4\n";
    // Four keys, each with a child Sub1 that holds one value.
    for (const char* key : {"K01", "K02", "K03", "K04"})
        text += QByteArray("[HKEY_CURRENT_USER\\Software\\") + key + "\\Sub1]\n\"v\"=\"1\"\n";
    QVERIFY(prefix.Import(text.toStdString()));
    posix::RegistryStore::Close();
    // The helper damages the key index entry for the name given, after the store is closed.
    QVERIFY(DamageKeyIndexEntry(prefix.HostPath("registry.sqlite3"), "SUB1"));

    // The first export fails with nothing on stdout and sets the store aside; the second export
    // then lists all four Sub1 keys.
    Run run = Tool(prefix, {"export"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("the registry store was damaged; it was kept as"));
    run = Tool(prefix, {"export"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count("\\Sub1]\n\"v\"=\"1\"\n"), 4);
}

// A store that cannot be opened is named with the cause; nothing is moved, nothing made.
void TestRegTool::unopenableStoreIsNamed_data() {
    QTest::addColumn<QString>("link");   // in the prefix
    QTest::addColumn<QString>("target"); // "outside" for a folder outside the prefix
    QTest::addColumn<QString>("reason");
    // A link to a name in the prefix that does not exist.
    QTest::newRow("a link to nothing") << "registry.sqlite3"
                                       << "nichts"
                                       << "it is a symbolic link to something that does not exist";
    // A link that points to itself.
    QTest::newRow("a link in a circle")
        << "registry.sqlite3"
        << "registry.sqlite3"
        << "it is a symbolic link that leads in a circle or through too many links";
    // The lock is replaced by a link to a path in a temporary folder outside the prefix.
    QTest::newRow("a link in the lock's place")
        << "registry.lock"
        << "outside"
        << "a symbolic link stands in its place, and is not followed";
}

void TestRegTool::unopenableStoreIsNamed() {
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    TestPrefix prefix;
    QTemporaryDir outside;
    QVERIFY(prefix.Import("REGEDIT4\n[HKLM\\A]\n\"x\"=\"1\"\n"));
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath(link);
    // The real file is removed before the link takes its name.
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(target == "outside" ? outside.filePath("lock") : prefix.HostPath(target),
                        file));
    const QString in = WriteFile(prefix, "in.reg", "REGEDIT4\n[HKLM\\A]\n\"y\"=\"2\"\n");
    // Export and import must both fail with the same single line naming the path and the cause,
    // and print nothing on stdout.
    for (const QStringList& arguments : {QStringList{"export"}, QStringList{"import", in}}) {
        const Run run = Tool(prefix, arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromUtf8(run.err),
                 "tzo-reg: the registry store cannot be opened: " + file + ": " + reason + "\n");
        QCOMPARE(run.out, QByteArray());
    }
    // The link is still in place, so nothing was moved, and nothing was created through it in the
    // outside folder.
    QVERIFY(QFileInfo(file).isSymLink());
    QVERIFY(QDir(outside.path()).isEmpty());
    // Only the two registry.* entries remain; no set-aside copy or new file was made.
    QCOMPARE(QDir(prefix.Path()).entryList({"registry.*"}, QDir::AllEntries | QDir::System).size(),
             2);
}

// An import whose autostart entry cannot be written says which value, and fails; the values are
// stored, and the next import or start writes the entry.
void TestRegTool::importWhoseAutostartEntryFailsSaysWhich() {
    TestPrefix prefix;
    // config/autostart is made a plain file, so no folder can be created there for autostart
    // entries.
    QVERIFY(QDir().mkpath(prefix.HostPath("config")));
    const QString blocker = WriteFile(prefix, "config/autostart", "kein Ordner");
    const QString in =
        WriteFile(prefix, "in.reg",
                  "REGEDIT4\n[HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"
                  "\n\"Tresolino Start\"=\"C:\\\\tzo.exe\"\n");
    Run run = Tool(prefix, {"import", in});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("the file was imported, but the autostart entry could not be "
                              "written for the Run value \"Tresolino Start\""),
             run.err.constData());
    // The value is stored even though the import failed: "C:\tzo.exe" is 10 bytes plus a NUL.
    QCOMPARE(Stored(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                    "Tresolino Start"),
             std::string("C:\\tzo.exe\0", 11));
    posix::RegistryStore::Close();
    // With the blocking file gone, the same import succeeds and the autostart file named for the
    // value exists.
    QVERIFY(QFile::remove(blocker));
    run = Tool(prefix, {"import", in});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(
        QFile::exists(QString::fromStdString(posix::AutostartFile("Tresolino Start").string())));
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TestRegTool)
#include "test_regtool.moc"
