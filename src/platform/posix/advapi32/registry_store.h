#pragma once

// The registry's keys and values in <prefix>/registry.sqlite3. Every public call is one
// transaction, so two running programs may write at once. Opening checks the store: one that
// SQLite reports as corrupt or not a database, another program's database, a journal that is not
// the store's own, or names the registry cannot hold, is set aside (kept, never deleted) and
// replaced by a fresh one holding what could still be read; so is a store that a later read found
// corrupt, at the next report. A store that cannot be opened or read for other reasons behaves
// as an empty registry that refuses writes.

#include "platform/wintypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

struct sqlite3;

namespace posix {

using KeyId = int64_t;
struct BrowserProfile;

struct RegistryValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

// What opening found wrong with the store.
struct StoreDamage {
    bool found = false;
    // Where the damaged file was kept; empty when it could not be set aside (another program
    // had the store open, or its folder may not be written).
    std::string savedAs;
};

// Why the store could not be opened at all: the file and the cause. Nothing is moved then.
struct StoreProblem {
    std::string file; // empty while the store could be opened
    std::error_code cause;
    // The file is a symbolic link: one that leads nowhere or in a circle, or one where none may
    // stand (the lock).
    bool link = false;
    bool linkInPlace = false;
};

// Names the store can hold: a key name is not empty and holds no backslash; no name holds a NUL.
bool HoldableKeyName(std::string_view name);
bool HoldableValueName(std::string_view name);

class RegistryStore {
  public:
    // The store of the current prefix, opened on first use.
    static RegistryStore& Instance();
    // Closes the store, so that the next use opens the store of the current prefix.
    static void Close();

    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The damage found when the store was opened, or since by a read SQLite found corrupt,
    // reported once. Damage found since is set aside here first, when it safely can be: this is
    // the moment a program reports it.
    StoreDamage TakeDamage();
    StoreProblem Problem() const { return problem_; }
    // Whether the store could be opened and read.
    bool Usable() const { return usable_; }

    // Runs work as one transaction: its changes are stored together, or, when it does not
    // return ERROR_SUCCESS or the commit fails, not at all.
    LONG Batch(const std::function<LONG()>& work);
    bool InBatch() const { return batch_; }

    // The key of a predefined root, e.g. "HKEY_LOCAL_MACHINE"; 0 when the store is unusable.
    KeyId Root(std::string_view rootName);
    // Walks the backslash path below parent, creating missing keys when create is set.
    LONG OpenKey(KeyId parent, std::string_view path, bool create, KeyId& key);
    LONG QueryValue(KeyId key, std::string_view name, RegistryValue& value);
    LONG SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data);
    LONG DeleteValue(KeyId key, std::string_view name);
    // Deletes the key with everything below it.
    LONG DeleteTree(KeyId key);
    // Enumerations continue where the previous index left off, so that walking a key with n
    // entries takes time linear in n.
    LONG EnumKey(KeyId key, DWORD index, std::string& name);
    LONG EnumValue(KeyId key, DWORD index, RegistryValue& value);
    // The key's full path from its root, as stored: HKEY_LOCAL_MACHINE\Software\...
    std::string KeyPath(KeyId key);

  private:
    RegistryStore();
    bool Exec(const char* sql);
    bool Probe();
    void Open(const std::string& file);
    void OpenReadOnly(const std::string& file);
    void CloseDatabase();
    bool CreateStore(const std::string& file, const std::string& salvageFrom);
    void SetAsideAndReplace(const std::string& file);
    void SetAsideFailedStore();
    void Salvage(const std::string& damaged);
    bool Stamp();
    void Remember(const std::string& file);
    void SeedFirstStart();
    void EnsureSeeded();
    void FollowBrowser();
    // The user's browser, looked for once per store and only when a value needs it.
    const BrowserProfile* UsersBrowser();

    sqlite3* db_ = nullptr;
    bool usable_ = false;
    bool batch_ = false;
    // A read or write of db_ met SQLite's corruption class since the last report.
    bool failed_ = false;
    std::string file_;
    // The file opened, so that a later set-aside moves that file and not one another program
    // put in its place.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // Held shared while the store is open; setting a damaged store aside needs it exclusive.
    int lockFd_ = -1;
    StoreDamage damage_;
    StoreProblem problem_;
    bool browserLooked_ = false;
    std::unique_ptr<BrowserProfile> browser_;
    // Where the last enumeration stood: its key, index and the position of that entry.
    struct Cursor {
        KeyId key = 0;
        DWORD index = 0;
        std::string fold;
        int64_t rowid = 0;
        bool valid = false;
    };
    Cursor keyCursor_, valueCursor_;
};

} // namespace posix
