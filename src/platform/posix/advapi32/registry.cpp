// The registry calls on the SQLite store.

#include "platform/advapi32.h"

#include "advapi32/autostart_mirror.h"
#include "advapi32/registry_store.h"

#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

using posix::KeyId;
using posix::RegistryStore;
using posix::RegistryValue;

namespace {

// Maps the handle values given out to callers onto key ids of the store. The map is read and
// changed only under the lock. Handles count up from 0x1000 in steps of 4 (0x1000, 0x1004, ...),
// and no number is handed out twice.
struct HandleTable {
    std::mutex lock;
    std::map<uintptr_t, KeyId> open;
    uintptr_t next = 0x1000;
};

// A function-local static, so the table is built on first use.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// The root row name the store keeps for each predefined key. Any other handle gets null and has to
// be found in the handle table instead.
const char* PredefinedName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS)
        return "HKEY_USERS";
    return nullptr;
}

// The store's key behind a handle; false for a handle that names nothing.
bool Resolve(HKEY key, KeyId& id) {
    if (const char* root = PredefinedName(key)) {
        id = RegistryStore::Instance().Root(root);
        return true; // a predefined key is always valid, even over an unusable store
    }
    HandleTable& table = Handles();
    std::lock_guard guard(table.lock);
    // A handle that was closed, or never handed out, is missing from the map and names nothing.
    auto it = table.open.find(reinterpret_cast<uintptr_t>(key));
    if (it == table.open.end())
        return false;
    id = it->second;
    return true;
}

HKEY NewHandle(KeyId id) {
    HandleTable& table = Handles();
    std::lock_guard guard(table.lock);
    const uintptr_t handle = table.next;
    table.next += 4;
    table.open[handle] = id;
    return reinterpret_cast<HKEY>(handle);
}

// Shared by RegOpenKeyA and RegCreateKeyA; create decides whether missing parts of the path are
// added. A null or empty subkey of an opened handle splits into no path parts, so it yields a new
// handle on the same key.
LONG OpenOrCreate(HKEY key, LPCSTR subKey, PHKEY result, bool create) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    KeyId parent = 0;
    if (!Resolve(key, parent)) {
        *result = nullptr;
        return ERROR_INVALID_HANDLE;
    }
    // A predefined key opened with no subkey gives back itself, with no table entry; RegCloseKey
    // then has nothing to remove.
    if ((!subKey || !*subKey) && PredefinedName(key)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    KeyId id = 0;
    const LONG status = RegistryStore::Instance().OpenKey(parent, subKey ? subKey : "", create, id);
    *result = status == ERROR_SUCCESS ? NewHandle(id) : nullptr;
    return status;
}

// The values of the system's Run key also stand as the desktop's autostart entries.
bool IsRunKey(KeyId id) {
    // KeyPath rebuilds the full path from the stored names, for example
    // "HKEY_LOCAL_MACHINE\Software\...\Run". posix::IsRunKey compares it in any case.
    return posix::IsRunKey(RegistryStore::Instance().KeyPath(id));
}

// A null name becomes the empty name, which is the key's default value.
std::string_view Name(LPCSTR name) {
    return name ? std::string_view(name) : std::string_view();
}

// Why the store's file cannot be opened, as the program says it: "Grund: ...".
std::string StoreProblemReason(const posix::StoreProblem& problem) {
    if (problem.linkInPlace)
        return "an ihrer Stelle liegt eine symbolische Verknüpfung, der Tresolino nicht folgt";
    // Any other cause is shown with its number and the system's message for it.
    switch (static_cast<std::errc>(problem.cause.value())) {
    case std::errc::no_such_file_or_directory:
        return problem.link ? "sie ist eine symbolische Verknüpfung auf etwas, das es nicht gibt"
                            : "sie fehlt und kann nicht angelegt werden";
    case std::errc::too_many_symbolic_link_levels:
        return "sie ist eine symbolische Verknüpfung, die im Kreis oder über zu viele weitere "
               "Verknüpfungen führt";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return "Zugriff verweigert";
    case std::errc::io_error:
        return "sie kann nicht gelesen werden";
    default:
        return "Systemfehler " + std::to_string(problem.cause.value()) + " (" +
               problem.cause.message() + ")";
    }
}

} // namespace

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, phkResult, false);
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, phkResult, true);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    KeyId id = 0;
    if (!Resolve(hKey, id))
        return ERROR_INVALID_HANDLE;
    // The reserved argument must be null, and a data buffer needs its size.
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    const LONG status = RegistryStore::Instance().QueryValue(id, Name(lpValueName), value);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = value.type;
    // Without a size pointer, only the type is reported.
    if (!lpcbData)
        return ERROR_SUCCESS;
    // Example: a value of 10 bytes with a buffer of 8 returns ERROR_MORE_DATA and sets the size to
    // 10. With no buffer, the size is set to 10 and the call succeeds, so callers can ask for the
    // size first.
    const DWORD size = DWORD(value.data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA; // the buffer is left as it was
    }
    if (lpData && size)
        std::memcpy(lpData, value.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
    (void)Reserved;
    KeyId id = 0;
    if (!Resolve(hKey, id))
        return ERROR_INVALID_HANDLE;
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    // Null data with a count of 0 is stored as an empty value.
    const std::string_view data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    RegistryStore& store = RegistryStore::Instance();
    // A batch brings the autostart entries in line once it is stored.
    if (store.InBatch() || !IsRunKey(id))
        return store.SetValue(id, Name(lpValueName), dwType, data);
    // The value is stored only together with its autostart entry.
    return store.Batch([&]() -> LONG {
        // If the mirror fails, the lambda returns ERROR_ACCESS_DENIED. Batch then does not commit,
        // the transaction is rolled back, and the value is not stored either.
        const LONG status = store.SetValue(id, Name(lpValueName), dwType, data);
        if (status != ERROR_SUCCESS)
            return status;
        return posix::MirrorRunValue(Name(lpValueName), dwType, data) ? ERROR_SUCCESS
                                                                      : ERROR_ACCESS_DENIED;
    });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyId id = 0;
    if (!Resolve(hKey, id))
        return ERROR_INVALID_HANDLE;
    RegistryStore& store = RegistryStore::Instance();
    if (store.InBatch() || !IsRunKey(id))
        return store.DeleteValue(id, Name(lpValueName));
    // The value goes only together with its entry; a value already gone takes a stale entry
    // with it.
    LONG status = ERROR_SUCCESS;
    // status keeps DeleteValue's own result. A value that was already gone still reports
    // ERROR_FILE_NOT_FOUND, even though the batch removed its stale entry and committed.
    const LONG stored = store.Batch([&]() -> LONG {
        status = store.DeleteValue(id, Name(lpValueName));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return status;
        return posix::RemoveRunValue(Name(lpValueName)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    });
    return stored == ERROR_SUCCESS ? status : stored;
}

LONG WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    KeyId parent = 0;
    if (!Resolve(hKey, parent))
        return ERROR_INVALID_HANDLE;
    KeyId id = 0;
    RegistryStore& store = RegistryStore::Instance();
    // An empty subkey names hKey's own key. The store refuses to delete a root key, whose parent
    // is 0.
    const LONG status = store.OpenKey(parent, lpSubKey ? lpSubKey : "", false, id);
    if (status != ERROR_SUCCESS)
        return status;
    return store.DeleteTree(id);
}

bool RegStoreWasDamaged(std::string& savedAs) {
    // TakeDamage clears what it returns, so the same damage is reported only once.
    const posix::StoreDamage damage = RegistryStore::Instance().TakeDamage();
    savedAs = damage.savedAs;
    return damage.found;
}

bool RegStoreCannotBeOpened(std::string& file, std::string& reason) {
    const posix::StoreProblem problem = RegistryStore::Instance().Problem();
    // An empty file means the store could be opened.
    if (problem.file.empty())
        return false;
    file = problem.file;
    reason = StoreProblemReason(problem);
    return true;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    // Predefined keys never enter the table, so closing one always succeeds.
    if (PredefinedName(hKey))
        return ERROR_SUCCESS;
    HandleTable& table = Handles();
    std::lock_guard guard(table.lock);
    // erase returns the count it removed. A handle closed twice gets ERROR_INVALID_HANDLE the
    // second time.
    return table.open.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS
                                                               : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    KeyId id = 0;
    if (!Resolve(hKey, id))
        return ERROR_INVALID_HANDLE;
    std::string name;
    const LONG status = RegistryStore::Instance().EnumKey(id, dwIndex, name);
    if (status != ERROR_SUCCESS)
        return status;
    // cchName counts the NUL: "Run" needs 4. Unlike RegQueryValueExA, the size needed is not
    // reported back.
    if (!lpName || name.size() + 1 > cchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    KeyId id = 0;
    if (!Resolve(hKey, id))
        return ERROR_INVALID_HANDLE;
    // The value name buffer and its size are both required here.
    if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    const LONG status = RegistryStore::Instance().EnumValue(id, dwIndex, value);
    if (status != ERROR_SUCCESS)
        return status;
    const DWORD size = DWORD(value.data.size());
    // Example: a name of "Foo" with a count of 3 needs 4, so the call returns ERROR_MORE_DATA.
    // Only the data size is written back then; the name count stays as it was.
    if (value.name.size() + 1 > *lpcchValueName || (lpData && *lpcbData < size)) {
        if (lpcbData)
            *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
    *lpcchValueName = DWORD(value.name.size());
    if (lpType)
        *lpType = value.type;
    // Data of zero length copies nothing, but its size of 0 is still reported.
    if (lpData && size)
        std::memcpy(lpData, value.data.data(), size);
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}
