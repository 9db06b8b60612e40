/*
 * Holds the folder seams' state in one function-local static: a script of folder-dialog answers,
 * in which nullopt stands for a cancel, the record of dialogs shown, and an opt-in record of
 * CreateDirectoryA calls. ResetFolderSeams restores all of it except whether the dialog is
 * scripted, which Clear leaves as it is.
 */
#include "seams/seams_folders.h"

#include "seams/seams_script.h"

namespace seams {
namespace {

struct State {
    Script<std::optional<std::string>> folders{"a folder dialog was shown"};
    std::vector<FolderDialogCall> dialogs;
    bool recordCreate = false;
    std::vector<CreateDirectoryCall> creates;
};

State& S() {
    static State state;
    return state;
}

} // namespace

void QueueFolder(const std::string& hostPath) {
    S().folders.Queue(hostPath);
}

void QueueFolderCancel() {
    S().folders.Queue(std::nullopt);
}

void ScriptFolderDialog(bool on) {
    S().folders.SetScripted(on);
}

bool TakeFolder(std::optional<std::string>& hostPath) {
    return S().folders.Take(hostPath);
}

const std::vector<FolderDialogCall>& FolderDialogCalls() {
    return S().dialogs;
}

void RecordFolderDialog(const FolderDialogCall& call) {
    S().dialogs.push_back(call);
}

void RecordCreateDirectory(bool on) {
    // Switching recording either way empties the record, so each test sees only its own calls.
    S().recordCreate = on;
    S().creates.clear();
}

bool RecordingCreateDirectory() {
    return S().recordCreate;
}

const std::vector<CreateDirectoryCall>& CreateDirectoryCalls() {
    return S().creates;
}

void RecordCreateDirectoryCall(const CreateDirectoryCall& call) {
    S().creates.push_back(call);
}

void ResetFolderSeams() {
    State& state = S();
    state.folders.Clear();
    state.dialogs.clear();
    state.recordCreate = false;
    state.creates.clear();
}

} // namespace seams
