#pragma once

// The registry's keys and values in <prefix>/registry.sqlite3. Every public call is one
// transaction, so two running programs may write at once. A store that cannot be opened or
// read behaves as an empty registry that refuses writes.

#include "platform/wintypes.h"

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace posix {

using KeyId = int64_t;

struct RegistryValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

class RegistryStore {
public:
    // The store of the current prefix, opened on first use.
    static RegistryStore& Instance();
    // Closes the store, so that the next use opens the store of the current prefix.
    static void Close();

    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The key of a predefined root, e.g. "HKEY_LOCAL_MACHINE"; 0 when the store is unusable.
    KeyId Root(std::string_view rootName);
    // Walks the backslash path below parent, creating missing keys when create is set.
    LONG OpenKey(KeyId parent, std::string_view path, bool create, KeyId& key);
    LONG QueryValue(KeyId key, std::string_view name, RegistryValue& value);
    LONG SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data);
    LONG DeleteValue(KeyId key, std::string_view name);
    LONG EnumKey(KeyId key, DWORD index, std::string& name);
    LONG EnumValue(KeyId key, DWORD index, RegistryValue& value);
    // The key's full path from its root, as stored: HKEY_LOCAL_MACHINE\Software\...
    std::string KeyPath(KeyId key);

private:
    RegistryStore();
    bool Exec(const char* sql);
    bool Probe();
    void SeedFirstStart();

    sqlite3* db_ = nullptr;
    bool usable_ = false;
};

} // namespace posix
