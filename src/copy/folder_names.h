#pragma once

// The names in a folder, for the cleaners that look through one before they remove from it.

#include <string>
#include <vector>

namespace copy {

// The names in the folder name below the open folder at ("." for at itself), without "." and
// "..", links not followed; empty where it cannot be listed.
std::vector<std::string> FolderNames(int at, const char* name);

} // namespace copy
