#pragma once

// The freedesktop Trash of a medium, where a copy puts what it replaces, so that the desktop's
// Trash lists it with its original place and can put it back. Files on the file system of
// $XDG_DATA_HOME go to the home Trash ($XDG_DATA_HOME/Trash); files elsewhere go to their
// medium's top folder: $top/.Trash/$uid when .Trash is a sticky folder and no link, else
// $top/.Trash-$uid. An entry's info/<name>.trashinfo (the original path, relative to the top
// folder for a top-folder Trash, and the deletion date) is made first with O_EXCL, which also
// numbers names that are already there, and stays locked until the entry's file is in files/.
//
// A copy killed at any step leaves the replaced file in its place or in the Trash, never
// neither: where the file system has hard links, the old file is linked into the Trash before
// the new one is renamed over it; where it has none, it is copied there first, so that a kill
// between the two leaves both. What a killed copy leaves in a Trash (an entry file without its
// file, or a link to a file that was never replaced) is removed when a copy next finds it.

#include "copy/destination.h"
#include "copy/file.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace copy {

class Trash {
  public:
    // The Trash for files in the open folder, made where it is missing, with what a killed copy
    // left in it cleaned up; nullptr with error set where none can be used: a network share,
    // a top folder that is read-only or refuses the Trash folders, a Trash on another file
    // system than the folder.
    static std::shared_ptr<const Trash> Find(int folder, int& error);
    ~Trash();
    Trash(const Trash&) = delete;
    Trash& operator=(const Trash&) = delete;

    // Moves name (a file or link in the open folder) into this Trash. 0; ENOENT when there was
    // nothing to move; else an errno and the folder is as it was.
    int Put(int folder, const char* name) const;

    // Puts the file temporary (in the open folder) in place of name, whose old file goes to this
    // Trash first; the name is never missing. A failure to keep the old file has the side
    // Side::Trash; nothing is replaced then. Without an old file temporary is just renamed.
    Failure Replace(int folder, const char* temporary, const char* name,
                    const Destination& destination) const;

    // Whether the old file is linked into the Trash, else copied.
    bool Links() const { return links_; }

  private:
    Trash() = default;
    struct Entry;
    // Makes the entry's .trashinfo, with a number where the name is taken, and locks it.
    int Begin(int folder, const char* name, Entry& entry) const;
    static void Release(Entry& entry);
    void Discard(Entry& entry) const;
    int CopyIn(int folder, const char* name, const struct stat& old, const Entry& entry,
               const Destination& destination) const;
    void Clean() const;
    // Removes one entry if it is left over; Young: an empty one that is too new to tell.
    enum class Left { Kept, Removed, Young };
    Left Examine(const std::string& info) const;

    int files_ = -1;
    int info_ = -1;
    std::string path_; // host path of the Trash folder
    std::string top_;  // of a top-folder Trash, the top folder; empty for the home Trash
    dev_t device_ = 0;
    uint64_t mount_ = 0;
    bool links_ = true;
};

// The Trashes of one copy, found once per medium.
class Trashes {
  public:
    // The Trash for files in the open folder; nullptr where its medium has none that can be used.
    const Trash* For(int folder);

  private:
    std::map<std::pair<dev_t, uint64_t>, std::shared_ptr<const Trash>> found_;
};

// Puts one file or link, name in the open folder, into the Trash of its medium: it leaves the
// folder and the Trash holds it with its .trashinfo. Each call finds the Trash anew. 0; ENOENT
// when there was nothing to put away; otherwise an errno (ENOTSUP or the error of making the
// Trash folders when the medium has no usable Trash) and the folder is as it was.
int PutInTrash(int folder, const char* name);

} // namespace copy
