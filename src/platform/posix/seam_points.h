#pragma once

// The places where a test build stands in for the desktop: questions it answers from a script,
// calls it records, the clock and the program file it replaces. The shipped programs link
// no_seams.cpp, where every point does what the desktop would; the tests link their own
// implementation (tests/seams/).

#include "copy/questions.h"
#include "platform/shell32.h"
#include "platform/wintypes.h"

#include <optional>
#include <string>
#include <vector>

namespace seams {

// Message boxes.
struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type = 0;
    int answer = 0;
};
// False when the box is to be shown.
bool TakeAnswer(int& button);
void RecordMessageBox(const MessageBoxCall& call);

// The clock, the program file and the end of the process.
bool ScriptedLocalTime(SYSTEMTIME& time);
// The host path of the running program file.
std::string ModuleFileName();
// Called just before the process ends; a test may throw here instead.
void ExitProcessCalled(UINT code);
// Passed after each step of work that must survive being cut off ("prefix", "folders",
// "drives", "store-built", "store", "value"); a test build may end the process here.
void Checkpoint(const char* step);

// Folder creation.
struct CreateDirectoryCall {
    std::string path;
    DWORD attributesLength = 0;
    bool defaultSecurity = false;
    BOOL inheritHandle = FALSE;
    bool withAttributes = false;
};
bool RecordingCreateDirectory();
void RecordCreateDirectoryCall(const CreateDirectoryCall& call);

// The folder dialog.
struct FolderDialogCall {
    HWND owner = nullptr;
    std::string title;
    UINT flags = 0;
};
void RecordFolderDialog(const FolderDialogCall& call);
// False when the dialog is to be shown; otherwise the answer, empty for a cancel.
bool TakeFolder(std::optional<std::string>& hostPath);

// ShellExecuteA.
struct ShellExecuteCall {
    std::optional<std::string> verb;
    std::optional<std::string> file;
    std::optional<std::string> parameters;
    std::optional<std::string> directory;
    INT show = 0;
};
// While recording, nothing is launched.
bool RecordingShellExecute();
void RecordShellExecuteCall(const ShellExecuteCall& call);

// The shell copy's questions.
using ShellAnswer = copy::Answer;
struct ShellQuestion {
    std::string caption;
    std::string text;
    std::vector<ShellAnswer> buttons;
    ShellAnswer answer = ShellAnswer::Cancel;
};
// False when the question is to be shown.
bool TakeShellAnswer(ShellAnswer& answer);
void RecordShellQuestion(const ShellQuestion& question);
// After each file put in place under its final host path; false cancels the copy.
bool ShellCopyMayGoOn(const std::string& hostPath);
// On a copy's worker after a file's data was read, before the source is checked for a change.
void ShellCopyFileRead(const std::string& sourceHostPath);

// The notification area.
struct TrayCall {
    DWORD message = 0;
    // The record's first layout, whichever the call was given.
    NOTIFYICONDATAA data{};
    BOOL result = FALSE;
    // The balloon of the second layout.
    std::string info;
    std::string infoTitle;
};
// A stand-in for the desktop's answer whether it has a notification area; nullopt asks the
// desktop. With a stand-in of true, icons are only kept, never shown.
std::optional<bool> TrayAvailable();
void RecordTrayCall(const TrayCall& call);

} // namespace seams
