// The REGEDIT4 import and export of tzo-reg.

#include "TestPrefix.h"

#include "platform/advapi32.h"
#include "regfile.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

std::string Fixture(const QString& name) {
    QFile file(QStringLiteral(TZO_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::string RawValue(const char* name) {
    HKEY key = nullptr;
    RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\kelvarinth\\tzo", &key);
    std::string data(256, '\0');
    DWORD size = DWORD(data.size()), type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type,
                                         reinterpret_cast<LPBYTE>(data.data()), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::to_string(type) + ":" + data.substr(0, size) : "missing";
}

struct Run {
    int exitCode;
    QByteArray out, err;
};

Run Tool(const TestPrefix& prefix, const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_PREFIX", prefix.Path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TZO_BINARY_DIR "/tools/tzo-reg"), arguments);
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

class TestRegTool : public QObject {
    Q_OBJECT
private slots:
    void valuesArriveByteForByte();
    void exportImportExportIsIdentical();
    void badInput_data();
    void badInput();
    void commandLine();
};

void TestRegTool::valuesArriveByteForByte() {
    TestPrefix prefix;
    QVERIFY(prefix.ImportFixture("every_kind.reg"));
    QCOMPARE(RawValue("plain"), std::string("1:C:\\WINDOWS\\Favoriten", 22) + '\0');
    QCOMPARE(RawValue("quote \" and backslash \\"), std::string("1:a \"quoted\" text") + '\0');
    QCOMPARE(RawValue("no NUL"), std::string("1:abc"));
    QCOMPARE(RawValue("NUL inside"), std::string("1:a\0b\0", 6));
    QCOMPARE(RawValue("empty data"), std::string("1:"));
    QCOMPARE(RawValue("empty text"), std::string("1:\0", 3));
    QCOMPARE(RawValue(""), std::string("1:default value") + '\0');
    QCOMPARE(RawValue("number"), std::string("4:*\0\0\0", 6));
    QCOMPARE(RawValue("short dword"), std::string("4:\x01\x02", 4));
    QCOMPARE(RawValue("binary").size(), size_t(2 + 48));
}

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
    QVERIFY(first.find("\"NUL inside\"=hex(1):61,00,62,00\n") != std::string::npos);
    QVERIFY(first.find("\"plain\"=\"C:\\\\WINDOWS\\\\Favoriten\"\n") != std::string::npos);
    QVERIFY(first.find("\"number\"=dword:0000002a\n") != std::string::npos);
    QVERIFY(first.find("[HKEY_CURRENT_USER\\Software\\Empty Key]\n") != std::string::npos);
}

void TestRegTool::badInput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no header") << "[HKEY_LOCAL_MACHINE\\a]\n" << "line 1: the file must start with REGEDIT4";
    QTest::newRow("unknown root") << "REGEDIT4\n[HKEY_NOWHERE\\a]\n" << "line 2: unknown root key: HKEY_NOWHERE";
    QTest::newRow("value before key") << "REGEDIT4\n\"a\"=\"b\"\n" << "line 2: a value must follow a [key] line";
    QTest::newRow("open quote") << "REGEDIT4\n[HKLM\\a]\n\"a\"=\"b\n" << "line 3: a string must be one quoted text";
    QTest::newRow("bad dword") << "REGEDIT4\n[HKLM\\a]\n\"a\"=dword:12\n" << "line 3: dword: needs exactly eight hex digits";
    QTest::newRow("bad hex") << "REGEDIT4\n[HKLM\\a]\n\"a\"=hex:0g\n"
                             << "line 3: bad hex bytes: expected two hex digits per byte, separated by commas";
    QTest::newRow("unknown form") << "REGEDIT4\n[HKLM\\a]\n\"a\"=str:x\n"
                                  << "line 3: unknown value form: expected \"text\", dword:, hex: or hex(N):";
    QTest::newRow("continued past the end") << "REGEDIT4\n[HKLM\\a]\n\"a\"=hex:01,\\\n"
                                            << "line 3: the file ends inside a continued value";
}

void TestRegTool::badInput() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    TestPrefix prefix;
    const std::string before = prefix.Export();
    // Good lines before the fault must not be imported either.
    std::string error;
    QVERIFY(!regfile::Import(text.toStdString(), error));
    QCOMPARE(QString::fromStdString(error), message);
    QCOMPARE(prefix.Export(), before);
}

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

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(Fixture("every_kind.reg")));
    file.close();
    QCOMPARE(Tool(prefix, {"import", file.fileName()}).exitCode, 0);
    run = Tool(prefix, {"export", "HKLM\\software\\kelvarinth"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth]\n"));
    QVERIFY(run.out.contains("\"no NUL\"=hex(1):61,62,63\n"));
}

QTEST_GUILESS_MAIN(TestRegTool)
#include "test_regtool.moc"
