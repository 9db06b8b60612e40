#pragma once

// The update component's status codes. The status table gives the first group its texts; the
// values are the component's interface and never change. The codes from 7001 on are our own
// component's: it gives their texts itself (UpdateClient::FormatStatus).

#include <cstdint>

enum class UpdateStatus : int32_t {
    None = 0,
    NoVersionFile = 101,
    VersionFileNotLoaded = 102,
    HostNotFound = 103,
    ChangerNotLoaded = 104,
    VersionFileCorrupt = 501,
    FileNotFound = 502,
    DownloadAborted = 503,
    ExtraInfoCorrupt = 504,
    FileNotLoaded = 505,
    NoProductName = 506,
    ProgramNotInVersionFile = 1001,
    StartedTooEarly = 2001,
    NoServer = 2002,
    Searching = 3001,
    Found = 3002,
    NoNewUpdate = 3003,
    Downloading = 3004,
    DownloadFailed = 3005,
    AwaitingUser = 3006,
    Installing = 3007,
    NoProduct = 3008,
    Progress = 4000,

    FolderNotUpdatable = 7001,
    InstalledBySystem = 7002,
    NoReleaseKey = 7003,
    UpdateRunning = 7004,
    FolderShared = 7005,
    ForeignFiles = 7006,
};

constexpr int32_t Code(UpdateStatus status) {
    return static_cast<int32_t>(status);
}
