/*
 * Builds the prefix folder on first start and translates between Windows paths and host paths
 * below it. EnsurePrefix runs its disk checks once per process and keeps the outcome in a
 * function-local cache; HostPath, WindowsPath and PrefixError all go through it, and the two path
 * calls return an empty string while the prefix is unavailable. Drive letters are the symbolic
 * links in <prefix>/dosdevices, and network shares are the desktop's mounts below the runtime
 * folder. ForgetPrefix empties the cache, so the next call checks the disk again.
 */
#include "kernel32/prefix.h"

#include "seam_points.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace posix {
namespace {

// The error is read only through PrefixError, which returns it only while the state is
// Unavailable.
struct PrefixCache {
    bool known = false;
    PrefixState state = PrefixState::Unavailable;
    std::error_code error; // why it is unavailable
};

PrefixCache& Cache() {
    static PrefixCache cache;
    return cache;
}

const char* const kWindowsFolders[] = {"WINDOWS/Favoriten", "WINDOWS/Temporary Internet Files",
                                       "WINDOWS/Cookies"};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Finds an existing entry of dir whose name equals name without regard to case.
std::string MatchEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    // An exact name that exists, even a dangling link, is taken without scanning the folder.
    // Otherwise the first case-folded match in directory order wins, and with no match, or an
    // unreadable folder, the name comes back unchanged so that a path to a new entry can still be
    // formed.
    if (fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found)
        return name;
    const std::string folded = FoldCase(name);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (FoldCase(entry) == folded)
            return entry;
    }
    return name;
}

fs::path DriveFolder(char letter) {
    const fs::path link = PrefixPath() / "dosdevices" / (std::string(1, letter) + ":");
    std::error_code ec;
    // A missing link or a plain file yields an empty path, which callers read as "no such drive".
    fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return {};
    // A relative target counts from the dosdevices folder: "../drive_c" becomes
    // <prefix>/dosdevices/../drive_c, normalized to <prefix>/drive_c.
    if (target.is_relative())
        target = link.parent_path() / target;
    return target.lexically_normal();
}

} // namespace

fs::path PrefixPath() {
    // An empty variable counts as unset, so the next choice applies; /tmp stands in for a missing
    // HOME.
    if (const char* prefix = std::getenv("TZO_PREFIX"); prefix && *prefix)
        return fs::path(prefix);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "tresolino";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local/share/tresolino";
}

PrefixState EnsurePrefix() {
    PrefixCache& cache = Cache();
    // Once known, the state is not rechecked until ForgetPrefix, even if the folders change on
    // disk.
    if (cache.known)
        return cache.state;
    cache.known = true;
    const fs::path prefix = PrefixPath();
    const fs::path devices = prefix / "dosdevices";
    std::error_code ec;
    // dosdevices is the last thing a first start creates, so its presence marks a completed one.
    if (fs::is_directory(devices, ec)) {
        cache.state = PrefixState::Existing;
        return cache.state;
    }
    fs::create_directories(prefix, ec);
    if (ec || !fs::is_directory(prefix, ec)) {
        // A prefix path that exists but is not a folder gives no error code, so not_a_directory is
        // reported in its place.
        cache.error = ec ? ec : std::make_error_code(std::errc::not_a_directory);
        cache.state = PrefixState::Unavailable;
        return cache.state;
    }
    seams::Checkpoint("prefix");
    for (const char* folder : kWindowsFolders)
        fs::create_directories(prefix / "drive_c" / folder, ec);
    seams::Checkpoint("folders");
    // The drives appear last, so a start that was interrupted runs the first start again. Each
    // process builds them in a folder of its own: two first starts at once must not collide.
    const fs::path building = prefix / ("dosdevices.new." + std::to_string(getpid()));
    // The folder name carries the pid, e.g. dosdevices.new.4242; clearing it first removes a
    // leftover of an earlier process that had the same pid.
    fs::remove_all(building, ec);
    std::error_code failed;
    fs::create_directory(building, failed);
    // The target is relative, so the link still points to drive_c after the folder is renamed to
    // dosdevices at the same depth. Only failure to create the folder or to rename it counts; link
    // errors go to ec.
    fs::create_directory_symlink("../drive_c", building / "c:", ec);
    fs::create_directory_symlink("/", building / "z:", ec);
    if (!failed)
        fs::rename(building, devices, failed);
    if (!failed) {
        seams::Checkpoint("drives");
        cache.state = PrefixState::Created;
        return cache.state;
    }
    fs::remove_all(building, ec);
    // Another process may have finished the first start in the meantime.
    cache.state = fs::is_directory(devices, ec) ? PrefixState::Existing : PrefixState::Unavailable;
    // The error is kept even when the state is Existing; PrefixError hides it then.
    cache.error = failed;
    return cache.state;
}

void ForgetPrefix() {
    Cache() = PrefixCache{};
}

std::error_code PrefixError() {
    return EnsurePrefix() == PrefixState::Unavailable ? Cache().error : std::error_code();
}

namespace {

// The components of a Windows path as Windows reads them: "." and ".." resolved, trailing dots
// and blanks of each name dropped.
std::vector<std::string> PathParts(std::string_view rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Running while start <= size visits the part after a trailing separator; that part and the
    // empty ones between doubled separators are dropped. For example, "\a\..\b. \" gives just "b".
    // A ".." at the top is ignored, so a path never climbs above its drive, and a name of only
    // dots or blanks disappears.
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        std::string part(rest.substr(start, end - start));
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (part != ".") {
            while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                part.pop_back();
            if (!part.empty())
                parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Where the desktop mounted network shares for this user.
fs::path ShareMounts() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty result makes ShareFolder and WindowsPath skip shares altogether.
    return runtime && *runtime ? fs::path(runtime) / "gvfs" : fs::path();
}

// Server and share of a desktop mount named "smb-share:[domain=…,]server=…,share=…[,user=…]".
bool ParseShareMount(const std::string& mount, std::string& server, std::string& share) {
    constexpr std::string_view kind = "smb-share:";
    if (mount.rfind(kind, 0) != 0)
        return false;
    server.clear();
    share.clear();
    // Running while at <= size reads the last field too, and a later server= or share= replaces an
    // earlier one. For example, "smb-share:server=nas,share=docs,user=u" gives nas and docs, and
    // domain or user fields are skipped.
    for (size_t at = kind.size(); at <= mount.size();) {
        const size_t end = std::min(mount.find(',', at), mount.size());
        const std::string field = mount.substr(at, end - at);
        if (field.rfind("server=", 0) == 0)
            server = field.substr(7);
        else if (field.rfind("share=", 0) == 0)
            share = field.substr(6);
        at = end + 1;
    }
    return !server.empty() && !share.empty();
}

// The desktop's mount of \\server\share, or empty when the share is not connected.
fs::path ShareFolder(const std::string& server, const std::string& share) {
    const fs::path mounts = ShareMounts();
    if (mounts.empty())
        return {};
    std::error_code ec;
    std::string hasServer, hasShare;
    // Server and share are compared case-folded, and the first matching mount in directory order
    // wins.
    for (fs::directory_iterator it(mounts, ec), end; !ec && it != end; it.increment(ec))
        if (ParseShareMount(it->path().filename().string(), hasServer, hasShare) &&
            FoldCase(hasServer) == FoldCase(server) && FoldCase(hasShare) == FoldCase(share))
            return it->path();
    return {};
}

} // namespace

std::string HostPath(std::string_view windowsPath) {
    // An empty or all-blank path has no host path.
    if (EnsurePrefix() == PrefixState::Unavailable ||
        windowsPath.find_first_not_of(' ') == std::string_view::npos)
        return {};
    // A path that starts with one separator and has no letter lands on drive z, the host root:
    // "\etc\hosts" becomes /etc/hosts.
    char letter = 'z';
    std::string_view rest = windowsPath;
    fs::path root;
    if (windowsPath.size() >= 2 && windowsPath[1] == ':' && std::isalpha(uchar(windowsPath[0]))) {
        // Lowercased to match the link names, "c:" and not "C:". "C:foo" is taken from the drive's
        // root.
        letter = char(std::tolower(uchar(windowsPath[0])));
        rest = windowsPath.substr(2);
    } else if (windowsPath.size() >= 2 && IsSeparator(windowsPath[0]) &&
               IsSeparator(windowsPath[1])) {
        // A network path: the share's mount, where the desktop has connected it.
        const std::vector<std::string> unc = PathParts(windowsPath.substr(2));
        // Both a server and a share are needed; "\\srv" alone gives nothing.
        if (unc.size() < 2)
            return {};
        root = ShareFolder(unc[0], unc[1]);
        if (root.empty())
            return {};
        rest = windowsPath.substr(2);
        // Skips the server and share names in the raw text, so "\\srv\docs\a" leaves "a" to be
        // resolved below the mount.
        for (int skip = 0; skip < 2; ++skip) {
            rest = rest.substr(std::min(rest.size(), rest.find_first_of("\\/")));
            rest = rest.substr(std::min(rest.size(), rest.find_first_not_of("\\/")));
        }
    } else if (!IsSeparator(windowsPath[0])) {
        // Relative to the current folder, as Windows resolves it.
        std::string current = WindowsPath(fs::current_path().string());
        if (current.empty())
            return {};
        // The current folder's Windows path starts with a letter or with two separators, so the
        // recursion takes another branch and ends.
        return HostPath(current + "\\" + std::string(windowsPath));
    }
    const fs::path drive = root.empty() ? DriveFolder(letter) : root;
    if (drive.empty())
        return {};

    const std::vector<std::string> parts = PathParts(rest);
    fs::path host = drive;
    bool existing = true;
    for (const std::string& part : parts) {
        // Each part is matched case-insensitively while the path so far exists. After the first
        // missing part the rest keep their spelling: "C:\windows\cookies\new\x.txt" gives
        // drive_c/WINDOWS/Cookies/new/x.txt.
        std::string name = existing ? MatchEntry(host, part) : part;
        host /= name;
        std::error_code ec;
        existing = existing && fs::symlink_status(host, ec).type() != fs::file_type::not_found;
    }
    return host.string();
}

std::string WindowsPath(std::string_view hostPath) {
    if (EnsurePrefix() == PrefixState::Unavailable || hostPath.empty())
        return {};
    std::error_code ec;
    // The folders resolved, the last name not: a link is shown as the link, not as its target.
    fs::path host = fs::absolute(fs::path(hostPath), ec).lexically_normal();
    if (host.has_filename() && host.has_relative_path())
        host = fs::weakly_canonical(host.parent_path(), ec) / host.filename();
    else
        host = fs::weakly_canonical(host, ec);
    if (ec)
        return {};
    // A backslash in a name would read as a separator: such a folder has no Windows path.
    if (host.string().find('\\') != std::string::npos)
        return {};
    // A path through a drive's own link (<prefix>/dosdevices/c:/...) is on that drive.
    const fs::path devices = fs::weakly_canonical(PrefixPath() / "dosdevices", ec);
    // For paths outside dosdevices the result begins with "..", and for dosdevices itself it is
    // "."; neither has the letter-colon form checked below. A path on the link "c:" itself gives
    // "C:\".
    const fs::path inDevices = ec ? fs::path() : host.lexically_relative(devices);
    if (!inDevices.empty()) {
        const std::string drive = inDevices.begin()->string();
        if (drive.size() == 2 && drive[1] == ':' && std::isalpha(uchar(drive[0]))) {
            std::string result{char(std::toupper(uchar(drive[0]))), ':'};
            for (auto it = std::next(inDevices.begin()); it != inDevices.end(); ++it)
                result += "\\" + it->string();
            return result.size() == 2 ? result + "\\" : result;
        }
    }
    const fs::path shares = ShareMounts();
    if (!shares.empty()) {
        const fs::path inShares = host.lexically_relative(shares);
        // Rules out paths outside the mounts and the mounts folder itself.
        if (!inShares.empty() && *inShares.begin() != ".." && *inShares.begin() != ".") {
            std::string server, share;
            if (ParseShareMount(inShares.begin()->string(), server, share)) {
                std::string result = "\\\\" + server + "\\" + share;
                for (auto it = std::next(inShares.begin()); it != inShares.end(); ++it)
                    result += "\\" + it->string();
                return result;
            }
        }
    }
    char bestLetter = 0;
    size_t bestLength = 0;
    fs::path bestRest;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        fs::path drive = DriveFolder(letter);
        if (drive.empty())
            continue;
        drive = fs::weakly_canonical(drive, ec);
        if (ec)
            continue;
        fs::path rest = host.lexically_relative(drive);
        if (rest.empty() || *rest.begin() == "..")
            continue;
        const size_t length = drive.string().size();
        // The longest drive folder wins, so <prefix>/drive_c/x gives "C:\x" and not the Z: path
        // through "/". On a tie the earlier letter stays.
        if (!bestLetter || length > bestLength) {
            bestLetter = letter;
            bestLength = length;
            bestRest = rest;
        }
    }
    if (!bestLetter)
        return {};
    std::string result{char(std::toupper(uchar(bestLetter))), ':', '\\'};
    // A rest of "." means the path is the drive folder itself, which reads as "C:\".
    if (bestRest != ".") {
        std::string tail = bestRest.string();
        for (char& c : tail)
            if (c == '/')
                c = '\\';
        result += tail;
    }
    return result;
}

} // namespace posix
