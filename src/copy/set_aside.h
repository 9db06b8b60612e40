#pragma once

// Where the copy puts a destination file that must not stay beside what it writes: a database's
// journal that the replaced database leaves behind, which would otherwise be replayed onto the
// new one. One place for it, so that the files set aside can go where the user can have them
// back.

namespace copy {

class Trash;

// Takes the file name out of the open destination folder: afterwards nothing is at that name.
// It goes to trash, the Trash the copy found for the folder, as replaced files do; without one
// (the medium has none) it is removed, as the replace question said. Zero, also when nothing was
// there, or the errno why it could not be set aside; it is then where it was.
int SetAside(int folder, const char* name, const Trash* trash);

// Before a new database takes name in the target folder: sets aside its journals there (see
// in_use.h) that the source folder does not have. Nothing is set aside where the source's file
// is no database. Zero, or the errno of the first that could not be set aside.
int SetAsideStaleJournals(int source, int target, const char* name, const Trash* trash);

} // namespace copy
