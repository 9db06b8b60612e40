#pragma once

// Files in use, as Windows knows them: a file another process holds locked (a program keeps its
// SQLite database open with a lock, and the database's journals with it) is neither read nor
// replaced by the copy, which would catch it half written.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace copy {

// The names SQLite gives a database's journals: "X-wal", "X-shm", "X-journal".
inline constexpr std::string_view kJournals[] = {"-wal", "-shm", "-journal"};

// Of a journal's name, its database's name; else empty.
std::string_view DatabaseOf(std::string_view name);

// True when the file name in folder is an SQLite database (or empty, as SQLite makes one), so
// that files named like its journals are its journals.
bool IsDatabase(int folder, const char* name);

// True when another process holds the open file fd locked: any POSIX record lock or open file
// description lock (what keeps a write lock over the whole file from being set), or a BSD lock
// held exclusively. holder is then the process that holds it, 0 where none could be found.
// Otherwise fd keeps a shared BSD lock until it is closed.
bool Held(int fd, pid_t& holder);

// Held for the file name in folder, or of a journal for its database as well; open is the file
// where it is open already, else -1.
bool InUse(int folder, const char* name, int open, pid_t& holder);

// A process's program name (its comm), empty when it is gone or pid is 0.
std::string ProgramName(pid_t pid);

} // namespace copy
