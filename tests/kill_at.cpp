// Preloaded into a child process (LD_PRELOAD) to end it with SIGKILL at one step of a
// replacement, as a crash or a pulled plug would: TZO_KILL_AT=<step>:<n>:<before|after>, where
// step is "info" (a .trashinfo made with O_EXCL), "link" (a link to a name that is not one of
// the copy's temporary names) or "rename" (a temporary name renamed to another), and n counts
// those calls from 1.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Point {
    std::string_view step;
    int n = 0;
    bool after = false;
};

const Point& Wanted() {
    static const Point point = [] {
        Point p;
        const char* spec = std::getenv("TZO_KILL_AT");
        if (!spec)
            return p;
        const std::string_view text = spec;
        const size_t first = text.find(':'), second = text.find(':', first + 1);
        if (first == text.npos || second == text.npos)
            return p;
        p.step = text.substr(0, first);
        p.n = std::atoi(std::string(text.substr(first + 1, second - first - 1)).c_str());
        p.after = text.substr(second + 1) == "after";
        return p;
    }();
    return point;
}

std::string_view Base(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool Temporary(const char* path) {
    return Base(path).substr(0, 5) == ".tzo-";
}

// Counts a call of step and ends the process if it is the wanted one at this moment.
struct Counter {
    std::atomic<int> calls{0};
    int Count(std::string_view step) { return Wanted().step == step ? ++calls : 0; }
};

void KillIf(std::string_view step, int call, bool after) {
    const Point& point = Wanted();
    if (call > 0 && point.step == step && point.n == call && point.after == after)
        kill(getpid(), SIGKILL);
}

template <typename F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

Counter infos, links, renames;

int Open(const char* symbol, int at, const char* path, int flags, mode_t mode) {
    using F = int (*)(int, const char*, int, ...);
    static F real = Next<F>("openat");
    const std::string_view base = Base(path);
    const bool info = (flags & O_CREAT) && (flags & O_EXCL) && base.size() > 10 &&
                      base.substr(base.size() - 10) == ".trashinfo";
    (void)symbol;
    const int call = info ? infos.Count("info") : 0;
    KillIf("info", call, false);
    const int fd = real(at, path, flags, mode);
    if (fd >= 0)
        KillIf("info", call, true);
    return fd;
}

} // namespace

extern "C" {

int openat(int at, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return Open("openat", at, path, flags, mode);
}

int openat64(int at, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return Open("openat64", at, path, flags, mode);
}

int linkat(int from, const char* old, int to, const char* name, int flags) {
    using F = int (*)(int, const char*, int, const char*, int);
    static F real = Next<F>("linkat");
    const int call = Temporary(name) ? 0 : links.Count("link");
    KillIf("link", call, false);
    const int result = real(from, old, to, name, flags);
    if (result == 0)
        KillIf("link", call, true);
    return result;
}

int renameat(int from, const char* old, int to, const char* name) {
    using F = int (*)(int, const char*, int, const char*);
    static F real = Next<F>("renameat");
    const int call = Temporary(old) && !Temporary(name) ? renames.Count("rename") : 0;
    KillIf("rename", call, false);
    const int result = real(from, old, to, name);
    if (result == 0)
        KillIf("rename", call, true);
    return result;
}
}
