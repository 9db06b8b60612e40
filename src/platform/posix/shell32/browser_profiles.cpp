/*
 * Finds the user's browser profiles and picks the one the desktop most likely uses. FromProcess
 * gathers the home and XDG folders from the environment. FindBrowserProfiles scans each known
 * profile root once, reading profiles.ini and installs.ini or a Local State file, and within each
 * installation marks one profile as default and moves it to the front. FindUsersBrowser asks the
 * desktop for its browser only when the profiles come from more than one installation, first
 * through xdg-settings within a time bound and then through the mimeapps.list files, and picks the
 * newest default profile of that browser. BrowserPlaces turns the profiles into labelled side bar
 * entries.
 */
#include "shell32/browser_profiles.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace posix {
namespace {

// Bigger files are not what the browsers write: a profiles.ini is a few hundred bytes, a Local
// State rarely more than a megabyte.
constexpr size_t kIniLimit = 1 << 20;
// 32 << 20 is 33554432 bytes (32 MiB), against 1 << 20 (1 MiB) for kIniLimit above.
constexpr size_t kLocalStateLimit = 32 << 20;
// How long the desktop may take to name its browser.
constexpr std::chrono::milliseconds kDesktopBound{2000};

// A regular file's bytes, or nothing: a pipe, a device or a folder in its place is never opened
// for reading, so nothing here can block.
std::optional<std::string> ReadSmallFile(const fs::path& file, size_t limit) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The file type is then checked
    // with fstat on the descriptor itself, so the check applies to what was actually opened, not
    // to a name that may have changed since.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    // A size over the limit is refused before any read. A st_size of 0 still reads until end of
    // file, and the running total is checked again on each read because the file may grow while it
    // is being read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= limit) {
        text.emplace();
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // A read error, or data going past the limit, discards everything read so far and
            // yields nullopt rather than a truncated text.
            if (n < 0 || text->size() + size_t(n) > limit) {
                text.reset();
                break;
            }
            if (n == 0)
                break;
            text->append(buffer, size_t(n));
        }
    }
    close(fd);
    return text;
}

// Returns a view into the caller's text, so the text must outlive it. An empty or all-blank text
// gives an empty view; "  a b \r" gives "a b".
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Each part is trimmed and blank parts are dropped: "a: :b:" split at ':' gives {"a", "b"}. The
// loop runs while start <= size so that a last part without a closing separator is kept; for "a:b"
// the second pass takes "b" and sets start to 4, which ends the loop.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const std::string_view part = Trim(text.substr(start, end - start));
        if (!part.empty())
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Entries keep file order, duplicates included. Get returns the first match and an empty string
// for a missing key, so a missing key and an empty value look the same to every caller.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    std::string Get(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key)
                return v;
        return {};
    }
};

// The sections of an .ini file as the browsers write them; lines that are neither a section, a
// key nor a comment are passed over.
std::vector<IniSection> ParseIni(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<IniSection> sections;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        // Lines end at '\n'; a '\r' left before it is removed by Trim together with the blanks.
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // A bracketed line always opens a new section, even when its name repeats, and "[]" opens
        // one with an empty name.
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const size_t equals = line.find('=');
        // A key line before the first section header has nowhere to go and is dropped, as is any
        // line without '='.
        if (equals == std::string_view::npos || sections.empty())
            continue;
        // The split is at the first '=', so a value may itself contain '=': "Path=a=b" gives the
        // key "Path" and the value "a=b".
        sections.back().entries.emplace_back(Trim(line.substr(0, equals)),
                                             Trim(line.substr(equals + 1)));
    }
    return sections;
}

// Follows links. An empty path, or any error from the check, counts as no folder.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The same folder reached another way (a link, "..") counts once.
fs::path Identity(const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    // A path that cannot be resolved (for example, one that does not exist) falls back to its
    // lexical form, so it still compares equal to the same spelling elsewhere.
    return ec ? folder.lexically_normal() : canonical;
}

// Starts from the folder's own time, or the smallest possible time when that cannot be read, and
// takes the latest time among the listed files that exist. Missing files are skipped, so a profile
// with none of them ranks by its folder's time.
fs::file_time_type NewestChange(const fs::path& folder, std::initializer_list<const char*> files) {
    std::error_code ec;
    fs::file_time_type newest = fs::last_write_time(folder, ec);
    if (ec)
        newest = fs::file_time_type::min();
    for (const char* file : files) {
        const fs::file_time_type changed = fs::last_write_time(folder / file, ec);
        if (!ec && changed > newest)
            newest = changed;
    }
    return newest;
}

// Marks the installation's default (or, without one, its most recently used profile) and puts
// it first among the installation's profiles, which begin at `from`.
void MarkDefault(std::vector<BrowserProfile>& profiles, size_t from,
                 const std::vector<fs::path>& named) {
    // Works only on profiles[from, end), the ones this installation's scan just appended. When
    // none were appended, nothing is marked.
    const auto begin = profiles.begin() + std::ptrdiff_t(from);
    if (begin == profiles.end())
        return;
    auto chosen = profiles.end();
    // Two passes. The first considers only profiles whose identity is in `named` and keeps the
    // newest; if none is here, the second takes the newest of all. Only a strictly newer lastUsed
    // replaces the current choice, so on a tie the earlier profile stays.
    for (const bool byName : {true, false}) {
        for (auto it = begin; it != profiles.end(); ++it) {
            const bool candidate = !byName || std::find(named.begin(), named.end(),
                                                        Identity(it->folder)) != named.end();
            if (candidate && (chosen == profiles.end() || it->lastUsed > chosen->lastUsed))
                chosen = it;
        }
        if (chosen != profiles.end())
            break;
    }
    // chosen is always set here: the range is not empty, and the second pass accepts every
    // profile.
    chosen->isDefault = true;
    // rotate moves chosen to begin and shifts the profiles before it back by one, keeping their
    // order: [a, b, c] with c chosen becomes [c, a, b].
    std::rotate(begin, chosen, chosen + 1);
}

// Firefox -------------------------------------------------------------------------------------

// A Path= or Default= of profiles.ini or installs.ini: relative to the folder of profiles unless
// marked otherwise; a relative path marked absolute names nothing.
fs::path FirefoxPath(const fs::path& root, const std::string& value, bool relative) {
    // A value with an embedded NUL cannot become a host path, so like an empty value it names
    // nothing. An absolute value stands whatever `relative` says, and an empty result is later
    // rejected by IsFolder or skipped by the callers.
    if (value.empty() || value.find('\0') != std::string::npos)
        return {};
    const fs::path path(value);
    if (path.is_absolute())
        return path.lexically_normal();
    return relative ? (root / path).lexically_normal() : fs::path();
}

void ScanFirefox(Packaging packaging, const fs::path& root, const fs::path& cacheRoot,
                 std::vector<BrowserProfile>& found) {
    const std::optional<std::string> ini = ReadSmallFile(root / "profiles.ini", kIniLimit);
    if (!ini)
        return;
    const std::vector<IniSection> sections = ParseIni(*ini);
    const size_t from = found.size();
    std::vector<fs::path> installDefaults, markedDefaults;
    std::set<fs::path> seen;
    for (const IniSection& section : sections) {
        // Sections are told apart by name prefix: Install… sections contribute a default, Profile…
        // sections a profile, and all others are skipped.
        if (section.name.rfind("Install", 0) == 0) {
            if (const fs::path p = FirefoxPath(root, section.Get("Default"), true); !p.empty())
                installDefaults.push_back(Identity(p));
            continue;
        }
        if (section.name.rfind("Profile", 0) != 0)
            continue;
        const fs::path folder =
            FirefoxPath(root, section.Get("Path"), section.Get("IsRelative") != "0");
        // The profile folder must exist, and a later section reaching the same folder by another
        // spelling is skipped.
        if (!IsFolder(folder) || !seen.insert(Identity(folder)).second)
            continue;
        BrowserProfile profile;
        profile.kind = BrowserKind::Firefox;
        profile.packaging = packaging;
        profile.root = root;
        profile.name = section.Get("Name");
        // Without a usable Name, the last component of the folder labels the profile.
        if (profile.name.empty() || profile.name.find('\0') != std::string::npos)
            profile.name = folder.filename().string();
        profile.folder = folder;
        // Firefox keeps the cache of a profile inside its folder of profiles under the same
        // relative path below the cache folder; one elsewhere keeps it in the profile.
        const fs::path inside = folder.lexically_relative(root.lexically_normal());
        // lexically_relative gives an empty path when it cannot relate the two paths, and a path
        // starting with ".." when the folder lies outside root; both cases take cache2 inside the
        // profile. Example: root /h/.mozilla/firefox and folder /h/.mozilla/firefox/ab.default
        // give cacheRoot/ab.default.
        profile.cache =
            !inside.empty() && *inside.begin() != ".." ? cacheRoot / inside : folder / "cache2";
        profile.cookies = folder;
        profile.lastUsed =
            NewestChange(folder, {"places.sqlite", "places.sqlite-wal", "cookies.sqlite",
                                  "cookies.sqlite-wal", "prefs.js", "sessionstore.jsonlz4"});
        if (section.Get("Default") == "1")
            markedDefaults.push_back(Identity(folder));
        found.push_back(std::move(profile));
    }
    // Each installation of Firefox names its own default in installs.ini (and again in
    // profiles.ini); older ones mark it with Default=1.
    if (const std::optional<std::string> installs =
            ReadSmallFile(root / "installs.ini", kIniLimit)) {
        for (const IniSection& section : ParseIni(*installs))
            if (const fs::path p = FirefoxPath(root, section.Get("Default"), true); !p.empty())
                installDefaults.push_back(Identity(p));
    }
    // The installs defaults are used only when at least one of them names a profile found under
    // this root. Otherwise the Default=1 marks decide, so an installs entry pointing elsewhere
    // does not override them.
    const bool installNamed = std::any_of(
        found.begin() + std::ptrdiff_t(from), found.end(), [&](const BrowserProfile& profile) {
            return std::find(installDefaults.begin(), installDefaults.end(),
                             Identity(profile.folder)) != installDefaults.end();
        });
    MarkDefault(found, from, installNamed ? installDefaults : markedDefaults);
}

// The Chromium family -------------------------------------------------------------------------

// A profile folder's name from Local State: one name inside the browser's folder.
bool IsProfileName(const std::string& name) {
    // Rejects anything that would not be exactly one name below root: empty, ".", "..", or a name
    // containing '/' or NUL. The two-character std::string is needed so that the NUL is part of
    // the searched set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

void ScanChromium(BrowserKind kind, Packaging packaging, const fs::path& root,
                  const fs::path& cacheRoot, std::vector<BrowserProfile>& found) {
    if (!IsFolder(root))
        return;
    std::vector<std::pair<std::string, std::string>> names; // folder, person
    std::string lastUsed;
    if (const std::optional<std::string> state =
            ReadSmallFile(root / "Local State", kLocalStateLimit)) {
        // Malformed JSON yields an empty object here, so names and lastUsed stay empty and only
        // the Default fallback below can add a profile.
        const QJsonObject profile = QJsonDocument::fromJson(QByteArray::fromStdString(*state))
                                        .object()
                                        .value(QStringLiteral("profile"))
                                        .toObject();
        const QJsonObject cache = profile.value(QStringLiteral("info_cache")).toObject();
        // info_cache maps each profile's folder name to its details; the person's name is the
        // "name" field, and empty when that field is absent.
        for (auto it = cache.begin(); it != cache.end(); ++it)
            names.emplace_back(
                it.key().toStdString(),
                it.value().toObject().value(QStringLiteral("name")).toString().toStdString());
        lastUsed = profile.value(QStringLiteral("last_used")).toString().toStdString();
    }
    const size_t from = found.size();
    std::vector<fs::path> named;
    // A candidate must be a single name and an existing folder under root. Its cache is taken as
    // the same name under cacheRoot, and its cookies are in a Network subfolder when one exists,
    // otherwise in the profile folder.
    const auto add = [&](const std::string& name, const std::string& person) {
        const fs::path folder = root / name;
        if (!IsProfileName(name) || !IsFolder(folder))
            return;
        BrowserProfile profile;
        profile.kind = kind;
        profile.packaging = packaging;
        profile.root = root;
        profile.name = name;
        profile.personName = person;
        profile.folder = folder;
        profile.cache = cacheRoot / name;
        profile.cookies = IsFolder(folder / "Network") ? folder / "Network" : folder;
        profile.lastUsed = NewestChange(folder, {"Preferences", "History", "Bookmarks", "Cookies",
                                                 "Network/Cookies", "Current Session"});
        // The profile that Local State reports as last used is what MarkDefault prefers.
        if (name == lastUsed)
            named.push_back(Identity(folder));
        found.push_back(std::move(profile));
    };
    for (const auto& [name, person] : names)
        add(name, person);
    // The profile Chromium makes when Local State names none that is there.
    if (found.size() == from)
        add("Default", "");
    // Without a last_used match, a profile named Default is preferred; when there is none,
    // MarkDefault falls back to the newest profile.
    if (named.empty())
        for (size_t i = from; i < found.size(); ++i)
            if (found[i].name == "Default")
                named.push_back(Identity(found[i].folder));
    MarkDefault(found, from, named);
}

// folder is the same relative path below both configHome and cacheHome; flatpak names the folder
// under <home>/.var/app.
struct ChromiumKind {
    BrowserKind kind;
    const char* folder; // below the configuration and the cache folder
    const char* flatpak;
};
const ChromiumKind kChromiumFamily[] = {
    {BrowserKind::Chromium, "chromium", "org.chromium.Chromium"},
    {BrowserKind::Chrome, "google-chrome", "com.google.Chrome"},
    {BrowserKind::Brave, "BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {BrowserKind::Vivaldi, "vivaldi", "com.vivaldi.Vivaldi"},
    {BrowserKind::Edge, "microsoft-edge", "com.microsoft.Edge"},
};

// Desktop files of the browsers, as the desktop names its default browser.
struct DesktopFile {
    const char* name;
    BrowserKind kind;
    Packaging packaging;
};
const DesktopFile kDesktopFiles[] = {
    {"firefox.desktop", BrowserKind::Firefox, Packaging::Native},
    {"firefox-esr.desktop", BrowserKind::Firefox, Packaging::Native},
    {"firefox_firefox.desktop", BrowserKind::Firefox, Packaging::Snap},
    {"org.mozilla.firefox.desktop", BrowserKind::Firefox, Packaging::Flatpak},
    {"chromium.desktop", BrowserKind::Chromium, Packaging::Native},
    {"chromium-browser.desktop", BrowserKind::Chromium, Packaging::Native},
    {"org.chromium.chromium.desktop", BrowserKind::Chromium, Packaging::Flatpak},
    {"google-chrome.desktop", BrowserKind::Chrome, Packaging::Native},
    {"com.google.chrome.desktop", BrowserKind::Chrome, Packaging::Flatpak},
    {"brave-browser.desktop", BrowserKind::Brave, Packaging::Native},
    {"com.brave.browser.desktop", BrowserKind::Brave, Packaging::Flatpak},
    {"vivaldi-stable.desktop", BrowserKind::Vivaldi, Packaging::Native},
    {"com.vivaldi.vivaldi.desktop", BrowserKind::Vivaldi, Packaging::Flatpak},
    {"microsoft-edge.desktop", BrowserKind::Edge, Packaging::Native},
    {"com.microsoft.edge.desktop", BrowserKind::Edge, Packaging::Flatpak},
};

const DesktopFile* MatchDesktopFile(std::string_view desktopFile) {
    std::string name = Lower(Trim(desktopFile));
    if (name.empty())
        return nullptr;
    // A name shorter than the suffix gets it appended without any comparison, which keeps compare
    // within bounds.
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
        name += ".desktop";
    for (const DesktopFile& file : kDesktopFiles)
        if (name == file.name)
            return &file;
    return nullptr;
}

const char* BrowserName(BrowserKind kind) {
    switch (kind) {
    case BrowserKind::Firefox:
        return "Firefox";
    case BrowserKind::Chromium:
        return "Chromium";
    case BrowserKind::Chrome:
        return "Google Chrome";
    case BrowserKind::Brave:
        return "Brave";
    case BrowserKind::Vivaldi:
        return "Vivaldi";
    case BrowserKind::Edge:
        return "Microsoft Edge";
    }
    return "";
}

// A name from a browser's file, fit for one line of the side bar.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

// An unset, empty or relative value is ignored in favour of `otherwise`, which is itself empty
// when no home is known.
fs::path AbsoluteVariable(const char* name, const fs::path& otherwise) {
    const char* value = std::getenv(name);
    if (value && *value && fs::path(value).is_absolute())
        return fs::path(value);
    return otherwise;
}

// `otherwise` is used only when the variable is unset or empty. A set variable whose entries are
// all relative gives an empty list, not the default.
std::vector<fs::path> AbsoluteList(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    std::vector<fs::path> list;
    for (const std::string& part : Split(value && *value ? value : otherwise, ':'))
        if (fs::path(part).is_absolute())
            list.emplace_back(part);
    return list;
}

} // namespace

BrowserEnvironment BrowserEnvironment::FromProcess() {
    BrowserEnvironment env;
    // $HOME takes precedence over the password database. A relative result from either is cleared,
    // and every folder derived from home is then empty.
    if (const char* home = std::getenv("HOME"); home && *home)
        env.home = home;
    else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        env.home = user->pw_dir;
    if (!env.home.is_absolute())
        env.home.clear();
    const auto inHome = [&](const char* relative) {
        return env.home.empty() ? fs::path() : env.home / relative;
    };
    env.configHome = AbsoluteVariable("XDG_CONFIG_HOME", inHome(".config"));
    env.cacheHome = AbsoluteVariable("XDG_CACHE_HOME", inHome(".cache"));
    env.dataHome = AbsoluteVariable("XDG_DATA_HOME", inHome(".local/share"));
    env.configDirs = AbsoluteList("XDG_CONFIG_DIRS", "/etc/xdg");
    env.dataDirs = AbsoluteList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    // Desktop names are lowered because they become the prefixes of the <desktop>-mimeapps.list
    // files looked up below.
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP"))
        for (const std::string& desktop : Split(desktops, ':'))
            env.desktops.push_back(Lower(desktop));
    // A relative entry would find programs in whatever the current folder is.
    env.searchPath = AbsoluteList("PATH", "/usr/local/bin:/usr/bin:/bin");
    return env;
}

std::vector<BrowserProfile> FindBrowserProfiles(const BrowserEnvironment& env) {
    std::vector<BrowserProfile> found;
    std::set<fs::path> scanned;
    // Each root is scanned at most once across both families, compared by canonical identity, so
    // two entries that resolve to the same folder do not list its profiles twice. Empty and
    // relative roots are never scanned.
    const auto firstVisit = [&](const fs::path& root) {
        return !root.empty() && root.is_absolute() && IsFolder(root) &&
               scanned.insert(Identity(root)).second;
    };
    const auto under = [](const fs::path& base, const char* relative) {
        return base.empty() ? fs::path() : base / relative;
    };
    // Paths under the home folder come out empty when no home is known, and firstVisit then skips
    // them.
    const fs::path snap = under(env.home, "snap/firefox/common");
    const fs::path flatpak = under(env.home, ".var/app/org.mozilla.firefox");
    // The two native roots share one cache root. This table's order is the order in which their
    // profiles appear in the result.
    const struct {
        Packaging packaging;
        fs::path root, cache;
    } firefox[] = {
        {Packaging::Native, under(env.home, ".mozilla/firefox"),
         under(env.cacheHome, "mozilla/firefox")},
        {Packaging::Native, under(env.configHome, "mozilla/firefox"),
         under(env.cacheHome, "mozilla/firefox")},
        {Packaging::Snap, under(snap, ".mozilla/firefox"), under(snap, ".cache/mozilla/firefox")},
        {Packaging::Flatpak, under(flatpak, ".mozilla/firefox"),
         under(flatpak, "cache/mozilla/firefox")},
        {Packaging::Flatpak, under(flatpak, "config/mozilla/firefox"),
         under(flatpak, "cache/mozilla/firefox")},
    };
    for (const auto& place : firefox)
        if (firstVisit(place.root))
            ScanFirefox(place.packaging, place.root, place.cache, found);
    for (const ChromiumKind& browser : kChromiumFamily) {
        // When home is empty this is a relative path, but it is never used then, since both
        // Flatpak paths below are set empty in that case.
        const fs::path app = under(env.home, ".var/app") / browser.flatpak;
        const struct {
            Packaging packaging;
            fs::path root, cache;
        } places[] = {
            {Packaging::Native, under(env.configHome, browser.folder),
             under(env.cacheHome, browser.folder)},
            {Packaging::Flatpak, env.home.empty() ? fs::path() : app / "config" / browser.folder,
             env.home.empty() ? fs::path() : app / "cache" / browser.folder},
        };
        for (const auto& place : places)
            if (firstVisit(place.root))
                ScanChromium(browser.kind, place.packaging, place.root, place.cache, found);
    }
    return found;
}

std::string MimeAppsBrowser(const BrowserEnvironment& env) {
    // The files in the order of the desktop's lookup: the user's before the system's, a
    // desktop's own before the common one.
    std::vector<fs::path> files;
    // For each folder, the desktop-specific lists come before the common one, in the order that
    // $XDG_CURRENT_DESKTOP names the desktops.
    const auto add = [&](const fs::path& folder) {
        if (folder.empty())
            return;
        for (const std::string& desktop : env.desktops)
            files.push_back(folder / (desktop + "-mimeapps.list"));
        files.push_back(folder / "mimeapps.list");
    };
    add(env.configHome);
    for (const fs::path& folder : env.configDirs)
        add(folder);
    add(env.dataHome.empty() ? fs::path() : env.dataHome / "applications");
    for (const fs::path& folder : env.dataDirs)
        add(folder / "applications");
    // Every list that exists is read up front; missing, unreadable or oversized files are skipped.
    std::vector<std::vector<IniSection>> parsed;
    for (const fs::path& file : files)
        if (const std::optional<std::string> text = ReadSmallFile(file, kIniLimit))
            parsed.push_back(ParseIni(*text));
    // https is looked up in every file before http is looked up in any, and the first handler
    // listed for the scheme wins. The result is returned as written, and MatchDesktopFile
    // normalises it later.
    for (const char* scheme : {"x-scheme-handler/https", "x-scheme-handler/http"})
        for (const std::vector<IniSection>& sections : parsed)
            for (const IniSection& section : sections)
                if (section.name == "Default Applications")
                    if (const std::vector<std::string> handlers = Split(section.Get(scheme), ';');
                        !handlers.empty())
                        return handlers.front();
    return {};
}

std::string DesktopBrowser(const std::vector<fs::path>& searchPath,
                           std::chrono::milliseconds bound) {
    // Only an executable regular file found in one of the absolute search folders is run. Without
    // one, the desktop is not asked and the result is empty.
    fs::path program;
    for (const fs::path& folder : searchPath) {
        std::error_code ec;
        const fs::path candidate = folder / "xdg-settings";
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 onto descriptor 1 makes a copy
    // without that flag, so only the child's standard output survives exec.
    int out[2];
    if (program.empty() || pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin and stderr go to /dev/null, so the child cannot wait for input or write into this
    // process's error output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a script that does not answer is ended with what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and SIGPIPE at its default action, whatever this
    // process has set, since both the signal mask and ignored signals are otherwise inherited
    // across exec.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of 0 makes the child lead a new group whose id is its pid, which is what
    // kill(-pid) relies on below.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>("xdg-settings"), const_cast<char*>("get"),
                    const_cast<char*>("default-web-browser"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent closes its write end so that read sees end of file once the child and everything
    // it started have closed theirs.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {};
    }

    // Waits in slices of at most 20 ms until the child has exited and either its first line or the
    // end of its output has arrived, or until the bound runs out.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string output;
    bool ended = false, exited = false;
    int status = 0;
    for (;;) {
        if (!exited) {
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            // ECHILD: children are reaped by the system here; the output alone tells.
            exited = waited == pid || (waited < 0 && errno == ECHILD);
            if (waited < 0 && errno == ECHILD)
                status = 0;
        }
        // What it started may hold the pipe open after it has answered.
        if (exited && (ended || output.find('\n') != std::string::npos))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int slice = int(std::min<long long>(left.count(), 20));
        // Once the pipe has ended, only the exit is awaited, by sleeping rather than polling a
        // descriptor that would report ready at once.
        if (ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
            continue;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, slice) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // Output past about 4096 bytes is read and thrown away, which keeps the pipe drained so
        // that the child does not block on a full pipe.
        if (n > 0 && output.size() < 4096)
            output.append(buffer, size_t(n));
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            ended = true;
    }
    close(out[0]);
    // A child still running at the deadline is killed together with its whole group and then
    // reaped; whatever it printed is discarded.
    if (!exited) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {};
    }
    // A nonzero exit or a death by signal counts as no answer. Otherwise only the first line is
    // kept, trimmed of blanks.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return std::string(Trim(output.substr(0, output.find('\n'))));
}

// Only profiles marked default take part, at most one per installation. The desktop's browser is
// matched first on kind and packaging, then on kind alone; if both fail, or the desktop file is
// unknown, the newest default of any browser is chosen. An empty list gives nullptr.
const BrowserProfile* UsersBrowser(const std::vector<BrowserProfile>& profiles,
                                   std::string_view desktopFile) {
    const auto newest = [&](auto accept) {
        const BrowserProfile* best = nullptr;
        for (const BrowserProfile& profile : profiles)
            if (profile.isDefault && accept(profile) &&
                (!best || profile.lastUsed > best->lastUsed))
                best = &profile;
        return best;
    };
    if (const DesktopFile* named = MatchDesktopFile(desktopFile)) {
        if (const BrowserProfile* profile = newest([&](const BrowserProfile& p) {
                return p.kind == named->kind && p.packaging == named->packaging;
            }))
            return profile;
        if (const BrowserProfile* profile =
                newest([&](const BrowserProfile& p) { return p.kind == named->kind; }))
            return profile;
    }
    return newest([](const BrowserProfile&) { return true; });
}

std::optional<BrowserProfile> FindUsersBrowser(const BrowserEnvironment& env) {
    const std::vector<BrowserProfile> profiles = FindBrowserProfiles(env);
    std::set<fs::path> installations;
    for (const BrowserProfile& profile : profiles)
        installations.insert(profile.root);
    std::string desktopFile;
    // With a single installation, UsersBrowser has only one default profile to choose from, so the
    // desktop is not asked and the xdg-settings bound is not spent.
    if (installations.size() > 1) {
        desktopFile = DesktopBrowser(env.searchPath, kDesktopBound);
        if (desktopFile.empty())
            desktopFile = MimeAppsBrowser(env);
    }
    const BrowserProfile* profile = UsersBrowser(profiles, desktopFile);
    return profile ? std::optional<BrowserProfile>(*profile) : std::nullopt;
}

std::vector<BrowserPlace> BrowserPlaces(const std::vector<BrowserProfile>& profiles) {
    std::vector<BrowserPlace> places;
    // Each profile gives one place for its folder and, when its cache folder exists, a second
    // place for the cache.
    for (const BrowserProfile& profile : profiles) {
        std::string browser = BrowserName(profile.kind);
        if (profile.packaging == Packaging::Snap)
            browser += " (Snap)";
        else if (profile.packaging == Packaging::Flatpak)
            browser += " (Flatpak)";
        std::string label = browser + " – ";
        // Profiles from the profiles.ini scan are shown as "Profil <name>". Others show their
        // folder name, with the person's name in parentheses when it is set and differs from that
        // name.
        if (profile.kind == BrowserKind::Firefox)
            label += "Profil " + profile.name;
        else if (profile.personName.empty() || profile.personName == profile.name)
            label += profile.name;
        else
            label += profile.name + " (" + profile.personName + ")";
        places.push_back({OneLine(label), profile.folder});
        if (!IsFolder(profile.cache))
            continue;
        // The count includes the profile itself, so the cache label names the profile only when
        // its installation has at least two profiles.
        const bool several =
            std::count_if(profiles.begin(), profiles.end(), [&](const BrowserProfile& other) {
                return other.root == profile.root;
            }) > 1;
        places.push_back(
            {OneLine(browser + " – Cache" + (several ? " " + profile.name : "")), profile.cache});
    }
    return places;
}

} // namespace posix
