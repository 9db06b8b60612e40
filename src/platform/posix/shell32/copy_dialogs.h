#pragma once

// What the shell copy shows the user: its refusals, its two questions and its progress dialog,
// all owned by the caller's window and all in German.

#include "platform/posix/seam_points.h"
#include "platform/posix/shell32/copy_file.h"
#include "platform/posix/shell32/copy_plan.h"
#include "platform/wintypes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>

#include <cstdint>
#include <string>

namespace posix::copy {

// A message box with the reason; nothing was copied.
void ShowRefusal(HWND owner, const std::string& text);

// Ja, Ja alle, Nein or Abbrechen before entry replaces its different destination file.
seams::ShellAnswer AskReplace(HWND owner, const Entry& entry);

// Wiederholen, Überspringen, Alle überspringen or Abbrechen after entry could not be copied
// (error is an errno, side the one that failed) or was refused by the destination.
seams::ShellAnswer AskAfterFailure(HWND owner, const Entry& entry, int error, Side side);

// The destination ran full: the copy stopped after filesDone of files files.
void ShowFull(HWND owner, const std::string& targetFolder, uint64_t filesDone, uint64_t files,
              uint64_t bytesDone, uint64_t bytes);

// The reason for an errno, in German.
std::string Reason(int error);

// Shown once the copy has run half a second, the listing of what to copy included: the current
// file, files and bytes done of the total, time left, and "Abbrechen". Each Update also lets
// the window repaint.
class CopyProgress {
  public:
    explicit CopyProgress(HWND owner);
    ~CopyProgress();
    // The files and bytes to write, as far as they are known.
    void SetTotals(uint64_t files, uint64_t bytes);
    // True when an Update would show something new; the current path need not be made before.
    bool Due() const;
    void Update(const std::string& current, uint64_t filesDone, uint64_t bytesDone);
    bool Cancelled() const;
    // Takes the dialog away, before a message that ends the copy.
    void Close();

  private:
    QWidget* owner_;
    uint64_t files_ = 0;
    uint64_t bytes_ = 0;
    QElapsedTimer started_;
    QElapsedTimer lastUpdate_;
    QPointer<QProgressDialog> dialog_;
};

} // namespace posix::copy
