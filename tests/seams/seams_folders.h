#pragma once

// Test seams of the folder calls: the folder dialog answered from a queue, and a record of the
// folders the program asked to create.

#include "seam_points.h"

#include <optional>
#include <string>
#include <vector>

namespace seams {

// Once scripted, every folder dialog takes the next queued answer instead of showing itself: a
// host path chosen, or a cancel. A dialog with no answer queued aborts the test. Queuing an
// answer scripts the dialog; ScriptFolderDialog(false) lets the real one show again.
void QueueFolder(const std::string& hostPath);
void QueueFolderCancel();
void ScriptFolderDialog(bool on);
const std::vector<FolderDialogCall>& FolderDialogCalls();

// While recording is on, every CreateDirectoryA call is noted with its arguments; the folder
// is created all the same. Either way the record starts empty.
void RecordCreateDirectory(bool on);
const std::vector<CreateDirectoryCall>& CreateDirectoryCalls();

// Clears the queued answers and the records of both; called by seams::Reset.
void ResetFolderSeams();

} // namespace seams
