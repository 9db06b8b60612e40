#include "copy/trash.h"

#include "copy/folder_names.h"
#include "copy/temporary.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace copy {
namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kSuffix = ".trashinfo";
// A line of our own in each .trashinfo, which readers of the Trash skip as a key they do not
// know: what a killed copy left is cleaned up only where it carries it, never an entry that the
// desktop is making right now.
constexpr std::string_view kMark = "X-Tresolino-Copy=true";
// Seconds after which an empty .trashinfo without its file is left over: the desktop writes
// its own right after making it.
constexpr time_t kEmptyFor = 2;
// Bytes of a name in the Trash: room for a number and the suffix within NAME_MAX.
constexpr size_t kLongest = 200;

// A file system as mounted: links and renames reach only within one.
struct Place {
    dev_t device = 0;
    uint64_t mount = 0; // 0 where the kernel does not say
    bool operator==(const Place& other) const {
        return device == other.device && (mount == other.mount || mount == 0 || other.mount == 0);
    }
};

bool PlaceOf(int at, const char* path, int flags, Place& place) {
    struct statx info {};
    if (statx(at, path, flags, STATX_INO | STATX_MNT_ID, &info) != 0)
        return false;
    place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    place.mount = (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0;
    return true;
}

// The file system type of a mount, as /proc/self/mountinfo names it.
std::string TypeOf(uint64_t mount) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (std::strtoull(line.c_str(), nullptr, 10) != mount)
            continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            return {};
        const size_t end = line.find(' ', dash + 3);
        return line.substr(dash + 3, end == std::string::npos ? end : end - dash - 3);
    }
    return {};
}

// The desktop keeps no Trash on a network share.
bool Network(const std::string& type) {
    for (const char* kind : {"cifs", "smb3", "smbfs", "nfs", "nfs4", "9p", "ceph", "afs",
                             "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.rclone", "davfs"})
        if (type == kind)
            return true;
    return false;
}

std::string DataHome() {
    const char* data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share";
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.local/share";
    return {};
}

// The nearest folder of path that exists.
std::string Existing(std::string path) {
    struct stat info {};
    while (path.size() > 1 && stat(path.c_str(), &info) != 0)
        path.resize(std::max<size_t>(path.rfind('/'), 1));
    return path;
}

// Makes path and the folders above it that are missing, private to the user.
int MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            return errno;
        if (at == std::string::npos)
            return 0;
    }
}

// A folder of the user's own, made where it is missing; no link, no other user's folder.
int Private(const std::string& path) {
    if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return errno;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    return info.st_uid == geteuid() ? 0 : EPERM;
}

// The host path of an open folder, as this process sees it.
std::string PathOf(int folder) {
    char buffer[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = readlink(proc.c_str(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) == sizeof buffer || buffer[0] != '/')
        return {};
    std::string path(buffer, size_t(length));
    // A folder removed meanwhile reads "… (deleted)".
    struct stat named {
    }, open{};
    if (stat(path.c_str(), &named) != 0 || fstat(folder, &open) != 0 ||
        named.st_dev != open.st_dev || named.st_ino != open.st_ino)
        return {};
    return path;
}

// The highest folder above path on the same mounted file system.
std::string TopOf(std::string path, const Place& here) {
    while (path != "/") {
        const size_t slash = path.rfind('/');
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        Place there;
        if (!PlaceOf(AT_FDCWD, parent.c_str(), AT_SYMLINK_NOFOLLOW, there) || !(there == here))
            break;
        path = parent;
    }
    return path;
}

std::string Escape(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/", c)) {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

std::string Unescape(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto digit = [&](size_t at) {
            const char c = at < text.size() ? text[at] : 'x';
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : -1;
        };
        if (text[i] == '%' && digit(i + 1) >= 0 && digit(i + 2) >= 0) {
            plain += char(digit(i + 1) * 16 + digit(i + 2));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// name, or name with a number before its first extension for the second and later ones.
std::string Numbered(const std::string& name, unsigned number) {
    if (number == 1)
        return name;
    const size_t dot = name.find('.', 1);
    const std::string count = "." + std::to_string(number);
    return dot == std::string::npos ? name + count : name.substr(0, dot) + count + name.substr(dot);
}

// A long name cut where a character starts.
std::string Shortened(const char* name) {
    std::string shortened(name);
    if (shortened.size() > kLongest) {
        size_t at = kLongest;
        while (at > 0 && (static_cast<unsigned char>(shortened[at]) & 0xc0) == 0x80)
            --at;
        shortened.resize(at);
    }
    return shortened;
}

std::string Now() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return date;
}

int WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return errno;
        done += n > 0 ? size_t(n) : 0;
    }
    return 0;
}

// Whether a time is more than seconds ago.
bool Older(const timespec& time, time_t seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t(now.tv_sec) - int64_t(time.tv_sec) - seconds) * 1000000000 +
               (now.tv_nsec - time.tv_nsec) >
           0;
}

bool NoLink(int error) {
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

struct Trash::Entry {
    std::string name; // in files/
    std::string info; // in info/
    int lock = -1;    // the .trashinfo, locked until its file is in files/
};

Trash::~Trash() {
    if (files_ >= 0)
        close(files_);
    if (info_ >= 0)
        close(info_);
}

std::shared_ptr<const Trash> Trash::Find(int folder, int& error) {
    Place here;
    if (!PlaceOf(folder, "", AT_EMPTY_PATH, here)) {
        error = errno;
        return nullptr;
    }
    if (Network(TypeOf(here.mount))) {
        error = ENOTSUP;
        return nullptr;
    }
    std::shared_ptr<Trash> trash(new Trash);
    trash->device_ = here.device;
    trash->mount_ = here.mount;
    const std::string data = DataHome();
    Place home;
    if (!data.empty() && PlaceOf(AT_FDCWD, Existing(data + "/Trash").c_str(), 0, home) &&
        home == here) {
        trash->path_ = data + "/Trash";
        error = MakeFolders(trash->path_);
    } else {
        const std::string path = PathOf(folder);
        if (path.empty()) {
            error = ENOENT;
            return nullptr;
        }
        trash->top_ = TopOf(path, here);
        const std::string base = trash->top_ == "/" ? "" : trash->top_;
        const std::string uid = std::to_string(geteuid());
        // The administrator's shared Trash only if it is sticky and no link.
        struct stat shared {};
        error = ENOENT;
        if (lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
            (shared.st_mode & S_ISVTX)) {
            trash->path_ = base + "/.Trash/" + uid;
            error = Private(trash->path_);
        }
        if (error) {
            trash->path_ = base + "/.Trash-" + uid;
            error = Private(trash->path_);
        }
    }
    if (error)
        return nullptr;
    for (const auto& [part, fd] : {std::pair{"/files", &trash->files_}, {"/info", &trash->info_}}) {
        const std::string path = trash->path_ + part;
        if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            error = errno;
            return nullptr;
        }
        *fd = open(path.c_str(), kOpenFolder);
        if (*fd < 0) {
            error = errno;
            return nullptr;
        }
    }
    Place files;
    if (!PlaceOf(trash->files_, "", AT_EMPTY_PATH, files) || !(files == here) ||
        !PlaceOf(trash->info_, "", AT_EMPTY_PATH, files) || !(files == here)) {
        error = EXDEV;
        return nullptr;
    }
    // Whether the file system links files, tried on one of ours; a Trash that takes no file
    // cannot be used.
    std::string probe;
    const int fd = CreateTemporary(trash->files_, S_IRUSR | S_IWUSR, probe);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    close(fd);
    const std::string linked = TemporaryName({});
    trash->links_ = linkat(trash->files_, probe.c_str(), trash->files_, linked.c_str(), 0) == 0;
    if (trash->links_)
        unlinkat(trash->files_, linked.c_str(), 0);
    unlinkat(trash->files_, probe.c_str(), 0);
    trash->Clean();
    error = 0;
    return trash;
}

int Trash::Begin(int folder, const char* name, Entry& entry) const {
    std::string original = PathOf(folder);
    if (original.empty())
        return ENOENT;
    original = (original == "/" ? "" : original) + "/" + name;
    if (top_ == "/") {
        original.erase(0, 1);
    } else if (!top_.empty()) {
        if (original.compare(0, top_.size() + 1, top_ + "/") != 0)
            return EXDEV;
        original.erase(0, top_.size() + 1);
    }
    const std::string text = "[Trash Info]\nPath=" + Escape(original) + "\nDeletionDate=" + Now() +
                             "\n" + std::string(kMark) + "\n";
    const std::string base = Shortened(name);
    for (unsigned number = 1; number < 100000; ++number) {
        entry.name = Numbered(base, number);
        entry.info = entry.name + std::string(kSuffix);
        const int fd =
            openat(info_, entry.info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   S_IRUSR | S_IWUSR);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return errno;
        // Held until the file is in files/, so that no other copy takes it for left over.
        flock(fd, LOCK_EX);
        // A file without its .trashinfo, which another program left, keeps its name.
        struct stat there {};
        int error = fstatat(files_, entry.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
                    : errno == ENOENT                                                     ? 0
                                                                                          : errno;
        if (!error)
            error = WriteAll(fd, text);
        if (!error) {
            entry.lock = fd;
            return 0;
        }
        unlinkat(info_, entry.info.c_str(), 0);
        close(fd);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

void Trash::Release(Entry& entry) {
    close(entry.lock);
    entry.lock = -1;
}

void Trash::Discard(Entry& entry) const {
    unlinkat(info_, entry.info.c_str(), 0);
    Release(entry);
}

int Trash::CopyIn(int folder, const char* name, const struct stat& old, const Entry& entry,
                  const Destination& destination) const {
    if (!S_ISREG(old.st_mode))
        return EOPNOTSUPP;
    const int in = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    std::string temporary;
    const int out = CreateTemporary(files_, S_IRUSR | S_IWUSR, temporary);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> bytes{0};
    uint64_t copied = 0;
    Destination into = destination; // but the Trash's file system
    into.device = device_;
    int error = CopyData(in, out, old, into, cancel, bytes, copied).error;
    if (!error) {
        CopyAttributes(in, out);
        (void)fchmod(out, old.st_mode & 07777);
        const timespec times[2] = {old.st_atim, old.st_mtim};
        (void)futimens(out, times);
    }
    close(in);
    if (close(out) != 0 && !error)
        error = errno;
    if (!error && renameat(files_, temporary.c_str(), files_, entry.name.c_str()) != 0)
        error = errno;
    if (error) {
        unlinkat(files_, temporary.c_str(), 0);
        return error;
    }
    if (!destination.renameKeepsTimes) {
        const timespec times[2] = {old.st_atim, old.st_mtim};
        (void)utimensat(files_, entry.name.c_str(), times, 0);
    }
    return 0;
}

Failure Trash::Replace(int folder, const char* temporary, const char* name,
                       const Destination& destination) const {
    struct stat old {};
    if (fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing to keep.
        if (errno != ENOENT || renameat(folder, temporary, folder, name) != 0)
            return {errno, Side::Destination};
        return {};
    }
    if (S_ISDIR(old.st_mode))
        return {EISDIR, Side::Destination};
    Entry entry;
    if (const int error = Begin(folder, name, entry))
        return {error, Side::Trash};
    int error = 0;
    if (links_ && linkat(folder, name, files_, entry.name.c_str(), 0) != 0)
        error = errno;
    // A user may not link another user's file that they cannot write (protected_hardlinks).
    if (!links_ || NoLink(error))
        error = CopyIn(folder, name, old, entry, destination);
    if (error) {
        Discard(entry);
        return {error, Side::Trash};
    }
    if (renameat(folder, temporary, folder, name) != 0) {
        error = errno;
        unlinkat(files_, entry.name.c_str(), 0);
        Discard(entry);
        return {error, Side::Destination};
    }
    Release(entry);
    return {};
}

int Trash::Put(int folder, const char* name) const {
    struct stat old {};
    if (fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    Entry entry;
    if (const int error = Begin(folder, name, entry))
        return error;
    int error = 0;
    if (renameat2(folder, name, files_, entry.name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // FUSE and some others know no flags; Begin found the name free in files/.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            error = renameat(folder, name, files_, entry.name.c_str()) == 0 ? 0 : errno;
    }
    if (error)
        Discard(entry);
    else
        Release(entry);
    return error;
}

// An entry is left over when no copy holds its .trashinfo, which is ours, and its file is
// missing, or is a second link of the file still at the original path (a copy killed between
// linking the old file and renaming the new one over it).
void Trash::Clean() const {
    RemoveStaleTemporaries(path_ + "/files");
    std::vector<std::string> suspects;
    for (const std::string& entry : FolderNames(info_, ".")) {
        const std::string_view name = entry;
        if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
            continue;
        const std::string file(name.substr(0, name.size() - kSuffix.size()));
        struct stat there {};
        if (fstatat(files_, file.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISDIR(there.st_mode) || there.st_nlink < 2))
            continue;
        suspects.emplace_back(name);
    }
    // An empty one that is new may be the desktop's, about to be written: it is looked at
    // again once it is not (a copy killed a moment ago left it, or the desktop is trashing
    // right now; neither is common, so the wait is short and rare).
    std::vector<std::string> young;
    for (const std::string& info : suspects)
        if (Examine(info) == Left::Young)
            young.push_back(info);
    if (young.empty())
        return;
    const timespec wait{kEmptyFor, 100000000};
    nanosleep(&wait, nullptr);
    for (const std::string& info : young)
        Examine(info);
}

Trash::Left Trash::Examine(const std::string& info) const {
    const int entry = openat(info_, info.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0)
        return Left::Kept;
    std::string text(8192, '\0');
    ssize_t length = 0;
    const bool locked = flock(entry, LOCK_EX | LOCK_NB) == 0;
    if (locked)
        length = read(entry, text.data(), text.size());
    text.resize(size_t(std::max<ssize_t>(length, 0)));
    const std::string file = info.substr(0, info.size() - kSuffix.size());
    struct stat made {
    }, there{}, placed{};
    const bool missing =
        fstatat(files_, file.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    Left left = Left::Kept;
    const size_t path = text.find("\nPath=");
    if (locked && length == 0 && fstat(entry, &made) == 0 && made.st_size == 0 && missing) {
        // Made and never written, by a killed copy, or by the desktop just now.
        if (Older(made.st_mtim, kEmptyFor)) {
            unlinkat(info_, info.c_str(), 0);
            left = Left::Removed;
        } else {
            left = Left::Young;
        }
    } else if (text.find("\n" + std::string(kMark) + "\n") != std::string::npos &&
               path != std::string::npos) {
        std::string original =
            Unescape(std::string_view(text).substr(path + 6, text.find('\n', path + 6) - path - 6));
        if (original.empty() || original[0] != '/')
            original = (top_ == "/" ? "" : top_) + "/" + original;
        if (missing) {
            unlinkat(info_, info.c_str(), 0);
            left = Left::Removed;
        } else if (!S_ISDIR(there.st_mode) && there.st_nlink > 1 &&
                   lstat(original.c_str(), &placed) == 0 && placed.st_dev == there.st_dev &&
                   placed.st_ino == there.st_ino) {
            unlinkat(files_, file.c_str(), 0);
            unlinkat(info_, info.c_str(), 0);
            left = Left::Removed;
        }
    }
    close(entry);
    return left;
}

const Trash* Trashes::For(int folder) {
    Place place;
    if (!PlaceOf(folder, "", AT_EMPTY_PATH, place))
        return nullptr;
    const auto key = std::pair(place.device, place.mount);
    if (const auto found = found_.find(key); found != found_.end())
        return found->second.get();
    int error = 0;
    return found_.emplace(key, Trash::Find(folder, error)).first->second.get();
}

int PutInTrash(int folder, const char* name) {
    int error = 0;
    const std::shared_ptr<const Trash> trash = Trash::Find(folder, error);
    return trash ? trash->Put(folder, name) : error;
}

} // namespace copy
