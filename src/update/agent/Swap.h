#pragma once

// Swapping a program folder for its update, and undoing a swap that was cut off.
//
// The update is unpacked beside the program folder into "<folder>.staged" and carries a marker
// file. The swap exchanges the two folders in one step; a folder that holds the marker is a new
// version that has not yet been confirmed to start.

#include <string>

namespace folderswap {

std::string StagedFolder(const std::string& folder);
inline constexpr char kMarker[] = ".tzo-update-unconfirmed";

// Exchanges the two folders' names atomically.
bool Exchange(const std::string& a, const std::string& b);

// Held by the changer while it works, so that nothing else recovers meanwhile. Returns the
// descriptor, or -1 when another process holds it.
int TryLockChanger(const std::string& folder);
void UnlockChanger(int lock);

// The new version came up: keep it and drop the old folder.
void Confirm(const std::string& folder);

// Finishes what a cut-off update left: an unconfirmed new version is swapped back out, and the
// staged folder is removed. Does nothing while a changer is at work on the folder.
void RecoverInterruptedUpdate(const std::string& folder);

} // namespace folderswap
