// Times the shell copy (SHFileOperationA, questions answered "Ja, alle") beside `cp -a` and
// `rsync -a` on the same generated trees: a first backup into an empty folder and a second one
// over the unchanged copy. Every run ends with one sync of the destination, for all three tools
// alike, so that each has its data on disk. Prints medians and ratios.
//
//   bench_copy [--runs N] [--scale F] [--only TREE] [--keep] [WORK_FOLDER]

#include "platform/posix/kernel32/prefix.h"
#include "seams/seams.h"
#include "seams/seams_shellcopy.h"
#include "platform/shell32.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, uint64_t size, std::mt19937_64& random) {
    std::vector<uint64_t> block(1 << 17);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (uint64_t left = size; left > 0;) {
        for (uint64_t& word : block)
            word = random();
        const size_t n = size_t(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
        std::fwrite(block.data(), 1, n, out);
        left -= n;
    }
    std::fclose(out);
}

struct Tree {
    std::string name;
    std::function<void(const fs::path&)> make;
};

// 5,000 files of 100 to 400 bytes in 50 folders.
void MakeFavourites(const fs::path& root, double scale) {
    std::mt19937_64 random(1);
    const int files = int(5000 * scale);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("Ordner " + std::to_string(i % 50));
        fs::create_directories(folder);
        WriteFile(folder / ("Lesezeichen " + std::to_string(i) + ".url"), 100 + random() % 301,
                  random);
    }
}

// 20,000 files from 200 bytes to 2 MB, most of them small as in a browser cache: the size is
// 200 * 10^(4 u^4) for u uniform in [0, 1).
void MakeCache(const fs::path& root, double scale) {
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int files = int(20000 * scale);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("Cache" + std::to_string(i % 64));
        fs::create_directories(folder);
        const double u = unit(random);
        WriteFile(folder / ("eintrag" + std::to_string(i)),
                  uint64_t(200 * std::pow(10.0, 4 * u * u * u * u)), random);
    }
}

void MakeLarge(const fs::path& root, double scale) {
    std::mt19937_64 random(3);
    fs::create_directories(root);
    WriteFile(root / "gross.bin", uint64_t(double(1ull << 30) * scale), random);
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

// Reads every file once, so the source is in the page cache for every tool.
void Warm(const fs::path& root) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            if (FILE* in = std::fopen(entry.path().c_str(), "rb")) {
                while (std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
                }
                std::fclose(in);
            }
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

int Ours(const fs::path& source, const fs::path& target) {
    const std::string from = posix::WindowsPath(source.string()) + '\0' + '\0';
    const std::string to = posix::WindowsPath(target.string()) + '\0' + '\0';
    seams::ResetShellCopy();
    seams::QueueShellAnswer(seams::ShellAnswer::YesToAll);
    seams::QueueShellAnswer(seams::ShellAnswer::YesToAll);
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = FOF_FILESONLY;
    return SHFileOperationA(&op);
}

struct Tool {
    const char* name;
    std::function<int(const fs::path&, const fs::path&)> copy;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(const std::function<int()>& run, const fs::path& target) {
    const auto start = std::chrono::steady_clock::now();
    if (run() != 0)
        std::fprintf(stderr, "  (the copy reported a failure)\n");
    Sync(target);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 3;
    double scale = 1.0;
    bool keep = false;
    std::string only;
    fs::path work = fs::temp_directory_path() / "tzo-bench-copy";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: bench_copy [--runs N] [--scale F] [--only TREE] [--keep] "
                                 "[WORK_FOLDER]\n");
            return 2;
        } else
            work = fs::absolute(argv[i]); // never a name that cp or rsync could take as an option
    }
    fs::create_directories(work);
    setenv("TZO_PREFIX", (work / "prefix").c_str(), 1);

    const Tool tools[] = {
        {"ours", Ours},
        {"cp -a",
         [](const fs::path& s, const fs::path& t) {
             fs::create_directories(t);
             return Shell("cp -a " + Quoted(s / ".") + " " + Quoted(t));
         }},
        {"rsync -a",
         [](const fs::path& s, const fs::path& t) {
             return Shell("rsync -a " + Quoted(s.string() + "/") + " " + Quoted(t.string() + "/"));
         }},
    };
    const Tree trees[] = {
        {"favourites", [&](const fs::path& root) { MakeFavourites(root, scale); }},
        {"cache", [&](const fs::path& root) { MakeCache(root, scale); }},
        {"1 GiB file", [&](const fs::path& root) { MakeLarge(root, scale); }},
    };

    std::printf("%-12s %-8s %10s %10s %10s %9s %11s\n", "tree", "backup", "ours s", "cp -a s",
                "rsync -a s", "ours/cp", "ours/rsync");
    for (const Tree& tree : trees) {
        if (!only.empty() && tree.name != only)
            continue;
        const fs::path source = work / "source" / tree.name;
        if (!fs::exists(source))
            tree.make(source);
        uint64_t files = 0;
        const uint64_t bytes = TreeBytes(source, files);
        std::fprintf(stderr, "%s: %llu files, %.1f MB\n", tree.name.c_str(),
                     (unsigned long long)files, double(bytes) / 1e6);
        Warm(source);
        std::vector<double> first[3], second[3];
        // Each round starts from nothing on disk to write back, and the tools take turns at
        // going first.
        for (int run = 0; run < runs; ++run) {
            fs::remove_all(work / "target");
            fs::create_directories(work / "target");
            Sync(work);
            for (int turn = 0; turn < 3; ++turn) {
                const int t = (run + turn) % 3;
                const fs::path target = work / "target" / tools[t].name;
                first[t].push_back(Seconds([&] { return tools[t].copy(source, target); }, target));
                second[t].push_back(Seconds([&] { return tools[t].copy(source, target); }, target));
            }
        }
        const auto row = [&](const char* which, std::vector<double>* times) {
            const double ours = Median(times[0]), cp = Median(times[1]), rsync = Median(times[2]);
            std::printf("%-12s %-8s %10.3f %10.3f %10.3f %9.2f %11.2f\n", tree.name.c_str(), which,
                        ours, cp, rsync, ours / cp, ours / rsync);
        };
        row("first", first);
        row("second", second);
        std::fflush(stdout);
    }
    if (!keep)
        fs::remove_all(work);
    return 0;
}
