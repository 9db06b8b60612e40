// The registry store under damage: a few hundred damaged copies of one store of 300 values, each
// opened as a program opens it, its values read, and what was said counted. Per kind of damage:
// how many copies were reported (at opening or by a read), how many of those were kept as they
// were found, how many changed values went unnoticed, and how many values survived.
//   build/bench/bench_regdamage [seed]

#include "advapi32/registry_store.h"
#include "platform/advapi32.h"
#include "regfile.h"
#include "seams/seams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kKey[] = "Software\\Kampagne";
// The store holds 30 × 10 = 300 values, under the keys kKey\K100 to kKey\K129, named w0 to w9.
constexpr int kKeys = 30, kValuesPerKey = 10;

// A value by its key and name.
using Values = std::map<std::pair<std::string, std::string>, std::string>;

// One generator serves the whole run, the store, the damage and the changes, and is seeded in
// main, so a given seed repeats the same sequence of cases as long as the order of calls stays the
// same.
QRandomGenerator dice;

// Each character is one of the 26 letters from first on: 'a' gives lowercase for the original
// values, 'A' gives uppercase for journal changes, so a changed text can never equal an original
// one.
std::string Text(int length, char first) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text += char(first + dice.bounded(26));
    return text;
}

// A missing or unreadable file gives a null array, which Run uses to tell whether a kind set found
// itself.
QByteArray Bytes(const QString& file) {
    QFile f(file);
    return QFileInfo::exists(file) && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only if every byte was written; an empty array also succeeds, leaving an empty file.
bool Write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Rows and the error message are discarded; only success is reported.
bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// What a case starts from: the store file, its journal, and the values a sound reading gives
// (each with every version that would be sound: a crash may keep the older one).
struct Fixture {
    QByteArray store, journal;
    // For each key and name, every text a sound read may return; a read counts as sound if it
    // matches any of them.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> sound;
};

// Undamaged, each value has exactly one sound version: the one imported.
Fixture Pristine(const QByteArray& store, const Values& values) {
    Fixture fixture{store, {}, {}};
    for (const auto& [where, data] : values)
        fixture.sound[where].insert(data);
    return fixture;
}

// Changes to the store in its journal, as a program that ends without closing it leaves them:
// one transaction per change, each a new text for a random value. The changes are applied to
// values too, and each version is noted in versions; storeAfter is the file with the changes.
QByteArray Journal(const QString& folder, const QByteArray& store, Values& values, int changes,
                   QByteArray* storeAfter = nullptr, Fixture* versions = nullptr) {
    const QString file = folder + "/journal.sqlite3";
    // A journal left by an earlier call would otherwise be opened along with the fresh copy of the
    // store.
    QFile::remove(file + "-wal");
    if (!Write(file, store))
        return {};
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    // With automatic checkpoints off, none of the changes moves into the main file while they are
    // made, so all of them stay in the journal.
    Exec(db, "PRAGMA wal_autocheckpoint = 0");
    for (int i = 0; i < changes; ++i) {
        // A value is picked at random and may be picked more than once; values then holds only the
        // last text, while versions keeps every one.
        auto it = values.begin();
        std::advance(it, dice.bounded(int(values.size())));
        // The new text has 50 to 299 uppercase letters.
        it->second = Text(int(dice.bounded(50, 300)), 'A');
        if (versions)
            versions->sound[it->first].insert(it->second);
        // The key's last component, e.g. "K117" from kKey\K117, since the statement looks the key
        // up by that name alone.
        const std::string key = it->first.first.substr(it->first.first.rfind('\\') + 1);
        // Each statement runs on its own outside any explicit transaction, so every change is one
        // transaction in the journal.
        Exec(db, "UPDATE vals SET data = CAST('" + it->second + "' AS BLOB) WHERE name = '" +
                     it->first.second + "' AND key = (SELECT id FROM keys WHERE name = '" + key +
                     "')");
    }
    // The journal is read while the connection is still open, because closing empties it into the
    // file.
    const QByteArray journal = Bytes(file + "-wal");
    sqlite3_close(db); // puts the changes into the file
    if (storeAfter)
        *storeAfter = Bytes(file);
    // Empty if the copy of the store could not be written.
    return journal;
}

// Another program's database with its last transaction in its journal.
void OtherDatabase(const QString& folder, int pageSize, QByteArray& store, QByteArray& journal) {
    const QString file = folder + "/other.db";
    // Both files are removed, so every call builds a new database from nothing.
    QFile::remove(file);
    QFile::remove(file + "-wal");
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    // pageSize may differ from the store's page size; automatic checkpoints are off, so all 40
    // inserts stay in the journal.
    Exec(db, "PRAGMA page_size = " + std::to_string(pageSize) +
                 "; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                 " CREATE TABLE notes(title TEXT, body TEXT)");
    for (int i = 0; i < 40; ++i)
        Exec(db,
             "INSERT INTO notes VALUES('n" + std::to_string(i) + "', '" + Text(200, 'a') + "')");
    // Read before closing, as in Journal.
    journal = Bytes(file + "-wal");
    sqlite3_close(db);
    // Read after closing, so the file holds the inserted rows.
    store = Bytes(file);
}

// One damaged copy, in its prefix folder; outside is a folder beside the prefix.
struct Case {
    QString prefix, outside;
    // Null unless the kind sets it; Run then reads the file the store path resolves to.
    QByteArray* found; // the damaged file as it was found, to compare the kept one with
};

struct Kind {
    const char* name;
    int cases;
    // make damages the case and may change the fixture's sound values; false means the case could
    // not be built and is skipped.
    std::function<bool(const Case&, Fixture&)> make;
};

struct Tally {
    int cases = 0, reportedAtOpening = 0, reportedByRead = 0, cannotOpen = 0, kept = 0,
        unnoticed = 0;
    long valuesSound = 0, valuesExpected = 0;
    double seconds = 0;
};

// Reads one value through the program's registry API under HKEY_LOCAL_MACHINE; ok is false and the
// result is empty if the key cannot be opened or the value read.
std::string ReadValue(const std::string& key, const std::string& name, bool& ok) {
    HKEY handle = nullptr;
    ok = false;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &handle) != ERROR_SUCCESS)
        return {};
    // 1024 bytes is more than any value here: at most 299 characters.
    std::string data(1024, '\0');
    // size goes in as the buffer's length and comes back as the length of the data.
    DWORD size = DWORD(data.size()), type = 0;
    ok = RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                          reinterpret_cast<LPBYTE>(data.data()), &size) == ERROR_SUCCESS;
    RegCloseKey(handle);
    data.resize(ok ? size : 0);
    return data;
}

// A value that cannot be read, or reads as a text not in its set, is not counted.
int CountSound(const Fixture& fixture) {
    int sound = 0;
    for (const auto& [where, versions] : fixture.sound) {
        bool ok = false;
        const std::string data = ReadValue(where.first, where.second, ok);
        sound += ok && versions.count(data) ? 1 : 0;
    }
    return sound;
}

void Run(const Kind& kind, const Fixture& pristine, const QString& work, Tally& tally) {
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kind.cases; ++n) {
        // Every case starts from an empty folder, so no link, journal or lock from the case before
        // remains.
        QDir(work).removeRecursively();
        QDir().mkpath(work + "/prefix");
        QDir().mkpath(work + "/outside");
        QByteArray found;
        Case c{work + "/prefix", work + "/outside", &found};
        // A copy, so whatever make changes in it holds for this case only.
        Fixture fixture = pristine;
        const QString file = c.prefix + "/registry.sqlite3";
        // The undamaged store is written first; make then damages it or adds to it.
        if (!Write(file, fixture.store) || !kind.make(c, fixture)) {
            std::fprintf(stderr, "%s: cannot make case %d\n", kind.name, n);
            continue;
        }
        // Resolves links; it is empty when nothing exists at the end, as for a link to nothing or
        // a link in a circle.
        const QString real = QFileInfo(file).canonicalFilePath();
        if (found.isNull() && !real.isEmpty())
            found = Bytes(real);
        // The file outside as it was before opening, to tell later whether a kept link's target
        // was left alone.
        const QByteArray outsideBefore = Bytes(c.outside + "/store");
        // The registry calls below work on this case's prefix until it is reset at the end of the
        // pass.
        seams::UsePrefix(QFile::encodeName(c.prefix).toStdString());

        ++tally.cases;
        std::string savedAs, unopenable, reason;
        // Asked before any value is read, so a report here counts as one at opening.
        const bool atOpening = RegStoreWasDamaged(savedAs);
        const bool cannotOpen = RegStoreCannotBeOpened(unopenable, reason);
        // These reads can themselves bring out damage that opening did not report.
        int sound = CountSound(fixture);
        bool byRead = false;
        // A report that comes only after the reads counts as one by a read; the values are then
        // counted again, so the figure is what reads after the report return.
        if (!atOpening && RegStoreWasDamaged(savedAs)) {
            byRead = true;
            sound = CountSound(fixture);
        }
        // Each flag adds 0 or 1.
        tally.reportedAtOpening += atOpening;
        tally.reportedByRead += byRead;
        tally.cannotOpen += cannotOpen;
        if (!savedAs.empty()) {
            // Kept as found: the file itself, or, for a link, the file it leads to, with
            // nothing written beside that.
            const QFileInfo kept(QString::fromStdString(savedAs));
            // For a link, the target must be unchanged and must be the only file in the outside
            // folder; otherwise the kept file must equal the file as found.
            const bool intact = kept.isSymLink()
                                    ? Bytes(kept.symLinkTarget()) == outsideBefore &&
                                          QDir(c.outside).entryList(QDir::Files).size() == 1
                                    : Bytes(kept.filePath()) == found;
            tally.kept += intact;
        }
        // Example: no report and 299 of 300 values sound makes the copy unnoticed; 300 of 300 does
        // not.
        if (!atOpening && !byRead && !cannotOpen && sound < int(fixture.sound.size()))
            ++tally.unnoticed;
        tally.valuesSound += sound;
        tally.valuesExpected += long(fixture.sound.size());
        // Back to no prefix before the next pass wipes the folder.
        seams::UsePrefix(std::string());
    }
    // The time covers the whole loop, building the cases included.
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The seed is the first argument, or 24 without one; an argument that is not a number gives 0.
    dice.seed(argc > 1 ? quint32(std::atoi(argv[1])) : 24);
    QTemporaryDir work;
    // Anything the code keeps under the user's configuration folder then stays inside the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));

    // The store: 300 values in 30 keys, 50 to 300 bytes each.
    Values values;
    std::string text = "REGEDIT4\n";
    for (int k = 0; k < kKeys; ++k) {
        const std::string key = std::string(kKey) + "\\K" + std::to_string(100 + k);
        text += "\n[HKEY_LOCAL_MACHINE\\" + key + "]\n";
        for (int v = 0; v < kValuesPerKey; ++v) {
            const std::string name = "w" + std::to_string(v);
            values[{key, name}] = Text(int(dice.bounded(50, 300)), 'a');
            // hex(1) is a string value given as bytes, with no terminating zero: "ab" becomes
            // hex(1):61,62.
            text += "\"" + name + "\"=hex(1):";
            for (size_t i = 0; i < values[{key, name}].size(); ++i) {
                char byte[4];
                // Only bytes after the first get a leading comma.
                std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x",
                              static_cast<unsigned char>(values[{key, name}][i]));
                text += byte;
            }
            text += "\n";
        }
    }
    // The store is built by the program's own import into a prefix of its own; its file then
    // serves as the starting point of every case.
    seams::UsePrefix(QFile::encodeName(work.filePath("pristine")).toStdString());
    std::string error;
    if (!regfile::Import(text, error)) {
        std::fprintf(stderr, "import: %s\n", error.c_str());
        return 1;
    }
    seams::UsePrefix(std::string());
    const QByteArray store = Bytes(work.filePath("pristine/registry.sqlite3"));
    const Fixture pristine = Pristine(store, values);
    // Whole 4096-byte pages; a page counted here lies fully inside the file.
    const int pages = int(store.size() / 4096);
    const QString scratch = work.filePath("scratch");
    QDir().mkpath(scratch);

    auto storeOf = [](const Case& c) { return c.prefix + "/registry.sqlite3"; };
    const std::vector<Kind> kinds = {
        {"none (control)", 10, [](const Case&, Fixture&) { return true; }},
        {"8 random bytes", 120,
         [&](const Case& c, Fixture& f) {
             QByteArray bytes = f.store;
             // At most size − 8, so all 8 bytes fall inside the file.
             const int at = int(dice.bounded(bytes.size() - 8));
             for (int i = 0; i < 8; ++i)
                 bytes[at + i] = char(dice.bounded(256));
             return Write(storeOf(c), bytes);
         }},
        {"truncated", 30,
         [&](const Case& c, Fixture& f) {
             // The length is below the full size, 0 included, so something is always cut.
             return Write(storeOf(c), f.store.left(int(dice.bounded(f.store.size()))));
         }},
        {"a zeroed page", 40,
         [&](const Case& c, Fixture& f) {
             QByteArray bytes = f.store;
             // Page 0 can be picked, so the file's header may be zeroed too.
             const int page = int(dice.bounded(pages));
             bytes.replace(page * 4096, 4096, QByteArray(4096, '\0'));
             return Write(storeOf(c), bytes);
         }},
        {"own journal (a crash)", 10,
         [&](const Case& c, Fixture& f) {
             // A complete journal must be replayed in full, so only the final texts are sound.
             Values changed = values;
             const QByteArray journal = Journal(scratch, f.store, changed, 20);
             for (const auto& [where, data] : changed)
                 f.sound[where] = {data};
             // The store itself stays undamaged; only the journal is added beside it.
             return Write(storeOf(c) + "-wal", journal);
         }},
        {"own journal, torn", 30,
         [&](const Case& c, Fixture& f) {
             // Each change lost with the tear, or kept before it.
             Values changed = values;
             // A tear at any length may keep any prefix of the transactions, so every version
             // noted by Journal, and the original, counts as sound.
             const QByteArray journal = Journal(scratch, f.store, changed, 20, nullptr, &f);
             return Write(storeOf(c) + "-wal", journal.left(int(dice.bounded(journal.size()))));
         }},
        {"own journal of an earlier moment", 20,
         [&](const Case& c, Fixture& f) {
             Values changed = values;
             QByteArray later;
             // earlier holds the first 20 changes as a journal; later is the file with them in it.
             const QByteArray earlier = Journal(scratch, f.store, changed, 20, &later);
             // 20 more changes go onto that file, and later becomes the file with all 40; changed
             // holds the final texts.
             Journal(scratch, later, changed, 20, &later);
             f.store = later;
             f.sound.clear();
             for (const auto& [where, data] : changed)
                 f.sound[where] = {data};
             // The store with all 40 changes is paired with the journal of the first 20 only.
             return Write(storeOf(c), later) && Write(storeOf(c) + "-wal", earlier);
         }},
        {"another database's journal", 20,
         [&](const Case& c, Fixture&) {
             QByteArray other, journal;
             // The page size is 4096 or 1024, chosen at random.
             OtherDatabase(scratch, dice.bounded(2) ? 4096 : 1024, other, journal);
             // The store stays undamaged, so its imported values remain the sound ones.
             return Write(storeOf(c) + "-wal", journal);
         }},
        {"another program's database", 10,
         [&](const Case& c, Fixture&) {
             QByteArray other, journal;
             OtherDatabase(scratch, 4096, other, journal);
             // The store is replaced; its values stay the sound ones, so any value read back from
             // the replacement counts as unsound.
             return Write(storeOf(c), other);
         }},
        {"an empty key name", 10,
         [&](const Case& c, Fixture&) {
             sqlite3* db = nullptr;
             sqlite3_open(QFile::encodeName(storeOf(c)).constData(), &db);
             // bounded(10, 30) yields 10 to 29, so the child key with an empty name goes under one
             // of K110 to K129; the file is changed directly through SQLite before the program
             // opens it.
             const bool ok = Exec(db, "INSERT INTO keys(parent, name, fold) SELECT id, '', ''"
                                      " FROM keys WHERE name = 'K1" +
                                          std::to_string(dice.bounded(10, 30)) + "'");
             sqlite3_close(db);
             return ok;
         }},
        {"link to a sound file", 5,
         [&](const Case& c, Fixture&) {
             // The store moves outside and a link takes its place; Run reads the found bytes
             // through the link.
             return QFile::rename(storeOf(c), c.outside + "/store") &&
                    QFile::link(c.outside + "/store", storeOf(c));
         }},
        {"link to a damaged file", 10,
         [&](const Case& c, Fixture& f) {
             QByteArray bytes = f.store;
             // Pages from 1 on only, so the header stays intact; found is set here, since the
             // bytes differ from anything Run could reconstruct.
             const int page = int(dice.bounded(1, pages));
             bytes.replace(page * 4096, 4096, QByteArray(4096, '\x5a'));
             *c.found = bytes;
             return QFile::remove(storeOf(c)) && Write(c.outside + "/store", bytes) &&
                    QFile::link(c.outside + "/store", storeOf(c));
         }},
        {"link to nothing", 5,
         [&](const Case& c, Fixture&) {
             // The link leads to a file that does not exist, so found stays null.
             return QFile::remove(storeOf(c)) && QFile::link(c.outside + "/nichts", storeOf(c));
         }},
        {"link in a circle", 5,
         [&](const Case& c, Fixture&) {
             // The link leads to itself.
             return QFile::remove(storeOf(c)) && QFile::link(storeOf(c), storeOf(c));
         }},
        {"link in the lock's place", 5,
         [&](const Case& c, Fixture&) {
             // The store stays intact; only the lock's path becomes a link to a file that does not
             // exist.
             return QFile::link(c.outside + "/lock", c.prefix + "/registry.lock");
         }},
    };

    std::printf("A store of %zu values in %d pages; per kind of damage: copies, reported at opening"
                " / by a read / as not openable, kept as found, changed values nobody was told of,"
                " values read back sound.\n\n",
                values.size(), pages);
    std::printf("%-34s %6s %8s %6s %8s %6s %10s %16s %8s\n", "damage", "copies", "opening", "read",
                "no open", "kept", "unnoticed", "values sound", "seconds");
    Tally total;
    for (const Kind& kind : kinds) {
        Tally tally;
        // Each kind uses the same work folder, which Run wipes before every case.
        Run(kind, pristine, work.filePath("case"), tally);
        std::printf("%-34s %6d %8d %6d %8d %6d %10d %8ld/%-7ld %8.2f\n", kind.name, tally.cases,
                    tally.reportedAtOpening, tally.reportedByRead, tally.cannotOpen, tally.kept,
                    tally.unnoticed, tally.valuesSound, tally.valuesExpected, tally.seconds);
        // The totals add up every kind's figures, times included.
        total.cases += tally.cases;
        total.reportedAtOpening += tally.reportedAtOpening;
        total.reportedByRead += tally.reportedByRead;
        total.cannotOpen += tally.cannotOpen;
        total.kept += tally.kept;
        total.unnoticed += tally.unnoticed;
        total.valuesSound += tally.valuesSound;
        total.valuesExpected += tally.valuesExpected;
        total.seconds += tally.seconds;
    }
    std::printf("%-34s %6d %8d %6d %8d %6d %10d %8ld/%-7ld %8.2f\n", "all", total.cases,
                total.reportedAtOpening, total.reportedByRead, total.cannotOpen, total.kept,
                total.unnoticed, total.valuesSound, total.valuesExpected, total.seconds);
    return 0;
}
