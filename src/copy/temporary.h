#pragma once

// The copy's own temporary files, ".tzo-<random>.tmp" in the folder of the file they become.
// Each is locked while it is written, so that a stale one (left by a copy that was killed) can
// be told from one another copy, or another user on a shared drive, is writing right now. A
// link cannot be locked: its name carries the process that made it instead,
// ".tzo-<random>-<pid>.tmp".

#include <sys/types.h>

#include <string>
#include <string_view>

namespace copy {

// Temporary names start with this, so that tests and people can tell them.
inline constexpr const char* kTemporaryPrefix = ".tzo-";

bool IsTemporaryName(std::string_view name);

// A new random name in folder, or without a folder when it is empty; nothing is created.
std::string TemporaryName(const std::string& folder);
// The same for a link this process makes.
std::string TemporaryLinkName(const std::string& folder);

// Creates a temporary file in folder, open for writing and locked; its name goes to name.
// -1 with errno on failure.
int CreateTemporary(const std::string& folder, mode_t mode, std::string& name);
// The same in an open folder; name is the bare name in it.
int CreateTemporary(int folder, mode_t mode, std::string& name);

// Locks a temporary file or folder just made under a new name. False when a cleaner took its
// lock first and removed it: then start over with another name.
bool Claim(int fd);

// Removes the temporary files, links and staged folders (staged.h) in folder that no running
// copy holds.
void RemoveStaleTemporaries(const std::string& folder);
// The same in an open folder.
void RemoveStaleTemporaries(int folder);

} // namespace copy
