// The registry calls as a Windows program relies on them, and the reged routines on top.

#include "StoreFixture.h"
#include "TestPrefix.h"

#include "advapi32/autostart_mirror.h"
#include "advapi32/registry_store.h"
#include "kernel32/prefix.h"
#include "platform/advapi32.h"
#include "seams/seams.h"
#include "settings/reged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The program's key under HKEY_LOCAL_MACHINE, the same path the planner test's imports use;
// lookups ignore its case.
const char kKey[] = "software\\kelvarinth\\tzo";

// RegCreateKeyA opens the key or makes it with every missing parent; its status is not checked
// here, so callers get whatever handle the call wrote, or the initial nullptr.
HKEY Create(const char* path) {
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key);
    return key;
}

// Writes the bytes as given, with any type and no NUL added or removed, so tests can store data
// that WriteRegString does not produce; the handle is closed after each write.
void SetRaw(const char* name, DWORD type, const std::string& bytes) {
    HKEY key = Create(kKey);
    QCOMPARE(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            DWORD(bytes.size())),
             ERROR_SUCCESS);
    RegCloseKey(key);
}

// Reports only whether the open succeeded; the handle is closed at once, so the check leaves no
// open key behind.
bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    const LONG status = RegOpenKeyA(root, path, &key);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
  private slots:
    void queryReportsTypeSizeAndShortBuffer();
    void missingKeyAndValue();
    void invalidHandlesRefused();
    void namesMatchWithoutCaseAndKeepFirstCase();
    void readRegString_data();
    void readRegString();
    void writeCreatesWholePathAndStoresExactBytes();
    void deleteOfMissingValueOrKeyChangesNothing();
    void firstStartSeedsShellFoldersOnce();
    void pathMapping_data();
    void pathMapping();
    void damagedStoreIsSetAsideAndReplaced_data();
    void damagedStoreIsSetAsideAndReplaced();
    void damagedStoreInUseStaysInPlace();
    void foreignDatabaseOrJournalIsSetAside_data();
    void foreignDatabaseOrJournalIsSetAside();
    void earlierStoreIsAcceptedAndMarked_data();
    void earlierStoreIsAcceptedAndMarked();
    void damageFoundByAReadIsSetAsideAtTheNextReport();
    void storeThatIsALinkIsUsedOnlyWhenSound_data();
    void storeThatIsALinkIsUsedOnlyWhenSound();
    void lockThatIsALinkCreatesNothing();
    void runValueOfAnyNameHasItsEntry();
    void interruptedFirstStartIsCompleted_data();
    void interruptedFirstStartIsCompleted();
    void unusablePrefixReadsNothing();
    void storeThisUserMayNotWriteIsReadOnly();
    void twoProcessesWritingLoseNothing();
};

void TestRegistry::queryReportsTypeSizeAndShortBuffer() {
    TestPrefix prefix;
    // Four bytes: "abc" and its terminating NUL, so the reported size is 4.
    SetRaw("v", REG_SZ, std::string("abc\0", 4));
    HKEY key = Create(kKey);

    // type starts at a value that no registry type has, so the next checks prove the call wrote
    // it; a null data pointer asks only for type and size.
    DWORD type = 0xdead, size = 0;
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    QCOMPARE(type, DWORD(REG_SZ));
    QCOMPARE(size, DWORD(4));

    // A short buffer: ERROR_MORE_DATA, the size needed, the buffer left as it was.
    BYTE buffer[8];
    // The buffer is filled with a marker byte, so any byte the call writes shows up.
    std::memset(buffer, 0xAA, sizeof buffer);
    // Two bytes are too few for four: the call gives ERROR_MORE_DATA, sets size to 4 and leaves
    // the marker in place.
    size = 2;
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    QCOMPARE(size, DWORD(4));
    QCOMPARE(buffer[0], BYTE(0xAA));

    // With eight bytes offered, size comes back as the four written, and byte 4 still holds the
    // marker, so no more than the value was copied.
    size = sizeof buffer;
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    QCOMPARE(size, DWORD(4));
    QCOMPARE(std::memcmp(buffer, "abc\0", 4), 0);
    QCOMPARE(buffer[4], BYTE(0xAA));

    // Other types are stored and reported as such.
    const uint32_t number = 0x01020304;
    // The number's four bytes in host byte order, stored as REG_DWORD.
    SetRaw("d", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4));
    size = sizeof buffer;
    QCOMPARE(RegQueryValueExA(key, "d", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    QCOMPARE(type, DWORD(REG_DWORD));
    QCOMPARE(size, DWORD(4));
    RegCloseKey(key);
}

void TestRegistry::missingKeyAndValue() {
    TestPrefix prefix;
    // The handle starts non-null, so the check below proves that a failed open writes nullptr into
    // it.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\nowhere", &key), ERROR_FILE_NOT_FOUND);
    QVERIFY(key == nullptr);

    key = Create(kKey);
    // Both start at 77; a query for a missing value leaves them as they were.
    DWORD type = 77, size = 77;
    QCOMPARE(RegQueryValueExA(key, "absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    QCOMPARE(type, DWORD(77));
    QCOMPARE(size, DWORD(77));
    QCOMPARE(RegDeleteValueA(key, "absent"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

void TestRegistry::invalidHandlesRefused() {
    TestPrefix prefix;
    HKEY bogus = reinterpret_cast<HKEY>(0x4242);
    DWORD size = 0;
    HKEY out = nullptr;
    // Null and an unknown handle value are refused with ERROR_INVALID_HANDLE by every call, even
    // where the other arguments are null.
    QCOMPARE(RegQueryValueExA(nullptr, "x", nullptr, nullptr, nullptr, &size),
             ERROR_INVALID_HANDLE);
    QCOMPARE(RegQueryValueExA(bogus, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    QCOMPARE(RegSetValueExA(bogus, "x", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE);
    QCOMPARE(RegDeleteValueA(bogus, "x"), ERROR_INVALID_HANDLE);
    QCOMPARE(RegOpenKeyA(bogus, "x", &out), ERROR_INVALID_HANDLE);
    QCOMPARE(RegCloseKey(bogus), ERROR_INVALID_HANDLE);

    HKEY key = Create(kKey);
    // A handle is valid for one close: the first succeeds and the second is refused.
    QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    QCOMPARE(RegCloseKey(key), ERROR_INVALID_HANDLE); // closed handles are gone
    // Closing the predefined root is accepted.
    QCOMPARE(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

void TestRegistry::namesMatchWithoutCaseAndKeepFirstCase() {
    TestPrefix prefix;
    WriteRegString(HKEY_LOCAL_MACHINE, "Software\\Kelvarinth\\TZO", "Quelle", "eins");
    WriteRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\kelvarinth\\tzo", "QUELLE", "zwei");
    // Both writes reach the same value, so the second one's "zwei" reads back under any spelling
    // of key and value.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "software\\KELVARINTH\\Tzo", "quelle"),
             QStringLiteral("zwei"));
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "software\\kelvarinth\\tzo", "QuElLe"),
             QStringLiteral("zwei"));
    // The export shows the spelling of the first write for the key path and the value name, and
    // the second write's "QUELLE" nowhere.
    const std::string text = prefix.Export();
    QVERIFY(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kelvarinth\\TZO]") != std::string::npos);
    QVERIFY(text.find("\"Quelle\"=") != std::string::npos);
    QVERIFY(text.find("QUELLE") == std::string::npos);
}

// REG_SZ data reads up to its first NUL or its end, decoded as UTF-8; any other type reads as an
// empty string, REG_EXPAND_SZ included.
void TestRegistry::readRegString_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("abc with NUL") << REG_SZ << QByteArray("abc\0", 4) << "abc";
    QTest::newRow("abc without NUL") << REG_SZ << QByteArray("abc") << "abc";
    // "ab\0cd" reads as "ab": the bytes after the NUL are dropped.
    QTest::newRow("NUL inside") << REG_SZ << QByteArray("ab\0cd", 5) << "ab";
    QTest::newRow("no data bytes") << REG_SZ << QByteArray() << "";
    QTest::newRow("umlauts") << REG_SZ << QStringLiteral("März").toUtf8() << QStringLiteral("März");
    QTest::newRow("REG_EXPAND_SZ") << REG_EXPAND_SZ << QByteArray("abc\0", 4) << "";
    QTest::newRow("REG_DWORD") << REG_DWORD << QByteArray("\1\0\0\0", 4) << "";
    QTest::newRow("REG_BINARY") << REG_BINARY << QByteArray("abc") << "";
}

void TestRegistry::readRegString() {
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    TestPrefix prefix;
    SetRaw("v", DWORD(type), bytes.toStdString());
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "v"), expected);
}

void TestRegistry::writeCreatesWholePathAndStoresExactBytes() {
    TestPrefix prefix;
    // WriteRegString makes each missing key on the path, here a, a\b and a\b\c before a\b\c\d.
    WriteRegString(HKEY_LOCAL_MACHINE, "a\\b\\c\\d", "v", "text");
    WriteRegString(HKEY_LOCAL_MACHINE, "a\\b\\c\\d", "empty", "");
    QVERIFY(KeyExists(HKEY_LOCAL_MACHINE, "a\\b\\c"));

    HKEY key = nullptr;
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "a\\b\\c\\d", &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    QCOMPARE(type, DWORD(REG_SZ));
    QCOMPARE(size, DWORD(4)); // no closing NUL is written
    QCOMPARE(RegQueryValueExA(key, "empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    QCOMPARE(type, DWORD(REG_SZ));
    // The empty string is stored as REG_SZ with no bytes; ReadRegString then gives an empty
    // QString, as it does for a missing value, so that call cannot tell the two apart.
    QCOMPARE(size, DWORD(0));
    RegCloseKey(key);
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "a\\b\\c\\d", "empty"), QString());
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "a\\b\\c\\d", "v"), QStringLiteral("text"));
}

void TestRegistry::deleteOfMissingValueOrKeyChangesNothing() {
    TestPrefix prefix;
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "keep", "x");
    const std::string before = prefix.Export();
    // Deleting a missing value, or a value under a missing key, leaves the export byte for byte as
    // it was and creates no key.
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, "absent");
    DeleteRegValue(HKEY_LOCAL_MACHINE, "software\\nowhere", "absent");
    QCOMPARE(prefix.Export(), before);
    QVERIFY(!KeyExists(HKEY_LOCAL_MACHINE, "software\\nowhere"));

    // Reading never creates the key either.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "software\\elsewhere", "v"), QString());
    QVERIFY(!KeyExists(HKEY_LOCAL_MACHINE, "software\\elsewhere"));

    // A deleted value is gone; its key stays.
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, "keep");
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "keep"), QString());
    // The key stays after its last value has been deleted.
    QVERIFY(KeyExists(HKEY_LOCAL_MACHINE, kKey));
}

void TestRegistry::firstStartSeedsShellFoldersOnce() {
    TestPrefix prefix;
    const char folders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    // A fresh prefix is seeded at its first start: Shell Folders values, the cache and cookies
    // paths with a closing backslash and favorites without, and their folders under
    // drive_c/WINDOWS.
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "favorites"),
             QStringLiteral("C:\\WINDOWS\\Favoriten"));
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "cache"),
             QStringLiteral("C:\\WINDOWS\\Temporary Internet Files\\"));
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "cookies"),
             QStringLiteral("C:\\WINDOWS\\Cookies\\"));
    for (const char* folder : {"Favoriten", "Temporary Internet Files", "Cookies"})
        QVERIFY(QFileInfo(prefix.HostPath(QStringLiteral("drive_c/WINDOWS/") + folder)).isDir());

    // A later start neither reseeds a deleted value nor overwrites a changed one.
    DeleteRegValue(HKEY_CURRENT_USER, folders, "Cache");
    WriteRegString(HKEY_CURRENT_USER, folders, "Cookies", "D:\\Kekse");
    // UsePrefix again on the same prefix acts as a later start: the deleted Cache value stays gone
    // and the changed Cookies value stays changed, so seeding ran once.
    seams::UsePrefix(prefix.Path().toStdString());
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "cache"), QString());
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "cookies"), QStringLiteral("D:\\Kekse"));
}

// Each row maps a Windows path to a host path and back again.
void TestRegistry::pathMapping_data() {
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("host");      // relative to the prefix, or absolute
    QTest::addColumn<QString>("backAgain"); // the Windows form of that host path
    QTest::newRow("drive c") << "C:\\WINDOWS\\Favoriten"
                             << "drive_c/WINDOWS/Favoriten"
                             << "C:\\WINDOWS\\Favoriten";
    // Another case finds the folder as it lies on disk, and the way back gives the on-disk
    // spelling.
    QTest::newRow("other case finds the folder") << "c:\\windows\\favoriten"
                                                 << "drive_c/WINDOWS/Favoriten"
                                                 << "C:\\WINDOWS\\Favoriten";
    QTest::newRow("forward slashes") << "c:/sicher/neu"
                                     << "drive_c/sicher/neu"
                                     << "C:\\sicher\\neu";
    QTest::newRow("closing backslash") << "C:\\sicher\\"
                                       << "drive_c/sicher"
                                       << "C:\\sicher";
    QTest::newRow("drive root") << "c:\\"
                                << "drive_c"
                                << "C:\\";
    // ".." never climbs above the drive's folder: c:\..\..\x ends at drive_c/x.
    QTest::newRow("dot dot stays on the drive") << "c:\\..\\..\\x"
                                                << "drive_c/x"
                                                << "C:\\x";
    // A path without a drive maps onto the host's own root and comes back as Z:.
    QTest::newRow("no drive is z") << "\\tmp\\x"
                                   << "/tmp/x"
                                   << "Z:\\tmp\\x";
    QTest::newRow("z drive") << "Z:\\etc"
                             << "/etc"
                             << "Z:\\etc";
    // An unknown drive, a network path and an empty path all map to the empty string.
    QTest::newRow("unknown drive") << "q:\\x"
                                   << ""
                                   << "";
    QTest::newRow("network path") << "\\\\server\\share"
                                  << ""
                                  << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestRegistry::pathMapping() {
    QFETCH(QString, windows);
    QFETCH(QString, host);
    QFETCH(QString, backAgain);
    TestPrefix prefix;
    const std::string mapped = posix::HostPath(windows.toStdString());
    // Empty or absolute expectations are used as they stand; relative ones are resolved inside the
    // prefix.
    const QString expected = host.isEmpty() || host.startsWith('/') ? host : prefix.HostPath(host);
    QCOMPARE(QString::fromStdString(mapped), expected);
    // The way back is checked only for paths that mapped.
    if (!mapped.empty())
        QCOMPARE(QString::fromStdString(posix::WindowsPath(mapped)), backAgain);
}

namespace {

// The damage done to a closed store, by name.
bool Damage(const QString& how, const QString& file) {
    // Each mode works on a closed store file and returns whether the damage was done: a folder in
    // its place, zero length, a cut at half the size plus 100 bytes (409600 bytes become 204900),
    // 4096 noisy bytes from the middle on, or, for any other name, the root page of the values'
    // index.
    QFile store(file);
    if (how == "folder")
        return QFile::remove(file) && QDir().mkpath(file + "/inside");
    if (how == "zero length")
        return store.resize(0);
    if (how == "truncated")
        return store.resize(store.size() / 2 + 100);
    if (!store.open(QIODevice::ReadWrite))
        return false;
    QByteArray noise(4096, '\0');
    // A fixed seed gives the same noise on every run, so a failing row fails again the same way.
    QRandomGenerator generator(42);
    for (char& c : noise)
        c = char(generator.bounded(256));
    if (how == "random bytes in the middle") {
        store.seek(store.size() / 2);
        return store.write(noise) == noise.size();
    }
    // One page of the index of values: the tables themselves stay readable.
    sqlite3* db = nullptr;
    // The page number is looked up read-only in sqlite_master; SQLite numbers pages from 1, so
    // with 4096-byte pages page N starts at (N - 1) * 4096, root page 7 at byte 24576.
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'vals_in_order'", -1,
                       &page, nullptr);
    const int root = sqlite3_step(page) == SQLITE_ROW ? sqlite3_column_int(page, 0) : 0;
    sqlite3_finalize(page);
    sqlite3_close(db);
    // A root of 0 means no row was found, and page 1 holds the schema; neither case overwrites
    // anything.
    return root > 1 && store.seek(qint64(root - 1) * 4096) && store.write(noise) == noise.size();
}

// The set-aside entries in the prefix, side files and folders included; hidden and system entries
// are listed too, so none is missed.
QStringList SetAsideFiles(const TestPrefix& prefix) {
    return QDir(prefix.Path())
        .entryList({"registry.sqlite3.beschädigt-*"},
                   QDir::AllEntries | QDir::System | QDir::Hidden);
}

} // namespace

void TestRegistry::damagedStoreIsSetAsideAndReplaced_data() {
    QTest::addColumn<QString>("how");
    // A lower bound on the values that come back after replacement; the index mode harms no table
    // page, so all 400 survive.
    QTest::addColumn<int>("carried"); // at least this many of the 400 values are read back
    QTest::newRow("random bytes in the middle") << "random bytes in the middle" << 300;
    QTest::newRow("truncated") << "truncated" << 100;
    QTest::newRow("zero length") << "zero length" << 0;
    QTest::newRow("a folder in its place") << "folder" << 0;
    QTest::newRow("a damaged index") << "index" << 400;
}

void TestRegistry::damagedStoreIsSetAsideAndReplaced() {
    QFETCH(QString, how);
    QFETCH(int, carried);
    TestPrefix prefix;
    // Enough values for a store of many pages.
    for (int i = 0; i < 400; ++i)
        WriteRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("wert%1").arg(i),
                       QString(200, QChar('a' + i % 26)));
    // The store is closed so that no handle of this process holds it; the next check requires that
    // no -wal file is left beside it.
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    QVERIFY(!QFile::exists(file + "-wal"));
    QVERIFY(Damage(how, file));
    // The damaged bytes are kept for comparison after the move; a folder has no bytes to compare.
    const QByteArray damaged = how == "folder" ? QByteArray() : [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    }();
    // Side files of the damaged store go with it.
    QFile side(file + "-shm");
    QVERIFY(side.open(QIODevice::WriteOnly));
    side.write("shm");
    side.close();
    // A new start on the prefix runs the check at opening.
    seams::UsePrefix(prefix.Path().toStdString());

    std::string savedAs;
    // savedAs receives the path the damaged store was moved to: the store's name, ".beschädigt-"
    // and a suffix.
    QVERIFY(RegStoreWasDamaged(savedAs));
    QVERIFY(QString::fromStdString(savedAs).startsWith(file + ".beschädigt-"));
    // Every set-aside entry begins with that path, so one incident leaves one group of files.
    for (const QString& name : SetAsideFiles(prefix))
        QVERIFY(prefix.HostPath(name).startsWith(QString::fromStdString(savedAs)));
    QVERIFY(QFileInfo::exists(QString::fromStdString(savedAs)));
    QVERIFY(QFileInfo::exists(QString::fromStdString(savedAs) + "-shm"));
    if (how != "folder") {
        QFile kept(QString::fromStdString(savedAs));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == damaged); // kept as it was found
    }
    // Reported once.
    QVERIFY(!RegStoreWasDamaged(savedAs));

    // A working fresh store with the first start's values.
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                           "favorites"),
             QStringLiteral("C:\\WINDOWS\\Favoriten"));
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "neu", "geht");
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "neu"), QStringLiteral("geht"));
    // What SQLite could still read is carried over, past the damaged pages.
    const qsizetype found = QByteArray::fromStdString(prefix.Export()).count("\"wert");
    QVERIFY2(found >= carried, qPrintable(QString::number(found)));
    if (carried > 0)
        QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "wert0"), QString(200, 'a'));
    // wert399 holds 200 of 'a' + 399 % 26 = 'a' + 9, which is 'j'.
    if (carried == 400)
        QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "wert399"), QString(200, 'j'));
    // The next start finds nothing wrong.
    seams::UsePrefix(prefix.Path().toStdString());
    QVERIFY(!RegStoreWasDamaged(savedAs));
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "neu"), QStringLiteral("geht"));
}

// Another program has the store open: it is not moved under that program's feet, and the
// next start, alone, sets it aside.
void TestRegistry::damagedStoreInUseStaysInPlace() {
    TestPrefix prefix;
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "quelle", "x");
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    QVERIFY(Damage("zero length", file));
    // A shared flock on the lock file stands for another program that has the store open.
    const int other = open(prefix.HostPath("registry.lock").toUtf8().constData(), O_RDWR);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_SH), 0);
    seams::UsePrefix(prefix.Path().toStdString());
    std::string savedAs = "unchanged";
    // The damage is still reported, but savedAs comes back empty (the "unchanged" start proves it
    // is written), nothing is set aside and the file keeps its zero length.
    QVERIFY(RegStoreWasDamaged(savedAs));
    QCOMPARE(savedAs, std::string());
    QVERIFY(SetAsideFiles(prefix).isEmpty());
    QCOMPARE(QFileInfo(file).size(), 0);
    // Closing the descriptor drops the flock, so the following start finds the store free.
    close(other);

    seams::UsePrefix(prefix.Path().toStdString());
    QVERIFY(RegStoreWasDamaged(savedAs));
    QVERIFY(!savedAs.empty());
    QVERIFY(SetAsideFiles(prefix).contains(QFileInfo(QString::fromStdString(savedAs)).fileName()));
}

namespace {

// Enough values for a store of many pages.
void FillProgramKey() {
    // 400 values of 200 characters each, their letter cycling from a to z by index.
    for (int i = 0; i < 400; ++i)
        WriteRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("wert%1").arg(i),
                       QString(200, QChar('a' + i % 26)));
}

// Counts the values that read back with exactly their written text, from 0 to 400.
int ProgramValuesRead() {
    int read = 0;
    for (int i = 0; i < 400; ++i)
        read += ReadRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("wert%1").arg(i)) ==
                QString(200, QChar('a' + i % 26));
    return read;
}

const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

} // namespace

// A consistent database that is not a store, or a journal that would make another database of
// the store, is damage too: set aside with its journal, as it was found, and never written into.
void TestRegistry::foreignDatabaseOrJournalIsSetAside_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("pageSize");
    QTest::newRow("another program's database") << "database" << 4096;
    QTest::newRow("a store's tables beside another's") << "tables" << 4096;
    QTest::newRow("another database's journal") << "journal" << 4096;
    QTest::newRow("a journal of another page size") << "journal" << 1024;
}

void TestRegistry::foreignDatabaseOrJournalIsSetAside() {
    QFETCH(QString, what);
    QFETCH(int, pageSize);
    TestPrefix prefix;
    FillProgramKey();
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    const QString other = prefix.HostPath("other.db");
    // OtherDatabase builds a database with the row's page size; journal rows hand it the store's
    // -wal path, where the foreign journal is then found.
    QVERIFY(OtherDatabase(other, pageSize, what == "journal" ? file + "-wal" : QString()));
    if (what == "database") {
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(other, file));
    } else if (what == "tables") {
        // The store keeps its own tables, but its application_id is cleared and a foreign table
        // added.
        QVERIFY(ExecOnStore(file, "PRAGMA application_id = 0; CREATE TABLE notes(title TEXT)"));
    }
    // Store and journal bytes are taken before the start, to show that both are kept untouched.
    const QByteArray found = FileBytes(file), journal = FileBytes(file + "-wal");

    seams::UsePrefix(prefix.Path().toStdString());
    std::string savedAs;
    QVERIFY(RegStoreWasDamaged(savedAs));
    const QString kept = QString::fromStdString(savedAs);
    QVERIFY(kept.startsWith(file + ".beschädigt-"));
    QVERIFY(FileBytes(kept) == found);
    QVERIFY(FileBytes(kept + "-wal") == journal);
    // The store's own values are still in the kept file; they are carried over from the file
    // itself, never from what is not a store.
    QCOMPARE(QueryStore(kept, "SELECT count(*) FROM vals"), what == "database" ? -1 : 400 + 3);
    // Program values come back only in the journal rows, where the store file itself is sound;
    // with a foreign database or foreign tables in its place, none are taken over.
    QCOMPARE(ProgramValuesRead(), what == "journal" ? 400 : 0);
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, kShellFolders, "favorites"),
             QStringLiteral("C:\\WINDOWS\\Favoriten"));
    // Reported once, and the next start finds the fresh store sound.
    QVERIFY(!RegStoreWasDamaged(savedAs));
    seams::UsePrefix(prefix.Path().toStdString());
    QVERIFY(!RegStoreWasDamaged(savedAs));
}

// Stores of earlier versions carry no mark: they are known by their tables, used, and marked.
void TestRegistry::earlierStoreIsAcceptedAndMarked_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("valuesInOrder");
    QTest::newRow("first start's values in") << 1 << true;
    QTest::newRow("first start cut off before its values") << 0 << true;
    QTest::newRow("before the index of values in order") << 1 << false;
}

void TestRegistry::earlierStoreIsAcceptedAndMarked() {
    QFETCH(int, version);
    QFETCH(bool, valuesInOrder);
    TestPrefix prefix;
    const QString file = prefix.HostPath("registry.sqlite3");
    // The layout of an earlier store: keys and values each carry a fold column of the upper-cased
    // name, on which uniqueness rests. The four roots get ids 1 to 4; key 5, "Alt", sits under id
    // 3, HKEY_LOCAL_MACHINE, and holds the REG_SZ value "Wert".
    QString schema = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,
  fold TEXT NOT NULL, UNIQUE(parent, fold));
CREATE TABLE vals(key INTEGER NOT NULL REFERENCES keys(id), name TEXT NOT NULL,
  fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));
INSERT INTO keys(parent, name, fold) VALUES (0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'), (0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (0, 'HKEY_USERS', 'HKEY_USERS'), (3, 'Alt', 'ALT');
INSERT INTO vals VALUES (5, 'Wert', 'WERT', 1, CAST('da' AS BLOB));
)";
    if (valuesInOrder)
        schema += "CREATE INDEX vals_in_order ON vals(key);";
    // user_version 0 stands for a first start cut off before its values went in, 1 for one that
    // got that far.
    schema += QStringLiteral("PRAGMA user_version = %1;").arg(version);
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, schema.toUtf8().constData(), nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    seams::UsePrefix(prefix.Path().toStdString());
    std::string savedAs;
    QVERIFY(!RegStoreWasDamaged(savedAs));
    // Lower-case names find "Alt" and "Wert" through their upper-cased fold.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, "alt", "wert"), QStringLiteral("da"));
    // The first start's values go in only where they never went in.
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, kShellFolders, "favorites"),
             version == 0 ? QStringLiteral("C:\\WINDOWS\\Favoriten") : QString());
    posix::RegistryStore::Close();
    // After use the store carries the application_id mark and user_version 2, written into the
    // accepted earlier store.
    QCOMPARE(QueryStore(file, "PRAGMA application_id"), int64_t(0x545A4F52));
    QCOMPARE(QueryStore(file, "PRAGMA user_version"), int64_t(2));
    QVERIFY(SetAsideFiles(prefix).isEmpty());
}

// Damage that the check at opening did not see, met by a read later, is set aside at the next
// report, as if opening had found it: the file kept, a fresh store with what could be read.
void TestRegistry::damageFoundByAReadIsSetAsideAtTheNextReport() {
    TestPrefix prefix;
    FillProgramKey();
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    std::string savedAs;
    QVERIFY(!RegStoreWasDamaged(savedAs)); // opened and checked
    // Pages of values, which no read has touched yet.
    {
        QFile store(file);
        QVERIFY(store.open(QIODevice::ReadWrite));
        // The offset is half the file size rounded down to a 4096-byte boundary, so one whole page
        // is zeroed: a 500000-byte file gives 245760.
        QVERIFY(store.seek(store.size() / 2 / 4096 * 4096));
        QCOMPARE(store.write(QByteArray(4096, '\0')), qint64(4096));
    }
    // Records which values read correctly, so the later check asks exactly these back.
    std::vector<bool> readable(400);
    for (int i = 0; i < 400; ++i)
        readable[i] = ReadRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("wert%1").arg(i)) ==
                      QString(200, QChar('a' + i % 26));
    const int read = int(std::count(readable.begin(), readable.end(), true));
    // At least one read must have met the zeroed page, or the report below would test nothing.
    QVERIFY2(read < 400, "the damage was never read");

    // The damage the reads met is reported now, and the file set aside as the check at opening
    // would have done.
    QVERIFY(RegStoreWasDamaged(savedAs));
    QVERIFY(QString::fromStdString(savedAs).startsWith(file + ".beschädigt-"));
    QVERIFY(!RegStoreWasDamaged(savedAs));
    // Nothing that could be read was lost, and the fresh store takes writes.
    for (int i = 0; i < 400; ++i) {
        if (readable[i])
            QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("wert%1").arg(i)),
                     QString(200, QChar('a' + i % 26)));
    }
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "neu", "geht");
    seams::UsePrefix(prefix.Path().toStdString());
    QVERIFY(!RegStoreWasDamaged(savedAs));
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "neu"), QStringLiteral("geht"));
}

// A store that is a link is used where it leads while that file is sound; a damaged one is
// left as it is, with nothing written beside it, and the link is set aside in the prefix.
void TestRegistry::storeThatIsALinkIsUsedOnlyWhenSound_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound") << false;
    QTest::newRow("damaged") << true;
}

void TestRegistry::storeThatIsALinkIsUsedOnlyWhenSound() {
    QFETCH(bool, damaged);
    TestPrefix prefix;
    QTemporaryDir outside;
    FillProgramKey();
    posix::RegistryStore::Close();
    const QString file = prefix.HostPath("registry.sqlite3");
    // The store moves outside the prefix, and a link takes its place.
    const QString target = outside.filePath("store");
    QVERIFY(QFile::rename(file, target));
    QVERIFY(QFile::link(target, file));
    if (damaged)
        QVERIFY(Damage("random bytes in the middle", target));
    // The target's bytes before the start, to show that a damaged target is never written.
    const QByteArray before = FileBytes(target);

    seams::UsePrefix(prefix.Path().toStdString());
    std::string savedAs;
    // Only a damaged target is reported.
    QCOMPARE(RegStoreWasDamaged(savedAs), damaged);
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "neu", "geht");
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "neu"), QStringLiteral("geht"));
    posix::RegistryStore::Close();
    if (damaged) {
        // The damaged target is unchanged and alone in its folder: no side file was made beside
        // it.
        QVERIFY(FileBytes(target) == before);
        QCOMPARE(
            QDir(outside.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList{"store"});
        // The set-aside entry is the link itself, still pointing at the target, and the store's
        // name now holds a regular file.
        QCOMPARE(QFileInfo(QString::fromStdString(savedAs)).symLinkTarget(), target);
        QVERIFY(!QFileInfo(file).isSymLink());
    } else {
        // A sound target stays behind its link and takes the write; after closing, no -wal is left
        // beside the link.
        QVERIFY(QFileInfo(file).isSymLink());
        QCOMPARE(QueryStore(target, "SELECT count(*) FROM vals WHERE name = 'neu'"), int64_t(1));
        QVERIFY(!QFile::exists(file + "-wal"));
        QVERIFY(SetAsideFiles(prefix).isEmpty());
    }
}

// A link in the lock's place is not followed: nothing is made where it leads, and the store is
// not used without its lock.
void TestRegistry::lockThatIsALinkCreatesNothing() {
    TestPrefix prefix;
    QTemporaryDir outside;
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "quelle", "x");
    posix::RegistryStore::Close();
    const QString lock = prefix.HostPath("registry.lock");
    QVERIFY(QFile::remove(lock));
    // The link points at a file that does not exist yet, so anything created through it would
    // appear in outside.
    QVERIFY(QFile::link(outside.filePath("lock"), lock));

    seams::UsePrefix(prefix.Path().toStdString());
    // With the lock refused, the store stays closed: the write is lost and the value stored before
    // reads as empty.
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "ziel", "y");
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "quelle"), QString());
    std::string file, reason;
    // RegStoreCannotBeOpened names the lock file and gives the German reason for the refusal.
    QVERIFY(RegStoreCannotBeOpened(file, reason));
    QCOMPARE(QString::fromStdString(file), lock);
    QCOMPARE(QString::fromStdString(reason),
             QStringLiteral("an ihrer Stelle liegt eine symbolische Verknüpfung, der Tresolino "
                            "nicht folgt"));
    QVERIFY(QDir(outside.path()).isEmpty());
    QVERIFY(QFileInfo(lock).isSymLink());
    posix::RegistryStore::Close();
    // Looking into the store file directly confirms that the write never reached it.
    QCOMPARE(QueryStore(prefix.HostPath("registry.sqlite3"), "SELECT count(*) FROM vals"
                                                             " WHERE name = 'ziel'"),
             int64_t(0));
}

// Whatever its name, a Run value has its autostart entry, under a file name of at most 255
// bytes; names that differ only in case share one.
void TestRegistry::runValueOfAnyNameHasItsEntry() {
    TestPrefix prefix;
    HKEY run = nullptr;
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           &run),
             ERROR_SUCCESS);
    const std::string command = "C:\\Programme\\tzo.exe";
    const std::string longName(300, 'a');
    // A short name, 300 bytes, 301 bytes, and 100 times "Ä", which UTF-8 writes in 200 bytes; the
    // long names cannot serve as file names as they stand.
    const std::vector<std::string> names = {"kurz", longName, longName + "b",
                                            QStringLiteral("Ä").repeated(100).toStdString()};
    for (const std::string& name : names) {
        QCOMPARE(RegSetValueExA(run, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(command.data()),
                                DWORD(command.size())),
                 ERROR_SUCCESS);
        // AutostartFile gives the entry's path for a value name; each set must leave that file
        // behind.
        const std::filesystem::path entry = posix::AutostartFile(name);
        QVERIFY2(QFile::exists(QString::fromStdString(entry.string())), name.c_str());
        QVERIFY(entry.filename().string().size() <= 255);
    }
    // A short name appears in the file name as it is, between a fixed prefix and ".desktop".
    QCOMPARE(posix::AutostartFile("kurz").filename().string(),
             std::string("tresolino-kurz.desktop"));
    // Case is folded: 300 'A' and 300 'a' share one file.
    QCOMPARE(posix::AutostartFile(std::string(300, 'A')), posix::AutostartFile(longName));
    // Long names that differ only in byte 301 still get different files, so names are not merely
    // cut at a fixed length.
    QVERIFY(posix::AutostartFile(longName) != posix::AutostartFile(longName + "b"));
    // The next start takes none of them for an entry whose value is gone.
    seams::UsePrefix(prefix.Path().toStdString());
    RegCloseKey(run);
    QCOMPARE(
        RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", &run),
        ERROR_SUCCESS);
    // After the restart each entry is still there.
    for (const std::string& name : names)
        QVERIFY(QFile::exists(QString::fromStdString(posix::AutostartFile(name).string())));
    // Deleting a value removes its own entry only; the other long name keeps its file.
    QCOMPARE(RegDeleteValueA(run, longName.c_str()), ERROR_SUCCESS);
    QVERIFY(!QFile::exists(QString::fromStdString(posix::AutostartFile(longName).string())));
    QVERIFY(QFile::exists(QString::fromStdString(posix::AutostartFile(longName + "b").string())));
    RegCloseKey(run);
}

// The first start cut off after each of its steps: the next start finishes it, without taking
// the half-made store for a damaged one.
void TestRegistry::interruptedFirstStartIsCompleted_data() {
    QTest::addColumn<QString>("step");
    // The kill points, in the order the first start reaches them.
    for (const char* step : {"prefix", "folders", "drives", "store-built", "store"})
        QTest::newRow(step) << step;
}

void TestRegistry::interruptedFirstStartIsCompleted() {
    QFETCH(QString, step);
    TestPrefix prefix;
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_PREFIX", prefix.Path());
    // TZO_PREFIX points the helper at the test prefix; TZO_TEST_KILL_AT names the step at which it
    // is to die.
    env.insert("TZO_TEST_KILL_AT", step);
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(TZO_BINARY_DIR "/tests/tzo-reg-scripted"), {"export", "HKCU"});
    QVERIFY(first.waitForFinished(30000));
    // CrashExit shows the helper died at its step instead of finishing.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    seams::UsePrefix(prefix.Path().toStdString());
    std::string savedAs;
    // The half-made store is not taken for a damaged one.
    QVERIFY(!RegStoreWasDamaged(savedAs));
    const char folders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "favorites"),
             QStringLiteral("C:\\WINDOWS\\Favoriten"));
    QCOMPARE(ReadRegString(HKEY_CURRENT_USER, folders, "cookies"),
             QStringLiteral("C:\\WINDOWS\\Cookies\\"));
    for (const char* folder : {"Favoriten", "Temporary Internet Files", "Cookies"})
        QVERIFY(QFileInfo(prefix.HostPath(QStringLiteral("drive_c/WINDOWS/") + folder)).isDir());
    // The drive mapping is complete too: C: leads into drive_c.
    QCOMPARE(posix::HostPath("C:\\WINDOWS\\Cookies"),
             prefix.HostPath("drive_c/WINDOWS/Cookies").toStdString());
    // Nothing half-built is left lying about.
    QCOMPARE(QDir(prefix.Path()).entryList({"registry.sqlite3.new-*", "dosdevices.new.*"}),
             QStringList());
}

void TestRegistry::unusablePrefixReadsNothing() {
    TestPrefix prefix;
    // An ordinary file stands where the prefix folder should be.
    QFile blocker(prefix.HostPath("not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    seams::UsePrefix(prefix.HostPath("not-a-folder").toStdString());
    // In such a prefix writes have no effect, reads give empty strings and no path maps.
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "quelle", "x");
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "quelle"), QString());
    QCOMPARE(posix::HostPath("C:\\x"), std::string());
}

void TestRegistry::storeThisUserMayNotWriteIsReadOnly() {
    TestPrefix prefix;
    WriteRegString(HKEY_LOCAL_MACHINE, kKey, "quelle", "x");
    posix::RegistryStore::Close();
    QFile reg(prefix.HostPath("in.reg"));
    QVERIFY(reg.open(QIODevice::WriteOnly));
    reg.write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n\"ziel\"=\"y\"\n");
    reg.close();
    // As root, file modes stop nothing: run the tool as an unprivileged user instead.
    QStringList command = {QStringLiteral(TZO_BINARY_DIR "/tools/tzo-reg")};
    // Under root the tool runs through setpriv as user and group 65534 with its groups cleared;
    // otherwise the owner loses write access to the prefix folder.
    if (geteuid() == 0)
        command =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    else
        QFile::setPermissions(prefix.Path(), QFile::ReadOwner | QFile::ExeOwner);
    // Others get read and search access on the prefix, so the unprivileged user can reach the
    // store.
    QFile::setPermissions(prefix.Path(),
                          QFile::permissions(prefix.Path()) | QFile::ReadOther | QFile::ExeOther);
    // The .reg file and the store are made read-only for everyone.
    QFile::setPermissions(reg.fileName(), QFile::ReadOwner | QFile::ReadOther);
    QFile::setPermissions(prefix.HostPath("registry.sqlite3"), QFile::ReadOwner | QFile::ReadOther);
    // Starts the tool, behind setpriv where set, with the prefix in TZO_PREFIX, and returns its
    // exit code; out receives standard output when given.
    auto run = [&](const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZO_PREFIX", prefix.Path());
        p.setProcessEnvironment(env);
        p.start(command.first(), command.mid(1) + arguments);
        p.waitForFinished(30000);
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    };
    QByteArray exported;
    QCOMPARE(run({"export", "HKLM\\software\\kelvarinth\\tzo"}, &exported), 0);
    // The export reads the value written earlier, shown as type-1 data in hex form.
    QVERIFY(exported.contains("\"quelle\"=hex(1):78"));
    // The import fails with exit code 1.
    QCOMPARE(run({"import", reg.fileName()}), 1);
    // The owner gets write access back before the checks in this process.
    QFile::setPermissions(prefix.Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A store that may not be written is not damaged: nothing was set aside.
    QCOMPARE(SetAsideFiles(prefix), QStringList());
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, "ziel"), QString());
}

void TestRegistry::twoProcessesWritingLoseNothing() {
    TestPrefix prefix;
    // Two importers at once, each writing many values into the same key, one call each.
    auto makeFile = [&](const QString& name, const QString& tag) {
        QFile file(prefix.HostPath(name));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n");
        // Each file holds 300 values named by tag and index, each with its index as data.
        for (int i = 0; i < 300; ++i)
            file.write(QStringLiteral("\"%1%2\"=\"%3\"\n").arg(tag).arg(i).arg(i).toUtf8());
        return file.fileName();
    };
    const QString tool = QStringLiteral(TZO_BINARY_DIR "/tools/tzo-reg");
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZO_PREFIX", prefix.Path());
        p->setProcessEnvironment(env);
    }
    // Both are started before either is waited for, so the two imports can overlap.
    a.start(tool, {"import", makeFile("a.reg", "a")});
    b.start(tool, {"import", makeFile("b.reg", "b")});
    QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    // This process's store is closed first, so the reads below open it again and see both imports.
    posix::RegistryStore::Close();
    // All 600 values must read back; a lost write shows as a mismatch.
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < 300; ++i)
            QCOMPARE(
                ReadRegString(HKEY_LOCAL_MACHINE, kKey, QStringLiteral("%1%2").arg(tag).arg(i)),
                QString::number(i));
}

// QTEST_GUILESS_MAIN runs the tests with a core application only, since no widgets are used here.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
