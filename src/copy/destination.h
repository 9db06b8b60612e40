#pragma once

// What the destination's file system can keep, found once per copy by trying it in the nearest
// existing destination folder: how fine its file times are, whether it folds the case of names,
// which names, links and sizes it holds, whether it keeps holes, has unnamed temporary files and
// shares data between files.
// FUSE mounts all report one file system type, so the behaviour is probed, not looked up.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace copy {

struct Destination {
    int64_t timeStep = 1;      // nanoseconds between two times it can keep
    bool localTimes = false;   // FAT: times in local time, shifted by an hour at DST changes
    bool foldsCase = false;    // "Bild.JPG" and "bild.jpg" are one name
    bool windowsNames = false; // refuses \ : * ? " < > |, control characters, trailing . or blank
    bool asciiNames = false;   // refuses every name with a character beyond ASCII (fusefat)
    bool links = true;         // keeps symbolic links
    bool modes = true;         // keeps Unix modes (FAT and ntfs-3g show made-up ones)
    uint64_t largestFile = 0;  // bytes; 0 for no limit of its own
    bool sizeKnown = true;     // reports its size (some FUSE and network file systems do not)
    bool keepsHoles = true;    // a sparse file stays sparse
    bool unnamedFiles = false; // O_TMPFILE works and such a file can be linked to a name
    bool linkByHandle = false; // ... by its descriptor (AT_EMPTY_PATH), else through /proc
    bool clones = false;       // two files can share their data (FICLONE)
    bool renameKeepsTimes = true; // fusefat stamps a renamed file with the current time
    bool stagedFolders = false;   // a folder renamed keeps its contents (fusefat loses them),
                                  // so new folders are written whole under a temporary name
    uint64_t bytesFree = 0;       // for the unprivileged user
    dev_t device = 0;             // of the folder probed
};

// folder must exist; the probe leaves nothing behind in it, and its time as it was. What a
// killed probe left there, the next probe of that folder removes.
Destination ProbeDestination(const std::string& folder);

// A source's time rules count as well, since a backup on FAT restored onto ext4 keeps its
// coarse times: the kernel's file systems are known by type, a FUSE source is probed (its
// folder's times are put back after).
void AddSourceTimes(const std::string& folder, Destination& destination);

// The quick check of backup tools: equal size, and times that differ by less than the coarser
// of the two file systems' steps (on FAT also by exactly one hour).
bool SameFile(const struct stat& source, const struct stat& target, const Destination& destination);
bool SameTime(const timespec& source, const timespec& target, const Destination& destination);

// Why the destination cannot hold an entry.
enum class Refusal : uint8_t {
    None,
    SameFoldedName,     // another entry has the same name once case is folded
    NotAscii,           // a character beyond ASCII
    ForbiddenCharacter, // \ : * ? " < > | or a control character
    TrailingDotOrBlank,
    NoLinks,  // the file system keeps no symbolic links
    TooLarge, // 4 GB or more on FAT32
};

// Why the destination cannot hold a name, or Refusal::None.
Refusal NameRefusal(const std::string& name, const Destination& destination);

} // namespace copy
