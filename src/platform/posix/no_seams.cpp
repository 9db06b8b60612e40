// The seam points as the shipped programs have them: every question is shown, nothing is
// recorded, the clock and the program file are the real ones.

#include "seam_points.h"

#include <QCoreApplication>

#include <filesystem>

namespace seams {

bool TakeAnswer(int&) {
    return false;
}
void RecordMessageBox(const MessageBoxCall&) {}

bool ScriptedLocalTime(SYSTEMTIME&) {
    return false;
}
// Read afresh each time: an update moves the running program's folder into place.
std::string ModuleFileName() {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QCoreApplication::applicationFilePath().toStdString() : file.string();
}
void ExitProcessCalled(UINT) {}
void Checkpoint(const char*) {}

bool RecordingCreateDirectory() {
    return false;
}
void RecordCreateDirectoryCall(const CreateDirectoryCall&) {}

void RecordFolderDialog(const FolderDialogCall&) {}
bool TakeFolder(std::optional<std::string>&) {
    return false;
}

bool RecordingShellExecute() {
    return false;
}
void RecordShellExecuteCall(const ShellExecuteCall&) {}

bool TakeShellAnswer(ShellAnswer&) {
    return false;
}
void RecordShellQuestion(const ShellQuestion&) {}
bool ShellCopyMayGoOn(const std::string&) {
    return true;
}
void ShellCopyFileRead(const std::string&) {}

std::optional<bool> TrayAvailable() {
    return std::nullopt;
}
void RecordTrayCall(const TrayCall&) {}

} // namespace seams
