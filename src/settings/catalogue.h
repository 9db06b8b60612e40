#pragma once

// Every registry key and value the program reads, writes or deletes, with the defaults that
// start-up puts in. Option flags are exactly "ja" and "nein".

// Keys. The program's own key and the autostart key lie below HKEY_LOCAL_MACHINE, the shell
// folders and the user's start page below HKEY_CURRENT_USER; the browser key is read from the
// user and written to the machine.
inline constexpr char ProgramKey[] = "software\\kelvarinth\\tzo";
inline constexpr char ShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr char BrowserMainKey[] = "Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr char RunKey[] = "software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Values in ProgramKey.
namespace value {
inline constexpr char quelle[] = "quelle";     // favourites source
inline constexpr char ziel[] = "ziel";         // favourites destination
inline constexpr char speicher[] = "speicher"; // cache source
inline constexpr char sziel[] = "sziel";       // cache destination
inline constexpr char cookies[] = "cookies";   // cookies source
inline constexpr char cziel[] = "cziel";       // cookies destination
inline constexpr char tages[] = "tages";       // planned weekday
inline constexpr char tag[] = "tag";           // planned day of the month
inline constexpr char monat[] = "monat";       // planned month
inline constexpr char jahr[] = "jahr";         // planned year
inline constexpr char beenden[] = "beenden";   // end after a copy
inline constexpr char mini[] = "mini";         // start in the notification area
inline constexpr char stzo[] = "stzo";         // start with the system; also the Run value
} // namespace value

// Values of the system's keys.
namespace value {
inline constexpr char favorites[] = "favorites";         // in ShellFoldersKey
inline constexpr char cache[] = "cache";                 // in ShellFoldersKey
inline constexpr char cookieFolder[] = "cookies";        // in ShellFoldersKey
inline constexpr char userStartPage[] = "Start Page";    // in BrowserMainKey, current user
inline constexpr char machineStartPage[] = "start page"; // in BrowserMainKey, machine
} // namespace value

// Defaults and sentinels.
inline constexpr char DefaultFavoritesBackup[] = "c:\\sicher\\favoriten";
inline constexpr char DefaultCacheBackup[] = "c:\\sicher\\ie_speicher";
inline constexpr char DefaultCookiesBackup[] = "c:\\sicher\\ie_cookies";
inline constexpr char PlaceholderWeekday[] = "Tag auswählen";
inline constexpr char PlaceholderDay[] = "Tag";
inline constexpr char PlaceholderMonth[] = "Monat";
inline constexpr char PlaceholderYear[] = "Jahr";
inline constexpr char FlagOn[] = "ja";
inline constexpr char FlagOff[] = "nein";
inline constexpr char PathSentinel[] = "Error";   // a path or plan value that means "unset"
inline constexpr char OptionSentinel[] = "error"; // an option value that means "off"

// The two system folders whose closing backslash start-up drops.
inline constexpr char CacheFolderWithSlash[] = "C:\\WINDOWS\\Temporary Internet Files\\";
inline constexpr char CacheFolder[] = "C:\\WINDOWS\\Temporary Internet Files";
inline constexpr char CookiesFolderWithSlash[] = "C:\\WINDOWS\\Cookies\\";
inline constexpr char CookiesFolder[] = "C:\\WINDOWS\\Cookies";
