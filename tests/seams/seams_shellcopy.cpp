/*
 * Keeps the shell copy seam's scripted answers, its recorded questions and three optional hooks in
 * one function-local static. The copy code calls TakeShellAnswer, RecordShellQuestion,
 * ShellCopyMayGoOn and ShellCopyFileRead, and a test sets the hooks. ResetShellCopy replaces the
 * whole struct, so, unlike the other seams, it also turns scripting off.
 */
#include "seams/seams_shellcopy.h"

#include "seams/seams_script.h"

namespace seams {
namespace {

struct ShellCopyScript {
    Script<ShellAnswer> answers{"the shell copy asked a question"};
    std::vector<ShellQuestion> questions;
    std::function<void(const ShellQuestion&)> questionHook;
    std::function<bool(const std::string&)> fileDoneHook;
    std::function<void(const std::string&)> fileReadHook;
};

ShellCopyScript& S() {
    static ShellCopyScript script;
    return script;
}

} // namespace

void QueueShellAnswer(ShellAnswer answer) {
    S().answers.Queue(answer);
}

void ScriptShellAnswers() {
    S().answers.SetScripted(true);
}

bool TakeShellAnswer(ShellAnswer& answer) {
    return S().answers.Take(answer);
}

const std::vector<ShellQuestion>& ShellQuestions() {
    return S().questions;
}

void RecordShellQuestion(const ShellQuestion& question) {
    // The hook runs before the question enters the record.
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

bool ShellCopyMayGoOn(const std::string& hostPath) {
    // With no hook set, the copy goes on after every file.
    return !S().fileDoneHook || S().fileDoneHook(hostPath);
}

void OnShellCopyFileRead(std::function<void(const std::string&)> hook) {
    S().fileReadHook = std::move(hook);
}

void ShellCopyFileRead(const std::string& sourceHostPath) {
    if (S().fileReadHook)
        S().fileReadHook(sourceHostPath);
}

void ResetShellCopy() {
    // Assigning a fresh struct also drops whatever the hooks captured.
    S() = ShellCopyScript{};
}

} // namespace seams
