#pragma once

// The system's Run key on this desktop: every value written to or deleted from
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run is mirrored as an XDG
// autostart entry, so that the command really starts at logon.

#include "platform/wintypes.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

// Whether a full key path ("HKEY_LOCAL_MACHINE\...") names the Run key, in any case.
bool IsRunKey(std::string_view keyPath);

// Writes the entry for a value of the Run key, or removes it when the value holds no command
// this host can start. False when the entry could not be written or removed.
bool MirrorRunValue(std::string_view name, DWORD type, std::string_view data);
bool RemoveRunValue(std::string_view name);

class RegistryStore;
// Brings the entries back in line with the Run key's values, after a write or delete that could
// do only one of the two, or an import: entries written or rewritten for every value, and this
// prefix's entries whose value is gone removed. Returns the values whose entry could not be
// written or removed.
std::vector<std::string> SyncAutostart(RegistryStore& store);

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::filesystem::path AutostartFolder();
// The entry of one value; names that differ only in case share it. A name too long for a file
// name gets a shortened one that ends in a digest of the whole.
std::filesystem::path AutostartFile(std::string_view valueName);

// A Windows command line as the host program and its arguments: the program's path mapped to
// the host, a "name.exe" that does not exist there taken as the program "name" beside it.
// Empty when the program lies on no mapped drive.
std::vector<std::string> HostCommand(std::string_view windowsCommand);
// The Exec value as the Desktop Entry rules quote and escape it, in a form the desktop's own
// parser reads back to argv whatever the folder names hold.
std::string DesktopExec(const std::vector<std::string>& argv);

} // namespace posix
