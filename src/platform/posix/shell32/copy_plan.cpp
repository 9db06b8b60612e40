#include "platform/posix/shell32/copy_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace posix::copy {
namespace {

constexpr uint64_t kBlock = 4096;

Kind KindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISREG(info.st_mode))
        return Kind::File;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    return Kind::Special;
}

bool SameLink(const Entry& entry) {
    if (!S_ISLNK(entry.targetInfo.st_mode) || entry.info.st_size != entry.targetInfo.st_size)
        return false;
    std::string a(size_t(entry.info.st_size) + 1, '\0'), b = a;
    const ssize_t na = readlink(entry.source.c_str(), a.data(), a.size());
    const ssize_t nb = readlink(entry.target.c_str(), b.data(), b.size());
    return na >= 0 && na == nb && a.compare(0, size_t(na), b, 0, size_t(nb)) == 0;
}

void ListInto(const std::string& source, const std::string& target, int targetFolder, Plan& plan);

// targetFolder is the open destination folder, or -1 when it does not exist yet, so that a
// first backup looks nothing up there.
void AddEntry(Entry entry, const std::string& name, int targetFolder, Plan& plan) {
    entry.kind = KindOf(entry.info);
    const bool exists = targetFolder >= 0 && fstatat(targetFolder, name.c_str(), &entry.targetInfo,
                                                     AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) {
        entry.state = State::New;
    } else if (entry.kind == Kind::Folder) {
        entry.state = S_ISDIR(entry.targetInfo.st_mode) ? State::Same : State::Differs;
    } else if (entry.kind == Kind::File) {
        entry.state = S_ISREG(entry.targetInfo.st_mode) && SameFile(entry.info, entry.targetInfo)
                          ? State::Same
                          : State::Differs;
    } else if (entry.kind == Kind::Link) {
        entry.state = SameLink(entry) ? State::Same : State::Differs;
    }
    if (entry.kind == Kind::File && entry.state != State::Same) {
        plan.bytesToWrite += (uint64_t(entry.info.st_size) + kBlock - 1) / kBlock * kBlock;
        ++plan.filesToWrite;
    }
    const bool folder = entry.kind == Kind::Folder;
    const bool descend = folder && entry.state == State::Same;
    const std::string source = entry.source, target = entry.target;
    plan.entries.push_back(std::move(entry));
    if (!folder)
        return;
    const int inner = descend ? openat(targetFolder, name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                              : -1;
    ListInto(source, target, inner, plan);
    if (inner >= 0)
        close(inner);
}

void ListInto(const std::string& source, const std::string& target, int targetFolder, Plan& plan) {
    DIR* dir = opendir(source.c_str());
    if (!dir) {
        Entry unreadable;
        unreadable.kind = Kind::Unreadable;
        unreadable.source = source;
        unreadable.target = target;
        unreadable.error = errno;
        plan.entries.push_back(std::move(unreadable));
        return;
    }
    std::vector<std::string> names;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int fd = dirfd(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, Entry>> found;
    for (const std::string& name : names) {
        Entry entry;
        entry.source = source + "/" + name;
        entry.target = target + "/" + name;
        if (fstatat(fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        found.emplace_back(name, std::move(entry));
    }
    closedir(dir);
    for (auto& [name, entry] : found)
        AddEntry(std::move(entry), name, targetFolder, plan);
}

} // namespace

bool SameFile(const struct stat& source, const struct stat& target) {
    if (source.st_size != target.st_size)
        return false;
    const timespec& a = source.st_mtim;
    const timespec& b = target.st_mtim;
    if (a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec)
        return true;
    return b.tv_nsec == 0 && std::llabs(int64_t(a.tv_sec) - int64_t(b.tv_sec)) < 2;
}

void ListFolder(const std::string& source, const std::string& target, Plan& plan) {
    const int targetFolder = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ListInto(source, target, targetFolder, plan);
    if (targetFolder >= 0)
        close(targetFolder);
}

Plan PlanCopy(const std::string& source, const std::string& targetFolder) {
    Plan plan;
    // The named source may be a link to a folder; links inside it are never followed.
    struct stat info {};
    struct stat followed {};
    if (lstat(source.c_str(), &info) != 0)
        return plan;
    if (S_ISDIR(info.st_mode) ||
        (stat(source.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode))) {
        ListFolder(source, targetFolder, plan);
    } else {
        const std::string name = source.substr(source.find_last_of('/') + 1);
        Entry entry;
        entry.source = source;
        entry.target = targetFolder + "/" + name;
        entry.info = info;
        const int folder = open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        AddEntry(std::move(entry), name, folder, plan);
        if (folder >= 0)
            close(folder);
    }
    return plan;
}

} // namespace posix::copy
