/*
 * Keeps the on-disk state of a folder-swap update. A new version is staged in a folder beside the
 * program folder, run on trial, and then either exchanged with the program folder in one rename or
 * removed. A journal beside the program folder records both folders, a random token, the state
 * ("trial", "swapped" or "abandoned"), the trial process and a manifest; a marker file names the
 * program folder and the token. Journal access is serialised by a flock on the journal, and a
 * separate lock file keeps runs from overlapping.
 */
#include "update/agent/Swap.h"

#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace folderswap {
namespace {

// sodium_bin2hex also writes a closing NUL, hence the extra byte that pop_back removes: 16 bytes
// make 32 hex digits.
std::string Hex(const std::string& text) {
    std::string hex(text.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    hex.pop_back();
    return hex;
}

std::optional<std::string> Unhex(const std::string& hex) {
    std::string text(hex.size() / 2, '\0');
    size_t length = 0;
    // Decoding stops at the first non-hex character, so the byte-count check rejects partial
    // input. An odd length such as "abc" also fails, because 1 decoded byte is not 3 digits.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), hex.data(),
                       hex.size(), nullptr, &length, nullptr) != 0 ||
        length * 2 != hex.size())
        return std::nullopt;
    text.resize(length);
    return text;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t got;
    // Reads from the start whatever the file position, so a descriptor already read or written
    // still gives the whole file. A read error ends the text early.
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

// The journal must consist of key=value lines only, cut at the first '='. A blank line, a line
// without '=' or an unknown key rejects all of it, and folder, staged and token are required.
// Numbers go through atoll and its kin, so non-numeric text reads as 0. Example: "file=<sha256>
// 120 62696e" is a 120-byte file at the relative path "bin".
std::optional<Journal> Parse(const std::string& text) {
    Journal journal;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "state") {
            journal.state = value;
        } else if (key == "trial-began") {
            journal.trialBegan = std::atoll(value.c_str());
        } else if (key == "trial-limit") {
            journal.trialLimitMs = std::atoll(value.c_str());
        } else if (key == "trial-pid") {
            journal.trialPid = std::atoi(value.c_str());
        } else if (key == "trial-start") {
            journal.trialStart = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "token") {
            journal.token = value;
        } else if (key == "folder" || key == "staged") {
            const auto path = Unhex(value);
            if (!path)
                return std::nullopt;
            (key == "folder" ? journal.folder : journal.staged) = *path;
        } else if (key == "file") {
            std::istringstream fields(value);
            ManifestEntry entry;
            std::string path;
            if (!(fields >> entry.sha256 >> entry.size >> path))
                return std::nullopt;
            const auto decoded = Unhex(path);
            if (!decoded)
                return std::nullopt;
            entry.path = *decoded;
            journal.files.push_back(entry);
        } else {
            return std::nullopt;
        }
    }
    if (journal.folder.empty() || journal.staged.empty() || journal.token.empty())
        return std::nullopt;
    return journal;
}

std::string Format(const Journal& journal) {
    // Paths are written as hex, so spaces, '=' or newlines in them cannot break the line format.
    // The trial line pairs appear only when their first value is non-zero.
    std::string text = "folder=" + Hex(journal.folder) + "\nstaged=" + Hex(journal.staged) +
                       "\ntoken=" + journal.token + "\nstate=" + journal.state + "\n";
    if (journal.trialBegan)
        text += "trial-began=" + std::to_string(journal.trialBegan) +
                "\ntrial-limit=" + std::to_string(journal.trialLimitMs) + "\n";
    if (journal.trialPid)
        text += "trial-pid=" + std::to_string(journal.trialPid) +
                "\ntrial-start=" + std::to_string(journal.trialStart) + "\n";
    for (const ManifestEntry& file : journal.files)
        text +=
            "file=" + file.sha256 + " " + std::to_string(file.size) + " " + Hex(file.path) + "\n";
    return text;
}

bool Rewrite(int fd, const Journal& journal) {
    const std::string text = Format(journal);
    // The file is emptied, written whole from offset 0 and flushed to disk; any failed step
    // returns false.
    return ftruncate(fd, 0) == 0 &&
           pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) && fsync(fd) == 0;
}

// A plain file of the user's own with no other name: nothing another user planted or links to.
bool OwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == getuid() && info.st_nlink == 1;
}

// Opens a file beside the program folder without following a link, and only when it is the
// user's own; create makes it when it is not there. -1 otherwise.
int OpenOwn(const std::string& path, int flags, bool create) {
    int fd = -1;
    // O_EXCL with O_NOFOLLOW creates only a new file and never goes through a link. An existing
    // file (EEXIST) is opened instead, still without following a link, and fstat then checks what
    // was actually opened.
    if (create)
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (!create || errno == EEXIST))
        fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !OwnFile(info))) {
        close(fd);
        return -1;
    }
    return fd;
}

// The journal file opened and locked; -1 when there is none or it is not the user's own.
int OpenJournal(const std::string& folder, bool create) {
    const int fd = OpenOwn(JournalFile(folder), O_RDWR, create);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

// A folder of the user's own, not a link.
bool OwnFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

// Only a folder named as ours for this very program folder, beside it, is ever removed as
// staged: the journal must spell both as the program folder is spelt.
bool OurStagedName(const Journal& journal, const std::string& folder) {
    const fs::path own(folder), staged(journal.staged);
    const std::string prefix = own.filename().string() + ".staged-";
    const std::string name = staged.filename().string();
    // Example: for "/opt/tzo", the name "/opt/tzo.staged-1a2b3c4d5e6f" passes, while
    // "/opt/tzo.staged-", "/srv/tzo.staged-x" and "/opt/./tzo.staged-x" fail.
    return journal.folder == folder && staged.parent_path() == own.parent_path() &&
           name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
           staged.lexically_normal() == staged;
}

// Whether the group of a folder is the user's own private group, which nobody else is in.
bool PrivateGroup(gid_t gid) {
    const passwd* user = getpwuid(getuid());
    const std::string name = user ? user->pw_name : "";
    const struct group* entry = getgrgid(gid);
    // The group must bear the user's own name and list no members. With no user entry, the name is
    // empty and the answer is no.
    return entry && !name.empty() && name == entry->gr_name &&
           (!entry->gr_mem || !entry->gr_mem[0]);
}

std::optional<std::string> FileSha256(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        crypto_hash_sha256_update(&state, buffer, size_t(got));
    close(fd);
    if (got < 0)
        return std::nullopt;
    unsigned char digest[32];
    crypto_hash_sha256_final(&state, digest);
    return Sha256Hex(digest);
}

// The start time of a live process in clock ticks since boot; nothing for a process that is
// gone or has ended (a zombie).
std::optional<uint64_t> ProcessStart(int pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const std::string stat = ReadAll(fd);
    close(fd);
    // After the name in parentheses: the state, then fields 4 to 22, the start time last.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state, field;
    fields >> state;
    // Skips the 18 fields from 4 to 21, so the next read is field 22.
    for (int i = 4; i < 22 && fields >> field; ++i) {
    }
    uint64_t start = 0;
    if (state == "Z" || state == "X" || !(fields >> start))
        return std::nullopt;
    return start;
}

// The new version on trial, while its recorded process still runs.
bool TrialRuns(const Journal& journal) {
    // Comparing the start time as well keeps a later process that reuses the pid from counting as
    // the trial.
    return journal.trialPid > 0 && ProcessStart(journal.trialPid) == journal.trialStart;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// With the update lock held: whether what the journal records may be finished or undone now.
// Not while a new version on trial runs within its time; one that is past it, or abandoned, is
// ended first (its whole session, as the changer started it).
bool TrialSettled(const std::string& folder) {
    const auto journal = ReadJournal(folder);
    if (!journal || !TrialRuns(*journal))
        return true;
    // Example: with trialBegan 1000 and trialLimitMs 60000, a running trial is left alone until
    // 61000 ms.
    if (journal->state == "trial" && NowMs() < journal->trialBegan + journal->trialLimitMs)
        return false;
    // A version that confirmed itself at the last moment is the program now.
    if (journal->state == "swapped" || Abandon(folder))
        return true;
    const int pid = journal->trialPid;
    // A trial that leads its own process group has the whole group killed, then the pid itself.
    // The wait lasts up to 100 × 20 ms, which is 2 seconds, and true is returned even if the
    // process still runs.
    if (getpgid(pid) == pid)
        kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    for (int i = 0; i < 100 && TrialRuns(*journal); ++i)
        usleep(20'000);
    return true;
}

// The marker's program folder and token.
std::optional<std::pair<std::string, std::string>> ReadMarker(const fs::path& folder) {
    const int fd = OpenOwn((folder / kMarker).string(), O_RDONLY, false);
    if (fd < 0)
        return std::nullopt;
    std::istringstream lines(ReadAll(fd));
    close(fd);
    std::string hexFolder, token;
    if (!std::getline(lines, hexFolder) || !std::getline(lines, token))
        return std::nullopt;
    const auto programFolder = Unhex(hexFolder);
    if (!programFolder)
        return std::nullopt;
    return std::make_pair(*programFolder, token);
}

} // namespace

std::string JournalFile(const std::string& folder) {
    return folder + ".update-journal";
}

std::string LockFile(const std::string& folder) {
    return folder + ".update.lock";
}

std::string NewToken() {
    [[maybe_unused]] const int ready = sodium_init();
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    return Hex(std::string(reinterpret_cast<char*>(random), sizeof random));
}

std::string NewStagedFolder(const std::string& folder) {
    std::string staged;
    std::error_code error;
    do
        staged = folder + ".staged-" + NewToken().substr(0, 12);
    while (fs::exists(staged, error));
    return staged;
}

Place CheckPlace(const std::string& folder) {
    const fs::path path(folder);
    // A relative path, or one with "." or ".." parts, counts as Shared.
    if (!path.is_absolute() || path.lexically_normal() != path)
        return Place::Shared;
    // Whoever may rename an entry in a folder above the program folder could put a link of
    // theirs in its way: each must be root's or the user's, and writable by others only with
    // the sticky bit.
    for (fs::path above = path.parent_path();; above = above.parent_path()) {
        struct stat info {};
        if (lstat(above.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            (info.st_uid != 0 && info.st_uid != getuid()))
            return Place::Shared;
        const bool sticky = info.st_mode & S_ISVTX;
        if (!sticky &&
            ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !PrivateGroup(info.st_gid))))
            return Place::Shared;
        if (above == above.parent_path())
            break;
    }
    // A journal or lock file that exists but is a link, not a plain file, or someone else's gives
    // ForeignFiles.
    for (const std::string& file : {JournalFile(folder), LockFile(folder)}) {
        struct stat info {};
        if (lstat(file.c_str(), &info) == 0 && !OwnFile(info))
            return Place::ForeignFiles;
    }
    return Place::Ok;
}

int TryLockUpdate(const std::string& folder) {
    const int fd = OpenOwn(LockFile(folder), O_RDWR, true);
    if (fd < 0)
        return kLockForeign;
    // Non-blocking, so a lock held by another run gives kLockHeld at once. On success the
    // descriptor is the lock, held until Unlock closes it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kLockHeld;
    }
    return fd;
}

void Unlock(int lock) {
    if (lock >= 0)
        close(lock);
}

bool MakeStagedFolder(const Journal& journal) {
    // mkdir fails when the name already exists, so a folder or link already there is never taken
    // over. The mode 0777 is narrowed by the process umask.
    if (mkdir(journal.staged.c_str(), 0777) != 0 || !OwnFolder(journal.staged))
        return false;
    const int fd = OpenOwn((fs::path(journal.staged) / kMarker).string(), O_WRONLY, true);
    if (fd < 0)
        return false;
    // The marker names the program folder in hex and the token, and is flushed to disk before
    // success is reported.
    const std::string text = Hex(journal.folder) + "\n" + journal.token + "\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    return ok;
}

bool WriteJournal(const Journal& journal) {
    const int fd = OpenJournal(journal.folder, true);
    if (fd < 0)
        return false;
    const bool ok = Rewrite(fd, journal);
    close(fd);
    return ok;
}

std::optional<Journal> ReadJournal(const std::string& folder) {
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return std::nullopt;
    const auto journal = Parse(ReadAll(fd));
    close(fd);
    return journal;
}

bool Swapped(const Journal& journal) {
    // The program folder's marker carries the token only after the exchange has moved the staged
    // folder's marker there.
    const auto marker = ReadMarker(journal.folder);
    return marker && marker->second == journal.token;
}

bool Abandon(const std::string& folder) {
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return false;
    auto journal = Parse(ReadAll(fd));
    const bool swapped = journal && Swapped(*journal);
    // The state becomes "abandoned" under the journal lock, so a later ConfirmUpdate, which needs
    // "trial", fails. A swapped journal keeps its state, and an unparsable one is not rewritten.
    if (journal && !swapped) {
        journal->state = "abandoned";
        Rewrite(fd, *journal);
    }
    close(fd);
    return swapped;
}

std::string Sha256Hex(const unsigned char digest[32]) {
    return Hex(std::string(reinterpret_cast<const char*>(digest), 32));
}

bool MatchesManifest(const Journal& journal) {
    std::map<std::string, const ManifestEntry*> expected;
    for (const ManifestEntry& file : journal.files)
        expected[file.path] = &file;
    size_t matched = 0;
    std::error_code error;
    const fs::path root(journal.staged);
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (status.type() == fs::file_type::directory)
            continue;
        const std::string path = it->path().lexically_relative(root).string();
        if (path == kMarker)
            continue;
        const auto file = expected.find(path);
        // symlink_status is used, so a link is not regular and fails; an unlisted file, a wrong
        // size or a wrong digest fails as well. The count check below catches listed files that
        // are missing, and duplicate manifest paths count once.
        if (status.type() != fs::file_type::regular || file == expected.end() ||
            fs::file_size(it->path(), error) != file->second->size ||
            FileSha256(it->path()) != file->second->sha256)
            return false;
        ++matched;
    }
    return !error && matched == expected.size();
}

bool Exchange(const std::string& a, const std::string& b) {
    // Linux renameat2 with RENAME_EXCHANGE swaps the two paths in one step; both must already
    // exist.
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void FinishOrUndo(const std::string& folder) {
    std::error_code error;
    if (CheckPlace(folder) != Place::Ok)
        return;
    if (const auto journal = ReadJournal(folder)) {
        // Abandon runs first, under the journal lock, so a trial version can no longer confirm
        // while the folders are cleaned up.
        const bool swapped = Abandon(folder);
        // Before the swap the staged folder holds the new version and its marker; after it,
        // the old version, while the program folder holds the marker.
        const auto marker = ReadMarker(journal->staged);
        const bool ours =
            OurStagedName(*journal, folder) && OwnFolder(journal->staged) &&
            (swapped || (marker && marker->first == folder && marker->second == journal->token));
        // After a swap, the staged folder holds the old version. Before one, only a folder whose
        // marker names this program folder and token is removed.
        if (ours)
            fs::remove_all(journal->staged, error);
        if (swapped)
            fs::remove(fs::path(folder) / kMarker, error);
    }
    struct stat info {};
    // The journal is removed even when it could not be parsed, but only if it is the user's own
    // plain file.
    if (lstat(JournalFile(folder).c_str(), &info) == 0 && OwnFile(info))
        fs::remove(JournalFile(folder), error);
}

void RecoverInterruptedUpdate(const std::string& folder) {
    struct stat info {};
    // Returns before any lock file is made when there is no journal or the place fails CheckPlace.
    if (lstat(JournalFile(folder).c_str(), &info) != 0 || CheckPlace(folder) != Place::Ok)
        return;
    const int lock = TryLockUpdate(folder);
    if (lock < 0)
        return;
    if (TrialSettled(folder))
        FinishOrUndo(folder);
    Unlock(lock);
}

void RecordTrialProcess(const std::string& folder) {
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return;
    auto journal = Parse(ReadAll(fd));
    if (journal && journal->state == "trial") {
        journal->trialPid = getpid();
        // A start time that cannot be read is stored as 0.
        journal->trialStart = ProcessStart(getpid()).value_or(0);
        Rewrite(fd, *journal);
    }
    close(fd);
}

std::string TrialFor(const std::string& ownFolder) {
    const auto marker = ReadMarker(ownFolder);
    if (!marker || CheckPlace(marker->first) != Place::Ok)
        return {};
    const auto journal = ReadJournal(marker->first);
    std::error_code error;
    // fs::equivalent compares the folders themselves, so another spelling of the staged folder
    // still matches; any error makes the result false.
    return journal && journal->state == "trial" && journal->token == marker->second &&
                   journal->folder == marker->first &&
                   fs::equivalent(journal->staged, ownFolder, error)
               ? marker->first
               : std::string();
}

bool ConfirmUpdate(const std::string& ownFolder) {
    const auto marker = ReadMarker(ownFolder);
    if (!marker)
        return false;
    const std::string& folder = marker->first;
    if (CheckPlace(folder) != Place::Ok)
        return false;
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return false;
    auto journal = Parse(ReadAll(fd));
    std::error_code error;
    // The journal lock is held across the exchange and the rewrite, so Abandon sees either the
    // trial state or a finished exchange. If the rewrite fails after the exchange, Swapped still
    // learns from the marker that the swap took place.
    const bool confirmed = journal && journal->state == "trial" &&
                           journal->token == marker->second && journal->folder == folder &&
                           fs::equivalent(journal->staged, ownFolder, error) &&
                           Exchange(folder, journal->staged);
    if (confirmed) {
        journal->state = "swapped";
        Rewrite(fd, *journal);
    }
    close(fd);
    return confirmed;
}

} // namespace folderswap
