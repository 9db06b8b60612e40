#include "kernel32/single_copy.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace posix {
namespace {

// A folder only this user can reach: anybody else's, or a link planted in its place, would let
// another user hold or remove our locks.
bool PrivateFolder(const fs::path& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 0077) == 0;
}

fs::path RuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path folder(runtime);
        std::error_code ec;
        if (folder.is_absolute() && fs::is_directory(folder, ec))
            return folder;
    }
    // Without it, the folder the session would have named, else one of our own in /tmp (not
    // $TMPDIR, which two starts of the same user may see differently).
    const std::string uid = std::to_string(getuid());
    const fs::path session = fs::path("/run/user") / uid;
    if (PrivateFolder(session))
        return session;
    const fs::path own = fs::path("/tmp") / ("tresolino-" + uid);
    mkdir(own.c_str(), 0700);
    return PrivateFolder(own) ? own : fs::path();
}

// The prefix as one spelling: absolute, without "." and "..", links resolved as far as the
// path exists, no closing separator.
std::string PrefixKey(const fs::path& prefix) {
    std::error_code ec;
    fs::path path = fs::absolute(prefix, ec).lexically_normal();
    if (fs::path resolved = fs::weakly_canonical(path, ec); !ec)
        path = resolved;
    std::string key = path.string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

} // namespace

fs::path MutexLockFile(std::string_view name, const fs::path& prefix) {
    const fs::path folder = RuntimeFolder();
    if (folder.empty())
        return {};
    std::string file(name);
    for (char& c : file)
        if (c == '/' || c == '\\')
            c = '_';
    // The prefix's path may be longer than a file name can be: its digest stands for it.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(PrefixKey(prefix)),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32);
    return folder / (file + "-" + digest.toStdString() + ".lock");
}

int OpenHeldMutex(std::string_view name, const fs::path& prefix) {
    const fs::path file = MutexLockFile(name, prefix);
    if (file.empty())
        return -1;
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0)
        return fd;
    close(fd);
    return -1;
}

bool CopyRunning(const fs::path& prefix) {
    const int fd = OpenHeldMutex(kProgramMutex, prefix);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace posix
