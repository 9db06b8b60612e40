#include "platform/posix/advapi32/registry_store.h"

#include "platform/advapi32.h"
#include "platform/posix/kernel32/prefix.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace posix {
namespace {

std::unique_ptr<RegistryStore>& Slot() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}

// One prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& Bind(int index, int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text) {
        sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int index, std::string_view bytes) {
        // A zero-length blob must stay a blob, not become NULL.
        if (bytes.empty())
            sqlite3_bind_zeroblob(stmt_, index, 0);
        else
            sqlite3_bind_blob(stmt_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::string Blob(int column) {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN on construction, ROLLBACK unless committed.
class Transaction {
public:
    Transaction(sqlite3* db, bool write) : db_(db) {
        active_ = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (active_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return active_; }
    bool Commit() {
        if (!active_)
            return false;
        active_ = false;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool active_ = false;
};

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL REFERENCES keys(id),
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold));
INSERT OR IGNORE INTO keys(parent, name, fold) VALUES
  (0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (0, 'HKEY_USERS', 'HKEY_USERS');
)";

// The layout of the Windows the program was made for; REG_SZ with its NUL, as Windows stores it.
struct SeedValue {
    const char* name;
    std::string_view data;
};
const SeedValue kShellFolders[] = {
    {"Favorites", std::string_view("C:\\WINDOWS\\Favoriten\0", 21)},
    {"Cache", std::string_view("C:\\WINDOWS\\Temporary Internet Files\\\0", 37)},
    {"Cookies", std::string_view("C:\\WINDOWS\\Cookies\\\0", 20)},
};

} // namespace

RegistryStore& RegistryStore::Instance() {
    std::unique_ptr<RegistryStore>& slot = Slot();
    if (!slot)
        slot.reset(new RegistryStore());
    return *slot;
}

void RegistryStore::Close() { Slot().reset(); }

RegistryStore::RegistryStore() {
    const PrefixState prefix = EnsurePrefix();
    if (prefix == PrefixState::Unavailable)
        return;
    const std::string file = (PrefixPath() / "registry.sqlite3").string();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    {
        Transaction schema(db_, true);
        if (schema.active() && Exec(kSchema))
            schema.Commit();
    }
    usable_ = Probe();
    if (!usable_) {
        // A store this user may not write can still be read as it stands; a corrupt one not.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        std::string uri = "file:";
        for (char c : file) {
            if (c == '%' || c == '?' || c == '#')
                uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
            else
                uri += c;
        }
        uri += "?mode=ro&immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                            nullptr) == SQLITE_OK)
            usable_ = Probe();
    }
    if (usable_ && prefix == PrefixState::Created)
        SeedFirstStart();
}

RegistryStore::~RegistryStore() { sqlite3_close_v2(db_); }

bool RegistryStore::Probe() {
    Statement probe(db_, "SELECT count(*) FROM keys");
    return probe.Step() == SQLITE_ROW;
}

bool RegistryStore::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void RegistryStore::SeedFirstStart() {
    KeyId folders = 0;
    if (OpenKey(Root("HKEY_CURRENT_USER"),
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true,
                folders) != ERROR_SUCCESS)
        return;
    for (const SeedValue& seed : kShellFolders) {
        RegistryValue existing;
        if (QueryValue(folders, seed.name, existing) == ERROR_FILE_NOT_FOUND)
            SetValue(folders, seed.name, REG_SZ, seed.data);
    }
}

KeyId RegistryStore::Root(std::string_view rootName) {
    if (!usable_)
        return 0;
    Statement find(db_, "SELECT id FROM keys WHERE parent = 0 AND fold = ?1");
    find.Bind(1, rootName);
    return find.Step() == SQLITE_ROW ? find.Int(0) : 0;
}

LONG RegistryStore::OpenKey(KeyId parent, std::string_view path, bool create, KeyId& key) {
    if (!usable_ || parent == 0)
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    Transaction tx(db_, create);
    if (!tx.active())
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    KeyId current = parent;
    for (std::string_view part : SplitPath(path)) {
        const std::string fold = FoldCase(part);
        Statement find(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        find.Bind(1, current).Bind(2, fold);
        if (find.Step() == SQLITE_ROW) {
            current = find.Int(0);
            continue;
        }
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        Statement insert(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        insert.Bind(1, current).Bind(2, part).Bind(3, fold);
        if (insert.Step() != SQLITE_DONE)
            return ERROR_ACCESS_DENIED;
        current = sqlite3_last_insert_rowid(db_);
    }
    if (create && !tx.Commit())
        return ERROR_ACCESS_DENIED;
    key = current;
    return ERROR_SUCCESS;
}

LONG RegistryStore::QueryValue(KeyId key, std::string_view name, RegistryValue& value) {
    if (!usable_)
        return ERROR_FILE_NOT_FOUND;
    Statement find(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
    find.Bind(1, key).Bind(2, FoldCase(name));
    if (find.Step() != SQLITE_ROW)
        return ERROR_FILE_NOT_FOUND;
    value.name = find.Text(0);
    value.type = DWORD(find.Int(1));
    value.data = find.Blob(2);
    return ERROR_SUCCESS;
}

LONG RegistryStore::SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data) {
    if (!usable_)
        return ERROR_ACCESS_DENIED;
    // The name keeps the case it was first written with.
    Statement upsert(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                          " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
                          " data = excluded.data");
    upsert.Bind(1, key).Bind(2, name).Bind(3, FoldCase(name)).Bind(4, int64_t(type));
    upsert.BindBlob(5, data);
    return upsert.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegistryStore::DeleteValue(KeyId key, std::string_view name) {
    if (!usable_)
        return ERROR_FILE_NOT_FOUND;
    Statement erase(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    erase.Bind(1, key).Bind(2, FoldCase(name));
    if (erase.Step() != SQLITE_DONE)
        return ERROR_ACCESS_DENIED;
    return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::EnumKey(KeyId key, DWORD index, std::string& name) {
    if (!usable_)
        return ERROR_NO_MORE_ITEMS;
    Statement list(db_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    list.Bind(1, key).Bind(2, int64_t(index));
    if (list.Step() != SQLITE_ROW)
        return ERROR_NO_MORE_ITEMS;
    name = list.Text(0);
    return ERROR_SUCCESS;
}

LONG RegistryStore::EnumValue(KeyId key, DWORD index, RegistryValue& value) {
    if (!usable_)
        return ERROR_NO_MORE_ITEMS;
    Statement list(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid"
                        " LIMIT 1 OFFSET ?2");
    list.Bind(1, key).Bind(2, int64_t(index));
    if (list.Step() != SQLITE_ROW)
        return ERROR_NO_MORE_ITEMS;
    value.name = list.Text(0);
    value.type = DWORD(list.Int(1));
    value.data = list.Blob(2);
    return ERROR_SUCCESS;
}

std::string RegistryStore::KeyPath(KeyId key) {
    std::string path;
    while (usable_ && key != 0) {
        Statement find(db_, "SELECT parent, name FROM keys WHERE id = ?1");
        find.Bind(1, key);
        if (find.Step() != SQLITE_ROW)
            return {};
        path = path.empty() ? find.Text(1) : find.Text(1) + "\\" + path;
        key = find.Int(0);
    }
    return path;
}

} // namespace posix
