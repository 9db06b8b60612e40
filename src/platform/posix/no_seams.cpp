// The seam points as the shipped programs have them: every question is shown, nothing is
// recorded, the clock and the program file are the real ones.

#include "platform/posix/seam_points.h"

#include <QCoreApplication>

namespace seams {

bool TakeAnswer(int&) { return false; }
void RecordMessageBox(const MessageBoxCall&) {}

bool ScriptedLocalTime(SYSTEMTIME&) { return false; }
std::string ModuleFileName() { return QCoreApplication::applicationFilePath().toStdString(); }
void ExitProcessCalled(UINT) {}
void Checkpoint(const char*) {}

bool RecordingCreateDirectory() { return false; }
void RecordCreateDirectoryCall(const CreateDirectoryCall&) {}

void RecordFolderDialog(const FolderDialogCall&) {}
bool TakeFolder(std::optional<std::string>&) { return false; }

bool RecordingShellExecute() { return false; }
void RecordShellExecuteCall(const ShellExecuteCall&) {}

bool TakeShellAnswer(ShellAnswer&) { return false; }
void RecordShellQuestion(const ShellQuestion&) {}
bool ShellCopyMayGoOn(const std::string&) { return true; }
void ShellCopyFileRead(const std::string&) {}

std::optional<bool> TrayAvailable() { return std::nullopt; }
void RecordTrayCall(const TrayCall&) {}

} // namespace seams
