/*
 * Builds a Plan by walking the source tree depth-first before anything is written. ListInto reads
 * and sorts one folder's names, stats each without following links, and marks names that clash on
 * a case-folding destination; AddEntry then classifies each entry, checks it against the
 * destination's limits, compares it with what already sits at the destination, adds to the totals
 * and recurses into folders. The destination is looked up through an open folder descriptor passed
 * down the recursion. A folder that is new, differs or cannot be opened passes -1, so nothing
 * below it is looked up and all its children are New.
 */
#include "platform/posix/shell32/copy_plan.h"

#include "platform/posix/kernel32/prefix.h"
#include "platform/posix/shell32/copy_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace posix::copy {
namespace {

// The rounding unit for sizes and the space charged for each new folder.
constexpr uint64_t kBlock = 4096;

// Anything that is not a folder, regular file or link, such as a socket, pipe or device, becomes
// Special.
Kind KindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISREG(info.st_mode))
        return Kind::File;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    return Kind::Special;
}

// Equal only when the destination is also a link of the same length with the same text; a failing
// readlink on the source makes them differ.
bool SameLink(const Entry& entry) {
    if (!S_ISLNK(entry.targetInfo.st_mode) || entry.info.st_size != entry.targetInfo.st_size)
        return false;
    std::string a(size_t(entry.info.st_size) + 1, '\0'), b = a;
    const ssize_t na = readlink(entry.source.c_str(), a.data(), a.size());
    const ssize_t nb = readlink(entry.target.c_str(), b.data(), b.size());
    return na >= 0 && na == nb && a.compare(0, size_t(na), b, 0, size_t(nb)) == 0;
}

// Rounds up to a whole multiple of 4096: 0 stays 0, 1 and 4096 give 4096, 4097 gives 8192.
uint64_t Blocks(uint64_t bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

// What the destination cannot hold of entry (its name, a link, its size), before anything of
// it is written.
void CheckFits(Entry& entry, const std::string& name, const Destination& destination) {
    // The first failing check wins, so a name refusal hides a link or size refusal; a largestFile
    // of zero means no size limit.
    if (std::string why = NameRefusal(name, destination); !why.empty()) {
        entry.refusal = std::move(why);
        entry.error = EINVAL;
    } else if (entry.kind == Kind::Link && !destination.links) {
        entry.refusal =
            "Das Dateisystem des Ziels kann keine symbolischen Verknüpfungen speichern.";
        entry.error = EOPNOTSUPP;
    } else if (entry.kind == Kind::File && destination.largestFile &&
               uint64_t(entry.info.st_size) > destination.largestFile) {
        entry.refusal = "Die Datei ist 4 GB groß oder größer; das Dateisystem des Ziels (FAT32) "
                        "kann so große Dateien nicht speichern.";
        entry.error = EFBIG;
    }
}

// Declared ahead because ListInto and AddEntry call each other.
void ListInto(const std::string& source, const std::string& target, int targetFolder,
              const Destination& destination, Plan& plan);

// targetFolder is the open destination folder, or -1 when it does not exist yet, so that a
// first backup looks nothing up there.
void AddEntry(Entry entry, const std::string& name, int targetFolder,
              const Destination& destination, Plan& plan) {
    // A refusal set by ListInto for a case clash is kept, and CheckFits is then not run.
    entry.kind = KindOf(entry.info);
    if (entry.refusal.empty())
        CheckFits(entry, name, destination);
    // A refused entry is recorded without a destination lookup and adds nothing to the totals.
    if (!entry.refusal.empty()) {
        plan.entries.push_back(std::move(entry));
        return;
    }
    // The lookup does not follow links, so a destination link to a folder counts as Differs for a
    // source folder.
    const bool exists = targetFolder >= 0 && fstatat(targetFolder, name.c_str(), &entry.targetInfo,
                                                     AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) {
        entry.state = State::New;
    } else if (entry.kind == Kind::Folder) {
        entry.state = S_ISDIR(entry.targetInfo.st_mode) ? State::Same : State::Differs;
    } else if (entry.kind == Kind::File) {
        entry.state =
            S_ISREG(entry.targetInfo.st_mode) && SameFile(entry.info, entry.targetInfo, destination)
                ? State::Same
                : State::Differs;
    } else if (entry.kind == Kind::Link) {
        entry.state = SameLink(entry) ? State::Same : State::Differs;
    }
    if (entry.kind == Kind::File && entry.state != State::Same) {
        // Example: a 10,000-byte file with 8 blocks of 512 bytes allocated gives apparent 12,288;
        // with keepsHoles it takes min(12,288, 4,096) = 4,096.
        const uint64_t apparent = Blocks(uint64_t(entry.info.st_size));
        plan.bytesToWrite += apparent;
        plan.bytesToTake += destination.keepsHoles
                                ? std::min(apparent, Blocks(uint64_t(entry.info.st_blocks) * 512))
                                : apparent;
        ++plan.filesToWrite;
    }
    const bool folder = entry.kind == Kind::Folder;
    // Only new folders cost space; an existing folder costs nothing.
    if (folder && entry.state == State::New)
        plan.bytesToTake += kBlock;
    const bool descend = folder && entry.state == State::Same;
    // The paths are copied out because entry is moved into the vector on the next line.
    const std::string source = entry.source, target = entry.target;
    plan.entries.push_back(std::move(entry));
    if (!folder)
        return;
    // Only a folder that already exists as a folder at the destination is opened, without
    // following a link; if that fails, its children are listed as New.
    const int inner = descend ? openat(targetFolder, name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                              : -1;
    // The folder was pushed before this call, which gives the folder-before-contents order.
    ListInto(source, target, inner, destination, plan);
    if (inner >= 0)
        close(inner);
}

void ListInto(const std::string& source, const std::string& target, int targetFolder,
              const Destination& destination, Plan& plan) {
    DIR* dir = opendir(source.c_str());
    // A folder that cannot be opened becomes one Unreadable entry with its errno and has no
    // children in the plan.
    if (!dir) {
        Entry unreadable;
        unreadable.kind = Kind::Unreadable;
        unreadable.source = source;
        unreadable.target = target;
        unreadable.error = errno;
        plan.entries.push_back(std::move(unreadable));
        return;
    }
    std::vector<std::string> names;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        // Temporary files of a copy into this folder are never anyone's data.
        if (name != "." && name != ".." && !IsTemporaryName(name))
            names.push_back(name);
    }
    // The descriptor belongs to the stream, so every fstatat on it must happen before closedir.
    const int fd = dirfd(dir);
    // Sorted bytewise, so e.g. "README" comes before "Readme".
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, Entry>> found;
    // Maps each folded name to the first source path that had it; since names are sorted, the
    // bytewise first keeps its place and later clashes are refused, e.g. "Readme" is refused
    // naming "README".
    std::map<std::string, std::string> folded; // on a destination that folds case
    for (const std::string& name : names) {
        Entry entry;
        entry.source = source + "/" + name;
        entry.target = target + "/" + name;
        // An entry removed between readdir and fstatat is left out of the plan without an error.
        if (fstatat(fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        if (destination.foldsCase) {
            const auto [first, added] = folded.emplace(FoldCase(name), entry.source);
            if (!added) {
                // The clash is named by its Windows path when it has one, else by its host path.
                const std::string shown = WindowsPath(first->second);
                entry.refusal = "Das Ziel unterscheidet nicht zwischen Groß- und "
                                "Kleinschreibung, und \"" +
                                (shown.empty() ? first->second : shown) +
                                "\" hat dort denselben Namen.";
                entry.error = EEXIST;
            }
        }
        found.emplace_back(name, std::move(entry));
    }
    // The stream is closed before the children are added, so deep recursion keeps only destination
    // descriptors open, one per level.
    closedir(dir);
    for (auto& [name, entry] : found)
        AddEntry(std::move(entry), name, targetFolder, destination, plan);
}

} // namespace

// A missing target gives -1, and every entry below is then New.
void ListFolder(const std::string& source, const std::string& target,
                const Destination& destination, Plan& plan) {
    const int targetFolder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ListInto(source, target, targetFolder, destination, plan);
    if (targetFolder >= 0)
        close(targetFolder);
}

// If the source cannot be lstat-ed, the plan comes back empty, with no entry and no error.
Plan PlanCopy(const std::string& source, const std::string& targetFolder,
              const Destination& destination) {
    Plan plan;
    // The named source may be a link to a folder; links inside it are never followed.
    struct stat info {};
    struct stat followed {};
    if (lstat(source.c_str(), &info) != 0)
        return plan;
    // A folder, or a link to one, has its contents listed straight into targetFolder; the source
    // folder itself gets no entry.
    if (S_ISDIR(info.st_mode) ||
        (stat(source.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode))) {
        ListFolder(source, targetFolder, destination, plan);
    } else {
        // With no slash in source, npos + 1 is 0 and the whole string is the name.
        const std::string name = source.substr(source.find_last_of('/') + 1);
        Entry entry;
        entry.source = source;
        entry.target = targetFolder + "/" + name;
        // This is the lstat result, so a link to a file is planned as a Link.
        entry.info = info;
        const int folder = open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        AddEntry(std::move(entry), name, folder, destination, plan);
        if (folder >= 0)
            close(folder);
    }
    return plan;
}

} // namespace posix::copy
