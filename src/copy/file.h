#pragma once

// Puts one file or link in place: written under a temporary name in the destination folder (or
// unnamed, where the file system can, for a new file), with the source's times, permissions,
// extended attributes and owner where allowed, and renamed or linked onto the final name only
// when complete; in a staged new folder straight under the final name. On any failure or cancel the
// temporary file is removed again and the destination is as it was. A source that changes while it
// is read is copied again. A file another process holds locked is neither read nor replaced (see
// in_use.h); a replaced database's journals that the source does not have are set aside with it.

#include "copy/destination.h"
#include "copy/plan.h"
#include "copy/questions.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace copy {

struct Failure {
    int error = 0; // zero, or the errno of the step that failed (ECANCELED once cancel is set,
                   // EAGAIN for a source that kept changing while it was read, EBUSY in use)
    Side side = Side::Source;
    bool inUse = false; // another process holds the file, or its database, on side
    pid_t holder = 0;   // of a file in use: that process, 0 where it could not be found
};

class Trash;

// The open source and destination folders of the entries put in place; -1 with the errno of
// the open where one could not be opened.
struct Folders {
    int source = -1;
    int target = -1;
    int sourceError = 0;
    int targetError = 0;
    // Where the files that differing entries replace go, found before the first of them is
    // put in place; none where the user was told that they are overwritten.
    const Trash* trash = nullptr;
    // target is a new folder that nobody sees yet (staged.h): files and links are written
    // straight into their final names there.
    bool staged = false;
    // Of a staged target: the mode bits that a file made there keeps (KeptAsMade).
    mode_t keptAsMade = 0;
};

// Puts the plan's item in place from folders.source into folders.target. bytesDone grows while
// the data is written; questions hears of each read of the source (SourceRead) and nothing else.
Failure PutInPlace(const Plan& plan, uint32_t item, const Folders& folders,
                   const Destination& destination, const std::atomic<bool>& cancel,
                   std::atomic<uint64_t>& bytesDone, Questions& questions);

// Copies a whole file's data: shared with in where the file system can, holes kept where the
// destination keeps them. copied and bytesDone grow by what was written.
Failure CopyData(int in, int out, const struct stat& info, const Destination& destination,
                 const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytesDone,
                 uint64_t& copied);

// The mode bits that the process's umask leaves to a file as it is made; none where the umask
// cannot be read.
mode_t UmaskKeeps();

// Of umaskKeeps, what a file made in folder keeps: none where a default ACL decides instead.
mode_t KeptAsMade(int folder, mode_t umaskKeeps);

// Copies the extended attributes of the user namespace and the POSIX ACLs from one open file or
// folder to another; what the destination cannot keep is left out.
void CopyAttributes(int from, int to);

} // namespace copy
