/*
 * Keeps the process-wide state of the platform layer's test seams: scripted message-box answers,
 * the record of every box with an optional hook, a replaceable clock, a module file path, and
 * whether ExitProcess throws. All of it lives in one function-local static. On first use it reads
 * TZO_TEST_ANSWERS and TZO_TEST_CLOCK, so a test build started by a test gets its script without
 * any call. Reset clears answers, records and the hook here, and also in the folder, shell copy
 * and tray seams. It keeps the clock, the module path, the exit trap and whether boxes are
 * scripted.
 */
#include "seams/seams.h"

#include "advapi32/registry_store.h"
#include "kernel32/prefix.h"
#include "seams/seams_folders.h"
#include "seams/seams_script.h"
#include "seams/seams_shellcopy.h"
#include "seams/seams_tray.h"
#include "user32/power_notify.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

namespace seams {
namespace {

struct State {
    Script<int> answers{"a message box was shown"};
    std::vector<MessageBoxCall> calls;
    std::function<void(const MessageBoxCall&)> hook;
    std::function<SYSTEMTIME()> clock;
    std::string moduleFile;
    bool environmentRead = false;
    bool trapExit = false;
};

State& S() {
    static State state;
    // The flag is set before anything is read, so the environment is read once per process even
    // when no variable is set.
    if (!state.environmentRead) {
        state.environmentRead = true;
        if (const char* answers = std::getenv("TZO_TEST_ANSWERS")) {
            state.answers.SetScripted(true);
            // A value such as "6, 7,,1" queues 6, 7 and 1: empty parts are skipped and each part
            // is trimmed before toInt, which gives 0 for text that is no number.
            for (const QString& part : QString::fromUtf8(answers).split(',', Qt::SkipEmptyParts))
                state.answers.Queue(part.trimmed().toInt());
        }
        // An empty value counts as unset, and the real clock stays.
        if (const char* clock = std::getenv("TZO_TEST_CLOCK"); clock && *clock)
            state.clock =
                RunningClock(QDateTime::fromString(QString::fromUtf8(clock), Qt::ISODate));
    }
    return state;
}

void AppendToRecordFile(const MessageBoxCall& call) {
    const char* file = std::getenv("TZO_TEST_RECORD");
    if (!file || !*file)
        return;
    // The file is opened for appending, so the lines of several runs or processes pile up in one
    // file; a file that cannot be opened is skipped without a word.
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "MessageBoxA\t%u\t%d\t%s\t%s\n", call.type, call.answer,
                     call.caption.c_str(), call.text.c_str());
        std::fclose(out);
    }
}

} // namespace

void UsePrefix(const std::string& folder) {
    // The store is closed before the variable changes and the cached prefix is forgotten after, so
    // the next use opens everything under the new folder.
    posix::RegistryStore::Close();
    setenv("TZO_PREFIX", folder.c_str(), 1);
    posix::ForgetPrefix();
}

void QueueAnswer(int button) {
    S().answers.Queue(button);
}

bool TakeAnswer(int& button) {
    return S().answers.Take(button);
}

const std::vector<MessageBoxCall>& MessageBoxCalls() {
    return S().calls;
}

void RecordMessageBox(const MessageBoxCall& call) {
    State& state = S();
    // The hook runs before the call enters the record, so inside the hook MessageBoxCalls does not
    // yet contain this call.
    if (state.hook)
        state.hook(call);
    state.calls.push_back(call);
    AppendToRecordFile(call);
}

void OnMessageBox(std::function<void(const MessageBoxCall&)> hook) {
    S().hook = std::move(hook);
}

void Reset() {
    State& state = S();
    state.answers.Clear();
    state.calls.clear();
    state.hook = nullptr;
    ResetShellCopy();
    ResetFolderSeams();
    ResetTray();
}

void SetLocalTime(std::function<SYSTEMTIME()> clock) {
    S().clock = std::move(clock);
    posix::ReportClockSet();
}

std::function<SYSTEMTIME()> RunningClock(const QDateTime& start, double speed) {
    // Shared, so every copy of the returned function reads the same timer, which starts now.
    auto running = std::make_shared<QElapsedTimer>();
    running->start();
    return [=] {
        const QDateTime now = start.addMSecs(qint64(double(running->elapsed()) * speed));
        const QDate d = now.date();
        const QTime t = now.time();
        // dayOfWeek counts 1 for Monday to 7 for Sunday; % 7 turns Sunday into 0, as SYSTEMTIME
        // counts from Sunday.
        return SYSTEMTIME{WORD(d.year()),   WORD(d.month()), WORD(d.dayOfWeek() % 7),
                          WORD(d.day()),    WORD(t.hour()),  WORD(t.minute()),
                          WORD(t.second()), WORD(t.msec())};
    };
}

bool ScriptedLocalTime(SYSTEMTIME& time) {
    if (!S().clock)
        return false;
    time = S().clock();
    return true;
}

void SetModuleFileName(const std::string& hostPath) {
    S().moduleFile = hostPath;
}

std::string ModuleFileName() {
    if (!S().moduleFile.empty())
        return S().moduleFile;
    // As the shipped layer: the running file where it is now, also after its folder moved
    // (an update confirming itself), which Qt's cached path would not follow.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QCoreApplication::applicationFilePath().toStdString() : file.string();
}

void TrapExitProcess(bool on) {
    S().trapExit = on;
}

void Checkpoint(const char* step) {
    // Read once per process; passes counts only the calls that name the wanted checkpoint.
    static const QString killAt = QString::fromUtf8(std::getenv("TZO_TEST_KILL_AT"));
    static int passes = 0;
    if (killAt.isEmpty())
        return;
    // parts.first() exists even without a colon, because split returns at least one part.
    const QStringList parts = killAt.split(':');
    if (parts.first() != QLatin1String(step))
        return;
    // With "copy:3" the third matching pass raises SIGKILL, and with "copy" alone the first does;
    // a non-number after the colon gives 0, so the first pass kills too.
    if (++passes >= (parts.size() > 1 ? parts[1].toInt() : 1))
        std::raise(SIGKILL);
}

void ExitProcessCalled(UINT code) {
    // Without the trap the function returns and has no effect.
    if (S().trapExit)
        throw ProcessExit{code};
}

} // namespace seams
