#pragma once

// Swapping a program folder for its update, and finishing or undoing a swap that was cut off.
//
// An update run unpacks the new version beside the program folder F into a folder of its own
// (F.staged-<random>) and records it in a journal beside them (F.update-journal): the staged
// folder, a token and a manifest of every file's size and SHA-256. The old version stays in F
// until the new one, started from its staged folder, has confirmed itself: its own process
// exchanges the two folders in one step. Whatever cuts an update off, F holds a version that
// ran, and only what the journal records is ever removed.
//
// Every file beside the program folder is the user's own: the journal, the lock and the marker
// are opened without following a link and only when the user owns them, and nothing is done
// where another user could rename or plant entries (a folder above F writable by others without
// the sticky bit, or owned by someone else).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace folderswap {

// In the staged folder: the program folder it is for and the journal's token.
inline constexpr char kMarker[] = ".tzo-update";

enum class Place {
    Ok,
    // A folder above the program folder is writable by other users without the sticky bit, or
    // belongs to another user.
    Shared,
    // The journal or the lock is there but is not a plain file of the user's own.
    ForeignFiles,
};

// Whether an update may work beside folder (an absolute path without links).
Place CheckPlace(const std::string& folder);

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
    // While on trial: when the new version was started (milliseconds since the epoch), how long
    // it has to confirm itself, and its process (its id and its start time in the system's
    // clock ticks, which tell it from a later process with the same id).
    int64_t trialBegan = 0;
    int64_t trialLimitMs = 0;
    int trialPid = 0;
    uint64_t trialStart = 0;
};

std::string JournalFile(const std::string& folder);
std::string LockFile(const std::string& folder);
// A new, unused name for a staged folder of folder.
std::string NewStagedFolder(const std::string& folder);
std::string NewToken();

// One update at a time per program folder: the descriptor of the held lock; kLockHeld when
// another run (or its changer) holds it, kLockForeign when the lock file is not the user's own.
inline constexpr int kLockHeld = -1;
inline constexpr int kLockForeign = -2;
int TryLockUpdate(const std::string& folder);
void Unlock(int lock);

// The journal is written in place under its own lock, so that a reader that waited for the lock
// sees what was written last. A new journal is created, never one put there by someone else.
bool WriteJournal(const Journal& journal);

// Makes the staged folder with its marker, before anything is unpacked into it, so that
// recovery knows it as ours whenever it is cut off.
bool MakeStagedFolder(const Journal& journal);
std::optional<Journal> ReadJournal(const std::string& folder);
// Marks the journal abandoned unless the new version has confirmed itself; returns whether it
// had (the folders are swapped).
bool Abandon(const std::string& folder);
// Whether the program folder holds the journal's new version (the swap was done).
bool Swapped(const Journal& journal);

// Called by the new version's process just before it runs: records it in the journal as the
// process on trial, so that whoever comes next can end it should it never confirm itself.
void RecordTrialProcess(const std::string& folder);

// The program folder this own folder is the staged folder of, while its new version is on
// trial (started, not yet confirmed); empty otherwise.
std::string TrialFor(const std::string& ownFolder);

// Whether the staged folder holds exactly the manifest's files, with their sizes and SHA-256.
bool MatchesManifest(const Journal& journal);
std::string Sha256Hex(const unsigned char digest[32]);

// Exchanges the two folders' names atomically.
bool Exchange(const std::string& a, const std::string& b);

// Finishes what the journal records, with the update lock held: a confirmed new version is
// kept and the old folder removed; otherwise the staged folder is removed. Removes the journal.
// Only a staged folder named by the journal for this very folder, beside it, that is the user's
// own and carries the marker with the journal's token (or, once swapped, the old version in
// its place) is removed; a journal that names folders by another spelling removes nothing.
void FinishOrUndo(const std::string& folder);

// At start: the same, unless there is no journal, an update is at work on the folder, the
// place is not safe, or a new version on trial still runs within its time. A new version whose
// time is over and that never confirmed itself (it hangs, holding the single-copy claim) is
// ended first, so that the old version can run.
void RecoverInterruptedUpdate(const std::string& folder);

// Called by the program once it has come up: when it runs from a staged folder on trial, it
// takes the place of the program folder. Returns whether it did.
bool ConfirmUpdate(const std::string& ownFolder);

} // namespace folderswap
