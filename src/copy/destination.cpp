#include "copy/destination.h"

#include "copy/fold_case.h"
#include "copy/staged.h"
#include "copy/temporary.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace copy {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kFatStep = 2 * kSecond;
constexpr uint64_t kFatLargest = (uint64_t(1) << 32) - 1;

// The file systems the kernel names; FUSE mounts all say FUSE and are only known by probing.
constexpr long kMsdos = 0x4d44, kExfat = 0x2011bab0, kNtfs = 0x5346544e, kNtfs3 = 0x7366746e,
               kSmb = 0x517b, kCifs = 0xff534d42, kSmb2 = 0xfe534d42;

void Known(long type, Destination& destination) {
    switch (type) {
    case kMsdos:
        destination.timeStep = kFatStep;
        destination.foldsCase = true;
        break;
    case kExfat:
        destination.timeStep = 10000000;
        destination.foldsCase = true;
        break;
    case kNtfs:
    case kNtfs3:
        destination.timeStep = 100;
        break;
    case kSmb:
    case kCifs:
    case kSmb2:
        destination.timeStep = 100;
        destination.foldsCase = true;
        break;
    default:
        break;
    }
}

// The step of a time that was set to an odd second and 123456789 ns and read back.
int64_t StepOf(const timespec& kept, const timespec& set) {
    const int64_t difference = std::llabs((int64_t(set.tv_sec) - int64_t(kept.tv_sec)) * kSecond +
                                          (int64_t(set.tv_nsec) - int64_t(kept.tv_nsec)));
    for (int64_t step : {int64_t(1), int64_t(100), int64_t(10000000), kSecond})
        if (difference < step)
            return step;
    return kFatStep;
}

// Whether one of our temporary files can share the data of another, so that a copy on the same
// file system takes no room of its own; where not, no file of the copy tries.
bool Clones(const std::string& folder) {
    std::string from, to;
    const int source = CreateTemporary(folder, S_IRUSR | S_IWUSR, from);
    if (source < 0)
        return false;
    const int reading = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = CreateTemporary(folder, S_IRUSR | S_IWUSR, to);
    const bool clones = reading >= 0 && target >= 0 && ioctl(target, FICLONE, reading) == 0;
    for (const int fd : {source, reading, target})
        if (fd >= 0)
            close(fd);
    unlink(from.c_str());
    if (target >= 0)
        unlink(to.c_str());
    return clones;
}

// Tries what the file system keeps on a temporary file of ours; false if none can be made.
bool Probe(const std::string& folder, Destination& destination) {
    std::string name;
    const int fd = CreateTemporary(folder, S_IRUSR | S_IWUSR, name);
    if (fd < 0)
        return false;
    const timespec set{1600000001, 123456789};
    const timespec times[2] = {set, set};
    struct stat kept {};
    if (futimens(fd, times) == 0 && fstat(fd, &kept) == 0)
        destination.timeStep = StepOf(kept.st_mtim, set);
    struct stat mode {};
    destination.modes = fchmod(fd, S_IRUSR | S_IRGRP) == 0 && fstat(fd, &mode) == 0 &&
                        (mode.st_mode & 07777) == (S_IRUSR | S_IRGRP);
    struct stat other {};
    const std::string upper = folder + "/" + FoldCase(name.substr(folder.size() + 1));
    // The name is random: its upper-case form exists only as the same file. (FUSE drivers may
    // give the two names different inode numbers.)
    destination.foldsCase = upper != name && stat(upper.c_str(), &other) == 0;
    close(fd);
    const std::string renamed = TemporaryName(folder);
    if (rename(name.c_str(), renamed.c_str()) == 0) {
        destination.renameKeepsTimes = stat(renamed.c_str(), &other) == 0 &&
                                       other.st_mtim.tv_sec == kept.st_mtim.tv_sec &&
                                       other.st_mtim.tv_nsec == kept.st_mtim.tv_nsec;
        unlink(renamed.c_str());
    } else {
        unlink(name.c_str());
    }

    // Some FUSE drivers take no character beyond ASCII; the probe's name ends like ours.
    const std::string wide = TemporaryName(folder).insert(folder.size() + 6, "\xc3\xa4");
    const int named = open(wide.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR);
    destination.asciiNames = named < 0 && errno != EEXIST;
    if (named >= 0) {
        close(named);
        unlink(wide.c_str());
    }

    const std::string link = TemporaryLinkName(folder);
    destination.links = symlink(".", link.c_str()) == 0;
    if (destination.links)
        unlink(link.c_str());

    // Unprivileged users may link by descriptor only on newer kernels.
    const int unnamed = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (unnamed >= 0) {
        const std::string linked = TemporaryName(folder);
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
        destination.linkByHandle =
            linkat(unnamed, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH) == 0;
        destination.unnamedFiles =
            destination.linkByHandle ||
            linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (destination.unnamedFiles)
            unlink(linked.c_str());
        close(unnamed);
    }
    return true;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The probe's names come and go: the folder keeps its times, as a copy that writes nothing
// into it must leave them. Only times that changed are set: fusefat's root folder has none,
// and its driver ends when asked to set them.
template <typename Work> void KeepingTimes(const std::string& folder, const Work& work) {
    struct stat before {};
    const bool known = stat(folder.c_str(), &before) == 0;
    work();
    struct stat after {};
    if (known && stat(folder.c_str(), &after) == 0 &&
        !(SameTime(before.st_mtim, after.st_mtim) && SameTime(before.st_atim, after.st_atim))) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        utimensat(AT_FDCWD, folder.c_str(), times, 0);
    }
}

} // namespace

Destination ProbeDestination(const std::string& folder) {
    // What the probe of a killed copy left: here, or in a folder above that did not exist then.
    RemoveStaleTemporaries(folder);
    struct stat here {};
    if (stat(folder.c_str(), &here) == 0)
        for (std::string above = folder; above.size() > 1 && above.find('/') != above.npos;) {
            above.resize(std::max<size_t>(above.find_last_of('/'), 1));
            struct stat info {};
            if (stat(above.c_str(), &info) != 0 || info.st_dev != here.st_dev)
                break;
            RemoveStaleTemporaries(above);
        }
    Destination destination;
    destination.device = here.st_dev;
    struct statfs system {};
    const bool typed = statfs(folder.c_str(), &system) == 0;
    KeepingTimes(folder, [&] {
        if (!Probe(folder, destination) && typed)
            Known(long(system.f_type), destination);
        destination.clones = Clones(folder);
        destination.stagedFolders = RenamesFolders(folder);
    });
    const bool fat = destination.timeStep == kFatStep || (typed && system.f_type == kMsdos);
    destination.localTimes = fat;
    destination.largestFile = fat ? kFatLargest : 0;
    destination.windowsNames = destination.foldsCase || destination.timeStep == 100;
    // FAT and exFAT write holes out; both fold case and keep coarse times.
    destination.keepsHoles = !(destination.foldsCase && destination.timeStep > 100);
    if (fat)
        destination.links = false;
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) == 0) {
        // A total of zero means that the size is unknown, not that the disk is full.
        destination.sizeKnown = space.f_blocks > 0;
        destination.bytesFree = uint64_t(space.f_bavail) * space.f_frsize;
    }
    return destination;
}

void AddSourceTimes(const std::string& folder, Destination& destination) {
    constexpr long kFuse = 0x65735546;
    struct statfs system {};
    if (statfs(folder.c_str(), &system) != 0)
        return;
    Destination source;
    if (system.f_type == kFuse)
        KeepingTimes(folder, [&] { Probe(folder, source); });
    else
        Known(long(system.f_type), source);
    destination.timeStep = std::max(destination.timeStep, source.timeStep);
    destination.localTimes = destination.localTimes || source.timeStep == kFatStep;
}

bool SameFile(const struct stat& source, const struct stat& target,
              const Destination& destination) {
    return source.st_size == target.st_size &&
           SameTime(source.st_mtim, target.st_mtim, destination);
}

bool SameTime(const timespec& source, const timespec& target, const Destination& destination) {
    const int64_t apart = std::llabs((int64_t(source.tv_sec) - int64_t(target.tv_sec)) * kSecond +
                                     (int64_t(source.tv_nsec) - int64_t(target.tv_nsec)));
    if (apart < destination.timeStep)
        return true;
    constexpr int64_t kHour = 3600 * kSecond;
    return destination.localTimes && std::llabs(apart - kHour) < destination.timeStep;
}

Refusal NameRefusal(const std::string& name, const Destination& destination) {
    if (destination.asciiNames)
        for (unsigned char c : name)
            if (c >= 0x80)
                return Refusal::NotAscii;
    if (!destination.windowsNames)
        return Refusal::None;
    for (unsigned char c : name)
        if (c < 32 || std::string_view("\\:*?\"<>|").find(char(c)) != std::string_view::npos)
            return Refusal::ForbiddenCharacter;
    if (name.back() == '.' || name.back() == ' ')
        return Refusal::TrailingDotOrBlank;
    return Refusal::None;
}

} // namespace copy
