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

// Why a folder is not one only this user can reach, in German; empty when it is. Anybody
// else's, or a link planted in its place, would let another user hold or remove our locks.
std::string NotPrivate(const fs::path& folder, bool followLink) {
    struct stat info {};
    if ((followLink ? stat(folder.c_str(), &info) : lstat(folder.c_str(), &info)) != 0)
        return "er kann nicht angelegt werden";
    if (S_ISLNK(info.st_mode))
        return "an seiner Stelle liegt eine symbolische Verknüpfung";
    if (!S_ISDIR(info.st_mode))
        return "an seiner Stelle liegt eine Datei, kein Ordner";
    if (info.st_uid != getuid())
        return "er gehört einem anderen Benutzer";
    if (info.st_mode & 0077)
        return "andere Benutzer haben Zugriff darauf";
    return {};
}

LockFolder RuntimeFolder() {
    // The session's folder, which the session made for this user alone.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path folder(runtime);
        std::error_code ec;
        if (folder.is_absolute() && fs::is_directory(folder, ec))
            return {folder, NotPrivate(folder, true)};
    }
    // Without it, the folder the session would have named, else one of our own in /tmp (not
    // $TMPDIR, which two starts of the same user may see differently), made for this user
    // alone and used only while it is a real folder of the user's.
    const std::string uid = std::to_string(getuid());
    const fs::path session = fs::path("/run/user") / uid;
    if (NotPrivate(session, false).empty())
        return {session, {}};
    const fs::path own = fs::path("/tmp") / ("tresolino-" + uid);
    mkdir(own.c_str(), 0700);
    return {own, NotPrivate(own, false)};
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

LockFolder MutexFolder() {
    return RuntimeFolder();
}

fs::path MutexLockFile(std::string_view name, const fs::path& prefix) {
    const LockFolder runtime = RuntimeFolder();
    if (!runtime.problem.empty())
        return {};
    const fs::path& folder = runtime.folder;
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
