#pragma once

// What a shell copy has to do, found before anything is written: the entries of the source in
// order (a folder before its contents, names sorted), and for each whether its destination is
// missing, already the same, or different.

#include "platform/posix/shell32/copy_destination.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace posix::copy {

enum class Kind { Folder, File, Link, Special, Unreadable };

// New: nothing at the destination yet. Same: size and time match, nothing to do. Differs: an
// existing destination entry would be replaced.
enum class State { New, Same, Differs };

struct Entry {
    Kind kind = Kind::File;
    State state = State::New;
    std::string source; // host paths
    std::string target;
    struct stat info {};       // of the source, links not followed
    struct stat targetInfo {}; // of the destination when it exists
    int error = 0;             // why an Unreadable folder could not be listed or, with a
                               // refusal, the code the result carries
    std::string refusal;       // why the destination cannot hold this entry, in German
};

struct Plan {
    std::vector<Entry> entries;
    uint64_t bytesToWrite = 0; // new and different files, rounded up to whole blocks
    uint64_t filesToWrite = 0;
    uint64_t bytesToTake = 0; // of the destination's space: holes kept, new folders counted
};

// Lists the folder source's contents below target, or the one file source as target/name,
// matched and checked by the destination's rules.
Plan PlanCopy(const std::string& source, const std::string& targetFolder,
              const Destination& destination);

// Lists a folder's contents (not the folder itself) into entries, e.g. again after a retry.
void ListFolder(const std::string& source, const std::string& target,
                const Destination& destination, Plan& plan);

} // namespace posix::copy
