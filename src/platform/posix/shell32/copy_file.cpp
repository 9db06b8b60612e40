/*
 * Puts one file or symbolic link at its destination by writing it under a random temporary name in
 * the destination folder, copying owner, mode and times onto it, and then renaming it over the
 * final name. PutInPlace sends links to PutLink and every other kind to PutFile. PutFile streams
 * the data through CopyData, which uses copy_file_range until the kernel refuses and then read and
 * write for the rest of the file. Progress goes into the shared atomic bytesDone while data moves
 * and is taken back if that file fails, so the counter keeps only bytes of files that were put in
 * place.
 */
#include "platform/posix/shell32/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace posix::copy {
namespace {

// Cancel is checked only between chunks, so this size bounds how much one kernel call copies
// before a cancel is seen; kBuffer is the size of each read and write on the fallback path.
constexpr size_t kChunk = 64u << 20;
constexpr size_t kBuffer = 1u << 20;

// The folder part up to and including the last slash is kept, so the temporary lands beside the
// target; with no slash, npos + 1 wraps to 0 and the name has no folder. The 12 hex digits come
// from the low 48 bits of one random number, e.g. "/a/b.txt" becomes "/a/" + prefix + 12 digits +
// ".tmp".
std::string TemporaryName(const std::string& target) {
    // Each worker thread gets its own generator, seeded once, so no locking is needed between the
    // two workers.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string name = target.substr(0, target.find_last_of('/') + 1) + kTemporaryPrefix;
    uint64_t bits = random();
    for (int i = 0; i < 12; ++i, bits >>= 4)
        name += digits[bits & 15];
    return name + ".tmp";
}

// Copies to end of file, through the kernel where it can (reflinks included), else by buffer.
int CopyData(int in, int out, const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytesDone,
             uint64_t& copied) {
    // Once false, this stays false for the rest of this file; only the listed errnos switch over,
    // and any other failure ends the copy.
    bool kernel = true;
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return ECANCELED;
        ssize_t n = 0;
        if (kernel) {
            // Null offsets make the call use and advance both descriptors' file positions, so a
            // later switch to read and write resumes exactly where the kernel stopped.
            n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
        } else {
            // Allocated once per thread on the first fallback and reused for every later file on
            // that thread.
            thread_local std::vector<char> buffer(kBuffer);
            n = read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            // Loops until a short write has put out every byte read; an interrupted write adds
            // nothing and is tried again.
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = write(out, buffer.data() + written, size_t(n - written));
                if (w < 0 && errno != EINTR)
                    return errno;
                written += w > 0 ? w : 0;
            }
        }
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // copied counts this file's bytes alone, so a failure can subtract exactly what this file
        // added to the shared counter.
        copied += uint64_t(n);
        bytesDone.fetch_add(uint64_t(n), std::memory_order_relaxed);
    }
}

// O_EXCL never opens an existing file, so only EEXIST leads to another random name; any other
// failure returns -1 with errno still set for PutFile to read.
int CreateTemporary(const std::string& target, std::string& name, mode_t mode) {
    for (;;) {
        name = TemporaryName(target);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

// O_NOFOLLOW makes a source that became a link since planning fail instead of copying what it
// points to; the temporary starts as owner read/write only, and the real mode is set after the
// data is in.
int PutFile(const Entry& entry, const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytesDone) {
    const int in = open(entry.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    std::string temporary;
    const int out = CreateTemporary(entry.target, temporary, S_IRUSR | S_IWUSR);
    if (out < 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        close(in);
        return error;
    }
    uint64_t copied = 0;
    int error = CopyData(in, out, cancel, bytesDone, copied);
    close(in);
    if (!error) {
        // The owner first: a change of owner drops set-id bits, which the mode then restores.
        if (entry.info.st_uid != geteuid() || entry.info.st_gid != getegid())
            (void)!fchown(out, entry.info.st_uid, entry.info.st_gid);
        const timespec times[2] = {entry.info.st_atim, entry.info.st_mtim};
        // File systems without Unix modes (a FAT stick) refuse some; the time matters more.
        if (fchmod(out, entry.info.st_mode & 07777) != 0 && errno != EPERM && errno != EOPNOTSUPP)
            error = errno;
        else if (futimens(out, times) != 0)
            error = errno;
    }
    // A failing close counts as a failed copy unless an earlier error is already being kept.
    if (close(out) != 0 && !error)
        error = errno;
    // The rename is reached only when every earlier step succeeded, and it replaces an existing
    // target in one step.
    if (!error && rename(temporary.c_str(), entry.target.c_str()) != 0)
        error = errno;
    // Any failure removes the temporary and takes this file's bytes back out of the progress
    // total.
    if (error) {
        unlink(temporary.c_str());
        bytesDone.fetch_sub(copied);
    }
    return error;
}

// The buffer is one byte larger than the link size seen during planning; readlink writes no
// terminator, so the string is cut to the returned length.
int PutLink(const Entry& entry) {
    std::string text(size_t(entry.info.st_size) + 1, '\0');
    const ssize_t length = readlink(entry.source.c_str(), text.data(), text.size());
    if (length < 0)
        return errno;
    text.resize(size_t(length));
    std::string temporary;
    // The same retry as CreateTemporary: a name already taken gets a fresh random one, and any
    // other error ends here.
    for (;;) {
        temporary = TemporaryName(entry.target);
        if (symlink(text.c_str(), temporary.c_str()) == 0)
            break;
        if (errno != EEXIST)
            return errno;
    }
    (void)!lchown(temporary.c_str(), entry.info.st_uid, entry.info.st_gid);
    // With AT_SYMLINK_NOFOLLOW the times are set on the link itself, not on what it points to; a
    // failing lchown is ignored.
    const timespec times[2] = {entry.info.st_atim, entry.info.st_mtim};
    int error = 0;
    if (utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        rename(temporary.c_str(), entry.target.c_str()) != 0)
        error = errno;
    if (error)
        unlink(temporary.c_str());
    return error;
}

} // namespace

// Only files see cancel and bytesDone; a link is put in place in one step.
int PutInPlace(const Entry& entry, const std::atomic<bool>& cancel,
               std::atomic<uint64_t>& bytesDone) {
    return entry.kind == Kind::Link ? PutLink(entry) : PutFile(entry, cancel, bytesDone);
}

} // namespace posix::copy
