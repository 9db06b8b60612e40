#include "copy/set_aside.h"

#include "copy/in_use.h"
#include "copy/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace copy {

int SetAside(int folder, const char* name, const Trash* trash) {
    if (trash) {
        const int put = trash->Put(folder, name);
        return put == ENOENT ? 0 : put;
    }
    // A medium without a usable Trash: the replace question said that what is replaced there
    // is overwritten, and the journal goes with its database.
    if (unlinkat(folder, name, 0) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

int SetAsideStaleJournals(int source, int target, const char* name, const Trash* trash) {
    int database = -1; // whether the source's file is one, once looked at
    for (std::string_view suffix : kJournals) {
        const std::string journal = name + std::string(suffix);
        struct stat info {};
        if (fstatat(target, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode) ||
            fstatat(source, journal.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        if (database < 0)
            database = IsDatabase(source, name);
        if (!database)
            return 0;
        if (const int error = SetAside(target, journal.c_str(), trash))
            return error;
    }
    return 0;
}

} // namespace copy
