#include "copy/file.h"

#include "copy/in_use.h"
#include "copy/set_aside.h"
#include "copy/temporary.h"
#include "copy/trash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace copy {
namespace {

constexpr size_t kChunk = 64u << 20;
constexpr size_t kBuffer = 1u << 20;
constexpr int kReads = 4; // a source that changes while read is read again three times at most

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Some FUSE drivers (fusefat) fail a write to a full disk with another error; they report no
// room for files left then, until the temporary file is removed again.
bool Full(int folder) {
    struct statvfs space {};
    return fstatvfs(folder, &space) == 0 && ((space.f_blocks > 0 && space.f_bavail == 0) ||
                                             (space.f_files > 0 && space.f_ffree == 0));
}

bool WriteSide(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// Copies length bytes at offset, through the kernel where it can (reflinks included), else by
// buffer.
Failure CopyRange(int in, int out, off_t offset, off_t length, const std::atomic<bool>& cancel,
                  std::atomic<uint64_t>& bytesDone, uint64_t& copied) {
    bool kernel = true;
    off_t at = offset;
    const off_t end = offset + length;
    while (at < end) {
        if (cancel.load(std::memory_order_relaxed))
            return {ECANCELED, Side::Source};
        const size_t want = size_t(std::min<off_t>(end - at, off_t(kChunk)));
        ssize_t n = 0;
        if (kernel) {
            off_t inAt = at, outAt = at;
            n = copy_file_range(in, &inAt, out, &outAt, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return {errno, WriteSide(errno) ? Side::Destination : Side::Source};
        } else {
            thread_local std::vector<char> buffer(kBuffer);
            n = pread(in, buffer.data(), std::min(want, buffer.size()), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return {errno, Side::Source};
            for (ssize_t written = 0; written < n;) {
                const ssize_t w =
                    pwrite(out, buffer.data() + written, size_t(n - written), at + written);
                if (w < 0 && errno != EINTR)
                    return {errno, Side::Destination};
                written += w > 0 ? w : 0;
            }
        }
        if (n == 0)
            break; // the source got shorter; the check after the copy sees it
        at += n;
        copied += uint64_t(n);
        bytesDone.fetch_add(uint64_t(n), std::memory_order_relaxed);
    }
    return {};
}

} // namespace

// The whole file: shared with the source where one btrfs or xfs holds both, holes kept where
// the source has them and the destination can, else every byte.
Failure CopyData(int in, int out, const struct stat& info, const Destination& destination,
                 const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytesDone,
                 uint64_t& copied) {
    // A source on another file system cannot share its data; each thread learns that once
    // for the pair rather than once per file.
    thread_local std::pair<dev_t, dev_t> apart{};
    const std::pair<dev_t, dev_t> pair{info.st_dev, destination.device};
    if (destination.clones && pair != apart) {
        if (ioctl(out, FICLONE, in) == 0) {
            copied = uint64_t(info.st_size);
            bytesDone.fetch_add(copied, std::memory_order_relaxed);
            return {};
        }
        if (errno == EXDEV)
            apart = pair;
    }
    off_t data = -1;
    // ENXIO: no data at all; a file system that cannot tell its holes is copied in full.
    const bool sparse = destination.keepsHoles && info.st_blocks * 512 < info.st_size &&
                        ((data = lseek(in, 0, SEEK_DATA)) >= 0 || errno == ENXIO);
    if (!sparse)
        return CopyRange(in, out, 0, info.st_size, cancel, bytesDone, copied);
    while (data >= 0 && data < info.st_size) {
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = info.st_size;
        if (Failure failure = CopyRange(in, out, data, hole - data, cancel, bytesDone, copied);
            failure.error)
            return failure;
        data = lseek(in, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return {errno, Side::Source};
    }
    if (ftruncate(out, info.st_size) != 0)
        return {errno, Side::Destination};
    return {};
}

namespace {

// Owner, mode, attributes and times of the source onto the written file; made is the mode it
// was made with where nothing masked that, else 0.
int Finish(int in, int out, const struct stat& info, mode_t made) {
    CopyAttributes(in, out);
    // The copy's own user and group, looked up once rather than for every file.
    static const uid_t user = geteuid();
    static const gid_t group = getegid();
    // The owner first: a change of owner drops set-id bits, which the mode then restores.
    const bool owned = info.st_uid != user || info.st_gid != group;
    if (owned)
        (void)!fchown(out, info.st_uid, info.st_gid);
    // File systems without Unix modes (a FAT stick) refuse some; the time matters more.
    if ((owned || made == 0 || made != (info.st_mode & 07777)) &&
        fchmod(out, info.st_mode & 07777) != 0 && errno != EPERM && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return errno;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (futimens(out, times) != 0)
        return errno;
    return 0;
}

// Names an unnamed file: by its descriptor where the kernel allows it, else through /proc.
int Link(int file, int folder, const char* name, const Destination& destination) {
    if (destination.linkByHandle)
        return linkat(file, "", folder, name, AT_EMPTY_PATH);
    const std::string proc = "/proc/self/fd/" + std::to_string(file);
    return linkat(AT_FDCWD, proc.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

// Puts a temporary file or link in place of name; what a differing entry replaces goes to the
// Trash first.
Failure Rename(const Folders& folders, const std::string& temporary, const Item& item,
               const char* name, const Destination& destination) {
    if (item.state == State::Differs && folders.trash)
        return folders.trash->Replace(folders.target, temporary.c_str(), name, destination);
    if (renameat(folders.target, temporary.c_str(), folders.target, name) != 0)
        return {errno, Side::Destination};
    return {};
}

// A folder that could not be opened fails every entry in it, on its own side.
Failure FolderFailure(const Folders& folders) {
    if (folders.source < 0)
        return {folders.sourceError, Side::Source};
    if (folders.target < 0)
        return {folders.targetError, Side::Destination};
    return {};
}

Failure PutFile(const Plan& plan, uint32_t index, const Folders& folders,
                const Destination& destination, const std::atomic<bool>& cancel,
                std::atomic<uint64_t>& bytesDone, Questions& questions) {
    const Item& item = plan.items[index];
    const char* name = plan.Name(item);
    if (const Failure failure = FolderFailure(folders); failure.error)
        return failure;
    const int in = openat(folders.source, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return {errno, Side::Source};
    // Nothing is read of a file in use nor replaced; a new file has nothing to replace, unless
    // it is a journal of a database there.
    pid_t holder = 0;
    const bool held = InUse(folders.source, name, in, holder);
    if (held || ((item.state == State::Differs || !DatabaseOf(name).empty()) &&
                 InUse(folders.target, name, -1, holder))) {
        close(in);
        return {EBUSY, held ? Side::Source : Side::Destination, true, holder};
    }
    // A new file is written unnamed where the file system can, so that a copy killed now
    // leaves nothing; a replacement needs a name to rename over the old file. A staged folder
    // is seen by nobody until it is whole: its files need neither.
    const bool staged = folders.staged;
    const bool unnamed = !staged && item.state == State::New && destination.unnamedFiles;
    std::string temporary = staged ? name : "";
    // There a file may be made with its own mode where nothing masks it, and then needs no
    // chmod; its owner must still be able to write it and its attributes.
    const mode_t mode = item.mode & 07777;
    const mode_t made = staged && (mode & ~folders.keptAsMade) == 0 &&
                                (mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)
                            ? mode
                            : 0;
    const auto create = [&] {
        if (staged)
            return openat(folders.target, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          made ? made : S_IRUSR | S_IWUSR);
        return unnamed ? openat(folders.target, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                                S_IRUSR | S_IWUSR)
                       : CreateTemporary(folders.target, S_IRUSR | S_IWUSR, temporary);
    };
    int out = create();
    if (out < 0) {
        const int error = errno;
        close(in);
        return {Full(folders.target) ? ENOSPC : error, Side::Destination};
    }
    uint64_t copied = 0;
    Failure failure;
    struct stat before {};
    for (int read = 1;; ++read) {
        struct stat after {};
        if (fstat(in, &before) != 0) {
            failure = {errno, Side::Source};
            break;
        }
        failure = CopyData(in, out, before, destination, cancel, bytesDone, copied);
        if (failure.error)
            break;
        questions.SourceRead(plan.Source(index));
        if (fstat(in, &after) != 0) {
            failure = {errno, Side::Source};
            break;
        }
        if (after.st_size == before.st_size && SameTime(after.st_mtim, before.st_mtim) &&
            SameTime(after.st_ctim, before.st_ctim)) {
            if (const int error = Finish(in, out, before, made))
                failure = {error, Side::Destination};
            break;
        }
        // Changed while read: the copy matches neither version, so read it again.
        bytesDone.fetch_sub(copied);
        copied = 0;
        if (read == kReads) {
            failure = {EAGAIN, Side::Source};
            break;
        }
        // A fresh file for the next read: truncating the one written is unsafe on some FUSE
        // drivers (fusefat reports success and leaves its FAT damaged).
        close(out);
        if (!unnamed)
            unlinkat(folders.target, temporary.c_str(), 0);
        if ((out = create()) < 0) {
            failure = {errno, Side::Destination};
            break;
        }
    }
    close(in);
    if (!failure.error && unnamed && Link(out, folders.target, name, destination) != 0)
        failure = {errno, Side::Destination};
    if (out >= 0 && close(out) != 0 && !failure.error)
        failure = {errno, Side::Destination};
    if (!failure.error && item.state == State::Differs)
        if (const int error =
                SetAsideStaleJournals(folders.source, folders.target, name, folders.trash))
            failure = {error, Side::Destination};
    if (!failure.error && !unnamed && !staged)
        failure = Rename(folders, temporary, item, name, destination);
    if (!failure.error && !staged && !destination.renameKeepsTimes) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        if (utimensat(folders.target, name, times, 0) != 0)
            failure = {errno, Side::Destination};
    }
    if (failure.error) {
        if (failure.side == Side::Destination && failure.error != ENOSPC && Full(folders.target))
            failure.error = ENOSPC;
        if (!unnamed)
            unlinkat(folders.target, temporary.c_str(), 0);
        bytesDone.fetch_sub(copied);
    }
    return failure;
}

Failure PutLink(const Plan& plan, uint32_t index, const Folders& folders,
                const Destination& destination) {
    const Item& item = plan.items[index];
    const char* name = plan.Name(item);
    if (const Failure failure = FolderFailure(folders); failure.error)
        return failure;
    std::string text(size_t(item.size) + 1, '\0');
    const ssize_t length = readlinkat(folders.source, name, text.data(), text.size());
    if (length < 0)
        return {errno, Side::Source};
    text.resize(size_t(length));
    std::string temporary;
    for (;;) {
        temporary = folders.staged ? name : TemporaryLinkName({});
        if (symlinkat(text.c_str(), folders.target, temporary.c_str()) == 0)
            break;
        if (errno != EEXIST || folders.staged)
            return {errno, Side::Destination};
    }
    (void)!fchownat(folders.target, temporary.c_str(), item.uid, item.gid, AT_SYMLINK_NOFOLLOW);
    const struct stat info = plan.Info(item);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    Failure failure;
    if (utimensat(folders.target, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        failure = {errno, Side::Destination};
    else if (!folders.staged)
        failure = Rename(folders, temporary, item, name, destination);
    if (failure.error)
        unlinkat(folders.target, temporary.c_str(), 0);
    return failure;
}

bool Copied(std::string_view name) {
    return name.substr(0, 5) == "user." || name == "system.posix_acl_access" ||
           name == "system.posix_acl_default";
}

} // namespace

void CopyAttributes(int from, int to) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::string names(size_t(size), '\0');
    size = flistxattr(from, names.data(), names.size());
    if (size <= 0)
        return;
    names.resize(size_t(size));
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (!Copied(name))
            continue;
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(size_t(length));
        const ssize_t got = fgetxattr(from, name, value.data(), value.size());
        if (got >= 0)
            (void)fsetxattr(to, name, value.data(), size_t(got), 0);
    }
}

mode_t UmaskKeeps() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0;
    unsigned mask = 0777;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            break;
    std::fclose(status);
    return mode_t(~mask & 0777);
}

mode_t KeptAsMade(int folder, mode_t umaskKeeps) {
    // A default ACL, not the umask, decides the modes of what is made below it.
    if (fgetxattr(folder, "system.posix_acl_default", nullptr, 0) >= 0 ||
        (errno != ENODATA && errno != EOPNOTSUPP))
        return 0;
    return umaskKeeps;
}

Failure PutInPlace(const Plan& plan, uint32_t item, const Folders& folders,
                   const Destination& destination, const std::atomic<bool>& cancel,
                   std::atomic<uint64_t>& bytesDone, Questions& questions) {
    return plan.items[item].kind == Kind::Link
               ? PutLink(plan, item, folders, destination)
               : PutFile(plan, item, folders, destination, cancel, bytesDone, questions);
}

} // namespace copy
