#pragma once

// Why an update failed. The status line shows the program's codes, several of which stand for
// more than one cause (every refusal of the version file is 501); the reason tells them apart
// in the update log and in the tests.

#include "update/UpdateStatus.h"

#include <QString>

enum class UpdateFailure {
    None,
    // Settings the run needs.
    NoProduct,
    NoServer,
    NoVersionFile,
    NoReleaseKey,
    // A transfer.
    NotFound,
    HostNotFound,
    TooBig,
    TimedOut,
    Stalled,
    TransferFailed,
    WriteFailed,
    SchemeRefused,
    // The version file.
    VersionSignature,
    VersionUnparsable,
    VersionSerialLower,
    VersionExpired,
    VersionComment,
    VersionOtherProduct,
    VersionNumber,
    // The program folder and the run.
    NothingOffered,
    AlreadyDownloaded,
    InstalledBySystem,
    FolderNotUpdatable,
    UpdateRunning,
    FolderShared,
    ForeignFiles,
    // The package.
    PackageName,
    CacheFolder,
    PackageSize,
    PackageChecksum,
    PackageSignature,
    PackageComment,
    Unpack,
    NoProgram,
    Staging,
    // The changer.
    ChangerMissing,
    ChangerNotReady,
    HandOver,
};

// A short name for the log, e.g. "version-signature".
const char* FailureName(UpdateFailure why);

// Appends one line to the update log in cacheFolder (beside the changer's log): the time, the
// code shown, the reason and detail (a file name, an address).
void LogFailure(const QString& cacheFolder, UpdateStatus shown, UpdateFailure why,
                const QString& detail);

// The update log's file name in the cache folder.
inline constexpr char kUpdateLog[] = "tzo-update.log";
