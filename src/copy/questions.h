#pragma once

// What the engine asks and tells whoever runs it: whether to replace a file, what to do after a
// failure, about files another program holds, that the destination ran full, how far it has come,
// and whether it is to stop. The shell copy answers with its message boxes and progress dialog;
// tests answer from a script. Everything here is called on the thread that runs the copy, except
// SourceRead.

#include <cstdint>
#include <string>

namespace copy {

struct Entry;

enum class Answer { Yes, YesToAll, No, Retry, Skip, Cancel, SkipAll };

// Which side a failure is on, so that the question names that one. Trash: the destination's
// old file could not be put in the Trash, so it was not replaced.
enum class Side { Source, Destination, Trash };

class Questions {
  public:
    virtual ~Questions() = default;

    // Ja, Ja alle, Nein or Abbrechen before entry replaces its different destination file, which
    // goes to the Trash, or is overwritten where entry.noTrash says that it cannot.
    virtual Answer Replace(const Entry& entry) = 0;
    // Wiederholen, Überspringen, Alle überspringen or Abbrechen after entry could not be copied
    // (error is an errno, side the one that failed) or was refused by the destination.
    virtual Answer Failed(const Entry& entry, int error, Side side) = 0;
    // Wiederholen, Überspringen or Abbrechen once the rest is copied, for the files that another
    // program holds (in use): program is its name (empty where it could not be found), files
    // how many of the copy's files it holds, entry one of them, held on side.
    virtual Answer InUse(const std::string& program, uint64_t files, const Entry& entry,
                         Side side) = 0;
    // The destination ran full: the copy stops after filesDone of files files.
    virtual void Full(const std::string& targetFolder, uint64_t filesDone, uint64_t files,
                      uint64_t bytesDone, uint64_t bytes) = 0;

    // The files and bytes to write, as far as they are known.
    virtual void Totals(uint64_t files, uint64_t bytes) = 0;
    // True when Progress would show something new; current need not be made before.
    virtual bool ProgressDue() = 0;
    virtual void Progress(const std::string& current, uint64_t filesDone, uint64_t bytesDone) = 0;
    virtual bool Cancelled() = 0;

    // After each file or link put in place under its final path; false cancels the copy.
    virtual bool Placed(const std::string& target) { return !target.empty(); }
    // On a worker thread, after a file's data was read and before the source is checked for a
    // change.
    virtual void SourceRead(const std::string& source) { (void)source; }
};

} // namespace copy
