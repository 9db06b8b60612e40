#include "copy/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace copy {
namespace {

// A line of /proc/locks, or of a descriptor's fdinfo after "lock:\t", that holds a lock on the
// file (a waiter's line, "->", and leases do not): its process, -1 for an open file
// description lock.
bool HolderOfLine(const char* line, dev_t device, ino_t inode, pid_t& pid) {
    char type[16] = {};
    int holder = 0;
    unsigned major = 0, minor = 0;
    unsigned long number = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", type, &holder, &major, &minor,
                    &number) != 5)
        return false;
    if (std::strcmp(type, "POSIX") != 0 && std::strcmp(type, "OFDLCK") != 0 &&
        std::strcmp(type, "FLOCK") != 0)
        return false;
    if (makedev(major, minor) != device || ino_t(number) != inode)
        return false;
    pid = holder;
    return true;
}

bool Alive(pid_t pid) {
    return pid > 0 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// Open file description locks show no process in /proc/locks, and a BSD lock shows the one that
// took it, which may have handed the descriptor on and ended: the descriptors' fdinfo name the
// lock their file holds.
pid_t FromDescriptors(dev_t device, ino_t inode) {
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return 0;
    std::string line;
    while (const dirent* process = readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fdinfo/";
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(folder.c_str()), closedir);
        if (!fds)
            continue;
        while (const dirent* fd = readdir(fds.get())) {
            if (fd->d_name[0] == '.')
                continue;
            std::ifstream info(folder + fd->d_name);
            pid_t holder = 0;
            while (std::getline(info, line))
                if (line.compare(0, 6, "lock:\t") == 0 &&
                    HolderOfLine(line.c_str() + 6, device, inode, holder))
                    return pid_t(pid);
        }
    }
    return 0;
}

pid_t FindHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    pid_t pid = 0;
    while (std::getline(locks, line))
        if (HolderOfLine(line.c_str(), info.st_dev, info.st_ino, pid) && Alive(pid))
            return pid;
    return FromDescriptors(info.st_dev, info.st_ino);
}

} // namespace

std::string_view DatabaseOf(std::string_view name) {
    for (std::string_view journal : kJournals)
        if (name.size() > journal.size() && name.substr(name.size() - journal.size()) == journal)
            return name.substr(0, name.size() - journal.size());
    return {};
}

bool IsDatabase(int folder, const char* name) {
    static constexpr char kHeader[] = "SQLite format 3"; // with its NUL, as in the file
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char header[sizeof kHeader] = {};
    const ssize_t got = pread(fd, header, sizeof header, 0);
    close(fd);
    return got == 0 || (got == sizeof header && std::memcmp(header, kHeader, sizeof header) == 0);
}

bool Held(int fd, pid_t& holder) {
    // A write lock over the whole file conflicts with every lock of another process or open
    // file description; SQLite holds at least a read lock while a database is open in WAL mode.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        holder = lock.l_pid > 0 ? lock.l_pid : FindHolder(fd);
        return true;
    }
    // BSD locks cannot be asked about: a shared one is taken instead and kept while the file is
    // read, as Windows lets no one write to a file being copied.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        return false;
    if (errno != EWOULDBLOCK)
        return false;
    holder = FindHolder(fd);
    return true;
}

bool InUse(int folder, const char* name, int open, pid_t& holder) {
    const auto held = [&holder, folder](const char* file, int fd) {
        const int probe =
            fd >= 0 ? fd : openat(folder, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return false;
        const bool result = Held(probe, holder);
        if (fd < 0)
            close(probe);
        return result;
    };
    const std::string_view database = DatabaseOf(name);
    return held(name, open) || (!database.empty() && held(std::string(database).c_str(), -1));
}

std::string ProgramName(pid_t pid) {
    if (pid <= 0)
        return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace copy
