#pragma once

// Test seam of the shell copy: its questions (replace a file, a file that cannot be copied) take
// queued answers once a test has scripted them and are recorded either way; a hook after each
// file put in place can cancel the copy as the progress dialog's button does.

#include "seam_points.h"

#include <functional>
#include <string>
#include <vector>

namespace seams {

// Once an answer is queued, every question takes the next one; a question with none left
// aborts the test.
void QueueShellAnswer(ShellAnswer answer);
// Scripts the questions with no answer queued yet: the first one asked ends the test.
void ScriptShellAnswers();
const std::vector<ShellQuestion>& ShellQuestions();

// Runs just before a scripted question answers, e.g. to repair what made a copy fail.
void OnShellQuestion(std::function<void(const ShellQuestion&)> hook);

// Runs on the UI thread after each file or link is in place under its final host path;
// returning false cancels the copy.
void OnShellCopyFileDone(std::function<bool(const std::string& hostPath)> hook);

// Runs on a copy's worker thread after a file's data was read, e.g. to change the source then.
void OnShellCopyFileRead(std::function<void(const std::string& sourceHostPath)> hook);

// Clears answers, records and hooks.
void ResetShellCopy();

} // namespace seams
