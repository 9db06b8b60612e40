#pragma once

// Test seams of the folder calls: the folder dialog answered from a queue, and a record of the
// folders the program asked to create.

#include "platform/wintypes.h"

#include <optional>
#include <string>
#include <vector>

namespace seams {

struct FolderDialogCall {
    HWND owner = nullptr;
    std::string title;
    UINT flags = 0;
};

// Once scripted, every folder dialog takes the next queued answer instead of showing itself: a
// host path chosen, or a cancel. A dialog with no answer queued aborts the test. Queuing an
// answer scripts the dialog; ScriptFolderDialog(false) lets the real one show again.
void QueueFolder(const std::string& hostPath);
void QueueFolderCancel();
void ScriptFolderDialog(bool on);
// False when the dialog is not scripted; otherwise the next answer, empty for a cancel.
bool TakeFolder(std::optional<std::string>& hostPath);
const std::vector<FolderDialogCall>& FolderDialogCalls();
void RecordFolderDialog(const FolderDialogCall& call);

struct CreateDirectoryCall {
    std::string path;
    DWORD attributesLength = 0;
    bool defaultSecurity = false;
    BOOL inheritHandle = FALSE;
    bool withAttributes = false;
};

// While recording is on, every CreateDirectoryA call is noted with its arguments; the folder
// is created all the same. Either way the record starts empty.
void RecordCreateDirectory(bool on);
bool RecordingCreateDirectory();
const std::vector<CreateDirectoryCall>& CreateDirectoryCalls();
void RecordCreateDirectoryCall(const CreateDirectoryCall& call);

// Clears the queued answers and the records of both; called by seams::Reset.
void ResetFolderSeams();

} // namespace seams
