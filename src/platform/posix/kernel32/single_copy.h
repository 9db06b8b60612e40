#pragma once

// Named mutexes, and through them "is a copy of the program running": a named mutex is a lock
// file in the user's runtime folder, named after the mutex and the prefix's path. So it holds
// whatever state the prefix is in (missing, unwritable, a file), and copies that use different
// prefixes never see each other's, as programs in two separate Windows installations would not.

#include "kernel32/prefix.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace posix {

// The name the program gives its single-copy mutex.
inline constexpr std::string_view kProgramMutex = "Tresolino.tzo";

// The folder of the named mutexes: $XDG_RUNTIME_DIR, else the user's /run/user folder, else a
// private folder of the user's own in /tmp; with why it cannot be used (in German), empty while
// it can. A folder another user could reach is never used.
struct LockFolder {
    std::filesystem::path folder;
    std::string problem;
};
LockFolder MutexFolder();

// The lock file of the named mutex `name` for `prefix` in that folder; empty when the folder
// cannot be used.
std::filesystem::path MutexLockFile(std::string_view name,
                                    const std::filesystem::path& prefix = PrefixPath());

// The lock file of the named mutex `name`, open for reading, while a running program holds it;
// -1 otherwise.
int OpenHeldMutex(std::string_view name, const std::filesystem::path& prefix = PrefixPath());

// Whether a running copy of the program holds its single-copy mutex for `prefix`.
bool CopyRunning(const std::filesystem::path& prefix = PrefixPath());

} // namespace posix
