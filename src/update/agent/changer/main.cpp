// tzo-changer FOLDER STAGED PROGRAM PID [START_TIMEOUT_MS]
//
// Installs an unpacked update: waits until the program (PID) and every other running copy have
// ended, swaps STAGED in for FOLDER in one step, and starts FOLDER/PROGRAM. When the new version
// does not come up (ends, or takes no single-copy claim within the time-out), the old folder is
// swapped back and started again.

#include "update/agent/Swap.h"

#include "platform/posix/kernel32/single_copy.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An ended process that its parent has not reaped yet counts as ended.
bool ProcessRuns(pid_t pid) {
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name == std::string::npos || line.compare(name, 3, ") Z") != 0;
}

template <typename Condition> bool WaitFor(Condition done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

pid_t Start(const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        std::signal(SIGPIPE, SIG_DFL);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The new version is up once it runs and holds the single-copy claim.
bool CameUp(pid_t child, Clock::duration limit) {
    bool ended = false;
    const bool up = WaitFor(
        [&] {
            ended = waitpid(child, nullptr, WNOHANG) == child;
            return ended || posix::CopyRunning();
        },
        limit);
    return up && !ended;
}

void RollBack(const std::string& folder, const std::string& staged, pid_t child) {
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    folderswap::Exchange(folder, staged);
    std::error_code error;
    std::filesystem::remove_all(staged, error);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: tzo-changer FOLDER STAGED PROGRAM PID [START_TIMEOUT_MS]\n");
        return 2;
    }
    // A closed output must not end the changer halfway.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string folder = argv[1], staged = argv[2];
    const std::string program = folder + "/" + argv[3];
    const pid_t caller = pid_t(std::atol(argv[4]));
    const auto startLimit = std::chrono::milliseconds(argc == 6 ? std::atol(argv[5]) : 30000);
    if (staged != folderswap::StagedFolder(folder)) {
        std::fprintf(stderr, "tzo-changer: %s is not the staged folder of %s\n", staged.c_str(),
                     folder.c_str());
        return 2;
    }

    const int lock = folderswap::TryLockChanger(folder);
    if (lock < 0) {
        std::fprintf(stderr, "tzo-changer: another changer works on %s\n", folder.c_str());
        return 1;
    }
    if (!WaitFor([&] { return !ProcessRuns(caller) && !posix::CopyRunning(); }, 5min) ||
        !folderswap::Exchange(folder, staged)) {
        std::fprintf(stderr, "tzo-changer: the update was not installed\n");
        std::error_code error;
        std::filesystem::remove_all(staged, error);
        return 1;
    }

    const pid_t child = Start(program);
    if (child > 0 && CameUp(child, startLimit)) {
        folderswap::Confirm(folder);
        folderswap::UnlockChanger(lock);
        return 0;
    }
    std::fprintf(stderr, "tzo-changer: the new version did not start; the old one is back\n");
    RollBack(folder, staged, child);
    folderswap::UnlockChanger(lock);
    Start(program);
    return 1;
}
