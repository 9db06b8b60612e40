#pragma once

// The layer's prefix folder and the mapping between Windows paths and host paths.

#include "copy/fold_case.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace posix {

// $TZO_PREFIX, else $XDG_DATA_HOME/tresolino, else ~/.local/share/tresolino.
std::filesystem::path PrefixPath();

enum class PrefixState { Unavailable, Existing, Created };

// Creates the prefix with its drives and Windows folders the first time; cheap afterwards.
// Created tells the caller that this was the prefix's first start.
PrefixState EnsurePrefix();

// Why the prefix cannot be used: the error of the step that failed; none while it can.
std::error_code PrefixError();

// Forgets what was learned about the prefix, for a new $TZO_PREFIX.
void ForgetPrefix();

// "C:\WINDOWS\Favoriten" -> "<prefix>/drive_c/WINDOWS/Favoriten". Both separators are accepted,
// a path starting with a separator lies on z:, names match existing entries without regard to
// case. Empty when the path names no mapped drive (a UNC path, an unknown letter, empty text).
std::string HostPath(std::string_view windowsPath);

// The other way, by the drive whose folder is the longest match: "C:\..." or "Z:\...".
std::string WindowsPath(std::string_view hostPath);

// Names of files and of the registry compare as the copy engine folds them.
using copy::FoldCase;

} // namespace posix
