#pragma once

// Puts one file or link in place: written under a temporary name in the destination folder,
// with the source's times, permissions and owner where allowed, and renamed over the final name
// only when complete. On any failure or cancel the temporary file is removed again and the
// destination is as it was.

#include "platform/posix/shell32/copy_plan.h"

#include <atomic>
#include <cstdint>

namespace posix::copy {

// Zero, or the errno of the step that failed (ECANCELED once cancel is set). bytesDone grows
// while the data is written.
int PutInPlace(const Entry& entry, const std::atomic<bool>& cancel,
               std::atomic<uint64_t>& bytesDone);

// Temporary names start with this, so that tests and people can tell them.
inline constexpr const char* kTemporaryPrefix = ".tzo-";

} // namespace posix::copy
