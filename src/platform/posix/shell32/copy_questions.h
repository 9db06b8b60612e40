#pragma once

// What the shell copy shows the user: its refusals, the engine's questions and its progress
// dialog, all owned by the caller's window and all in German.

#include "copy/plan.h"
#include "copy/questions.h"
#include "platform/wintypes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>

#include <cstdint>
#include <string>

namespace posix::shell {

// A message box with the reason; nothing was copied.
void ShowRefusal(HWND owner, const std::string& text);

// The reason for an errno, in German.
std::string Reason(int error);

// Shown once the copy has run half a second, the listing of what to copy included: the current
// file, files and bytes done of the total, time left, and "Abbrechen". Each update also lets
// the window repaint.
class CopyProgress {
  public:
    explicit CopyProgress(HWND owner);
    ~CopyProgress();
    void SetTotals(uint64_t files, uint64_t bytes);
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

// The engine's questions as the shell asks them: message boxes owned by the window, and the
// progress dialog.
class ShellQuestions : public copy::Questions {
  public:
    explicit ShellQuestions(HWND owner) : owner_(owner), progress_(owner) {}
    CopyProgress& Dialog() { return progress_; }

    copy::Answer Replace(const copy::Entry& entry) override;
    copy::Answer Failed(const copy::Entry& entry, int error, copy::Side side) override;
    copy::Answer InUse(const std::string& program, uint64_t files, const copy::Entry& entry,
                       copy::Side side) override;
    void Full(const std::string& targetFolder, uint64_t filesDone, uint64_t files,
              uint64_t bytesDone, uint64_t bytes) override;
    void Totals(uint64_t files, uint64_t bytes) override { progress_.SetTotals(files, bytes); }
    bool ProgressDue() override { return progress_.Due(); }
    void Progress(const std::string& current, uint64_t filesDone, uint64_t bytesDone) override {
        progress_.Update(current, filesDone, bytesDone);
    }
    bool Cancelled() override { return progress_.Cancelled(); }
    bool Placed(const std::string& target) override;
    void SourceRead(const std::string& source) override;

  private:
    HWND owner_;
    CopyProgress progress_;
};

} // namespace posix::shell
