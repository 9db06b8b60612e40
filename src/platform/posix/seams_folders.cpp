/*
 * Keeps the folder seams' state in one function-local static reached through S(). TakeFolder hands
 * out queued folder-dialog answers front first, and the dialogs and CreateDirectoryA calls are
 * recorded for the test to read back through the accessors. Queuing an answer turns scripting on.
 * ResetFolderSeams empties the queue and both records and turns create-recording off.
 */
#include "platform/posix/seams_folders.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace seams {
namespace {

struct State {
    bool scripted = false;
    std::deque<std::optional<std::string>> folders;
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
    S().scripted = true;
    S().folders.emplace_back(hostPath);
}

void QueueFolderCancel() {
    S().scripted = true;
    S().folders.emplace_back(std::nullopt);
}

void ScriptFolderDialog(bool on) {
    S().scripted = on;
}

// An empty optional in the queue stands for a cancel. While scripted, an empty queue ends the
// process, so a test must queue one answer for each dialog it expects.
bool TakeFolder(std::optional<std::string>& hostPath) {
    State& state = S();
    if (!state.scripted)
        return false;
    if (state.folders.empty()) {
        std::fprintf(stderr, "seams: a folder dialog was shown with no answer queued\n");
        std::abort();
    }
    hostPath = state.folders.front();
    state.folders.pop_front();
    return true;
}

const std::vector<FolderDialogCall>& FolderDialogCalls() {
    return S().dialogs;
}

void RecordFolderDialog(const FolderDialogCall& call) {
    S().dialogs.push_back(call);
}

void RecordCreateDirectory(bool on) {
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
    state.folders.clear();
    state.dialogs.clear();
    state.recordCreate = false;
    state.creates.clear();
}

} // namespace seams
