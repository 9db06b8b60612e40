#include "update/agent/Swap.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace folderswap {
namespace {

bool HasMarker(const std::string& folder) {
    std::error_code error;
    return fs::exists(fs::path(folder) / kMarker, error);
}

void RemoveStaged(const std::string& folder) {
    std::error_code error;
    fs::remove_all(StagedFolder(folder), error);
}

} // namespace

std::string StagedFolder(const std::string& folder) {
    return folder + ".staged";
}

bool Exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

int TryLockChanger(const std::string& folder) {
    const std::string file = folder + ".changer.lock";
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void UnlockChanger(int lock) {
    if (lock >= 0)
        close(lock);
}

void Confirm(const std::string& folder) {
    std::error_code error;
    fs::remove(fs::path(folder) / kMarker, error);
    RemoveStaged(folder);
}

void RecoverInterruptedUpdate(const std::string& folder) {
    std::error_code error;
    if (!fs::exists(StagedFolder(folder), error))
        return;
    const int lock = TryLockChanger(folder);
    if (lock < 0)
        return;
    if (HasMarker(folder) && !HasMarker(StagedFolder(folder)))
        Exchange(folder, StagedFolder(folder));
    RemoveStaged(folder);
    UnlockChanger(lock);
}

} // namespace folderswap
