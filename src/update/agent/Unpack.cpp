/*
 * Unpacks a tar archive, plain or compressed with gzip or xz, into a folder with libarchive,
 * hashing each file with libsodium's SHA-256 as it is written. Extract refuses any entry whose
 * path could leave the folder, any link, and anything but files and folders, and caps the entry
 * count and the total content bytes. UnpackPackage creates the folder itself and removes it again
 * on failure; UnpackInto works in a folder that exists and hands the manifest out only on success.
 */
#include "update/agent/Unpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sodium.h>

#include <algorithm>
#include <memory>

namespace {

// The entry's path relative to the folder, or empty when it could leave it.
QString SafeRelativePath(const char* name) {
    if (!name)
        return {};
    QString path = QString::fromUtf8(name);
    // "./a/./b" loses its leading "./" but still fails on the "." part below; "a//b" fails on its
    // empty part.
    while (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    while (path.endsWith('/'))
        path.chop(1);
    if (path.isEmpty() || path.startsWith('/') || path.contains('\\') || path.contains(QChar(0)))
        return {};
    for (const QString& part : path.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return {};
    return path;
}

bool Extract(archive* reader, const QDir& root, qint64 maxBytes, int maxEntries,
             std::vector<folderswap::ManifestEntry>& manifest) {
    archive_entry* entry = nullptr;
    qint64 total = 0;
    int entries = 0;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        // Every header counts, folders included, and the cap is checked before the entry is read.
        if (++entries > maxEntries)
            return false;
        const QString path = SafeRelativePath(archive_entry_pathname(entry));
        // Link entries are refused whatever file type they claim.
        if (path.isEmpty() || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return false;
        const QString target = root.filePath(path);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!root.mkpath(path))
                return false;
            continue;
        }
        if (type != AE_IFREG)
            return false;
        // Together with NewOnly, a path already there (a duplicate entry, or the marker in a
        // staged folder) fails instead of being overwritten.
        if (!root.mkpath(QFileInfo(path).path()) || QFileInfo::exists(target))
            return false;
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        crypto_hash_sha256_state hash;
        crypto_hash_sha256_init(&hash);
        char buffer[65536];
        la_ssize_t got;
        qint64 written = 0;
        // total spans all files; once it passes maxBytes the write is skipped and the unpack
        // fails.
        auto put = [&](const char* data, qint64 size) {
            total += size;
            written += size;
            crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(data),
                                      size_t(size));
            return total <= maxBytes && out.write(data, size) == size;
        };
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            if (!put(buffer, got))
                return false;
        if (got < 0)
            return false;
        // A sparse file that ends in a hole (or is all hole) reads short: the rest is zeros.
        const qint64 size = archive_entry_size(entry);
        // Size 100000 with 40000 read gives one zero piece of 60000, below the buffer's 65536.
        std::fill(std::begin(buffer), std::end(buffer), '\0');
        while (written < size)
            if (!put(buffer, std::min<qint64>(size - written, sizeof buffer)))
                return false;
        unsigned char digest[32];
        crypto_hash_sha256_final(&hash, digest);
        manifest.push_back({path.toStdString(), uint64_t(written), folderswap::Sha256Hex(digest)});
        // Only the owner's execute bit decides; write access is never given to group or others.
        const bool executable = archive_entry_perm(entry) & 0100;
        out.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
            QFileDevice::ReadOther |
            (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                        : QFileDevice::Permissions()));
        if (!out.flush())
            return false;
    }
    // An archive with no entries, or a read error, fails.
    return status == ARCHIVE_EOF && entries > 0;
}

} // namespace

bool UnpackPackage(const QString& archivePath, const QString& folder, qint64 maxBytes,
                   int maxEntries, std::vector<folderswap::ManifestEntry>* manifest) {
    // mkdir rather than mkpath, so the parent must already exist and an existing folder is never
    // reused.
    if (QFileInfo::exists(folder) || !QDir().mkdir(folder))
        return false;
    const bool ok = UnpackInto(archivePath, folder, maxBytes, maxEntries, manifest);
    if (!ok)
        QDir(folder).removeRecursively();
    return ok;
}

bool UnpackInto(const QString& archivePath, const QString& folder, qint64 maxBytes, int maxEntries,
                std::vector<folderswap::ManifestEntry>* manifest) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  &archive_read_free);
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    const QByteArray file = QFile::encodeName(archivePath);
    std::vector<folderswap::ManifestEntry> files;
    const bool ok =
        archive_read_open_filename(reader.get(), file.constData(), 65536) == ARCHIVE_OK &&
        Extract(reader.get(), QDir(folder), maxBytes, maxEntries, files);
    // On failure the caller's vector is left untouched.
    if (ok && manifest)
        *manifest = std::move(files);
    return ok;
}
