/*
 * Reads, writes and damages SQLite files from outside the program under test; each call opens and
 * closes its own connection. Queries open the file as an immutable read-only URI, and writes open
 * it read-write. DamageKeyIndexEntry uses QueryStore to find the index's root page and the page
 * size, then patches raw bytes through QFile.
 */
#include "StoreFixture.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// An SQLite URI for a file read as it stands.
QByteArray Immutable(const QString& file) {
    // Characters that would end or escape the path part of a URI are percent-encoded, e.g.
    // "a#b.db" becomes "file:a%23b.db?mode=ro&immutable=1".
    QByteArray uri = "file:";
    for (char c : QFile::encodeName(file)) {
        if (c == '%' || c == '?' || c == '#')
            uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
        else
            uri += c;
    }
    return uri + "?mode=ro&immutable=1";
}

bool Exec(sqlite3* db, const QString& sql) {
    // sqlite3_exec runs each statement in sql in turn and stops at the first error.
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

QByteArray FileBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool ExecOnStore(const QString& file, const QString& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE,
                                    nullptr) == SQLITE_OK &&
                    Exec(db, sql);
    // Called even when opening failed, because sqlite3_open_v2 can still return a handle; closing
    // a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

int64_t QueryStore(const QString& file, const QString& sql) {
    sqlite3* db = nullptr;
    int64_t result = -1;
    if (sqlite3_open_v2(Immutable(file).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            result = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return result;
}

bool OtherDatabase(const QString& path, int pageSize, const QString& walCopy) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              Exec(db, QStringLiteral("PRAGMA page_size = %1; PRAGMA journal_mode = WAL;"
                                      " PRAGMA wal_autocheckpoint = 0;"
                                      " CREATE TABLE notes(title TEXT, body TEXT);")
                           .arg(pageSize));
    // Twenty rows of about 300 bytes each, enough to fill several pages at small page sizes.
    for (int i = 0; ok && i < 20; ++i)
        ok = Exec(db, QStringLiteral("INSERT INTO notes VALUES('Notiz %1', '%2')")
                          .arg(i)
                          .arg(QString(300, QChar('n'))));
    if (ok && !walCopy.isEmpty())
        ok = QFile::copy(path + "-wal", walCopy);
    sqlite3_close(db);
    return ok;
}

bool DamageKeyIndexEntry(const QString& file, const QByteArray& fold) {
    const int64_t root = QueryStore(
        file, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_keys_1'");
    const int64_t pageSize = QueryStore(file, "PRAGMA page_size");
    QFile store(file);
    if (root < 1 || pageSize < 512 || !store.open(QIODevice::ReadWrite) ||
        !store.seek((root - 1) * pageSize))
        return false;
    QByteArray page = store.read(pageSize);
    // An entry is the parent, the folded name and the row's id, a small one in one byte.
    const qsizetype at = page.lastIndexOf(fold);
    // That byte must lie inside the page and be positive as a signed char, so 1 to 127.
    if (at < 0 || at + fold.size() >= page.size() || page[at + fold.size()] <= 0)
        return false;
    // The id is replaced by 127, e.g. id 3 becomes 127, so the entry points at another row.
    page[at + fold.size()] = char(0x7f);
    // Pages are numbered from 1, so page root starts at (root - 1) × pageSize, e.g. root 2 with
    // 4096-byte pages starts at byte 4096.
    return store.seek((root - 1) * pageSize) && store.write(page) == page.size();
}
