#include "copy/engine.h"

#include "copy/file.h"
#include "copy/in_use.h"
#include "copy/staged.h"
#include "copy/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace copy {
namespace {

constexpr int kWorkers = 2;
// Enough files on their way to span several folders, so that the workers need not share one.
constexpr size_t kMaxInFlight = 32768;
constexpr size_t kBatch = 64; // jobs handed to the workers at once
constexpr size_t kTake = 8;   // jobs a worker takes at once
constexpr size_t kWake = 256; // results that wake the UI thread before its wait is over
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder's source and destination, open while its files are put in place, closed when the
// last of them is done.
struct Handles {
    Folders folders;
    uint32_t staged = kNone; // the staged folder it lies in, or is
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (folders.source >= 0)
            close(folders.source);
        if (folders.target >= 0)
            close(folders.target);
    }
};

struct Job {
    uint32_t item = 0;
    std::shared_ptr<const Handles> folder;
};

struct Done {
    Job job;
    Failure failure;
};

// Jobs of one folder, in the plan's order.
struct Batch {
    std::shared_ptr<const Handles> folder;
    std::vector<uint32_t> items;
    size_t next = 0;
};

// Threads that put files in place. Jobs go to them and results come back in batches, so that
// the UI thread and the workers seldom wait for each other.
class Workers {
  public:
    Workers(const Plan& plan, const Destination& destination, Questions& questions)
        : plan_(plan), destination_(destination), questions_(questions) {
        for (int i = 0; i < kWorkers; ++i)
            threads_.emplace_back([this, i] { Work(i); });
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
    void Submit(Job job) {
        pending_.push_back(std::move(job));
        if (pending_.size() >= kBatch)
            Flush();
    }
    void Flush() {
        if (pending_.empty())
            return;
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = batches_.empty();
            for (Job& job : pending_) {
                if (batches_.empty() || batches_.back().folder != job.folder)
                    batches_.push_back({std::move(job.folder), {}});
                batches_.back().items.push_back(job.item);
            }
        }
        pending_.clear();
        // Busy workers find more work without being woken.
        if (wasEmpty)
            work_.notify_all();
    }
    bool Ready() const { return ready_.load(std::memory_order_relaxed) > 0; }
    // Every result there is, waiting up to wait for the first.
    void TakeAll(std::vector<Done>& done, std::chrono::milliseconds wait) {
        Flush();
        std::unique_lock lock(mutex_);
        if (results_.empty() && wait.count() > 0) {
            waiting_ = true;
            done_.wait_for(lock, wait, [this] { return !results_.empty(); });
            waiting_ = false;
        }
        done.swap(results_);
        ready_ = 0;
    }
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> bytesDone{0};

  private:
    // Each worker takes its jobs from a folder the other one is not writing into, where there is
    // one: two workers in one folder would wait for each other's lock on it.
    void Work(int id) {
        std::vector<Job> mine;
        std::vector<Done> finished;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (!finished.empty()) {
                    for (Done& done : finished)
                        results_.push_back(std::move(done));
                    ready_ = results_.size();
                    // Waking the UI thread for every few files would take turns with the
                    // workers on the cores.
                    if (waiting_ && (results_.size() >= kWake || batches_.empty()))
                        done_.notify_one();
                }
                finished.clear();
                writing_[id] = nullptr;
                work_.wait(lock, [this] { return stop_ || !batches_.empty(); });
                if (batches_.empty())
                    return;
                auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) {
                    return b.folder.get() != writing_[1 - id];
                });
                if (batch == batches_.end())
                    batch = batches_.begin();
                writing_[id] = batch->folder.get();
                for (size_t n = 0; n < kTake && batch->next < batch->items.size(); ++n)
                    mine.push_back({batch->items[batch->next++], batch->folder});
                if (batch->next == batch->items.size())
                    batches_.erase(batch);
            }
            for (Job& job : mine) {
                const Failure failure =
                    cancel ? Failure{ECANCELED}
                           : PutInPlace(plan_, job.item, job.folder->folders, destination_, cancel,
                                        bytesDone, questions_);
                finished.push_back({std::move(job), failure});
            }
            mine.clear();
        }
    }
    const Plan& plan_;
    const Destination& destination_;
    Questions& questions_;
    std::vector<Job> pending_; // the UI thread's, not yet handed over
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Batch> batches_;
    static_assert(kWorkers == 2, "each worker keeps away from the other's folder");
    const Handles* writing_[kWorkers] = {}; // the folder each worker is writing into
    std::vector<Done> results_;
    std::atomic<size_t> ready_{0};
    bool waiting_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Run {
  public:
    Run(Plan& plan, const Destination& destination, Questions& questions)
        : plan_(plan), destination_(destination), questions_(questions),
          workers_(plan, destination, questions) {}

    // The plan's folders depth first, each folder's entries in order, as the plan lists them.
    Outcome Go(const std::string& targetFolder) {
        questions_.Totals(plan_.filesToWrite, plan_.bytesToWrite);
        for (uint32_t root = 0; root < plan_.roots.size() && !Cancelled(); ++root) {
            Enter(root, nullptr);
            while (!stack_.empty() && !Cancelled()) {
                Frame& top = stack_.back();
                const Folder& folder = plan_.folders[top.folder];
                if (top.next == folder.count) {
                    const uint32_t closes = top.closes;
                    stack_.pop_back();
                    if (closes != kNone)
                        Walked(closes);
                    continue;
                }
                Step(folder.first + top.next++); // may enter a folder: top is not used after
                Pump();
            }
            stack_.clear();
        }
        while (inFlight_ > 0)
            Collect();
        AskInUse();
        FinishFolders();
        if (full_) {
            ReportFull(targetFolder);
            outcome_.error = ENOSPC;
        } else if (Cancelled()) {
            outcome_.error = ECANCELED;
        } else if (const int error = filesDone_ > 0 || madeFolder_
                                         ? Meanwhile([&] { return Sync(targetFolder); })
                                         : 0) {
            outcome_.error = error;
        }
        return outcome_;
    }

  private:
    struct Frame {
        uint32_t folder;
        uint32_t next;
        std::shared_ptr<Handles> handles;
        bool trashFound = false; // its Trash, before its first replacement
        uint32_t closes = kNone; // the staged folder whose walk ends with this folder's
    };

    // A new folder made under a temporary name, with everything below it.
    struct Staged {
        uint32_t item;
        std::string name;   // its temporary name in its parent
        int lock;           // its handle, locked while this copy runs
        size_t first;       // its own place in folders_; its subfolders follow
        size_t end = 0;     // and end here, once its walk is over
        size_t pending = 0; // its files on their way, or held by another program
        bool walked = false;
        bool done = false;
    };
    // A folder there at the destination, or made; staged is where it lies in, if anywhere.
    struct Made {
        uint32_t item;
        uint32_t staged;
        bool finished = false;
    };

    bool Cancelled() const { return workers_.cancel.load(); }
    void Cancel() { workers_.cancel = true; }

    // Runs work on a thread of its own while the window stays responsive.
    int Meanwhile(const std::function<int()>& work) {
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            UpdateProgress();
        return result.get();
    }

    // One entry of the folder on top of the stack.
    void Step(uint32_t index) {
        const Item& item = plan_.items[index];
        const std::shared_ptr<const Handles> folder = stack_.back().handles;
        current_ = index;
        if (item.refused) {
            Refused(index);
            return;
        }
        switch (item.kind) {
        case Kind::Folder:
            if (MakeFolder(index, *folder) && item.inner != kNone)
                Enter(item.inner, folder.get());
            break;
        case Kind::Unreadable:
        case Kind::Special:
            outcome_.skipped = true;
            break;
        case Kind::File:
        case Kind::Link:
            if (item.state == State::Same || !MayReplace(index))
                break;
            Submit({index, folder});
            while (inFlight_ >= kMaxInFlight)
                Collect();
            break;
        }
    }

    // Opens a folder of the plan on both sides and makes it the one whose entries come next;
    // one that could not be listed is asked about first.
    void Enter(uint32_t index, const Handles* parent) {
        if (plan_.folders[index].error && !ListAgain(index))
            return;
        const Folder& folder = plan_.folders[index];
        auto handles = std::make_shared<Handles>();
        Folders& folders = handles->folders;
        uint32_t closes = kNone;
        const auto open = [](int at, const char* name, int flags, int& error) {
            const int fd = openat(at, name, flags);
            error = fd < 0 ? errno : 0;
            return fd;
        };
        if (parent) {
            const Item& item = plan_.items[folder.item];
            const char* name = plan_.Name(item);
            handles->staged = parent->staged;
            folders.staged = parent->staged != kNone;
            const auto top = stagedTops_.find(folder.item);
            const char* targetName = name;
            if (top != stagedTops_.end()) {
                closes = handles->staged = top->second;
                folders.staged = true;
                targetName = staged_[top->second].name.c_str();
            }
            folders.source = parent->folders.source < 0
                                 ? (folders.sourceError = parent->folders.sourceError, -1)
                                 : open(parent->folders.source, name, kOpenFolder | O_NOFOLLOW,
                                        folders.sourceError);
            folders.target = open(parent->folders.target, targetName, kOpenFolder | O_NOFOLLOW,
                                  folders.targetError);
            if (folders.staged && folders.target >= 0)
                folders.keptAsMade = KeptAsMade(folders.target, umaskKeeps_);
            if (item.state == State::Same && folders.target >= 0)
                OpenUp(item, folders.target);
        } else {
            const Plan::Root& root = plan_.roots[folder.item];
            // One file is reached through its folder, which need not be readable.
            folders.source =
                open(AT_FDCWD, root.source.c_str(),
                     root.only.empty() ? kOpenFolder : O_PATH | O_DIRECTORY | O_CLOEXEC,
                     folders.sourceError);
            folders.target = open(AT_FDCWD, root.target.c_str(), kOpenFolder, folders.targetError);
        }
        stack_.push_back({index, 0, std::move(handles), false, closes});
    }

    void Submit(Job job) {
        ++inFlight_;
        if (job.folder->staged != kNone)
            ++staged_[job.folder->staged].pending;
        workers_.Submit(std::move(job));
    }

    // A job of a staged folder is done with, for better or worse.
    void Settled(const Job& job) {
        if (job.folder->staged != kNone)
            --staged_[job.folder->staged].pending;
    }

    // Takes what the workers have finished, and keeps the window and the progress current.
    void Pump() {
        if (workers_.Ready() && !Cancelled())
            Collect(std::chrono::milliseconds(0));
        UpdateProgress();
    }

    void UpdateProgress() {
        if (questions_.ProgressDue())
            questions_.Progress(current_ == kNone ? std::string() : plan_.Target(current_),
                                filesDone_, workers_.bytesDone.load());
        if (questions_.Cancelled())
            Cancel();
    }

    // Takes the results there are, waiting a little for the first; a failure asks what to do.
    void Collect(std::chrono::milliseconds wait = std::chrono::milliseconds(30)) {
        std::vector<Done> results;
        workers_.TakeAll(results, wait);
        inFlight_ -= results.size();
        UpdateProgress();
        // A full disk fails every file still to come: stop, and say so once.
        for (const Done& done : results)
            if (done.failure.error == ENOSPC || done.failure.error == EDQUOT) {
                full_ = full_ || !Cancelled();
                Cancel();
            }
        for (Done& done : results) {
            const Failure& failure = done.failure;
            const uint32_t item = done.job.item;
            // A held file is still to come (AskInUse).
            if (!(failure.inUse && !Cancelled()))
                Settled(done.job);
            if (failure.error == 0) {
                ++filesDone_;
                if (!Cancelled() && !questions_.Placed(plan_.Target(item)))
                    Cancel();
            } else if (failure.inUse && !Cancelled()) {
                held_[ProgramName(failure.holder)].push_back(std::move(done));
            } else if (failure.error == ENOENT && failure.side == Side::Source &&
                       JournalGone(done.job)) {
                // A journal that its database's program removed on closing it: nothing to copy.
            } else if (!Cancelled()) {
                // Some drivers report a full destination as another error to all but one of
                // the files written at once: the files still on their way decide first.
                if (failure.side == Side::Destination)
                    while (inFlight_ > 0 && !Cancelled())
                        Collect();
                if (!Cancelled() && Ask(plan_.Describe(item), failure) == Answer::Retry)
                    Submit(std::move(done.job));
            }
            UpdateProgress();
        }
        FinishWalked();
    }

    // The failure question, unless "Alle überspringen" already answered it for this error.
    // Skipping or cancelling is done here; a retry is the caller's.
    Answer Ask(const Entry& entry, const Failure& failure) {
        Answer answer = Answer::Skip;
        if (!skipAll_.count(failure.error))
            answer = questions_.Failed(entry, failure.error, failure.side);
        switch (answer) {
        case Answer::Retry:
            break;
        case Answer::Cancel:
            Cancel();
            break;
        case Answer::SkipAll:
            skipAll_.insert(failure.error);
            [[fallthrough]];
        default:
            Fail(failure.error);
        }
        return answer;
    }

    // A journal that SQLite removed when its database was closed.
    bool JournalGone(const Job& job) const {
        const std::string database(DatabaseOf(plan_.Name(plan_.items[job.item])));
        return !database.empty() && IsDatabase(job.folder->folders.source, database.c_str());
    }

    // The files that other programs hold, once the rest is copied: one question for each
    // program; "Wiederholen" puts its files in place again, and what is held still is asked
    // about again.
    void AskInUse() {
        while (!held_.empty() && !Cancelled()) {
            std::map<std::string, std::vector<Done>> programs;
            programs.swap(held_);
            for (const auto& [program, files] : programs)
                for (const Done& done : files)
                    Settled(done.job);
            for (auto& [program, files] : programs) {
                if (Cancelled())
                    break;
                std::sort(files.begin(), files.end(),
                          [](const Done& a, const Done& b) { return a.job.item < b.job.item; });
                const Done& first = files.front();
                switch (questions_.InUse(program, files.size(), plan_.Describe(first.job.item),
                                         first.failure.side)) {
                case Answer::Retry:
                    for (Done& done : files)
                        if (CompareDatabaseAgain(done.job))
                            Submit(std::move(done.job));
                    break;
                case Answer::Cancel:
                    Cancel();
                    break;
                default:
                    Fail(EBUSY);
                }
            }
            while (inFlight_ > 0)
                Collect();
        }
    }

    // A journal goes nowhere without its database. The program that held them may have written
    // the journal into the database on closing it: a database the plan found unchanged is
    // compared again and copied first where it changed now. False when the journal is to stay
    // where it is, since its database does ("Nein").
    bool CompareDatabaseAgain(const Job& job) {
        const Item& journal = plan_.items[job.item];
        const std::string database(DatabaseOf(plan_.Name(journal)));
        const Folder& folder = plan_.folders[journal.folder];
        for (uint32_t index = folder.first;
             !database.empty() && index < folder.first + folder.count; ++index) {
            Item& item = plan_.items[index];
            if (item.kind != Kind::File || item.state != State::Same ||
                database != plan_.Name(item))
                continue;
            const Folders& at = job.folder->folders;
            struct stat source {};
            struct stat target {};
            if (fstatat(at.source, database.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
                return true;
            const bool there =
                fstatat(at.target, database.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
            if (there && SameFile(source, target, destination_))
                return true;
            item.state = there ? State::Differs : State::New; // no worker has it now
            if (!MayReplace(index, const_cast<Handles*>(job.folder.get())))
                return false;
            Submit({index, job.folder});
            return true;
        }
        return true;
    }

    void Fail(int error) {
        outcome_.error = error;
        outcome_.skipped = true;
    }

    // An entry the destination cannot hold: asked as a failure before anything is written.
    void Refused(uint32_t index) {
        const Entry entry = plan_.Describe(index);
        while (Ask(entry, {entry.error, Side::Destination}) == Answer::Retry) {
        }
    }

    void ReportFull(const std::string& targetFolder) {
        questions_.Full(targetFolder, filesDone_, plan_.filesToWrite, workers_.bytesDone.load(),
                        plan_.bytesToWrite);
        outcome_.skipped = true;
    }

    // "Ja, alle" without the warning that the old file cannot be put in the Trash does not
    // answer a question with it.
    // folder: the entry's, where it is not the one on top of the stack.
    bool MayReplace(uint32_t index, Handles* folder = nullptr) {
        if (plan_.items[index].state != State::Differs)
            return true;
        const bool trash = folder ? FindTrash(*folder) : FindTrash();
        if (replaceAll_ && (trash || overwriteAll_))
            return true;
        // The question comes when the copy has got this far, as the user expects.
        while (inFlight_ > 0)
            Collect();
        if (Cancelled())
            return false;
        Entry entry = plan_.Describe(index);
        entry.noTrash = !trash;
        switch (questions_.Replace(entry)) {
        case Answer::YesToAll:
            replaceAll_ = true;
            overwriteAll_ = overwriteAll_ || !trash;
            return true;
        case Answer::Yes:
            return true;
        case Answer::No:
            return false;
        default:
            Cancel();
            return false;
        }
    }

    // The Trash of the folder on top of the stack, found before its first replacement; false
    // where replaced files would be overwritten.
    bool FindTrash() {
        Frame& frame = stack_.back();
        Folders& folders = frame.handles->folders;
        if (!frame.trashFound && folders.target >= 0)
            folders.trash = trashes_.For(folders.target);
        frame.trashFound = true;
        // A folder that could not be opened fails its entries without replacing anything.
        return folders.trash || folders.target < 0;
    }
    // The same for a folder whose walk is over; no worker may be in it meanwhile.
    bool FindTrash(Handles& handles) {
        Folders& folders = handles.folders;
        if (!folders.trash && folders.target >= 0) {
            while (inFlight_ > 0)
                Collect();
            folders.trash = trashes_.For(folders.target);
        }
        return folders.trash || folders.target < 0;
    }

    // True when the folder is there to take its entries. A new folder in one that is there is
    // staged: made under a temporary name and put in place when whole.
    bool MakeFolder(uint32_t index, const Handles& parent) {
        const Item& item = plan_.items[index];
        const bool stage =
            destination_.stagedFolders && item.state == State::New && parent.staged == kNone;
        for (;;) {
            std::string name;
            int lock = -1;
            int error = 0;
            if (stage && parent.folders.target >= 0) {
                // What killed copies left in the parent went when the plan looked at it.
                lock = CreateStagedFolder(parent.folders.target, name);
                error = lock < 0 ? errno : 0;
            } else {
                error = EnsureFolder(parent.folders, plan_.Name(item));
            }
            madeFolder_ = madeFolder_ || item.state == State::New;
            if (error == ENOSPC || error == EDQUOT) {
                full_ = !Cancelled();
                Cancel();
                return false;
            }
            if (!error && stage) {
                stagedTops_[index] = uint32_t(staged_.size());
                staged_.push_back({index, std::move(name), lock, folders_.size()});
                folders_.push_back({index, stagedTops_[index]});
                return true;
            }
            if (!error) {
                folders_.push_back({index, parent.staged});
                return true;
            }
            if (Ask(plan_.Describe(index), {error, Side::Destination}) != Answer::Retry)
                return false;
        }
    }

    // The walk has left a staged folder: it is put in place once its files are.
    void Walked(uint32_t staged) {
        staged_[staged].walked = true;
        staged_[staged].end = folders_.size();
        walked_.push_back(staged);
        FinishWalked();
    }

    void FinishWalked() {
        for (size_t i = 0; i < walked_.size();) {
            Staged& staged = staged_[walked_[i]];
            if (staged.pending > 0 && !staged.done) {
                ++i;
                continue;
            }
            walked_.erase(walked_.begin() + ptrdiff_t(i));
            FinishStaged(staged);
        }
    }

    // Where a folder is now: below a staged folder's temporary name until that is renamed.
    std::string Current(const Made& made) const {
        std::string target = plan_.Target(made.item);
        if (made.staged == kNone || staged_[made.staged].done)
            return target;
        const Staged& staged = staged_[made.staged];
        const Item& top = plan_.items[staged.item];
        const std::string parent = plan_.FolderTarget(top.folder);
        return parent + "/" + staged.name +
               target.substr(parent.size() + 1 + strlen(plan_.Name(top)));
    }

    // The staged folder's subfolders get their modes and times, then it is renamed to its
    // name and gets its own (a rename may stamp the folder renamed, never those in it). Where
    // its name was taken meanwhile, the user is asked; what is not put in place goes, since
    // the next copy would remove it anyway.
    void FinishStaged(Staged& staged) {
        if (staged.done)
            return;
        const size_t end = staged.walked ? staged.end : folders_.size();
        for (size_t i = end; i-- > staged.first + 1;)
            FinishFolder(folders_[i]);
        const Item& item = plan_.items[staged.item];
        const std::string parent = plan_.FolderTarget(item.folder);
        int error = 0;
        while ((error = PutFolderInPlace(parent, staged.name, plan_.Name(item))) != 0 &&
               !Cancelled()) {
            if (Ask(plan_.Describe(staged.item), {error, Side::Destination}) != Answer::Retry)
                break;
        }
        if (error) {
            if (Cancelled())
                Fail(error);
            const int at = open(parent.c_str(), kOpenFolder);
            if (at >= 0) {
                RemoveTree(at, staged.name.c_str());
                close(at);
            }
        }
        close(staged.lock);
        staged.lock = -1;
        staged.done = true;
        for (size_t i = staged.first + 1; i < end; ++i)
            folders_[i].finished = true;
        if (!error)
            FinishFolder(folders_[staged.first]);
        folders_[staged.first].finished = true;
    }

    // An existing backup folder: a read-only mode that an earlier copy gave it from its source
    // is lifted for this copy (FinishFolders puts it back).
    static void OpenUp(const Item& item, int fd) {
        struct stat there {};
        if (fstat(fd, &there) == 0 && there.st_uid == geteuid() &&
            (there.st_mode & 07777) == (item.mode & 07777) && (there.st_mode & S_IRWXU) != S_IRWXU)
            fchmod(fd, (there.st_mode & 07777) | S_IRWXU);
    }

    // A link or file where the folder belongs is an error; the link is not followed.
    static int EnsureFolder(const Folders& parent, const char* name) {
        if (parent.target < 0)
            return parent.targetError;
        if (mkdirat(parent.target, name, S_IRWXU) == 0)
            return 0;
        const int error = errno;
        struct stat now {};
        if (fstatat(parent.target, name, &now, AT_SYMLINK_NOFOLLOW) == 0)
            return S_ISDIR(now.st_mode) ? 0 : EEXIST;
        return error;
    }

    // A folder that could not be listed: ask, and on a retry list it again in its place. True
    // when it could be listed in the end.
    bool ListAgain(uint32_t folder) {
        while (plan_.folders[folder].error) {
            const Entry entry = plan_.Describe(kNone, folder);
            if (Ask(entry, {entry.error, Side::Source}) != Answer::Retry)
                return false;
            // The workers read the plan, which grows now.
            while (inFlight_ > 0)
                Collect();
            const bool listed = copy::ListAgain(
                folder, destination_, plan_,
                [this](const std::string& current, uint64_t files, uint64_t bytes) {
                    questions_.Totals(files, bytes);
                    if (questions_.ProgressDue())
                        questions_.Progress(current, filesDone_, workers_.bytesDone.load());
                    return !questions_.Cancelled();
                });
            questions_.Totals(plan_.filesToWrite, plan_.bytesToWrite);
            if (!listed) {
                Cancel();
                return false;
            }
        }
        return true;
    }

    // Modes and times of folders last, deepest first, since writing into a folder changes its
    // time and a read-only folder could not take its files. Staged folders not yet put in
    // place (a cancelled copy, files in use) are put in place with what is whole in them.
    void FinishFolders() {
        walked_.clear();
        for (auto it = staged_.rbegin(); it != staged_.rend(); ++it)
            FinishStaged(*it);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
            if (!it->finished)
                FinishFolder(*it);
    }

    void FinishFolder(Made& made) {
        made.finished = true;
        const struct stat info = plan_.Info(plan_.items[made.item]);
        const std::string target = Current(made);
        struct stat now {};
        // An unchanged backup stays untouched, as far as the destination keeps modes and
        // times at all.
        if (lstat(target.c_str(), &now) == 0 && SameTime(info.st_mtim, now.st_mtim, destination_) &&
            (!destination_.modes || (now.st_mode == info.st_mode && now.st_uid == info.st_uid &&
                                     now.st_gid == info.st_gid)))
            return;
        CopyFolderAttributes(plan_.Source(made.item), target);
        (void)!lchown(target.c_str(), info.st_uid, info.st_gid);
        chmod(target.c_str(), info.st_mode & 07777);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
    }

    static void CopyFolderAttributes(const std::string& source, const std::string& target) {
        const int from = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int to = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        for (const Made& folder : folders_) {
            std::string target = plan_.Target(folder.item);
            if (stat(target.c_str(), &info) == 0)
                systems.emplace(info.st_dev, std::move(target));
        }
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

    Plan& plan_;
    const Destination& destination_;
    Questions& questions_;
    Workers workers_;
    Outcome outcome_;
    std::vector<Frame> stack_;
    std::vector<Made> folders_; // folder entries there at the destination, in plan order
    std::vector<Staged> staged_;
    std::map<uint32_t, uint32_t> stagedTops_; // a staged folder's entry: its place in staged_
    const mode_t umaskKeeps_ = UmaskKeeps();  // read once for the run, not for each folder
    std::vector<uint32_t> walked_;            // staged folders walked, not yet put in place
    uint32_t current_ = kNone;                // the entry being looked at, for the progress
    size_t inFlight_ = 0;
    uint64_t filesDone_ = 0;
    bool replaceAll_ = false;
    bool overwriteAll_ = false; // "Ja, alle" was the answer to a question that warned
    Trashes trashes_;
    bool madeFolder_ = false;
    bool full_ = false;
    std::set<int> skipAll_;                         // errors that "Alle überspringen" answered
    std::map<std::string, std::vector<Done>> held_; // files in use, by the program holding them
};

} // namespace

Outcome RunPlan(Plan& plan, const std::string& targetFolder, const Destination& destination,
                Questions& questions) {
    Run run(plan, destination, questions);
    return run.Go(targetFolder);
}

} // namespace copy
