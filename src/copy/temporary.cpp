#include "copy/temporary.h"

#include "copy/folder_names.h"
#include "copy/staged.h"

#include <fcntl.h>
#include <signal.h>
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

namespace {

constexpr std::string_view kSuffix = ".tmp";
// A link whose process is still running may be its copy's for as long as a replacement takes;
// after that its process number is taken to be another program's.
constexpr time_t kLinkLifetime = 600;

std::string RandomName(const std::string& folder, const std::string& owner) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string name = folder.empty() ? kTemporaryPrefix : folder + "/" + kTemporaryPrefix;
    uint64_t bits = random();
    for (int i = 0; i < 12; ++i, bits >>= 4)
        name += digits[bits & 15];
    return name + owner + std::string(kSuffix);
}

// The process a temporary link names, 0 where it names none.
pid_t Owner(std::string_view name) {
    name.remove_suffix(kSuffix.size());
    name.remove_prefix(std::string_view(kTemporaryPrefix).size());
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == name.size())
        return 0;
    pid_t pid = 0;
    for (const char c : name.substr(dash + 1)) {
        if (c < '0' || c > '9' || pid > 99999999)
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool StaleLink(std::string_view name, const struct stat& link) {
    const pid_t owner = Owner(name);
    const bool running = owner > 0 && (kill(owner, 0) == 0 || errno == EPERM);
    return !running || link.st_ctime < time(nullptr) - kLinkLifetime;
}

} // namespace

std::string TemporaryName(const std::string& folder) {
    return RandomName(folder, {});
}

std::string TemporaryLinkName(const std::string& folder) {
    return RandomName(folder, "-" + std::to_string(getpid()));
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
        if (Claim(fd) || attempt == 10)
            return fd;
        close(fd);
    }
}

} // namespace

bool Claim(int fd) {
    // Without locks on this file system the name stays unlocked, and no cleaner takes it.
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat info {};
    const bool removed = fstat(fd, &info) == 0 && info.st_nlink == 0;
    return !taken && !removed;
}

int CreateTemporary(const std::string& folder, mode_t mode, std::string& name) {
    return CreateIn(AT_FDCWD, folder, mode, name);
}

int CreateTemporary(int folder, mode_t mode, std::string& name) {
    return CreateIn(folder, {}, mode, name);
}

void RemoveStaleTemporaries(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    RemoveStaleTemporaries(fd);
    close(fd);
}

void RemoveStaleTemporaries(int folder) {
    for (const std::string& name : FolderNames(folder, ".")) {
        if (!IsTemporaryName(name))
            continue;
        struct stat link {};
        if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            if (StaleLink(name, link))
                unlinkat(folder, name.c_str(), 0);
            continue;
        }
        // A file without read access is another user's: not ours to judge.
        const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(folder, name.c_str(), 0);
        // A new folder that a killed copy left before it was whole; the lock is held on.
        else if (S_ISDIR(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            RemoveTree(folder, name.c_str());
        close(fd);
    }
}

} // namespace copy
