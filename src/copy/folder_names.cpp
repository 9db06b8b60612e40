/*
 * Lists the names in one folder below an open folder, opening it without following a final link,
 * and gives an empty list where it cannot be opened.
 */
#include "copy/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace copy {

std::vector<std::string> FolderNames(int at, const char* name) {
    std::vector<std::string> names;
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    // Where fdopendir fails the descriptor is still open and is closed here; once it succeeds,
    // closedir closes it.
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

} // namespace copy
