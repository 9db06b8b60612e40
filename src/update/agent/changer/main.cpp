// tzo-changer FOLDER PROGRAM [START_TIMEOUT_MS]
//
// Installs the update that an update run staged and recorded in FOLDER's journal. The run
// starts the changer with the folder's update lock held on descriptor 3, its standard input a
// pipe from the program and its standard output a pipe to it, and (where the system has them) a
// process descriptor of the program on descriptor 4. The changer checks the staged
// folder and says "ready"; the program writes "go" and ends. Once no copy of the program runs,
// the changer checks the staged folder again and starts the new version from there; the new
// version confirms itself by taking the program folder's place. When it does not (it ends, or
// does not confirm within the time-out), the staged folder is removed and the old version is
// started again. SIGTERM and SIGHUP undo what is not confirmed and end the changer; whatever
// ends it otherwise, the program's next start finishes or undoes the update from the journal.

#include "update/agent/Swap.h"
#include "update/agent/changer/StepHook.h"

#include "platform/kernel32.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
    stopSignal = signal;
}

void Log(const char* format, const std::string& detail = {}) {
    std::fprintf(stderr, "tzo-changer: ");
    std::fprintf(stderr, format, detail.c_str());
    std::fprintf(stderr, "\n");
}

// The program that handed over, as a process descriptor; -1 when it was not given.
int handedProgram = -1;

// Whether the program that handed over has ended.
bool HandedProgramEnded() {
    pollfd ended{handedProgram, POLLIN, 0};
    return handedProgram < 0 || poll(&ended, 1, 0) > 0;
}

// Whether some copy of the program runs, by the single-copy mutex the program holds
// (window/App.cpp names it); the one place the changer asks. Where the mutex cannot be set up,
// nobody holds it, and only the program that handed over can be waited for.
bool CopyRuns() {
    const HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Tresolino.tzo");
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND && !HandedProgramEnded();
}

// Waits for done, a stop signal or the limit; true only when done.
template <typename Condition> bool WaitFor(Condition done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (stopSignal || Clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Whether descriptor 3 holds the update lock of folder.
bool HoldsLock(const std::string& folder) {
    struct stat held {
    }, file{};
    return fstat(3, &held) == 0 && lstat(folderswap::LockFile(folder).c_str(), &file) == 0 &&
           held.st_dev == file.st_dev && held.st_ino == file.st_ino &&
           flock(3, LOCK_EX | LOCK_NB) == 0;
}

// The program's answer: true for "go" followed by its end (the pipe closed), false when it
// ended without "go" or a stop signal came.
bool ProgramHandedOver() {
    std::string said;
    for (;;) {
        if (stopSignal)
            return false;
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return said.rfind("go\n", 0) == 0;
        said.append(buffer, size_t(got));
    }
}

// Starts a version of the program in a session of its own. The new version on trial records
// itself in folder's journal first.
pid_t Start(const std::string& program, const std::string& trialOf = {}) {
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (!trialOf.empty())
            folderswap::RecordTrialProcess(trialOf);
        for (int signal : {SIGPIPE, SIGTERM, SIGHUP, SIGINT})
            std::signal(signal, SIG_DFL);
        // The program gets nothing of ours: above all not the update lock on descriptor 3.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

void EndTrial(pid_t child) {
    if (child <= 0)
        return;
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Removes what the update staged and its journal; the program folder keeps the old version.
void Undo(const std::string& folder) {
    folderswap::FinishOrUndo(folder);
}

// The old version again, unless a stop signal ends the session or a copy runs anyway.
void RestartOld(const std::string& program) {
    if (!stopSignal && !CopyRuns())
        Start(program);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tzo-changer FOLDER PROGRAM [START_TIMEOUT_MS]\n");
        return 2;
    }
    // A closed output must not end the changer halfway; a logout lets it finish or undo.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, OnStopSignal);
    const std::string folder = argv[1];
    const std::string program = folder + "/" + argv[2];
    const auto startLimit = std::chrono::milliseconds(argc == 4 ? std::atol(argv[3]) : 30000);

    char given[64] = {};
    if (readlink("/proc/self/fd/4", given, sizeof given - 1) > 0 &&
        std::string(given) == "anon_inode:[pidfd]")
        handedProgram = 4;
    if (!HoldsLock(folder)) {
        Log("not started by an update run of %s", folder);
        return 2;
    }
    if (folderswap::CheckPlace(folder) != folderswap::Place::Ok) {
        Log("%s lies where other users could change what the update writes", folder);
        return 2;
    }
    const auto journal = folderswap::ReadJournal(folder);
    if (!journal || journal->state != "staged" || journal->folder != folder) {
        Log("no staged update for %s", folder);
        return 2;
    }
    if (!folderswap::MatchesManifest(*journal)) {
        Log("the staged folder %s is not the one that was checked", journal->staged);
        Undo(folder);
        return 1;
    }
    changer::AtStep("checked");
    if (write(1, "ready\n", 6) != 6) {
        Log("the program is gone before the update could start");
        Undo(folder);
        return 1;
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);

    if (!ProgramHandedOver()) {
        Log(stopSignal ? "stopped before the update started"
                       : "the program ended without "
                         "starting the update");
        Undo(folder);
        return stopSignal ? 1 : 0;
    }
    changer::AtStep("handed-over");
    if (!WaitFor([] { return !CopyRuns(); }, 5min)) {
        Log(stopSignal ? "stopped while waiting for the program to end"
                       : "the program still runs; the update was not installed");
        Undo(folder);
        return 1;
    }
    changer::AtStep("waited");
    // The staged folder waited beside the program folder: it must still be what was checked.
    if (!folderswap::MatchesManifest(*journal)) {
        Log("the staged folder %s changed while waiting; the old version stays", journal->staged);
        Undo(folder);
        RestartOld(program);
        return 1;
    }
    auto trial = *journal;
    trial.state = "trial";
    trial.trialBegan = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    trial.trialLimitMs = std::chrono::duration_cast<std::chrono::milliseconds>(startLimit).count();
    if (stopSignal || !folderswap::WriteJournal(trial)) {
        Log("the update was not started");
        Undo(folder);
        RestartOld(program);
        return 1;
    }
    changer::AtStep("trial");

    const pid_t child = Start(journal->staged + "/" + argv[2], folder);
    changer::AtStep("started");
    bool ended = child <= 0;
    const bool confirmed = WaitFor(
                               [&] {
                                   ended = ended || waitpid(child, nullptr, WNOHANG) == child;
                                   return ended || folderswap::Swapped(*journal);
                               },
                               startLimit) &&
                           folderswap::Swapped(*journal);
    // The new version may confirm itself until the journal is abandoned, not after.
    if (confirmed || folderswap::Abandon(folder)) {
        changer::AtStep("confirmed");
        folderswap::FinishOrUndo(folder);
        return 0;
    }
    EndTrial(ended ? 0 : child);
    Log(stopSignal ? "stopped before the new version confirmed itself; the old one stays"
        : ended    ? "the new version ended before it came up; the old one is back"
                   : "the new version did not come up in time; the old one is back");
    Undo(folder);
    changer::AtStep("undone");
    RestartOld(program);
    return 1;
}
