#include "update/agent/Swap.h"

#include <sodium.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace folderswap {
namespace {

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
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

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
    std::string text = "folder=" + Hex(journal.folder) + "\nstaged=" + Hex(journal.staged) +
                       "\ntoken=" + journal.token + "\nstate=" + journal.state + "\n";
    for (const ManifestEntry& file : journal.files)
        text +=
            "file=" + file.sha256 + " " + std::to_string(file.size) + " " + Hex(file.path) + "\n";
    return text;
}

bool Rewrite(int fd, const Journal& journal) {
    const std::string text = Format(journal);
    return ftruncate(fd, 0) == 0 &&
           pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) && fsync(fd) == 0;
}

// The journal file opened and locked; -1 when there is none.
int OpenJournal(const std::string& folder, bool create) {
    const int fd =
        open(JournalFile(folder).c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

// Only a folder named as ours, beside the program folder, is ever removed as staged.
bool OurStagedName(const Journal& journal) {
    const fs::path folder(journal.folder), staged(journal.staged);
    const std::string prefix = folder.filename().string() + ".staged-";
    return staged.parent_path() == folder.parent_path() &&
           staged.filename().string().compare(0, prefix.size(), prefix) == 0 &&
           staged.filename().string().size() > prefix.size();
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

// The marker's program folder and token.
std::optional<std::pair<std::string, std::string>> ReadMarker(const fs::path& folder) {
    const int fd = open((folder / kMarker).c_str(), O_RDONLY | O_CLOEXEC);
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

int TryLockUpdate(const std::string& folder) {
    const int fd = open(LockFile(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Unlock(int lock) {
    if (lock >= 0)
        close(lock);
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
    const auto marker = ReadMarker(journal.folder);
    return marker && marker->second == journal.token;
}

bool Abandon(const std::string& folder) {
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return false;
    auto journal = Parse(ReadAll(fd));
    const bool swapped = journal && Swapped(*journal);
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
        if (status.type() != fs::file_type::regular || file == expected.end() ||
            fs::file_size(it->path(), error) != file->second->size ||
            FileSha256(it->path()) != file->second->sha256)
            return false;
        ++matched;
    }
    return !error && matched == expected.size();
}

bool Exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void FinishOrUndo(const std::string& folder) {
    std::error_code error;
    if (const auto journal = ReadJournal(folder)) {
        const bool swapped = Abandon(folder);
        if (OurStagedName(*journal) && fs::equivalent(journal->folder, folder, error))
            fs::remove_all(journal->staged, error);
        if (swapped)
            fs::remove(fs::path(journal->folder) / kMarker, error);
    }
    fs::remove(JournalFile(folder), error);
}

void RecoverInterruptedUpdate(const std::string& folder) {
    std::error_code error;
    if (!fs::exists(JournalFile(folder), error))
        return;
    const int lock = TryLockUpdate(folder);
    if (lock < 0)
        return;
    FinishOrUndo(folder);
    Unlock(lock);
}

bool ConfirmUpdate(const std::string& ownFolder) {
    const auto marker = ReadMarker(ownFolder);
    if (!marker)
        return false;
    const std::string& folder = marker->first;
    const int fd = OpenJournal(folder, false);
    if (fd < 0)
        return false;
    auto journal = Parse(ReadAll(fd));
    std::error_code error;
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
