#pragma once

// Unpacking a package: a tar archive of the program folder.

#include "update/agent/Swap.h"

#include <QString>

#include <vector>

// Unpacks archive into folder, which must not exist yet. Only plain files and folders with
// relative paths inside the folder are accepted; links, devices, absolute paths and ".." are
// refused, as are more than maxEntries entries or more than maxBytes of content. On failure
// the folder is removed again. manifest receives each file's path, size and SHA-256 as unpacked.
bool UnpackPackage(const QString& archive, const QString& folder, qint64 maxBytes, int maxEntries,
                   std::vector<folderswap::ManifestEntry>* manifest = nullptr);

// The same into a folder that exists already (the staged folder with its marker); an entry
// that would replace what is there is refused. On failure what was unpacked stays, for the
// caller to remove with the folder.
bool UnpackInto(const QString& archive, const QString& folder, qint64 maxBytes, int maxEntries,
                std::vector<folderswap::ManifestEntry>* manifest = nullptr);
