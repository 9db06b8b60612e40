#pragma once

// Where the user's browsers keep their profiles, caches and cookies: Firefox and the Chromium
// family, installed natively, as a Snap (Firefox) or as a Flatpak. The shell answers the Shell
// Folders values and fills the folder dialog's side bar from this. Everything is read from the
// browsers' own files and nothing is written; a file that cannot be read or makes no sense only
// leaves out what it would have named.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

enum class BrowserKind { Firefox, Chromium, Chrome, Brave, Vivaldi, Edge };
enum class Packaging { Native, Snap, Flatpak };

struct BrowserProfile {
    BrowserKind kind = BrowserKind::Firefox;
    Packaging packaging = Packaging::Native;
    // The installation's folder of profiles (where profiles.ini or Local State lies).
    std::filesystem::path root;
    // The browser's name for it: "default-release" (profiles.ini's Name), "Default".
    std::string name;
    // Chromium's name of the person using the profile ("Person 1"); empty for Firefox.
    std::string personName;
    std::filesystem::path folder;  // bookmarks, history, settings
    std::filesystem::path cache;   // may not exist yet
    std::filesystem::path cookies; // the folder of the cookie store
    // The profile the installation starts with.
    bool isDefault = false;
    // The newest change of the files the browser writes while it runs.
    std::filesystem::file_time_type lastUsed{};
};

// The folders and settings of the user the search is for.
struct BrowserEnvironment {
    std::filesystem::path home;
    std::filesystem::path configHome;              // $XDG_CONFIG_HOME
    std::filesystem::path cacheHome;               // $XDG_CACHE_HOME
    std::filesystem::path dataHome;                // $XDG_DATA_HOME
    std::vector<std::filesystem::path> configDirs; // $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> dataDirs;   // $XDG_DATA_DIRS
    std::vector<std::string> desktops;             // $XDG_CURRENT_DESKTOP, lower case
    std::vector<std::filesystem::path> searchPath; // $PATH

    // The running process's user, with the XDG defaults for what is not set.
    static BrowserEnvironment FromProcess();
};

// Every profile found, each installation's default first among its own profiles.
std::vector<BrowserProfile> FindBrowserProfiles(const BrowserEnvironment& env);

// The desktop file that mimeapps.list names first for https (then http) links, e.g.
// "firefox.desktop"; empty when none does.
std::string MimeAppsBrowser(const BrowserEnvironment& env);

// `xdg-settings get default-web-browser`, from the search path, given at most `bound` to answer;
// empty when it is missing, fails, or takes longer (it is then ended with its children).
std::string DesktopBrowser(const std::vector<std::filesystem::path>& searchPath,
                           std::chrono::milliseconds bound);

// The user's browser among the profiles found: the default profile of the browser the desktop
// file names (the same packaging preferred), otherwise the most recently used default profile.
// Null when there are no profiles.
const BrowserProfile* UsersBrowser(const std::vector<BrowserProfile>& profiles,
                                   std::string_view desktopFile);

// The user's browser for env: asks the desktop (xdg-settings, then mimeapps.list) only when
// more than one installation is found, since one installation answers by itself.
std::optional<BrowserProfile> FindUsersBrowser(const BrowserEnvironment& env);

// The folder dialog's places: each profile and each cache folder that exists, under a name a
// German user recognises ("Firefox – Profil default-release", "Firefox – Cache").
struct BrowserPlace {
    std::string label;
    std::filesystem::path folder;
};
std::vector<BrowserPlace> BrowserPlaces(const std::vector<BrowserProfile>& profiles);

} // namespace posix
