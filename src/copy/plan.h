#pragma once

// What a shell copy has to do, found before anything is written: the source's folders, each with
// its entries (names sorted), and for each entry whether its destination is missing, already the
// same, or different. The plan is compact, so that a million files take little memory: an entry
// is the number of its folder, its name in one shared block of names and what its copy must keep
// (mode, owner, size, times). Full paths are made only for what the user is shown.

#include "copy/destination.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace copy {

enum class Kind : uint8_t { Folder, File, Link, Special, Unreadable };

// New: nothing at the destination yet. Same: size and time match, nothing to do. Differs: an
// existing destination entry would be replaced.
enum class State : uint8_t { New, Same, Differs };

inline constexpr uint32_t kNone = UINT32_MAX;

// One entry as the user is shown and asked about it.
struct Entry {
    Kind kind = Kind::File;
    State state = State::New;
    std::string source; // host paths
    std::string target;
    struct stat info {};             // of the source, links not followed
    struct stat targetInfo {};       // of the destination when it exists
    int error = 0;                   // why an Unreadable folder could not be listed or, with a
                                     // refusal, the code the result carries
    Refusal refusal = Refusal::None; // why the destination cannot hold this entry
    std::string clash;               // of Refusal::SameFoldedName: the source whose name it shares
    bool noTrash = false;            // the destination file it replaces cannot be put in the Trash
};

// One entry of the plan.
struct Item {
    uint32_t folder = 0;    // the folder it lies in
    uint32_t name = 0;      // where its name starts in Plan::names
    uint32_t inner = kNone; // of a folder: its own number in Plan::folders, once listed
    Kind kind = Kind::File;
    State state = State::New;
    bool refused = false; // Plan::refusals says why
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t atimeNsec = 0;
    uint32_t mtimeNsec = 0;
    int64_t atime = 0;
    int64_t mtime = 0;
    int64_t size = 0;
};

// A listed folder: a root of the copy, or a folder entry of another folder.
struct Folder {
    uint32_t parent = kNone; // kNone for a root
    uint32_t item = kNone;   // its entry in the parent; of a root, its number in Plan::roots
    uint32_t first = 0;      // its entries in Plan::items
    uint32_t count = 0;
    int error = 0; // why it could not be listed
};

struct Plan {
    struct Root {
        std::string source; // host paths of the folder whose entries are copied
        std::string target;
        std::string only; // a file source: its one name; else empty
    };
    std::vector<Root> roots;
    std::vector<Folder> folders;
    std::vector<Item> items;
    std::vector<char> names; // each ended by a NUL
    struct Refused {
        int code = 0; // the errno the result carries
        Refusal why = Refusal::None;
        std::string clash; // as Entry::clash
    };
    std::map<uint32_t, Refused> refusals;
    uint64_t bytesToWrite = 0; // new and different files, rounded up to whole blocks
    uint64_t filesToWrite = 0;
    uint64_t bytesToTake = 0; // of the destination's space: holes kept, new folders counted

    const char* Name(const Item& item) const { return names.data() + item.name; }
    std::string FolderSource(uint32_t folder) const;
    std::string FolderTarget(uint32_t folder) const;
    std::string Source(uint32_t item) const;
    std::string Target(uint32_t item) const;
    // The source's details of an item, as lstat gives them.
    struct stat Info(const Item& item) const;
    // An item, or a folder that could not be listed (item kNone), with paths, both sides'
    // details and a refusal, for a question.
    Entry Describe(uint32_t item, uint32_t folder = kNone) const;

  private:
    // A folder's path below its root's source or target.
    std::string FolderPath(uint32_t folder, std::string Root::*side) const;
};

// Called on the calling thread every few hundredths of a second while a listing runs, with a
// path being looked at and the plan's files and bytes so far; false cancels the listing.
using ListingProgress =
    std::function<bool(const std::string& current, uint64_t files, uint64_t bytes)>;

// Lists each source below targetFolder: a folder's contents, a file as itself. Source and
// destination are listed at once, on two threads of their own. False if cancelled.
bool PlanCopy(const std::vector<std::string>& sources, const std::string& targetFolder,
              const Destination& destination, Plan& plan, const ListingProgress& progress);

// Lists a folder again that could not be listed, with everything below it.
bool ListAgain(uint32_t folder, const Destination& destination, Plan& plan,
               const ListingProgress& progress);

} // namespace copy
