#pragma once

// New folders written whole: a folder that the destination does not have yet is made under a
// temporary name of the copy's own in its parent (".tzo-<random>.tmp"), its files are written
// straight into their final names inside it, and it is renamed to its own name once everything
// in it is in place. Nobody sees a torn file under a final path, and a killed copy leaves one
// folder, which the next copy into that parent removes. The copy that made such a folder holds
// a BSD lock on it while it runs, so that a cleaner leaves alone what a running copy writes.

#include <string>

namespace copy {

// Makes a new, locked staged folder in the open folder parent; name is its bare name there.
// Returns the folder's handle, which holds the lock until it is closed; -1 with errno.
int CreateStagedFolder(int parent, std::string& name);

// Whether a folder with a file in it can be renamed in folder and keep the file; the probe
// leaves nothing behind.
bool RenamesFolders(const std::string& folder);

// Renames the staged folder to name in the same parent folder, never over anything there:
// 0, EEXIST where the name is taken meanwhile, or the errno of the rename.
int PutFolderInPlace(const std::string& parent, const std::string& staged, const char* name);

// Removes a folder and everything in it, links not followed; for staged folders only.
void RemoveTree(int at, const char* name);

} // namespace copy
