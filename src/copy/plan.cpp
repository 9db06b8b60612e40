#include "copy/plan.h"

#include "copy/fold_case.h"
#include "copy/temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace copy {
namespace {

constexpr uint64_t kBlock = 4096;
// Only what the plan keeps, and of the destination only what the comparison needs.
constexpr unsigned kSourceFields = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE |
                                   STATX_ATIME | STATX_MTIME | STATX_BLOCKS;
constexpr unsigned kTargetFields = STATX_TYPE | STATX_SIZE | STATX_MTIME;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How far the source's lister may run ahead of the destination's checker.
constexpr size_t kListingsAhead = 16;
constexpr size_t kItemsAhead = 16384;
// Folders with at least this many entries have their details taken on two threads.
constexpr size_t kShared = 64;

uint64_t Blocks(uint64_t bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

Kind KindOf(uint32_t mode) {
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISLNK(mode))
        return Kind::Link;
    return Kind::Special;
}

// One folder of the source as its lister found it: entries sorted by name, each with the
// source's details; the names are still the listing's own.
struct Listing {
    uint32_t folder = 0;     // its number in Plan::folders
    uint32_t parent = kNone; // for a folder below a start: the parent's number,
    uint32_t position = 0;   // and the folder's place among the parent's entries
    bool start = false;      // a root or a folder listed again: its record exists
    int error = 0;
    std::vector<Item> items;      // Item::name is an offset into names
    std::vector<uint64_t> blocks; // of each item, for the space a sparse file takes
    std::vector<char> names;
};

// Reads a folder's names with their types, in large blocks, and keeps the sorted ones that
// are not a copy's temporary files.
int ReadNames(int fd, std::vector<char>& names, std::vector<uint32_t>& offsets) {
    alignas(8) static thread_local char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if ((name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) ||
                IsTemporaryName(name))
                continue;
            offsets.push_back(uint32_t(names.size()));
            names.insert(names.end(), name, name + std::strlen(name) + 1);
        }
    }
    const char* base = names.data();
    std::sort(offsets.begin(), offsets.end(),
              [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
    return 0;
}

void Describe(const struct statx& info, Item& item) {
    item.kind = KindOf(info.stx_mode);
    item.mode = info.stx_mode;
    item.uid = info.stx_uid;
    item.gid = info.stx_gid;
    item.size = int64_t(info.stx_size);
    item.atime = info.stx_atime.tv_sec;
    item.atimeNsec = info.stx_atime.tv_nsec;
    item.mtime = info.stx_mtime.tv_sec;
    item.mtimeNsec = info.stx_mtime.tv_nsec;
}

// Listings on their way from the source's lister to the destination's checker, a few ahead.
// A checker with nothing to compare (a first backup) takes a share of the lister's work in the
// meantime, so that the source is looked at by both threads.
class Queue {
  public:
    void Push(Listing listing) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] {
            return listings_.empty() ||
                   (listings_.size() < kListingsAhead && items_ < kItemsAhead) || stop_;
        });
        items_ += listing.items.size();
        listings_.push_back(std::move(listing));
        ready_.notify_one();
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    void Stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        room_.notify_all();
        ready_.notify_all();
    }
    bool Pop(Listing& listing) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] {
                return !listings_.empty() || closed_ || stop_ || (share_ && !shareTaken_);
            });
            if (stop_ || (listings_.empty() && closed_))
                return false;
            if (!listings_.empty())
                break;
            shareTaken_ = true;
            lock.unlock();
            share_();
            lock.lock();
            share_ = nullptr;
            shared_.notify_all();
        }
        listing = std::move(listings_.front());
        listings_.pop_front();
        items_ -= listing.items.size();
        room_.notify_one();
        return true;
    }
    bool Stopped() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    // Offers work to a waiting checker; Done() does it itself where nobody took it, else
    // waits until it is done.
    void Share(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        share_ = std::move(work);
        shareTaken_ = false;
        ready_.notify_one();
    }
    void Done() {
        std::unique_lock lock(mutex_);
        if (!shareTaken_) {
            shareTaken_ = true;
            const std::function<void()> work = std::move(share_);
            share_ = nullptr;
            lock.unlock();
            work();
            return;
        }
        shared_.wait(lock, [this] { return !share_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_, ready_, shared_;
    std::deque<Listing> listings_;
    size_t items_ = 0;
    bool closed_ = false;
    bool stop_ = false;
    std::function<void()> share_; // the work offered, until it is done
    bool shareTaken_ = true;
};

// Lists one open source folder (or only one name in it) into listing. The details of a large
// folder's second half are offered to the checker.
void ListFolder(int fd, const std::string& only, Listing& listing, Queue& queue) {
    std::vector<uint32_t> offsets;
    if (only.empty()) {
        listing.error = ReadNames(fd, listing.names, offsets);
        if (listing.error)
            return;
    } else {
        offsets.push_back(0);
        listing.names.assign(only.begin(), only.end());
        listing.names.push_back(0);
    }
    const size_t count = offsets.size();
    listing.items.resize(count);
    listing.blocks.resize(count);
    std::vector<char> found(count);
    const auto describe = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            struct statx info {};
            if (statx(fd, listing.names.data() + offsets[i], kNoFollow, kSourceFields, &info) != 0)
                continue; // gone since it was listed
            listing.items[i].name = offsets[i];
            Describe(info, listing.items[i]);
            listing.blocks[i] = info.stx_blocks;
            found[i] = 1;
        }
    };
    if (count >= kShared) {
        queue.Share([&] { describe(count / 2, count); });
        describe(0, count / 2);
        queue.Done();
    } else {
        describe(0, count);
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (found[i]) {
            listing.items[kept] = listing.items[i];
            listing.blocks[kept++] = listing.blocks[i];
        }
    listing.items.resize(kept);
    listing.blocks.resize(kept);
}

// Where a walk starts: an existing folder of the plan, opened by its path (a root's source may
// be a link to a folder), or only one name in it.
struct Start {
    uint32_t folder;
    std::string path;
    std::string only;
};

// The source's side: folders depth first, each folder's subfolders opened relative to it.
void ListSources(const std::vector<Start>& starts, uint32_t nextFolder, Queue& queue) {
    struct Frame {
        int fd;
        uint32_t folder;
        std::vector<std::pair<uint32_t, std::string>> subfolders; // place among the entries
        size_t next = 0;
    };
    const auto frame = [](int fd, const Listing& listing) {
        Frame made{fd, listing.folder, {}};
        for (uint32_t i = 0; i < listing.items.size(); ++i)
            if (listing.items[i].kind == Kind::Folder)
                made.subfolders.emplace_back(i, listing.names.data() + listing.items[i].name);
        return made;
    };
    for (const Start& start : starts) {
        if (queue.Stopped())
            break;
        std::vector<Frame> frames;
        Listing first;
        first.folder = start.folder;
        first.start = true;
        // One file is reached through its folder, which need not be readable.
        const int fd = open(start.path.c_str(),
                            start.only.empty() ? kOpenFolder : O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            first.error = errno;
        else
            ListFolder(fd, start.only, first, queue);
        if (fd >= 0 && !first.error && start.only.empty())
            frames.push_back(frame(fd, first));
        else if (fd >= 0)
            close(fd);
        queue.Push(std::move(first));
        while (!frames.empty() && !queue.Stopped()) {
            Frame& top = frames.back();
            if (top.next == top.subfolders.size()) {
                close(top.fd);
                frames.pop_back();
                continue;
            }
            const auto& [position, name] = top.subfolders[top.next++];
            Listing listing;
            listing.folder = nextFolder++;
            listing.parent = top.folder;
            listing.position = position;
            const int inner = openat(top.fd, name.c_str(), kOpenFolder | O_NOFOLLOW);
            if (inner < 0)
                listing.error = errno;
            else
                ListFolder(inner, {}, listing, queue);
            if (inner >= 0 && !listing.error)
                frames.push_back(frame(inner, listing)); // top is not used after this
            else if (inner >= 0)
                close(inner);
            queue.Push(std::move(listing));
        }
        for (Frame& left : frames)
            close(left.fd);
    }
    queue.Close();
}

// The destination's side: each listing compared with what the destination holds under the same
// names, and taken into the plan.
class Checker {
  public:
    Checker(Plan& plan, const Destination& destination) : plan_(plan), destination_(destination) {}

    void Run(Queue& queue) {
        Listing listing;
        while (queue.Pop(listing))
            Take(listing);
    }
    void Progress(std::string& current, uint64_t& files, uint64_t& bytes) {
        std::lock_guard lock(mutex_);
        current = current_;
        files = files_;
        bytes = bytes_;
    }

  private:
    // What the destination has of a folder: the folder, nothing, or the folder is left out of
    // the plan, since the destination cannot hold it.
    enum class There : uint8_t { Folder, Missing, LeftOut };

    There Parent(const Listing& listing) const {
        if (listing.start)
            return There::Folder;
        if (there_[listing.parent] == There::LeftOut)
            return There::LeftOut;
        const Item& entry = plan_.items[plan_.folders[listing.parent].first + listing.position];
        if (entry.refused)
            return There::LeftOut;
        return entry.state == State::Same && there_[listing.parent] == There::Folder
                   ? There::Folder
                   : There::Missing;
    }

    void Take(Listing& listing) {
        if (listing.folder >= plan_.folders.size())
            plan_.folders.resize(listing.folder + 1);
        if (listing.folder >= there_.size())
            there_.resize(plan_.folders.size(), There::Missing);
        There& there = there_[listing.folder];
        there = Parent(listing);
        Folder& folder = plan_.folders[listing.folder];
        folder.first = uint32_t(plan_.items.size());
        folder.count = 0;
        if (there == There::LeftOut)
            return;
        if (!listing.start) {
            folder.parent = listing.parent;
            folder.item = plan_.folders[listing.parent].first + listing.position;
            plan_.items[folder.item].inner = listing.folder;
        }
        folder.error = listing.error;
        folder.count = uint32_t(listing.items.size());
        // The destination the user named may be a link to a folder; links below it are not.
        const int target = there == There::Folder
                               ? open(plan_.FolderTarget(listing.folder).c_str(),
                                      kOpenFolder | (listing.start ? 0 : O_NOFOLLOW))
                               : -1;
        if (target < 0)
            there = There::Missing;
        else
            RemoveStaleTemporaries(target); // what a killed copy left in any folder it reaches
        std::map<std::string, std::string> folded; // on a destination that folds case
        for (size_t i = 0; i < listing.items.size(); ++i) {
            Item item = listing.items[i];
            const char* name = listing.names.data() + item.name;
            item.folder = listing.folder;
            item.name = uint32_t(plan_.names.size());
            plan_.names.insert(plan_.names.end(), name, name + std::strlen(name) + 1);
            const uint32_t index = uint32_t(plan_.items.size());
            plan_.items.push_back(item);
            if (!Refuse(index, name, folded))
                Compare(plan_.items.back(), name, target, listing.blocks[i]);
            if (i % 256 == 0)
                Publish(index);
        }
        if (target >= 0)
            close(target);
    }

    // An entry being looked at, and the totals so far, for the progress.
    void Publish(uint32_t item) {
        std::string path = plan_.Source(item);
        std::lock_guard lock(mutex_);
        current_ = std::move(path);
        files_ = plan_.filesToWrite;
        bytes_ = plan_.bytesToWrite;
    }

    // What the destination cannot hold of an entry (its name, a link, its size), before
    // anything of it is written.
    bool Refuse(uint32_t index, const char* name, std::map<std::string, std::string>& folded) {
        Item& item = plan_.items[index];
        Plan::Refused refused;
        if (destination_.foldsCase) {
            const auto [first, added] = folded.emplace(FoldCase(name), plan_.Source(index));
            if (!added)
                refused = {EEXIST, Refusal::SameFoldedName, first->second};
        }
        if (refused.why == Refusal::None && (destination_.windowsNames || destination_.asciiNames))
            refused = {EINVAL, NameRefusal(name, destination_), {}};
        if (refused.why == Refusal::None && item.kind == Kind::Link && !destination_.links)
            refused = {EOPNOTSUPP, Refusal::NoLinks, {}};
        else if (refused.why == Refusal::None && item.kind == Kind::File &&
                 destination_.largestFile && uint64_t(item.size) > destination_.largestFile)
            refused = {EFBIG, Refusal::TooLarge, {}};
        if (refused.why == Refusal::None)
            return false;
        item.refused = true;
        plan_.refusals[index] = std::move(refused);
        return true;
    }

    void Compare(Item& item, const char* name, int target, uint64_t blocks) {
        struct statx there {};
        const bool exists =
            target >= 0 && statx(target, name, kNoFollow, kTargetFields, &there) == 0;
        if (!exists) {
            item.state = State::New;
        } else if (item.kind == Kind::Folder) {
            item.state = S_ISDIR(there.stx_mode) ? State::Same : State::Differs;
        } else if (item.kind == Kind::File) {
            struct stat a {
            }, b{};
            a.st_size = item.size;
            a.st_mtim = {item.mtime, long(item.mtimeNsec)};
            b.st_size = off_t(there.stx_size);
            b.st_mtim = {there.stx_mtime.tv_sec, long(there.stx_mtime.tv_nsec)};
            item.state = S_ISREG(there.stx_mode) && (SameFile(a, b, destination_) ||
                                                     StampedByRename(item, name, target, b))
                             ? State::Same
                             : State::Differs;
        } else if (item.kind == Kind::Link) {
            item.state = S_ISLNK(there.stx_mode) && int64_t(there.stx_size) == item.size &&
                                 SameLink(item, name, target)
                             ? State::Same
                             : State::Differs;
        }
        if (item.kind == Kind::File && item.state != State::Same) {
            const uint64_t apparent = Blocks(uint64_t(item.size));
            plan_.bytesToWrite += apparent;
            plan_.bytesToTake +=
                destination_.keepsHoles ? std::min(apparent, Blocks(blocks * 512)) : apparent;
        }
        // Links count as files, as the copy counts them when they are in place.
        if ((item.kind == Kind::File || item.kind == Kind::Link) && item.state != State::Same)
            ++plan_.filesToWrite;
        if (item.kind == Kind::Folder && item.state == State::New)
            plan_.bytesToTake += kBlock;
    }

    // Where a rename stamps the current time (fusefat), a copy killed between its rename and
    // setting the time again left a whole file that looks newer than its source: its time is
    // put right once its content shows it is the same, rather than asking to replace it.
    bool StampedByRename(const Item& item, const char* name, int target, const struct stat& there) {
        if (destination_.renameKeepsTimes || there.st_size != item.size ||
            there.st_mtim.tv_sec <= item.mtime)
            return false;
        const std::string source = plan_.FolderSource(item.folder) + "/" + name;
        const int a = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int b = openat(target, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool same = a >= 0 && b >= 0;
        std::vector<char> left(1 << 16), right(left.size());
        while (same) {
            const ssize_t n = read(a, left.data(), left.size());
            same = n >= 0 && read(b, right.data(), right.size()) == n &&
                   std::memcmp(left.data(), right.data(), size_t(n)) == 0;
            if (n <= 0)
                break;
        }
        for (const int fd : {a, b})
            if (fd >= 0)
                close(fd);
        const timespec times[2] = {{item.atime, long(item.atimeNsec)},
                                   {item.mtime, long(item.mtimeNsec)}};
        return same && utimensat(target, name, times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool SameLink(const Item& item, const char* name, int target) {
        std::string a(size_t(item.size) + 1, '\0'), b = a;
        const std::string source = plan_.FolderSource(item.folder) + "/" + name;
        const ssize_t na = readlink(source.c_str(), a.data(), a.size());
        const ssize_t nb = readlinkat(target, name, b.data(), b.size());
        return na >= 0 && na == nb && a.compare(0, size_t(na), b, 0, size_t(nb)) == 0;
    }

    Plan& plan_;
    const Destination& destination_;
    std::vector<There> there_; // of each folder
    std::mutex mutex_;
    std::string current_;
    uint64_t files_ = 0, bytes_ = 0;
};

// Lists from the starts on two threads while the calling thread reports progress.
bool Walk(const std::vector<Start>& starts, const Destination& destination, Plan& plan,
          const ListingProgress& progress) {
    Queue queue;
    Checker checker(plan, destination);
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::thread lister(
        [&, next = uint32_t(plan.folders.size())] { ListSources(starts, next, queue); });
    std::thread check([&] {
        checker.Run(queue);
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    bool cancelled = false;
    std::string current;
    uint64_t files = 0, bytes = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return done.load(); }))
                break;
        }
        checker.Progress(current, files, bytes);
        if (!cancelled && !progress(current, files, bytes)) {
            cancelled = true;
            queue.Stop();
        }
    }
    queue.Stop(); // frees a lister that waits for room after the checker gave up
    lister.join();
    check.join();
    return !cancelled;
}

} // namespace

std::string Plan::FolderPath(uint32_t folder, std::string Root::*side) const {
    std::vector<uint32_t> chain;
    for (; folders[folder].parent != kNone; folder = folders[folder].parent)
        chain.push_back(folders[folder].item);
    std::string path = roots[folders[folder].item].*side;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path.append("/").append(Name(items[*it]));
    return path;
}

std::string Plan::FolderSource(uint32_t folder) const {
    return FolderPath(folder, &Root::source);
}

std::string Plan::FolderTarget(uint32_t folder) const {
    return FolderPath(folder, &Root::target);
}

std::string Plan::Source(uint32_t item) const {
    return FolderSource(items[item].folder) + "/" + Name(items[item]);
}

std::string Plan::Target(uint32_t item) const {
    return FolderTarget(items[item].folder) + "/" + Name(items[item]);
}

struct stat Plan::Info(const Item& item) const {
    struct stat info {};
    info.st_mode = item.mode;
    info.st_uid = item.uid;
    info.st_gid = item.gid;
    info.st_size = off_t(item.size);
    info.st_atim = {item.atime, long(item.atimeNsec)};
    info.st_mtim = {item.mtime, long(item.mtimeNsec)};
    return info;
}

Entry Plan::Describe(uint32_t item, uint32_t folder) const {
    Entry entry;
    if (item == kNone) {
        entry.kind = Kind::Unreadable;
        entry.source = FolderSource(folder);
        entry.target = FolderTarget(folder);
        entry.error = folders[folder].error;
        return entry;
    }
    const Item& it = items[item];
    entry.kind = it.kind;
    entry.state = it.state;
    entry.source = Source(item);
    entry.target = Target(item);
    entry.info = Info(it);
    if (it.state != State::New)
        lstat(entry.target.c_str(), &entry.targetInfo);
    if (const auto refusal = refusals.find(item); refusal != refusals.end()) {
        entry.error = refusal->second.code;
        entry.refusal = refusal->second.why;
        entry.clash = refusal->second.clash;
    }
    return entry;
}

bool PlanCopy(const std::vector<std::string>& sources, const std::string& targetFolder,
              const Destination& destination, Plan& plan, const ListingProgress& progress) {
    std::vector<Start> starts;
    for (const std::string& source : sources) {
        // The named source may be a link to a folder; links inside it are never followed.
        struct stat info {};
        if (lstat(source.c_str(), &info) != 0)
            continue;
        Plan::Root root{source, targetFolder, {}};
        if (!S_ISDIR(info.st_mode) &&
            !(stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            const size_t slash = source.find_last_of('/');
            root.source = slash == 0 ? "/" : source.substr(0, slash);
            root.only = source.substr(slash + 1);
        }
        Folder folder;
        folder.item = uint32_t(plan.roots.size());
        starts.push_back({uint32_t(plan.folders.size()), root.source, root.only});
        plan.folders.push_back(folder);
        plan.roots.push_back(std::move(root));
    }
    return Walk(starts, destination, plan, progress);
}

bool ListAgain(uint32_t folder, const Destination& destination, Plan& plan,
               const ListingProgress& progress) {
    const uint32_t root = plan.folders[folder].parent == kNone ? plan.folders[folder].item : kNone;
    return Walk({{folder, plan.FolderSource(folder), root == kNone ? "" : plan.roots[root].only}},
                destination, plan, progress);
}

} // namespace copy
