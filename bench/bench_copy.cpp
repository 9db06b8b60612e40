// Times the shell copy (SHFileOperationA, as it ships; its trees raise no question) beside `cp -a`
// and `rsync -a` on the same generated trees: a first backup into an empty folder and a second one
// over the unchanged copy. Every tool runs as a child process, so that its peak memory can be
// read; the shell copy runs twice, alone and inside a shown window with its progress dialog
// (offscreen), where the dialog's repaints and the window's event loop are watched too. Every
// run ends with one sync of the destination, for all tools alike, so that each has its data on
// disk. A "bare safe copy" does only what a copy that never shows a torn file must (first
// backups): what that path costs against cp -a, before listing, checks and attributes; a "bare
// walk" (both trees listed and every entry's statx taken, on two threads, then the sync every
// run ends with) is the floor of a second backup. A profile of ours says where its time goes
// (probe, plan, writing, then folders' times and the sync), beside cp -a's own run and sync and
// the processor time each tool took. Prints medians, times per file, peak memory and ratios, and at
// the end a table of all sizes. The "changed" trees time what a replacing copy costs: a backup over
// an older copy in which a fifth of the files changed, each replaced file going to the Trash,
// beside the same copy where no Trash can be used (the replaced files overwritten, as before there
// was a Trash), `rsync -a` and `rsync -a --backup-dir`, which keeps the replaced files as well.
//
//   bench_copy [--runs N] [--scale F | --files N[,N...]] [--only TREE] [--keep] [WORK_FOLDER]
//
// --files sweeps the favourites and cache trees at the given numbers of files, e.g.
// --files 5000,50000,200000,1000000; a size that does not fit on the disk is left out, and
// the output says so.

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "copy/questions.h"
#include "copy/tests/yes_to_all.h"
#include "kernel32/prefix.h"
#include "platform/shell32.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr uint64_t kBlock = 4096;

uint64_t Blocks(uint64_t bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

void WriteFile(const fs::path& path, uint64_t size, std::mt19937_64& random) {
    static std::vector<uint64_t> block;
    block.resize(size_t(std::min<uint64_t>(size, 1 << 20) + 7) / 8);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (uint64_t left = size; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
        for (size_t i = 0; i < (n + 7) / 8; ++i)
            block[i] = random();
        if (write(out, block.data(), n) != ssize_t(n)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        left -= n;
    }
    close(out);
}

// A generated tree: its files spread over a fixed number of folders, each file's size drawn
// from its own generator so that the disk space it needs is known before it is made.
struct Tree {
    std::string name;
    int folders;
    std::string folderName; // empty: the files lie in the tree's root
    std::string fileName;   // numbered, unless the tree has one file
    std::string extension;
    std::function<uint64_t(std::mt19937_64&)> size;

    uint64_t Need(int files) const {
        std::mt19937_64 sizes(1);
        uint64_t bytes = uint64_t(folders) * kBlock;
        for (int i = 0; i < files; ++i)
            bytes += Blocks(size(sizes));
        return bytes;
    }
    void Make(const fs::path& root, int files) const {
        std::mt19937_64 sizes(1), data(2);
        const auto folder = [&](int i) {
            return folderName.empty() ? root : root / (folderName + std::to_string(i % folders));
        };
        for (int i = 0; i < std::min(files, folders); ++i)
            fs::create_directories(folder(i));
        for (int i = 0; i < files; ++i)
            WriteFile(folder(i) / (fileName + (files > 1 ? std::to_string(i) : "") + extension),
                      size(sizes), data);
    }
};

// Favourites: 5,000 files of 100 to 400 bytes in 50 folders. Cache: 20,000 files from 200
// bytes to 2 MB, most of them small as in a browser cache (200 * 10^(4 u^4) bytes for u
// uniform in [0, 1)), in 64 folders. The large tree is one file of 1 GiB.
Tree Favourites() {
    return {"favourites", 50,
            "Ordner ",    "Lesezeichen ",
            ".url",       [](std::mt19937_64& random) { return uint64_t(100 + random() % 301); }};
}

Tree Cache() {
    return {"cache", 64, "Cache", "eintrag", "", [](std::mt19937_64& random) {
                const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
                return uint64_t(200 * std::pow(10.0, 4 * u * u * u * u));
            }};
}

Tree Large(double scale) {
    return {
        "1 GiB file", 1,
        "",           "gross",
        ".bin",       [scale](std::mt19937_64&) { return uint64_t(double(1ull << 30) * scale); }};
}

uint64_t TreeBytes(const fs::path& root, uint64_t& files) {
    uint64_t bytes = 0;
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
            ++files;
        }
    return bytes;
}

void Sync(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// Looks at every entry once, so that a second backup of any tool finds the inodes of both trees
// in memory, whatever the first backups of large trees pushed out of it.
void WarmEntries(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        (void)entry.symlink_status();
}

// Reads every file once, so the source is in the page cache for every tool.
void Warm(const fs::path& root) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            const int in = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            while (in >= 0 && read(in, buffer.data(), buffer.size()) > 0) {
            }
            close(in);
        }
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The child that runs the shell copy ----

// What the window saw of a copy: when the progress dialog was first painted, how often, the
// longest time without a paint after that (up to the end of the copy), how many of those gaps
// were longer than 100 ms, and the longest time the window's event loop did not run at all.
struct WindowWatch : QObject {
    QElapsedTimer clock;
    std::vector<qint64> paints;
    qint64 ticked = 0, longestPause = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(object))
                if (qobject_cast<QProgressDialog*>(widget->window()))
                    if (paints.empty() || paints.back() != clock.elapsed())
                        paints.push_back(clock.elapsed());
        return false;
    }
    void Tick() {
        longestPause = std::max(longestPause, clock.elapsed() - ticked);
        ticked = clock.elapsed();
    }
    std::string Report(qint64 end) {
        longestPause = std::max(longestPause, end - ticked);
        qint64 longest = 0;
        int over = 0;
        for (size_t i = 0; i < paints.size(); ++i) {
            const qint64 gap = (i + 1 < paints.size() ? paints[i + 1] : end) - paints[i];
            longest = std::max(longest, gap);
            over += gap > 100;
        }
        char text[200];
        std::snprintf(text, sizeof text, "%lld %zu %lld %d %lld",
                      paints.empty() ? -1ll : (long long)paints.front(), paints.size(),
                      (long long)longest, over, (long long)longestPause);
        return text;
    }
};

int CopyChild(bool window, const char* source, const char* target, int argc, char** argv) {
    if (window && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv)
                                                 : new QCoreApplication(argc, argv));
    const std::string from = posix::WindowsPath(source) + '\0' + '\0';
    const std::string to = posix::WindowsPath(target) + '\0' + '\0';
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = FOF_FILESONLY;

    std::unique_ptr<QWidget> owner;
    WindowWatch watch;
    QTimer ticks;
    if (window) {
        // The program's window has shown its texts before a copy starts, so the dialog finds
        // its fonts loaded: a blank window would charge their loading to the copy.
        owner = std::make_unique<QWidget>();
        (new QVBoxLayout(owner.get()))->addWidget(new QLabel("Favoriten sichern"));
        owner->resize(640, 480);
        owner->show();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        op.hwnd = reinterpret_cast<HWND>(owner->winId());
        app->installEventFilter(&watch);
        QObject::connect(&ticks, &QTimer::timeout, [&] { watch.Tick(); });
        ticks.start(10);
    }
    watch.clock.start();
    const auto start = std::chrono::steady_clock::now();
    const int result = SHFileOperationA(&op);
    const double seconds = Since(start);
    std::printf("%d %.6f %s\n", result, seconds,
                window ? watch.Report(watch.clock.elapsed()).c_str() : "");
    return 0;
}

// What any copy that never shows a torn file must do, on two threads as the shell copy has: each
// file's data into an unnamed file, linked to its name when whole, and one sync. No listing (the
// files are known before the clock starts), no times, modes, owners or attributes, no checks.
int BareChild(const char* source, const char* target) {
    std::vector<std::pair<fs::path, std::vector<std::string>>> folders;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const fs::path relative = entry.path().lexically_relative(source);
        if (entry.is_directory())
            folders.push_back({relative, {}});
        else if (entry.is_regular_file() && !folders.empty() &&
                 relative.parent_path() == folders.back().first)
            folders.back().second.push_back(relative.filename().string());
        else if (entry.is_regular_file())
            folders.push_back({relative.parent_path(), {relative.filename().string()}});
    }
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(target);
    const auto copy = [&](size_t first) {
        for (size_t f = first; f < folders.size(); f += 2) {
            const fs::path from = fs::path(source) / folders[f].first;
            const fs::path to = fs::path(target) / folders[f].first;
            fs::create_directories(to);
            const int in = open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int out = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (const std::string& name : folders[f].second) {
                const int file = openat(in, name.c_str(), O_RDONLY | O_CLOEXEC);
                const int made = openat(out, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
                struct stat info {};
                fstat(file, &info);
                for (off_t left = info.st_size; left > 0;) {
                    const ssize_t n =
                        copy_file_range(file, nullptr, made, nullptr, size_t(left), 0);
                    if (n <= 0)
                        break;
                    left -= n;
                }
                if (linkat(made, "", out, name.c_str(), AT_EMPTY_PATH) != 0)
                    std::perror(name.c_str());
                close(made);
                close(file);
            }
            close(in);
            close(out);
        }
    };
    std::thread other(copy, 1);
    copy(0);
    other.join();
    Sync(target);
    std::printf("0 %.6f\n", Since(start));
    return 0;
}

// What any second backup must do at least, on two threads as the engine's plan has: both trees
// listed and every entry's statx taken, one tree on each thread; nothing compared, nothing kept.
void WalkTree(int folder, unsigned fields, uint64_t& entries) {
    alignas(8) char buffer[64 * 1024];
    std::vector<std::string> inner;
    for (ssize_t n; (n = getdents64(folder, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct statx info {};
            if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, fields, &info) == 0 &&
                S_ISDIR(info.stx_mode))
                inner.emplace_back(name);
            ++entries;
        }
    for (const std::string& name : inner) {
        const int fd =
            openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            WalkTree(fd, fields, entries);
            close(fd);
        }
    }
}

int WalkChild(const char* source, const char* target) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t entries[2] = {};
    const auto walk = [&](int side) {
        const int fd = open(side ? target : source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        // The fields the plan asks for on each side.
        WalkTree(fd,
                 side ? STATX_TYPE | STATX_SIZE | STATX_MTIME
                      : STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_ATIME |
                            STATX_MTIME | STATX_BLOCKS,
                 entries[side]);
        close(fd);
    };
    std::thread other(walk, 1);
    walk(0);
    other.join();
    std::printf("%d %.6f\n", entries[0] == entries[1] ? 0 : 1, Since(start));
    return 0;
}

// Notes when the last file or link was put in place: what follows is the folders' times and
// the sync.
struct LastPlaced : copy::YesToAll {
    std::chrono::steady_clock::time_point at;
    bool Placed(const std::string& target) override {
        at = std::chrono::steady_clock::now();
        return YesToAll::Placed(target);
    }
};

// The engine as the shell copy runs it, without a window: where its time goes, the probe, the
// plan (both listings) and the run (writing, then folders' times and the sync), each timed on
// its own.
int ProfileChild(const char* source, const char* target) {
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(target);
    copy::Destination destination = copy::ProbeDestination(target);
    copy::AddSourceTimes(source, destination);
    const double probed = Since(start);
    copy::Plan plan;
    LastPlaced questions;
    int result = 1;
    double planned = 0, writing = 0;
    if (copy::PlanCopy({source}, target, destination, plan,
                       [](const std::string&, uint64_t, uint64_t) { return true; })) {
        planned = Since(start);
        questions.at = std::chrono::steady_clock::now();
        const auto running = questions.at;
        result = copy::RunPlan(plan, target, destination, questions).error;
        writing = std::chrono::duration<double>(questions.at - running).count();
    }
    const double ran = Since(start);
    std::printf("%d %.6f %.6f %.6f %llu %.6f\n", result, probed, planned - probed, ran - planned,
                (unsigned long long)plan.filesToWrite, writing);
    return 0;
}

// ---- Running a tool as a child ----

struct Run {
    double seconds = 0;
    double processor = 0; // user and system time
    long peakKb = 0;
    std::string output;
};

// Runs args under GNU time, which reads the child's peak memory and processor time from a
// process of its own size: a child started from this one would report this process's memory as
// its floor.
Run Spawn(std::vector<std::string> args, const fs::path& work) {
    const fs::path peak = work / "peak";
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M %U %S", "-o", peak.string()});
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Run run;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = Since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "  (%s reported a failure)\n", args[5].c_str());
    if (FILE* in = std::fopen(peak.c_str(), "r")) {
        double user = 0, system = 0;
        if (std::fscanf(in, "%ld %lf %lf", &run.peakKb, &user, &system) != 3)
            run.peakKb = 0;
        run.processor = user + system;
        std::fclose(in);
    }
    return run;
}

struct Tool {
    const char* name;
    bool ours;
    bool window;
    bool bare; // the bare safe copy: a first backup only
};

const Tool kTools[] = {
    {"ours", true, false, false},           {"ours, window", true, true, false},
    {"cp -a", false, false, false},         {"rsync -a", false, false, false},
    {"bare safe copy", false, false, true},
};
constexpr int kToolCount = 5;
constexpr int kBare = 4;

struct Sample {
    double seconds = 0; // the sync after it included
    double sync = 0;
    double processor = 0;
    long peakKb = 0;
    std::string window; // WindowWatch::Report of the window's child
};

Sample Copy(const Tool& tool, const fs::path& source, const fs::path& target,
            const fs::path& work) {
    Sample sample;
    Run run;
    if (tool.ours || tool.bare) {
        run = Spawn({fs::read_symlink("/proc/self/exe").string(), "--child",
                     tool.bare     ? "bare"
                     : tool.window ? "window"
                                   : "engine",
                     source.string(), target.string()},
                    work);
        int result = -1;
        char rest[200] = "";
        std::sscanf(run.output.c_str(), "%d %lf %199[^\n]", &result, &sample.seconds, rest);
        if (result != 0)
            std::fprintf(stderr, "  (the shell copy returned %d)\n", result);
        sample.window = rest;
    } else {
        fs::create_directories(target);
        run = std::string(tool.name) == "cp -a"
                  ? Spawn({"/usr/bin/cp", "-a", (source / ".").string(), target.string()}, work)
                  : Spawn({"/usr/bin/rsync", "-a", source.string() + "/", target.string() + "/"},
                          work);
        sample.seconds = run.seconds;
    }
    sample.peakKb = run.peakKb;
    sample.processor = run.processor;
    const auto start = std::chrono::steady_clock::now();
    Sync(target);
    sample.sync = Since(start);
    sample.seconds += sample.sync;
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Summary {
    std::string tree;
    uint64_t files = 0;
    double first[kToolCount] = {}, second[kToolCount] = {};
    double walk = 0; // the bare walk over ours' second backup's trees
    long firstKb[kToolCount] = {}, secondKb[kToolCount] = {};
    std::string firstWindow, secondWindow;
};

std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes >= 1'000'000'000)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

void PrintWindow(const char* which, const std::string& report) {
    long long firstPaint = -1, longest = 0, pause = 0;
    unsigned long paints = 0;
    int over = 0;
    if (std::sscanf(report.c_str(), "%lld %lu %lld %d %lld", &firstPaint, &paints, &longest, &over,
                    &pause) != 5)
        return;
    if (firstPaint < 0)
        std::printf(
            "  window, %s backup: dialog never painted; event loop's longest pause %lld ms\n",
            which, pause);
    else
        std::printf("  window, %s backup: dialog first painted at %lld ms, %lu paints, longest "
                    "gap %lld ms, %d gaps over 100 ms; event loop's longest pause %lld ms\n",
                    which, firstPaint, paints, longest, over, pause);
}

} // namespace

// A copy of source (with its times) in which every fifth file has new contents, one byte longer,
// and the current time.
void MakeChanged(const fs::path& source, const fs::path& changed, const fs::path& work) {
    Spawn({"/usr/bin/cp", "-a", source.string(), changed.string()}, work);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(changed))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::mt19937_64 data(3);
    for (size_t i = 0; i < files.size(); i += 5)
        WriteFile(files[i], fs::file_size(files[i]) + 1, data);
}

// Replacing copies: every tool copies the changed tree over a copy of the original (made with
// cp -a, untimed), in turns, each followed by one sync. "ours" is the engine as the shell copy
// runs it, answering "Ja, alle"; "ours, no Trash" the same where no Trash can be used, so that
// the replaced files are overwritten.
void Changed(const Tree& tree, int files, int runs, const fs::path& work, bool keep) {
    const fs::path source = work / "source" / (tree.name + "-" + std::to_string(files));
    const fs::path changed =
        work / "source" / (tree.name + "-" + std::to_string(files) + "-changed");
    const fs::path targets = work / "target";
    std::printf("\nchanged %s, %d files, a fifth of them changed:\n", tree.name.c_str(), files);
    std::fflush(stdout);
    if (!fs::exists(source))
        tree.Make(source, files);
    fs::remove_all(changed);
    MakeChanged(source, changed, work);
    const int replaced = (files + 4) / 5;
    Warm(source);
    Warm(changed);
    // The home Trash of the copies: inside the work folder, or a file where it would be.
    const fs::path share = work / "share", blocked = work / "blocked";
    fs::create_directories(blocked);
    std::FILE* file = std::fopen((blocked / "Trash").c_str(), "w");
    if (file)
        std::fclose(file);
    const char* names[] = {"ours", "ours, no Trash", "rsync -a", "rsync -a --backup-dir"};
    constexpr int kTools = 4;
    std::vector<double> seconds[kTools];
    long peakKb[kTools] = {};
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < kTools; ++turn) {
            const int t = (run + turn) % kTools;
            fs::remove_all(targets);
            fs::remove_all(share);
            fs::create_directories(targets);
            const fs::path target = targets / "kopie";
            Spawn({"/usr/bin/cp", "-a", source.string(), target.string()}, work);
            Sync(work);
            WarmEntries(changed);
            WarmEntries(target);
            Run result;
            double took = 0;
            if (t < 2) {
                setenv("XDG_DATA_HOME", (t == 0 ? share : blocked).c_str(), 1);
                result = Spawn({fs::read_symlink("/proc/self/exe").string(), "--child", "profile",
                                changed.string(), target.string()},
                               work);
                int code = -1;
                double probe = 0, plan = 0, write = 0;
                std::sscanf(result.output.c_str(), "%d %lf %lf %lf", &code, &probe, &plan, &write);
                took = probe + plan + write;
                if (code != 0)
                    std::fprintf(stderr, "  (the copy returned %d)\n", code);
            } else {
                std::vector<std::string> args{"/usr/bin/rsync", "-a"};
                if (t == 3)
                    args.insert(args.end(),
                                {"--backup", "--backup-dir=" + (targets / "alt").string()});
                args.insert(args.end(), {changed.string() + "/", target.string() + "/"});
                result = Spawn(args, work);
                took = result.seconds;
            }
            const auto start = std::chrono::steady_clock::now();
            Sync(target);
            took += Since(start);
            seconds[t].push_back(took);
            peakKb[t] = std::max(peakKb[t], result.peakKb);
            // What was replaced, kept by the tool.
            uint64_t kept = 0;
            const fs::path keeps = t == 0 ? share / "Trash/files" : targets / "alt";
            if (t == 0 || t == 3)
                TreeBytes(keeps, kept);
            if ((t == 0 || t == 3) && kept != uint64_t(replaced))
                std::fprintf(stderr, "  (%s kept %llu replaced files of %d)\n", names[t],
                             (unsigned long long)kept, replaced);
        }
    }
    fs::remove_all(targets);
    fs::remove_all(share);
    setenv("XDG_DATA_HOME", share.c_str(), 1);
    const double before = Median(seconds[1]);
    // The fastest run as well: on a busy machine it says more than the median.
    const double fastest = *std::min_element(seconds[1].begin(), seconds[1].end());
    std::printf("  %-22s %9s %14s %8s %10s %9s %10s\n", "tool", "median s", "us/replaced",
                "peak MB", "/ no Trash", "fastest s", "/ no Trash");
    for (int t = 0; t < kTools; ++t) {
        const double median = Median(seconds[t]);
        const double least = *std::min_element(seconds[t].begin(), seconds[t].end());
        std::printf("  %-22s %9.3f %14.1f %8.1f %10.2f %9.3f %10.2f\n", names[t], median,
                    median / replaced * 1e6, double(peakKb[t]) / 1024, median / before, least,
                    least / fastest);
    }
    std::printf("  runs of ours: ");
    for (double value : seconds[0])
        std::printf("%.3f ", value);
    std::printf("; ours, no Trash: ");
    for (double value : seconds[1])
        std::printf("%.3f ", value);
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(changed);
    if (!keep)
        fs::remove_all(source);
}

int main(int argc, char** argv) {
    if (argc == 5 && !std::strcmp(argv[1], "--child") && !std::strcmp(argv[2], "bare"))
        return BareChild(argv[3], argv[4]);
    if (argc == 5 && !std::strcmp(argv[1], "--child") && !std::strcmp(argv[2], "walk"))
        return WalkChild(argv[3], argv[4]);
    if (argc == 5 && !std::strcmp(argv[1], "--child") && !std::strcmp(argv[2], "profile"))
        return ProfileChild(argv[3], argv[4]);
    if (argc == 5 && !std::strcmp(argv[1], "--child"))
        return CopyChild(!std::strcmp(argv[2], "window"), argv[3], argv[4], argc, argv);

    int runs = 3;
    double scale = 1.0;
    std::vector<int> sweep;
    bool keep = false;
    std::string only;
    fs::path work = fs::temp_directory_path() / "tzo-bench-copy";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--files") && i + 1 < argc)
            for (const char* at = argv[++i]; *at; at += *at == ',')
                sweep.push_back(int(std::strtol(at, const_cast<char**>(&at), 10)));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: bench_copy [--runs N] [--scale F | --files N[,N...]] "
                                 "[--only TREE] [--keep] [WORK_FOLDER]\n");
            return 2;
        } else
            work = fs::absolute(argv[i]); // never a name that cp or rsync could take as an option
    }
    fs::create_directories(work);
    setenv("TZO_PREFIX", (work / "prefix").c_str(), 1);
    // What a copy replaces goes to a Trash in the work folder, never the user's.
    setenv("XDG_DATA_HOME", (work / "share").c_str(), 1);
    posix::EnsurePrefix();

    std::vector<std::pair<Tree, int>> cases;
    if (sweep.empty()) {
        cases = {
            {Favourites(), int(5000 * scale)}, {Cache(), int(20000 * scale)}, {Large(scale), 1}};
    } else {
        for (const Tree& tree : {Favourites(), Cache()})
            for (int files : sweep)
                cases.emplace_back(tree, files);
    }

    // The shell copy's own memory, copying nothing, alone and in the window.
    const fs::path empty = work / "leer";
    fs::create_directories(empty);
    long baseKb[2];
    for (int window = 0; window < 2; ++window) {
        baseKb[window] = Copy(kTools[window], empty, work / "leer-ziel", work).peakKb;
        fs::remove_all(work / "leer-ziel");
    }
    std::printf("shell copy's base (copying nothing): %.1f MB alone, %.1f MB in the window\n",
                double(baseKb[0]) / 1024, double(baseKb[1]) / 1024);

    std::vector<Summary> summaries;
    for (const auto& [tree, files] : cases) {
        if (!only.empty() && tree.name != only)
            continue;
        const fs::path source = work / "source" / (tree.name + "-" + std::to_string(files));
        const fs::path targets = work / "target";
        fs::remove_all(targets);
        // The source, if it is not there yet, and one copy at a time, with 2 GB and a tenth of
        // the inodes to spare.
        const uint64_t need = tree.Need(files);
        const uint64_t inodes = uint64_t(files) + uint64_t(tree.folders) + 1;
        const int sources = fs::exists(source) ? 0 : 1;
        struct statvfs space {};
        statvfs(work.c_str(), &space);
        const uint64_t free = uint64_t(space.f_bavail) * space.f_frsize;
        const uint64_t spare = 2'000'000'000ull;
        const uint64_t copies = uint64_t(sources + 1);
        std::printf("\n%s, %d files, %s per copy:", tree.name.c_str(), files, Size(need).c_str());
        if (need * copies + spare > free ||
            inodes * copies > space.f_favail - space.f_favail / 10) {
            std::printf(" does not fit: %s free, %s needed at least; left out\n",
                        Size(free).c_str(), Size(need * copies).c_str());
            continue;
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!fs::exists(source)) {
            const auto start = std::chrono::steady_clock::now();
            tree.Make(source, files);
            std::fprintf(stderr, "  made in %.1f s\n", Since(start));
        }
        uint64_t count = 0;
        TreeBytes(source, count);
        Warm(source);

        std::vector<double> first[kToolCount], second[kToolCount], walks, cpRuns, cpSyncs,
            processor[kToolCount];
        std::vector<std::string> firstWindow, secondWindow;
        Summary summary;
        summary.tree = tree.name;
        summary.files = count;
        // Every tool starts right after a copy of the tree was removed, with nothing on disk to
        // write back (the first one after an untimed copy, since removing one frees the memory
        // that the next copy fills), and the tools take turns at going first.
        for (int run = 0; run < runs; ++run) {
            fs::remove_all(targets);
            fs::create_directories(targets);
            Copy(kTools[2], source, targets / "vorlauf", work);
            fs::remove_all(targets / "vorlauf");
            Sync(work);
            for (int turn = 0; turn < kToolCount; ++turn) {
                const int t = (run + turn) % kToolCount;
                const Tool& tool = kTools[t];
                const fs::path target = targets / tool.name;
                const Sample a = Copy(tool, source, target, work);
                // cp -a rewrites every file of a second backup, which takes ext4 minutes for
                // large trees: the sweep leaves it out.
                const bool skip = tool.bare || (!sweep.empty() && !std::strcmp(tool.name, "cp -a"));
                if (!skip) {
                    WarmEntries(source);
                    WarmEntries(target);
                }
                const Sample b = skip ? Sample{} : Copy(tool, source, target, work);
                // The floor of a second backup, on the trees ours just compared.
                if (t == 0) {
                    const Run walk = Spawn({fs::read_symlink("/proc/self/exe").string(), "--child",
                                            "walk", source.string(), target.string()},
                                           work);
                    double took = 0;
                    int code = -1;
                    std::sscanf(walk.output.c_str(), "%d %lf", &code, &took);
                    if (code != 0)
                        std::fprintf(stderr, "  (the bare walk found the trees unequal)\n");
                    // Ends with the sync that every tool's run ends with.
                    const auto start = std::chrono::steady_clock::now();
                    Sync(target);
                    walks.push_back(took + Since(start));
                }
                first[t].push_back(a.seconds);
                processor[t].push_back(a.processor);
                if (t == 2) {
                    cpRuns.push_back(a.seconds - a.sync);
                    cpSyncs.push_back(a.sync);
                }
                second[t].push_back(b.seconds);
                summary.firstKb[t] = std::max(summary.firstKb[t], a.peakKb);
                summary.secondKb[t] = std::max(summary.secondKb[t], b.peakKb);
                if (tool.window) {
                    firstWindow.push_back(a.window);
                    secondWindow.push_back(b.window);
                }
                fs::remove_all(target);
                Sync(work);
            }
        }
        std::printf("  %-14s %9s %8s %8s %10s %8s %8s\n", "tool", "first s", "us/file", "peak MB",
                    "second s", "us/file", "peak MB");
        for (int t = 0; t < kToolCount; ++t) {
            summary.first[t] = Median(first[t]);
            summary.second[t] = Median(second[t]);
            std::printf("  %-14s %9.3f %8.1f %8.1f", kTools[t].name, summary.first[t],
                        summary.first[t] / double(count) * 1e6, double(summary.firstKb[t]) / 1024);
            if (summary.second[t] > 0)
                std::printf(" %10.3f %8.1f %8.1f\n", summary.second[t],
                            summary.second[t] / double(count) * 1e6,
                            double(summary.secondKb[t]) / 1024);
            else
                std::printf(" %10s\n", "-");
        }
        summary.walk = Median(walks);
        std::printf("  %-14s %9s %8s %8s %10.3f %8.1f\n", "bare walk", "-", "", "", summary.walk,
                    summary.walk / double(count) * 1e6);
        const long planKb = std::max(summary.firstKb[0], summary.secondKb[0]) - baseKb[0];
        std::printf(
            "  ours / cp -a first %.2f (bare safe copy / cp -a %.2f), ours / rsync -a second "
            "%.2f, ours / bare walk second %.2f (bare walk / rsync -a %.2f); window / alone "
            "first %.2f, second %.2f; memory above base %.0f bytes per file\n",
            summary.first[0] / summary.first[2], summary.first[kBare] / summary.first[2],
            summary.second[0] / summary.second[3], summary.second[0] / summary.walk,
            summary.walk / summary.second[3], summary.first[1] / summary.first[0],
            summary.second[1] / summary.second[0], double(planKb) * 1024 / double(count));
        // Where ours' time goes, once: a first backup into an empty folder and a second one.
        fs::remove_all(targets);
        fs::create_directories(targets);
        Sync(work);
        for (const char* which : {"first", "second"}) {
            if (!std::strcmp(which, "second")) {
                WarmEntries(source);
                WarmEntries(targets / "profil");
            }
            const Run profile = Spawn({fs::read_symlink("/proc/self/exe").string(), "--child",
                                       "profile", source.string(), (targets / "profil").string()},
                                      work);
            int code = -1;
            double probe = 0, plan = 0, run = 0, writing = 0;
            unsigned long long written = 0;
            std::sscanf(profile.output.c_str(), "%d %lf %lf %lf %llu %lf", &code, &probe, &plan,
                        &run, &written, &writing);
            std::printf("  profile of ours, %s backup: probe %.3f s, plan (both listings) %.3f s, "
                        "run %.3f s: %llu files written in %.3f s, then folders' times and the "
                        "sync %.3f s\n",
                        which, probe, plan, run, written, writing, run - writing);
        }
        // The same split for cp -a: its run, then the sync after it.
        std::printf("  cp -a, first backup: copying %.3f s, then the sync %.3f s; processor time "
                    "of a first backup: ours %.3f s, cp -a %.3f s, bare safe copy %.3f s\n",
                    Median(cpRuns), Median(cpSyncs), Median(processor[0]), Median(processor[2]),
                    Median(processor[kBare]));
        fs::remove_all(targets);
        Sync(work);
        // The median run's watch, by the window's time.
        summary.firstWindow = firstWindow[firstWindow.size() / 2];
        summary.secondWindow = secondWindow[secondWindow.size() / 2];
        PrintWindow("first", summary.firstWindow);
        PrintWindow("second", summary.secondWindow);
        std::fflush(stdout);
        summaries.push_back(summary);
        if (!keep)
            fs::remove_all(source);
    }

    // One table of every size, as the README shows it.
    if (!summaries.empty())
        std::printf(
            "\n| tree | files | first: ours s | cp -a s | ours / cp | bare safe copy / cp | "
            "second: ours s | rsync -a s | bare walk s | ours / rsync | ours / bare walk | ours "
            "us/file first, second | window / alone first, second | plan bytes/file "
            "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
            "\n");
    for (const Summary& s : summaries) {
        const double files = double(s.files);
        const long planKb = std::max(s.firstKb[0], s.secondKb[0]) - baseKb[0];
        std::printf("| %s | %.0f | %.3f | %.3f | %.2f | %.2f | %.3f | %.3f | %.3f | %.2f | %.2f | "
                    "%.1f, %.1f | %.2f, %.2f | %.0f |\n",
                    s.tree.c_str(), files, s.first[0], s.first[2], s.first[0] / s.first[2],
                    s.first[kBare] / s.first[2], s.second[0], s.second[3], s.walk,
                    s.second[0] / s.second[3], s.second[0] / s.walk, s.first[0] / files * 1e6,
                    s.second[0] / files * 1e6, s.first[1] / s.first[0], s.second[1] / s.second[0],
                    double(planKb) * 1024 / files);
    }
    // The cost per file at the largest size against the smallest, of each tree.
    for (size_t a = 0; a < summaries.size(); ++a)
        for (size_t b = a + 1; b < summaries.size(); ++b)
            if (summaries[b].tree == summaries[a].tree &&
                (b + 1 == summaries.size() || summaries[b + 1].tree != summaries[a].tree)) {
                const Summary &small = summaries[a], &large = summaries[b];
                const auto per = [](double seconds, uint64_t files) { return seconds / files; };
                std::printf("%s: ours' time per file at %llu files / at %llu: first %.2f, second "
                            "%.2f\n",
                            small.tree.c_str(), (unsigned long long)large.files,
                            (unsigned long long)small.files,
                            per(large.first[0], large.files) / per(small.first[0], small.files),
                            per(large.second[0], large.files) / per(small.second[0], small.files));
                a = b;
            }
    if (sweep.empty() && (only.empty() || only == "changed"))
        for (const Tree& tree : {Favourites(), Cache()})
            Changed(tree, int(5000 * scale), runs, work, keep);
    std::fflush(stdout);
    // The copies go only now: a million files take minutes to remove.
    fs::remove_all(work / "target");
    fs::remove_all(empty);
    if (!keep)
        fs::remove_all(work);
    return 0;
}
