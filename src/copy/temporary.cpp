#include "copy/temporary.h"

#include "copy/staged.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace copy {

bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view prefix = kTemporaryPrefix, suffix = ".tmp";
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

std::string TemporaryName(const std::string& folder) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string name = folder.empty() ? kTemporaryPrefix : folder + "/" + kTemporaryPrefix;
    uint64_t bits = random();
    for (int i = 0; i < 12; ++i, bits >>= 4)
        name += digits[bits & 15];
    return name + ".tmp";
}

namespace {

// folder is the path the name starts with, or empty for a name in the open folder at.
int CreateIn(int at, const std::string& folder, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = TemporaryName(folder);
        const int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A cleaner that took the lock between open and flock removes the name: start over.
        // Without locks on this file system the file stays unlocked, and no cleaner takes it.
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat info {};
        const bool removed = fstat(fd, &info) == 0 && info.st_nlink == 0;
        if ((!taken && !removed) || attempt == 10)
            return fd;
        close(fd);
    }
}

} // namespace

int CreateTemporary(const std::string& folder, mode_t mode, std::string& name) {
    return CreateIn(AT_FDCWD, folder, mode, name);
}

int CreateTemporary(int folder, mode_t mode, std::string& name) {
    return CreateIn(folder, {}, mode, name);
}

void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (dirent* item = readdir(dir))
        if (IsTemporaryName(item->d_name))
            stale.emplace_back(item->d_name);
    const int at = dirfd(dir);
    for (const std::string& name : stale) {
        struct stat link {};
        // A link is made and renamed at once, so one older than a minute is left over.
        if (fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            if (link.st_ctime < time(nullptr) - 60)
                unlinkat(at, name.c_str(), 0);
            continue;
        }
        // A file without read access is another user's: not ours to judge.
        const int fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(at, name.c_str(), 0);
        // A new folder that a killed copy left before it was whole; the lock is held on.
        else if (S_ISDIR(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            RemoveTree(at, name.c_str());
        close(fd);
    }
    closedir(dir);
}

} // namespace copy
