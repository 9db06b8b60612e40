#include "advapi32/registry_store.h"

#include "advapi32/autostart_mirror.h"
#include "kernel32/prefix.h"
#include "platform/advapi32.h"
#include "seam_points.h"
#include "shell32/browser_profiles.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace posix {
namespace {

std::unique_ptr<RegistryStore>& Slot() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}

// "TZOR": the store's mark in the database header, so that another program's database is never
// taken for it.
constexpr int64_t kApplicationId = 0x545A4F52;
// user_version: 0 before the first start's values are in, 1 with them (stores before the mark),
// 2 with them and the mark.
constexpr int64_t kSchemaVersion = 2;

// Only what SQLite itself calls damage counts: a busy, read-only or unopenable store is sound
// as far as this check can tell, and is left as it is.
bool IsDamageCode(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One prepared statement, finalised on every path. With a flag, a step that meets damage sets
// it.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql, bool* failed = nullptr) : failed_(failed) {
        if (db)
            prepared_ = Note(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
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
    // SQLITE_ROW, SQLITE_DONE or an error code, that of preparing the statement when it failed.
    int Step() {
        if (!stmt_)
            return prepared_ == SQLITE_OK ? SQLITE_ERROR : prepared_;
        return Note(sqlite3_step(stmt_));
    }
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
    int Note(int rc) {
        if (failed_ && IsDamageCode(rc))
            *failed_ = true;
        return rc;
    }

    sqlite3_stmt* stmt_ = nullptr;
    int prepared_ = SQLITE_ERROR;
    bool* failed_;
};

// BEGIN on construction, ROLLBACK unless committed. Inside a transaction already open (a
// batch), it joins that one: the outer transaction commits or rolls back the whole.
class Transaction {
  public:
    Transaction(sqlite3* db, bool write, bool* failed = nullptr) : db_(db), failed_(failed) {
        if (!sqlite3_get_autocommit(db_)) {
            joined_ = true;
            return;
        }
        active_ = Note(sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr,
                                    nullptr)) == SQLITE_OK;
    }
    ~Transaction() {
        if (active_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return active_ || joined_; }
    bool Commit() {
        if (joined_)
            return true;
        if (!active_)
            return false;
        active_ = false;
        if (Note(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)) == SQLITE_OK)
            return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

  private:
    int Note(int rc) {
        if (failed_ && IsDamageCode(rc))
            *failed_ = true;
        return rc;
    }

    sqlite3* db_;
    bool* failed_;
    bool active_ = false;
    bool joined_ = false;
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
CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key);
INSERT OR IGNORE INTO keys(parent, name, fold) VALUES
  (0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (0, 'HKEY_USERS', 'HKEY_USERS');
)";

// The layout of the Windows the program was made for; REG_SZ with its NUL, as Windows stores it.
// Where the user has a browser, the three folders are that browser's instead.
struct SeedValue {
    const char* name;
    std::string_view data;
    fs::path BrowserProfile::*browserFolder;
};
const SeedValue kShellFolders[] = {
    {"Favorites", std::string_view("C:\\WINDOWS\\Favoriten\0", 21), &BrowserProfile::folder},
    {"Cache", std::string_view("C:\\WINDOWS\\Temporary Internet Files\\\0", 37),
     &BrowserProfile::cache},
    {"Cookies", std::string_view("C:\\WINDOWS\\Cookies\\\0", 20), &BrowserProfile::cookies},
};

// The text of a REG_SZ value, up to its first NUL.
std::string_view ValueText(std::string_view data) {
    return data.substr(0, data.find('\0'));
}

// A seeded folder of the prefix that holds nothing the user could lose.
bool PrefixFolderEmpty(const SeedValue& seed) {
    const std::string host = HostPath(ValueText(seed.data));
    std::error_code ec;
    if (host.empty())
        return false;
    if (fs::symlink_status(host, ec).type() == fs::file_type::not_found)
        return true;
    if (!fs::is_directory(fs::symlink_status(host, ec)))
        return false;
    const bool empty = fs::is_empty(host, ec);
    return empty && !ec;
}

// The seed's folder of the browser as a Windows path through drive Z:, with its NUL; empty when
// it has none the program could use.
std::string BrowserValue(const BrowserProfile& browser, const SeedValue& seed) {
    const std::string path = WindowsPath((browser.*seed.browserFolder).string());
    if (path.empty() || path.size() >= MAX_PATH)
        return {};
    return path + '\0';
}

enum class Health { Missing, Sound, Damaged, Unopenable };

struct Examination {
    Health health = Health::Sound;
    std::error_code cause; // why it cannot be opened
};

std::error_code Errno() {
    return std::error_code(errno, std::generic_category());
}

// A host path as an SQLite file: URI with parameters.
std::string FileUri(const std::string& file, const char* parameters) {
    std::string uri = "file:";
    for (char c : file) {
        if (c == '%' || c == '?' || c == '#')
            uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
        else
            uri += c;
    }
    return uri + "?" + parameters;
}

// Where a link leads; SQLite keeps the journals beside that file.
std::string RealPath(const std::string& file) {
    char* real = realpath(file.c_str(), nullptr);
    const std::string path = real ? real : file;
    std::free(real);
    return path;
}

// Whether opening the store would first read a journal into it.
bool HasJournal(const std::string& file) {
    struct stat st {};
    for (const char* side : {"-wal", "-journal"})
        if (stat((file + side).c_str(), &st) == 0 && st.st_size > 0)
            return true;
    return false;
}

// A copy of a store with its journals in a folder of its own, where SQLite may read the journals
// in without touching the original or writing beside it.
class PrivateCopy {
  public:
    explicit PrivateCopy(const std::string& file) {
        if (!dir_.isValid())
            return;
        const std::string copy = QFile::encodeName(dir_.filePath("store")).toStdString();
        std::error_code ec;
        if (!fs::copy_file(file, copy, ec))
            return;
        for (const char* side : {"-wal", "-journal"}) {
            if (fs::exists(file + side, ec) && !fs::copy_file(file + side, copy + side, ec))
                return;
        }
        path_ = copy;
    }
    // Empty when the copy could not be made.
    const std::string& path() const { return path_; }

  private:
    QTemporaryDir dir_;
    std::string path_;
};

enum class Identity { Ours, Foreign, Unknown };

// Whether a database is a registry store: marked as one, or, from before the mark, holding a
// store's tables and nothing else. One without any table holds nothing to lose.
Identity Identify(sqlite3* db) {
    Statement id(db, "PRAGMA application_id");
    if (id.Step() != SQLITE_ROW)
        return Identity::Unknown;
    if (id.Int(0) == kApplicationId)
        return Identity::Ours;
    if (id.Int(0) != 0)
        return Identity::Foreign;
    Statement objects(db, "SELECT type, name FROM sqlite_master");
    bool keys = false, vals = false;
    int rc;
    while ((rc = objects.Step()) == SQLITE_ROW) {
        const std::string type = objects.Text(0), name = objects.Text(1);
        if (type == "table" && (name == "keys" || name == "vals"))
            (name == "keys" ? keys : vals) = true;
        else if (type != "index" || (name != "vals_in_order" && name != "sqlite_autoindex_keys_1" &&
                                     name != "sqlite_autoindex_vals_1"))
            return Identity::Foreign;
    }
    if (rc != SQLITE_DONE)
        return Identity::Unknown;
    if (!keys && !vals)
        return Identity::Ours;
    Statement columns(db, "SELECT (SELECT group_concat(name) FROM (SELECT name FROM"
                          " pragma_table_info('keys') ORDER BY cid)), (SELECT group_concat(name)"
                          " FROM (SELECT name FROM pragma_table_info('vals') ORDER BY cid))");
    if (columns.Step() != SQLITE_ROW)
        return Identity::Unknown;
    return columns.Text(0) == "id,parent,name,fold" && columns.Text(1) == "key,name,fold,type,data"
               ? Identity::Ours
               : Identity::Foreign;
}

// Names the registry cannot hold, which no writer stores but an earlier salvage may have.
const char* const kUnholdableNames = R"(
SELECT 1 FROM keys WHERE parent <> 0 AND (length(CAST(name AS BLOB)) = 0
  OR instr(CAST(name AS BLOB), x'5c') > 0 OR instr(CAST(name AS BLOB), x'00') > 0)
UNION ALL SELECT 1 FROM vals WHERE instr(CAST(name AS BLOB), x'00') > 0
LIMIT 1
)";

// Damaged when SQLite reports the database corrupt or not a database, when it is not a store
// (another program's database, or a journal of one read into the store), or when it holds names
// the registry cannot hold.
Health Check(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 10000);
    if (Identify(db) == Identity::Foreign)
        return Health::Damaged;
    // The whole check, not the quick one: an index that disagrees with its table passes the
    // quick check and fails every read that goes through it.
    Health health = Health::Sound;
    Statement check(db, "PRAGMA integrity_check");
    int rc;
    while ((rc = check.Step()) == SQLITE_ROW) {
        if (check.Text(0) != "ok")
            health = Health::Damaged;
    }
    if (IsDamageCode(rc))
        health = Health::Damaged;
    if (health == Health::Sound) {
        Statement names(db, kUnholdableNames);
        rc = names.Step();
        if (rc == SQLITE_ROW || IsDamageCode(rc))
            health = Health::Damaged;
    }
    return health;
}

Health CheckFile(const std::string& uri, int flags) {
    sqlite3* db = nullptr;
    Health health = Health::Sound;
    if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) == SQLITE_OK)
        health = Check(db);
    sqlite3_close_v2(db);
    return health;
}

// Alone with the store, nothing changes under the check, so the check writes nothing beside
// the file (nor beside the file a link leads to): the file is read as it stands, or, when
// SQLite would first read a journal into it, a copy of both. Beside other programs, it is read
// through SQLite's locks, as they read it.
Examination Examine(const std::string& file, bool alone) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0)
        return {errno == ENOENT ? Health::Missing : Health::Unopenable, Errno()};
    // A link that leads nowhere holds nothing to set aside: the store cannot be opened.
    if (S_ISLNK(st.st_mode) && stat(file.c_str(), &st) != 0)
        return {Health::Unopenable, Errno()};
    // A folder in its place, or a file emptied by a crash of the file system.
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return {Health::Damaged, {}};
    if (!alone)
        return {CheckFile(file, SQLITE_OPEN_READONLY), {}};
    const std::string real = RealPath(file);
    if (!HasJournal(real))
        return {CheckFile(FileUri(real, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI),
                {}};
    PrivateCopy copy(real);
    if (copy.path().empty())
        return {CheckFile(file, SQLITE_OPEN_READONLY), {}};
    return {CheckFile(copy.path(), SQLITE_OPEN_READWRITE), {}};
}

// flock with a bounded wait; false when the lock could not be had in time.
bool Lock(int fd, int operation, int waitMs) {
    if (fd < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Moves the store with its -wal, -shm and -journal files to registry.sqlite3.beschädigt-<date>,
// all or nothing; returns the new path, or empty.
std::string SetAside(const std::string& file) {
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")).toStdString();
    std::string target = file + ".beschädigt-" + stamp;
    std::error_code ec;
    for (int n = 2; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n)
        target = file + ".beschädigt-" + stamp + "-" + std::to_string(n);
    if (std::rename(file.c_str(), target.c_str()) != 0)
        return {};
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        // A stale -wal left beside a fresh store would be read into it.
        if (fs::symlink_status(file + side, ec).type() == fs::file_type::not_found)
            continue;
        if (std::rename((file + side).c_str(), (target + side).c_str()) != 0) {
            std::rename(target.c_str(), file.c_str());
            return {};
        }
    }
    return target;
}

// Half-built stores of first starts that were cut off; their makers are gone.
void RemoveStaleBuilds(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const pid_t pid = pid_t(std::atol(name.c_str() + prefix.size()));
        if (pid == getpid() || (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH))
            fs::remove(it->path(), ec);
    }
}

const char* const kDropOrphans = R"(
DELETE FROM keys WHERE id NOT IN (
  WITH RECURSIVE live(id) AS (
    SELECT id FROM keys WHERE parent = 0
    UNION SELECT keys.id FROM keys JOIN live ON keys.parent = live.id)
  SELECT id FROM live);
DELETE FROM vals WHERE key NOT IN (SELECT id FROM keys);
)";

} // namespace

bool HoldableKeyName(std::string_view name) {
    return !name.empty() &&
           name.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

bool HoldableValueName(std::string_view name) {
    return name.find('\0') == std::string_view::npos;
}

RegistryStore& RegistryStore::Instance() {
    std::unique_ptr<RegistryStore>& slot = Slot();
    if (!slot) {
        slot.reset(new RegistryStore());
        SyncAutostart(*slot);
    }
    return *slot;
}

void RegistryStore::Close() {
    Slot().reset();
}

RegistryStore::RegistryStore() {
    if (EnsurePrefix() == PrefixState::Unavailable)
        return;
    const fs::path folder = PrefixPath();
    file_ = (folder / "registry.sqlite3").string();
    const std::string lockFile = (folder / "registry.lock").string();
    // Never through a link: a link in its place would create its target wherever it leads.
    lockFd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0 && errno != ELOOP)
        lockFd_ = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (lockFd_ < 0 && lstat(lockFile.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        problem_ = {lockFile, std::make_error_code(std::errc::too_many_symbolic_link_levels), true,
                    true};
        // The store is not used without its lock, as with a prefix that cannot be used.
        return;
    }
    // Alone with the store, it is checked with its journals before SQLite reads them into it,
    // and damage is set aside at once; beside other programs, it is read as they read it.
    const bool alone = Lock(lockFd_, LOCK_EX, 0);
    if (!alone)
        Lock(lockFd_, LOCK_SH, 10000);
    const Examination found = Examine(file_, alone);
    if (found.health == Health::Missing) {
        CreateStore(file_, {});
    } else if (found.health == Health::Damaged) {
        damage_.found = true;
        if (alone) {
            SetAsideAndReplace(file_);
        } else {
            // Nobody else may have the store open while it is moved: every user holds the lock
            // shared. Two programs that found the damage at once must not wait for each other.
            flock(lockFd_, LOCK_UN);
            if (Lock(lockFd_, LOCK_EX, 3000)) {
                const Examination again = Examine(file_, true);
                if (again.health == Health::Damaged) {
                    SetAsideAndReplace(file_);
                } else {
                    damage_.found = false; // another program mended it in the meantime
                    if (again.health == Health::Missing)
                        CreateStore(file_, {});
                }
            }
        }
    }
    Lock(lockFd_, LOCK_SH, 10000);
    if (found.health == Health::Unopenable) {
        problem_ = {file_, found.cause, lstat(file_.c_str(), &st) == 0 && S_ISLNK(st.st_mode),
                    false};
        return;
    }
    // A damaged store that stays in place is only read, so that it stays as it was found.
    if (damage_.found && damage_.savedAs.empty())
        OpenReadOnly(file_);
    else
        Open(file_);
    if (!usable_ && !damage_.found) {
        const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        problem_ = {file_, fd < 0 ? Errno() : std::make_error_code(std::errc::io_error),
                    lstat(file_.c_str(), &st) == 0 && S_ISLNK(st.st_mode), false};
        if (fd >= 0)
            close(fd);
    }
}

RegistryStore::~RegistryStore() {
    sqlite3_close_v2(db_);
    if (lockFd_ >= 0)
        close(lockFd_);
}

StoreDamage RegistryStore::TakeDamage() {
    if (failed_ && !batch_ && (!db_ || sqlite3_get_autocommit(db_)))
        SetAsideFailedStore();
    StoreDamage damage = damage_;
    damage_ = StoreDamage{};
    return damage;
}

// Called with the lock held exclusive.
void RegistryStore::SetAsideAndReplace(const std::string& file) {
    damage_.savedAs = SetAside(file);
    if (!damage_.savedAs.empty())
        CreateStore(file, damage_.savedAs);
}

// A read or write found the open store corrupt: it is set aside as at opening, once no other
// program has it open. The read error is proof enough, whatever a check would say; only a file
// another program put in its place in the meantime is left alone.
void RegistryStore::SetAsideFailedStore() {
    failed_ = false;
    damage_ = StoreDamage{true, {}};
    CloseDatabase();
    flock(lockFd_, LOCK_UN);
    if (Lock(lockFd_, LOCK_EX, 3000)) {
        struct stat st {};
        if (stat(file_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
            SetAsideAndReplace(file_);
        else
            damage_.found = false;
    }
    Lock(lockFd_, LOCK_SH, 10000);
    if (damage_.found && damage_.savedAs.empty())
        OpenReadOnly(file_);
    else
        Open(file_);
}

void RegistryStore::CloseDatabase() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    usable_ = false;
    keyCursor_ = valueCursor_ = Cursor{};
}

void RegistryStore::Open(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    {
        Transaction schema(db_, true, &failed_);
        if (schema.active() && Exec(kSchema) && Stamp())
            schema.Commit();
    }
    usable_ = Probe();
    if (!usable_) {
        // A store this user may not write can still be read as it stands.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        OpenReadOnly(file);
        return;
    }
    Remember(file);
    EnsureSeeded();
    FollowBrowser();
}

void RegistryStore::OpenReadOnly(const std::string& file) {
    if (sqlite3_open_v2(FileUri(file, "mode=ro&immutable=1").c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
        usable_ = Probe();
    if (usable_)
        Remember(file);
}

void RegistryStore::Remember(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

// Marks the store as one; a store of an earlier version whose first start's values are in gets
// the present schema version with it.
bool RegistryStore::Stamp() {
    Statement id(db_, "PRAGMA application_id", &failed_);
    if (id.Step() != SQLITE_ROW)
        return false;
    if (id.Int(0) != kApplicationId &&
        !Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str()))
        return false;
    Statement version(db_, "PRAGMA user_version", &failed_);
    if (version.Step() != SQLITE_ROW)
        return false;
    return version.Int(0) != 1 ||
           Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

// A new store is built whole under a name of its own and linked into place, so a store that
// exists is always complete: cut off anywhere, the next start builds it again.
bool RegistryStore::CreateStore(const std::string& file, const std::string& salvageFrom) {
    const fs::path path(file);
    const std::string buildPrefix = path.filename().string() + ".new-";
    RemoveStaleBuilds(path.parent_path(), buildPrefix);
    const std::string build = file + ".new-" + std::to_string(getpid());
    if (sqlite3_open_v2(build.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    usable_ = true;
    {
        Transaction schema(db_, true);
        usable_ = schema.active() && Exec(kSchema) && Stamp() && schema.Commit();
    }
    if (usable_ && !salvageFrom.empty())
        Salvage(salvageFrom);
    if (usable_)
        EnsureSeeded();
    const bool built = usable_ && sqlite3_close_v2(db_) == SQLITE_OK;
    if (!built)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    usable_ = false;
    seams::Checkpoint("store-built");
    // link() never replaces: a store another program finished first is the one used.
    const bool placed = built && (link(build.c_str(), file.c_str()) == 0 || errno == EEXIST);
    unlink(build.c_str());
    seams::Checkpoint("store");
    return placed;
}

// Whether a "... WHERE rowid >= ?1 ORDER BY rowid" query can be read from start on.
bool Readable(sqlite3* source, const char* sql, int64_t start) {
    Statement rows(source, sql);
    rows.Bind(1, start);
    const int rc = rows.Step();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Calls row for every row of a "... WHERE rowid >= ?1 ORDER BY rowid" query that SQLite can
// still read, the rowid first. Past a damaged page it reads on from the first row it can: a
// page holds a run of rowids, so starts within its run fail and starts past it succeed; that
// border is found by ever longer jumps and then by halving back.
template <class Row> void ReadRows(sqlite3* source, const char* sql, const Row& row) {
    int64_t from = 1;
    for (int damaged = 0; damaged < 64; ++damaged) {
        {
            Statement rows(source, sql);
            rows.Bind(1, from);
            int rc;
            while ((rc = rows.Step()) == SQLITE_ROW) {
                const int64_t rowid = rows.Int(0);
                if (rowid < from || rowid == INT64_MAX)
                    return;
                row(rows);
                from = rowid + 1;
            }
            if (rc == SQLITE_DONE)
                return;
        }
        int64_t bad = from, good = -1, jump = 1;
        while (good < 0) {
            if (bad > INT64_MAX - jump)
                return;
            (Readable(source, sql, bad + jump) ? good : bad) = bad + jump;
            jump = std::min(jump, INT64_MAX / 2) * 2;
        }
        while (good - bad > 1) {
            const int64_t middle = bad + (good - bad) / 2;
            (Readable(source, sql, middle) ? good : bad) = middle;
        }
        from = good;
    }
}

namespace {

// The damaged file to read from, as SQLite would have read it: with its journals, read in on a
// copy; alone, when what they make of it is not a store (another database's journal). Null when
// neither is a store.
sqlite3* OpenDamaged(const std::string& damaged, std::unique_ptr<PrivateCopy>& copy) {
    sqlite3* source = nullptr;
    const std::string real = RealPath(damaged);
    if (HasJournal(real)) {
        copy = std::make_unique<PrivateCopy>(real);
        if (!copy->path().empty() &&
            sqlite3_open_v2(copy->path().c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) ==
                SQLITE_OK &&
            Identify(source) != Identity::Foreign)
            return source;
        sqlite3_close_v2(source);
        source = nullptr;
    }
    if (sqlite3_open_v2(FileUri(real, "immutable=1").c_str(), &source,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
        Identify(source) != Identity::Foreign)
        return source;
    sqlite3_close_v2(source);
    return nullptr;
}

} // namespace

// Carries over every key and value SQLite can still read from the damaged file, as far as the
// registry can hold their names; keys whose parent was lost go, with their values.
void RegistryStore::Salvage(const std::string& damaged) {
    std::unique_ptr<PrivateCopy> copy;
    sqlite3* source = OpenDamaged(damaged, copy);
    if (source) {
        // Lets SQLite read a file shorter than its header says, as far as it goes.
        sqlite3_exec(source, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
        Transaction tx(db_, true);
        ReadRows(source, "SELECT id, parent, name FROM keys WHERE id >= ?1 ORDER BY id",
                 [&](Statement& key) {
                     const std::string name = key.Text(2);
                     if (key.Int(1) == key.Int(0) || !HoldableKeyName(name))
                         return;
                     Statement insert(db_, "INSERT OR IGNORE INTO keys(id, parent, name, fold)"
                                           " VALUES(?1, ?2, ?3, ?4)");
                     insert.Bind(1, key.Int(0)).Bind(2, key.Int(1)).Bind(3, name);
                     insert.Bind(4, FoldCase(name)).Step();
                 });
        ReadRows(source,
                 "SELECT rowid, key, name, type, data FROM vals WHERE rowid >= ?1 ORDER BY rowid",
                 [&](Statement& value) {
                     const std::string name = value.Text(2);
                     if (!HoldableValueName(name))
                         return;
                     Statement insert(db_, "INSERT OR IGNORE INTO vals(key, name, fold, type, data)"
                                           " VALUES(?1, ?2, ?3, ?4, ?5)");
                     insert.Bind(1, value.Int(1)).Bind(2, name).Bind(3, FoldCase(name));
                     insert.Bind(4, value.Int(3)).BindBlob(5, value.Blob(4)).Step();
                 });
        Exec(kDropOrphans);
        tx.Commit();
    }
    sqlite3_close_v2(source);
}

bool RegistryStore::Probe() {
    Statement probe(db_, "SELECT count(*) FROM keys", &failed_);
    return probe.Step() == SQLITE_ROW;
}

bool RegistryStore::Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (IsDamageCode(rc))
        failed_ = true;
    return rc == SQLITE_OK;
}

// The first start's values go in once per store, together with the mark that they did; a store
// whose first start was cut off before them gets them at the next start.
void RegistryStore::EnsureSeeded() {
    {
        Statement version(db_, "PRAGMA user_version", &failed_);
        if (version.Step() == SQLITE_ROW && version.Int(0) >= 1)
            return;
    }
    // Looked for before the transaction: the desktop may take a while to name its browser.
    UsersBrowser();
    Transaction tx(db_, true, &failed_);
    if (!tx.active())
        return;
    Statement version(db_, "PRAGMA user_version", &failed_);
    if (version.Step() != SQLITE_ROW || version.Int(0) >= 1)
        return;
    SeedFirstStart();
    if (Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()))
        tx.Commit();
}

void RegistryStore::SeedFirstStart() {
    KeyId folders = 0;
    if (OpenKey(Root("HKEY_CURRENT_USER"),
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true,
                folders) != ERROR_SUCCESS)
        return;
    for (const SeedValue& seed : kShellFolders) {
        RegistryValue existing;
        if (QueryValue(folders, seed.name, existing) != ERROR_FILE_NOT_FOUND)
            continue;
        const BrowserProfile* browser = UsersBrowser();
        const std::string followed = browser ? BrowserValue(*browser, seed) : std::string();
        SetValue(folders, seed.name, REG_SZ, followed.empty() ? seed.data : followed);
    }
}

// A Shell Folders value still at its first start's default, whose folder in the prefix is
// empty, follows a browser that has been found since. A value the user changed stays.
void RegistryStore::FollowBrowser() {
    KeyId folders = 0;
    if (OpenKey(Root("HKEY_CURRENT_USER"),
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false,
                folders) != ERROR_SUCCESS)
        return;
    const auto waiting = [&](const SeedValue& seed) {
        RegistryValue value;
        return QueryValue(folders, seed.name, value) == ERROR_SUCCESS && value.type == REG_SZ &&
               ValueText(value.data) == ValueText(seed.data) && PrefixFolderEmpty(seed);
    };
    if (std::none_of(std::begin(kShellFolders), std::end(kShellFolders), waiting))
        return;
    const BrowserProfile* browser = UsersBrowser();
    if (!browser)
        return;
    Transaction tx(db_, true, &failed_);
    if (!tx.active())
        return;
    // Asked again inside the transaction: another program may have set a value meanwhile.
    for (const SeedValue& seed : kShellFolders)
        if (const std::string followed = BrowserValue(*browser, seed);
            !followed.empty() && waiting(seed))
            SetValue(folders, seed.name, REG_SZ, followed);
    tx.Commit();
}

const BrowserProfile* RegistryStore::UsersBrowser() {
    if (!browserLooked_) {
        browserLooked_ = true;
        if (std::optional<BrowserProfile> found =
                FindUsersBrowser(BrowserEnvironment::FromProcess()))
            browser_ = std::make_unique<BrowserProfile>(std::move(*found));
    }
    return browser_.get();
}

KeyId RegistryStore::Root(std::string_view rootName) {
    if (!usable_)
        return 0;
    Statement find(db_, "SELECT id FROM keys WHERE parent = 0 AND fold = ?1", &failed_);
    find.Bind(1, rootName);
    return find.Step() == SQLITE_ROW ? find.Int(0) : 0;
}

LONG RegistryStore::OpenKey(KeyId parent, std::string_view path, bool create, KeyId& key) {
    if (!usable_ || parent == 0)
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    Transaction tx(db_, create, &failed_);
    if (!tx.active())
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    KeyId current = parent;
    for (std::string_view part : SplitPath(path)) {
        const std::string fold = FoldCase(part);
        Statement find(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2", &failed_);
        find.Bind(1, current).Bind(2, fold);
        if (find.Step() == SQLITE_ROW) {
            current = find.Int(0);
            continue;
        }
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        if (!HoldableKeyName(part))
            return ERROR_INVALID_PARAMETER;
        Statement insert(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)", &failed_);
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
    Statement find(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2", &failed_);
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
    if (!HoldableValueName(name))
        return ERROR_INVALID_PARAMETER;
    Statement upsert(db_,
                     "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                     " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
                     " data = excluded.data",
                     &failed_);
    upsert.Bind(1, key).Bind(2, name).Bind(3, FoldCase(name)).Bind(4, int64_t(type));
    upsert.BindBlob(5, data);
    if (upsert.Step() != SQLITE_DONE)
        return ERROR_ACCESS_DENIED;
    seams::Checkpoint("value");
    return ERROR_SUCCESS;
}

LONG RegistryStore::DeleteValue(KeyId key, std::string_view name) {
    if (!usable_)
        return ERROR_FILE_NOT_FOUND;
    Statement erase(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2", &failed_);
    erase.Bind(1, key).Bind(2, FoldCase(name));
    if (erase.Step() != SQLITE_DONE)
        return ERROR_ACCESS_DENIED;
    return sqlite3_changes(db_) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::Batch(const std::function<LONG()>& work) {
    if (!usable_)
        return ERROR_ACCESS_DENIED;
    Transaction tx(db_, true, &failed_);
    if (!tx.active())
        return ERROR_ACCESS_DENIED;
    batch_ = true;
    const LONG status = work();
    batch_ = false;
    if (status != ERROR_SUCCESS)
        return status;
    return tx.Commit() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegistryStore::DeleteTree(KeyId key) {
    if (!usable_)
        return ERROR_ACCESS_DENIED;
    Transaction tx(db_, true, &failed_);
    if (!tx.active())
        return ERROR_ACCESS_DENIED;
    Statement parent(db_, "SELECT parent FROM keys WHERE id = ?1", &failed_);
    parent.Bind(1, key);
    if (parent.Step() != SQLITE_ROW)
        return ERROR_FILE_NOT_FOUND;
    if (parent.Int(0) == 0)
        return ERROR_ACCESS_DENIED; // the predefined keys stay
    const char* const tree = "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT keys.id"
                             " FROM keys JOIN tree ON keys.parent = tree.id)";
    Statement values(db_, (std::string(tree) + " DELETE FROM vals WHERE key IN tree").c_str(),
                     &failed_);
    values.Bind(1, key);
    Statement keys(db_, (std::string(tree) + " DELETE FROM keys WHERE id IN tree").c_str(),
                   &failed_);
    keys.Bind(1, key);
    if (values.Step() != SQLITE_DONE || keys.Step() != SQLITE_DONE || !tx.Commit())
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Index i continues from the entry at i - 1 (or stays at i) when the last call stood there;
// anything else counts from the start.
LONG RegistryStore::EnumKey(KeyId key, DWORD index, std::string& name) {
    if (!usable_)
        return ERROR_REGISTRY_IO_FAILED;
    Cursor& c = keyCursor_;
    const bool here = c.valid && c.key == key && c.index == index;
    const bool next = c.valid && c.key == key && c.index + 1 == index;
    Statement list(db_,
                   here   ? "SELECT name, fold FROM keys WHERE parent = ?1 AND fold >= ?2"
                            " ORDER BY fold LIMIT 1"
                   : next ? "SELECT name, fold FROM keys WHERE parent = ?1 AND fold > ?2"
                            " ORDER BY fold LIMIT 1"
                          : "SELECT name, fold FROM keys WHERE parent = ?1"
                            " ORDER BY fold LIMIT 1 OFFSET ?3",
                   &failed_);
    list.Bind(1, key);
    if (here || next)
        list.Bind(2, c.fold);
    else
        list.Bind(3, int64_t(index));
    const int rc = list.Step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return ERROR_REGISTRY_IO_FAILED;
    name = list.Text(0);
    c = Cursor{key, index, list.Text(1), 0, true};
    return ERROR_SUCCESS;
}

LONG RegistryStore::EnumValue(KeyId key, DWORD index, RegistryValue& value) {
    if (!usable_)
        return ERROR_REGISTRY_IO_FAILED;
    Cursor& c = valueCursor_;
    const bool here = c.valid && c.key == key && c.index == index;
    const bool next = c.valid && c.key == key && c.index + 1 == index;
    Statement list(db_,
                   here   ? "SELECT name, type, data, rowid FROM vals WHERE key = ?1"
                            " AND rowid >= ?2 ORDER BY rowid LIMIT 1"
                   : next ? "SELECT name, type, data, rowid FROM vals WHERE key = ?1"
                            " AND rowid > ?2 ORDER BY rowid LIMIT 1"
                          : "SELECT name, type, data, rowid FROM vals WHERE key = ?1"
                            " ORDER BY rowid LIMIT 1 OFFSET ?3",
                   &failed_);
    list.Bind(1, key);
    if (here || next)
        list.Bind(2, c.rowid);
    else
        list.Bind(3, int64_t(index));
    const int rc = list.Step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return ERROR_REGISTRY_IO_FAILED;
    value.name = list.Text(0);
    value.type = DWORD(list.Int(1));
    value.data = list.Blob(2);
    c = Cursor{key, index, {}, list.Int(3), true};
    return ERROR_SUCCESS;
}

std::string RegistryStore::KeyPath(KeyId key) {
    std::string path;
    // A damaged store may hold parents that lead in a circle.
    std::set<KeyId> seen;
    while (usable_ && key != 0) {
        if (!seen.insert(key).second)
            return {};
        Statement find(db_, "SELECT parent, name FROM keys WHERE id = ?1", &failed_);
        find.Bind(1, key);
        if (find.Step() != SQLITE_ROW)
            return {};
        path = path.empty() ? find.Text(1) : find.Text(1) + "\\" + path;
        key = find.Int(0);
    }
    return path;
}

} // namespace posix
