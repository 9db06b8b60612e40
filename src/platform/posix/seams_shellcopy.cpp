/*
 * Holds the shell copy's test script in one static ShellCopyScript. Answers queued by
 * QueueShellAnswer are handed out front first by TakeShellAnswer, and each question goes to an
 * optional hook before it is recorded. An optional per-file hook decides whether the copy goes on.
 * ResetShellCopy replaces the whole script with a fresh one, which also drops both hooks and turns
 * scripting off.
 */
#include "platform/posix/seams_shellcopy.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace seams {
namespace {

struct ShellCopyScript {
    bool scripted = false;
    std::deque<ShellAnswer> answers;
    std::vector<ShellQuestion> questions;
    std::function<void(const ShellQuestion&)> questionHook;
    std::function<bool(const std::string&)> fileDoneHook;
};

ShellCopyScript& S() {
    static ShellCopyScript script;
    return script;
}

} // namespace

void QueueShellAnswer(ShellAnswer answer) {
    S().scripted = true;
    S().answers.push_back(answer);
}

bool TakeShellAnswer(ShellAnswer& answer) {
    ShellCopyScript& script = S();
    if (!script.scripted)
        return false;
    if (script.answers.empty()) {
        std::fprintf(stderr, "seams: the shell copy asked a question with no answer queued\n");
        std::abort();
    }
    answer = script.answers.front();
    script.answers.pop_front();
    return true;
}

const std::vector<ShellQuestion>& ShellQuestions() {
    return S().questions;
}

void RecordShellQuestion(const ShellQuestion& question) {
    // The hook sees the question before it is appended, so ShellQuestions() called inside the hook
    // does not yet contain it.
    if (S().questionHook)
        S().questionHook(question);
    S().questions.push_back(question);
}

void OnShellQuestion(std::function<void(const ShellQuestion&)> hook) {
    S().questionHook = std::move(hook);
}

void OnShellCopyFileDone(std::function<bool(const std::string&)> hook) {
    S().fileDoneHook = std::move(hook);
}

// Without a hook, every file lets the copy go on.
bool ShellCopyMayGoOn(const std::string& hostPath) {
    return !S().fileDoneHook || S().fileDoneHook(hostPath);
}

void ResetShellCopy() {
    S() = ShellCopyScript{};
}

} // namespace seams
