#pragma once

// Registry stores as a test finds and damages them: raw reads of a store file that leave it as
// it is, another program's database, SQL run on a closed store, and damage to one index entry.

#include <QByteArray>
#include <QString>

#include <cstdint>

// The bytes of a file; empty when there is none.
QByteArray FileBytes(const QString& file);

// Runs SQL on a store file while no program has it open; false on any error.
bool ExecOnStore(const QString& file, const QString& sql);

// The first column of the first row of a query, reading the file as it stands (no journal read
// in, nothing written beside it); -1 when the query fails.
int64_t QueryStore(const QString& file, const QString& sql);

// Another program's consistent database at path, in WAL mode with the given page size. With
// walCopy, its last transaction is left in its journal, and that journal copied to walCopy.
bool OtherDatabase(const QString& path, int pageSize, const QString& walCopy = {});

// The index of key names loses one entry's row: the entry for the last key named fold (in
// upper case) points at a row that does not exist. SQLite's quick check passes such a store.
bool DamageKeyIndexEntry(const QString& file, const QByteArray& fold);
