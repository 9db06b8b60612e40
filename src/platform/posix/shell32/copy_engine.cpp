#include "platform/posix/shell32/copy_engine.h"

#include "platform/posix/seam_points.h"
#include "platform/posix/shell32/copy_dialogs.h"
#include "platform/posix/shell32/copy_file.h"
#include "platform/posix/shell32/copy_temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace posix::copy {
namespace {

using seams::ShellAnswer;

constexpr int kWorkers = 2;
constexpr size_t kMaxInFlight = 1024;

struct Done {
    Entry entry;
    Failure failure;
};

// Threads that put files in place; results come back to the UI thread in the order finished.
class Workers {
  public:
    explicit Workers(const Destination& destination) : destination_(destination) {
        for (int i = 0; i < kWorkers; ++i)
            threads_.emplace_back([this, i] { Work(i % 2 == 1); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    void Submit(Entry entry) {
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = jobs_.empty();
            jobs_.push_back(std::move(entry));
        }
        // Busy workers find more work without being woken.
        if (wasEmpty)
            work_.notify_all();
    }
    bool Ready() {
        std::lock_guard lock(mutex_);
        return !results_.empty();
    }
    bool Take(Done& done, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, wait, [this] { return !results_.empty(); }))
            return false;
        done = std::move(results_.front());
        results_.pop_front();
        return true;
    }
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> bytesDone{0};

  private:
    // One worker takes from the back, so the two mostly write into different folders and do
    // not wait for each other's folder lock.
    void Work(bool fromBack) {
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                if (fromBack) {
                    entry = std::move(jobs_.back());
                    jobs_.pop_back();
                } else {
                    entry = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            const Failure failure =
                cancel ? Failure{ECANCELED} : PutInPlace(entry, destination_, cancel, bytesDone);
            {
                std::lock_guard lock(mutex_);
                results_.push_back({std::move(entry), failure});
            }
            done_.notify_one();
        }
    }
    const Destination& destination_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Entry> jobs_;
    std::deque<Done> results_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Run {
  public:
    Run(HWND owner, Plan& plan, const Destination& destination)
        : owner_(owner), plan_(plan), destination_(destination),
          progress_(owner, plan.filesToWrite, plan.bytesToWrite), workers_(destination) {}

    Outcome Go(const std::string& targetFolder) {
        for (size_t i = 0; i < plan_.entries.size() && !Cancelled(); ++i) {
            Entry& entry = plan_.entries[i];
            if (InSkippedFolder(entry.source))
                continue;
            if (!entry.refusal.empty()) {
                Refused(entry);
                continue;
            }
            switch (entry.kind) {
            case Kind::Folder:
                MakeFolder(entry);
                break;
            case Kind::Unreadable:
                ListAgain(i);
                break;
            case Kind::Special:
                outcome_.skipped = true;
                break;
            case Kind::File:
            case Kind::Link:
                if (entry.state == State::Same || !MayReplace(entry))
                    break;
                current_ = entry.target;
                CleanFolderOf(entry);
                Submit(entry);
                while (inFlight_ >= kMaxInFlight)
                    Collect();
                break;
            }
            Pump();
        }
        while (inFlight_ > 0)
            Collect();
        FinishFolders();
        if (full_) {
            ReportFull(targetFolder);
            outcome_.error = ENOSPC;
        } else if (Cancelled()) {
            outcome_.error = ECANCELED;
        } else if (const int error = filesDone_ > 0 || madeFolder_ ? Sync(targetFolder) : 0) {
            outcome_.error = error;
        }
        return outcome_;
    }

  private:
    bool Cancelled() const { return workers_.cancel.load(); }
    void Cancel() { workers_.cancel = true; }

    void Submit(const Entry& entry) {
        ++inFlight_;
        workers_.Submit(entry);
    }

    // Temporary files that a killed copy left behind are removed from each folder written
    // into, once; a folder made by this copy has none.
    void CleanFolderOf(const Entry& entry) {
        const std::string_view folder =
            std::string_view(entry.target).substr(0, entry.target.find_last_of('/'));
        if (folder == lastCleaned_)
            return;
        lastCleaned_ = folder;
        if (cleaned_.insert(lastCleaned_).second)
            RemoveStaleTemporaries(lastCleaned_);
    }

    // Takes what the workers have finished, and keeps the window and the progress current.
    void Pump() {
        while (workers_.Ready() && !Cancelled())
            Collect(std::chrono::milliseconds(0));
        UpdateProgress();
    }

    void UpdateProgress() {
        progress_.Update(current_, filesDone_, workers_.bytesDone.load());
        if (progress_.Cancelled())
            Cancel();
    }

    // Takes one result, waiting a little for it; a failure asks what to do.
    void Collect(std::chrono::milliseconds wait = std::chrono::milliseconds(30)) {
        Done done;
        const bool taken = workers_.Take(done, wait);
        UpdateProgress();
        if (!taken)
            return;
        --inFlight_;
        const Failure& failure = done.failure;
        if (failure.error == 0) {
            ++filesDone_;
            if (!Cancelled() && !seams::ShellCopyMayGoOn(done.entry.target))
                Cancel();
        } else if (failure.error == ENOSPC || failure.error == EDQUOT) {
            // A full disk fails every file still to come: stop, and say so once.
            if (!Cancelled())
                full_ = true;
            Cancel();
        } else if (!Cancelled()) {
            if (Ask(done.entry, failure) == ShellAnswer::Retry)
                Submit(done.entry);
        }
    }

    // The failure question, unless "Alle überspringen" already answered it for this error.
    // Skipping or cancelling is done here; a retry is the caller's.
    ShellAnswer Ask(const Entry& entry, const Failure& failure) {
        ShellAnswer answer = ShellAnswer::Skip;
        if (!skipAll_.count(failure.error))
            answer = AskAfterFailure(owner_, entry, failure.error, failure.side);
        switch (answer) {
        case ShellAnswer::Retry:
            break;
        case ShellAnswer::Cancel:
            Cancel();
            break;
        case ShellAnswer::SkipAll:
            skipAll_.insert(failure.error);
            [[fallthrough]];
        default:
            Fail(failure.error);
        }
        return answer;
    }

    void Fail(int error) {
        outcome_.error = error;
        outcome_.skipped = true;
    }

    // An entry the destination cannot hold: asked as a failure before anything is written.
    void Refused(const Entry& entry) {
        while (Ask(entry, {entry.error, Side::Destination}) == ShellAnswer::Retry) {
        }
    }

    void ReportFull(const std::string& targetFolder) {
        ShowFull(owner_, targetFolder, filesDone_, plan_.filesToWrite, workers_.bytesDone.load(),
                 plan_.bytesToWrite);
        outcome_.skipped = true;
    }

    bool MayReplace(const Entry& entry) {
        if (entry.state != State::Differs || replaceAll_)
            return true;
        // The question comes when the copy has got this far, as the user expects.
        while (inFlight_ > 0)
            Collect();
        if (Cancelled())
            return false;
        switch (AskReplace(owner_, entry)) {
        case ShellAnswer::YesToAll:
            replaceAll_ = true;
            return true;
        case ShellAnswer::Yes:
            return true;
        case ShellAnswer::No:
            return false;
        default:
            Cancel();
            return false;
        }
    }

    void MakeFolder(const Entry& entry) {
        for (;;) {
            const int error = EnsureFolder(entry.target);
            madeFolder_ = madeFolder_ || entry.state == State::New;
            if (error == ENOSPC || error == EDQUOT) {
                full_ = !Cancelled();
                Cancel();
                return;
            }
            if (!error) {
                if (entry.state == State::Same)
                    OpenUp(entry);
                else
                    cleaned_.insert(entry.target);
                folders_.push_back(entry);
                return;
            }
            const ShellAnswer answer = Ask(entry, {error, Side::Destination});
            if (answer == ShellAnswer::Retry)
                continue;
            if (answer != ShellAnswer::Cancel)
                skippedFolders_.push_back(entry.source + "/");
            return;
        }
    }

    // An existing backup folder: a read-only mode that an earlier copy gave it from its source
    // is lifted for this copy (FinishFolders puts it back).
    static void OpenUp(const Entry& entry) {
        const struct stat& there = entry.targetInfo;
        if (there.st_uid == geteuid() && (there.st_mode & 07777) == (entry.info.st_mode & 07777) &&
            (there.st_mode & S_IRWXU) != S_IRWXU)
            chmod(entry.target.c_str(), (there.st_mode & 07777) | S_IRWXU);
    }

    // A link or file where the folder belongs is an error; the link is not followed.
    static int EnsureFolder(const std::string& target) {
        if (mkdir(target.c_str(), S_IRWXU) == 0)
            return 0;
        const int error = errno;
        struct stat now {};
        if (lstat(target.c_str(), &now) == 0)
            return S_ISDIR(now.st_mode) ? 0 : EEXIST;
        return error;
    }

    // A folder that could not be listed: ask, and on a retry list it again in its place.
    void ListAgain(size_t index) {
        const Entry entry = plan_.entries[index];
        if (Ask(entry, {entry.error, Side::Source}) != ShellAnswer::Retry)
            return;
        Plan again;
        ListFolder(entry.source, entry.target, destination_, again);
        plan_.entries.insert(plan_.entries.begin() + long(index) + 1, again.entries.begin(),
                             again.entries.end());
        plan_.filesToWrite += again.filesToWrite;
        plan_.bytesToWrite += again.bytesToWrite;
    }

    bool InSkippedFolder(const std::string& source) const {
        for (const std::string& folder : skippedFolders_)
            if (source.compare(0, folder.size(), folder) == 0)
                return true;
        return false;
    }

    // Modes and times of folders last, deepest first, since writing into a folder changes its
    // time and a read-only folder could not take its files.
    void FinishFolders() {
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            const struct stat& info = it->info;
            struct stat now {};
            // An unchanged backup stays untouched, as far as the destination keeps modes and
            // times at all.
            if (lstat(it->target.c_str(), &now) == 0 &&
                SameTime(info.st_mtim, now.st_mtim, destination_) &&
                (!destination_.modes || (now.st_mode == info.st_mode && now.st_uid == info.st_uid &&
                                         now.st_gid == info.st_gid)))
                continue;
            CopyFolderAttributes(*it);
            (void)!lchown(it->target.c_str(), info.st_uid, info.st_gid);
            chmod(it->target.c_str(), info.st_mode & 07777);
            const timespec times[2] = {info.st_atim, info.st_mtim};
            utimensat(AT_FDCWD, it->target.c_str(), times, 0);
        }
    }

    static void CopyFolderAttributes(const Entry& folder) {
        const int from = open(folder.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int to = open(folder.target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (from >= 0 && to >= 0)
            CopyAttributes(from, to);
        if (from >= 0)
            close(from);
        if (to >= 0)
            close(to);
    }

    // One sync of each file system written to.
    int Sync(const std::string& targetFolder) {
        std::map<dev_t, std::string> systems;
        struct stat info {};
        if (stat(targetFolder.c_str(), &info) == 0)
            systems.emplace(info.st_dev, targetFolder);
        for (const Entry& folder : folders_)
            if (stat(folder.target.c_str(), &info) == 0)
                systems.emplace(info.st_dev, folder.target);
        for (const auto& [device, path] : systems) {
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const int result = syncfs(fd);
            const int error = errno;
            close(fd);
            if (result != 0)
                return error;
        }
        return 0;
    }

    HWND owner_;
    Plan& plan_;
    const Destination& destination_;
    CopyProgress progress_;
    Workers workers_;
    Outcome outcome_;
    std::vector<Entry> folders_;
    std::vector<std::string> skippedFolders_;
    std::string current_;
    size_t inFlight_ = 0;
    uint64_t filesDone_ = 0;
    bool replaceAll_ = false;
    bool madeFolder_ = false;
    bool full_ = false;
    std::set<int> skipAll_; // errors that "Alle überspringen" answered
    std::set<std::string> cleaned_;
    std::string lastCleaned_;
};

} // namespace

Outcome RunPlan(HWND owner, Plan& plan, const std::string& targetFolder,
                const Destination& destination) {
    Run run(owner, plan, destination);
    return run.Go(targetFolder);
}

} // namespace posix::copy
