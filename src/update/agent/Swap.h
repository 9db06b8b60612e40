#pragma once

// Swapping a program folder for its update, and finishing or undoing a swap that was cut off.
//
// An update run unpacks the new version beside the program folder F into a folder of its own
// (F.staged-<random>) and records it in a journal beside them (F.update-journal): the staged
// folder, a token and a manifest of every file's size and SHA-256. The old version stays in F
// until the new one, started from its staged folder, has confirmed itself: its own process
// exchanges the two folders in one step. Whatever cuts an update off, F holds a version that
// ran, and only what the journal records is ever removed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace folderswap {

// In the staged folder: the program folder it is for and the journal's token.
inline constexpr char kMarker[] = ".tzo-update";

struct ManifestEntry {
    std::string path; // relative, with '/'
    uint64_t size = 0;
    std::string sha256; // lower-case hex
};

struct Journal {
    std::string folder, staged, token;
    // "staging" while unpacking, "staged" once checked, "trial" while the new version starts,
    // "abandoned" once the new version may no longer confirm itself.
    std::string state;
    std::vector<ManifestEntry> files;
};

std::string JournalFile(const std::string& folder);
std::string LockFile(const std::string& folder);
// A new, unused name for a staged folder of folder.
std::string NewStagedFolder(const std::string& folder);
std::string NewToken();

// One update at a time per program folder: the descriptor of the held lock, or -1 when another
// run (or its changer) holds it.
int TryLockUpdate(const std::string& folder);
void Unlock(int lock);

// The journal is written in place under its own lock, so that a reader that waited for the lock
// sees what was written last.
bool WriteJournal(const Journal& journal);
std::optional<Journal> ReadJournal(const std::string& folder);
// Marks the journal abandoned unless the new version has confirmed itself; returns whether it
// had (the folders are swapped).
bool Abandon(const std::string& folder);
// Whether the program folder holds the journal's new version (the swap was done).
bool Swapped(const Journal& journal);

// Whether the staged folder holds exactly the manifest's files, with their sizes and SHA-256.
bool MatchesManifest(const Journal& journal);
std::string Sha256Hex(const unsigned char digest[32]);

// Exchanges the two folders' names atomically.
bool Exchange(const std::string& a, const std::string& b);

// Finishes what the journal records, with the update lock held: a confirmed new version is
// kept and the old folder removed; otherwise the staged folder is removed. Removes the journal.
void FinishOrUndo(const std::string& folder);

// At start: the same, unless there is no journal or an update is at work on the folder.
void RecoverInterruptedUpdate(const std::string& folder);

// Called by the program once it has come up: when it runs from a staged folder on trial, it
// takes the place of the program folder. Returns whether it did.
bool ConfirmUpdate(const std::string& ownFolder);

} // namespace folderswap
