/*
 * Makes, tests, places and removes the staged folders that new destination folders are written
 * into. CreateStagedFolder makes an owner-only folder under a fresh temporary name and locks it
 * through Claim, so its handle must stay open while the copy writes. PutFolderInPlace then renames
 * it to its final name without replacing anything, and RemoveTree clears leftovers. RenamesFolders
 * uses a throwaway staged folder to test the rename.
 */
#include "copy/staged.h"

#include "copy/folder_names.h"
#include "copy/temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace copy {

int CreateStagedFolder(int parent, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = TemporaryName({});
        if (mkdirat(parent, name.c_str(), S_IRWXU) != 0) {
            // A taken name just draws another random name.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int fd =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        // On the eleventh made folder the handle is returned even if unclaimed, so the loop ends.
        if (Claim(fd) || attempt == 10)
            return fd;
        close(fd);
    }
}

bool RenamesFolders(const std::string& folder) {
    const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return false;
    std::string name;
    const int staged = CreateStagedFolder(at, name);
    bool kept = false;
    if (staged >= 0) {
        const int file = openat(staged, "a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR);
        if (file >= 0)
            close(file);
        const std::string renamed = TemporaryName({});
        // The test fails if the file could not be made or the rename failed.
        if (file >= 0 && renameat(at, name.c_str(), at, renamed.c_str()) == 0) {
            name = renamed;
            // Listed, not looked up: fusefat still finds the name it has lost from the folder.
            const std::vector<std::string> names = FolderNames(at, name.c_str());
            kept = std::find(names.begin(), names.end(), "a") != names.end();
        }
        // Removes the folder under whichever name it now has.
        RemoveTree(at, name.c_str());
        close(staged);
    }
    close(at);
    return kept;
}

int PutFolderInPlace(const std::string& parent, const std::string& staged, const char* name) {
    const std::string from = parent + "/" + staged, to = parent + "/" + name;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno == ENOTEMPTY ? EEXIST : errno;
    // FUSE drivers without RENAME_NOREPLACE: a plain rename would replace an empty folder
    // there, so look first.
    struct stat there {};
    // lstat counts any entry there, a link included, as taken.
    if (lstat(to.c_str(), &there) == 0)
        return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveTree(int at, const char* name) {
    // Files and links are unlinked here; EISDIR or EPERM mean a folder to empty first, and other
    // errors end the removal.
    if (unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // A read-only folder that the killed copy had finished could not give up its entries.
    fchmod(fd, S_IRWXU);
    for (const std::string& inner : FolderNames(fd, "."))
        RemoveTree(fd, inner.c_str());
    close(fd);
    unlinkat(at, name, AT_REMOVEDIR);
}

} // namespace copy
