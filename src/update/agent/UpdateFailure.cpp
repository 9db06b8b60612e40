/*
 * Maps each UpdateFailure to a short name and an English sentence, and appends one line per
 * failure to the update log in the cache folder. FailureName and LogFailure both look the reason
 * up in one table, and a value missing from it falls back to the first entry. A log line holds the
 * UTC time, the numeric status code, the name, the sentence and, in parentheses, any detail.
 */
#include "update/agent/UpdateFailure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// name is the short key written to the log, and text is the sentence that follows it.
struct Reason {
    UpdateFailure why;
    const char* name;
    const char* text;
};

// Searched linearly, so the order matters only for the first entry, None, which is the fallback.
const Reason kReasons[] = {
    {UpdateFailure::None, "none", "no failure"},
    {UpdateFailure::NoProduct, "no-product", "no product was given"},
    {UpdateFailure::NoServer, "no-server", "no update server was given"},
    {UpdateFailure::NoVersionFile, "no-version-file", "no version file was given"},
    {UpdateFailure::NoReleaseKey, "no-release-key", "the program holds no release key"},
    {UpdateFailure::NotFound, "not-found", "the server has no such file"},
    {UpdateFailure::HostNotFound, "host-not-found", "the server's name does not resolve"},
    {UpdateFailure::TooBig, "too-big", "the reply is longer than allowed"},
    {UpdateFailure::TimedOut, "timed-out", "the transfer took longer than allowed"},
    {UpdateFailure::Stalled, "stalled", "the transfer came too slowly"},
    {UpdateFailure::TransferFailed, "transfer-failed",
     "the transfer failed (connection, HTTP error or a body cut short)"},
    {UpdateFailure::WriteFailed, "write-failed", "what came could not be written"},
    {UpdateFailure::SchemeRefused, "scheme-refused",
     "an address or redirect to a scheme that is not allowed"},
    {UpdateFailure::VersionSignature, "version-signature",
     "the version file's signature does not check out with a release key"},
    {UpdateFailure::VersionUnparsable, "version-unparsable",
     "the version file is not well formed or names no package for this platform"},
    {UpdateFailure::VersionSerialLower, "version-serial-lower",
     "the version file's serial is lower than one seen before"},
    {UpdateFailure::VersionExpired, "version-expired", "the version file has expired"},
    {UpdateFailure::VersionComment, "version-comment",
     "the version file's signature was made for another file"},
    {UpdateFailure::VersionOtherProduct, "version-other-product",
     "the version file is for another product"},
    {UpdateFailure::VersionNumber, "version-number", "a version is not dotted numbers"},
    {UpdateFailure::NothingOffered, "nothing-offered", "no newer version was found before"},
    {UpdateFailure::AlreadyDownloaded, "already-downloaded", "the update is downloaded already"},
    {UpdateFailure::InstalledBySystem, "installed-by-system",
     "the program was installed by the system's package manager"},
    {UpdateFailure::FolderNotUpdatable, "folder-not-updatable",
     "the program folder is not one of ours or cannot be written"},
    {UpdateFailure::UpdateRunning, "update-running",
     "another update of the program folder is under way"},
    {UpdateFailure::FolderShared, "folder-shared",
     "a folder above the program folder is writable by other users or not ours"},
    {UpdateFailure::ForeignFiles, "foreign-files",
     "the update's journal or lock beside the program folder is not a file of the user's own"},
    {UpdateFailure::PackageName, "package-name", "the package's name cannot be used"},
    {UpdateFailure::CacheFolder, "cache-folder", "the cache folder cannot be made"},
    {UpdateFailure::PackageSize, "package-size", "the package has not the announced size"},
    {UpdateFailure::PackageChecksum, "package-checksum",
     "the package's SHA-256 is not the announced one"},
    {UpdateFailure::PackageSignature, "package-signature",
     "the package's signature does not check out with a release key"},
    {UpdateFailure::PackageComment, "package-comment",
     "the package's signature was made for another release"},
    {UpdateFailure::Unpack, "unpack", "the package cannot be unpacked safely"},
    {UpdateFailure::NoProgram, "no-program", "the package holds no runnable program"},
    {UpdateFailure::Staging, "staging", "the journal or the staged folder cannot be written"},
    {UpdateFailure::ChangerMissing, "changer-missing", "the changer cannot be started"},
    {UpdateFailure::ChangerNotReady, "changer-not-ready", "the changer did not say it was ready"},
    {UpdateFailure::HandOver, "hand-over", "the changer could not be told to go"},
};

// An unknown value returns the "none" entry instead of failing, so the log still gets a line.
const Reason& ReasonOf(UpdateFailure why) {
    for (const Reason& reason : kReasons)
        if (reason.why == why)
            return reason;
    return kReasons[0];
}

} // namespace

const char* FailureName(UpdateFailure why) {
    return ReasonOf(why).name;
}

void LogFailure(const QString& cacheFolder, UpdateStatus shown, UpdateFailure why,
                const QString& detail) {
    // With no cache folder, or one that cannot be made, nothing is logged and no error is
    // reported.
    if (cacheFolder.isEmpty() || !QDir().mkpath(cacheFolder))
        return;
    const Reason& reason = ReasonOf(why);
    // The line is the ISO time, then Code(shown) as a decimal number, then "name: text".
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + " " +
                      QByteArray::number(Code(shown)) + " " + reason.name + ": " + reason.text;
    if (!detail.isEmpty())
        line += " (" + detail.toUtf8() + ")";
    // Newlines in the detail become spaces, so each failure stays on one line of the log.
    line.replace('\n', ' ');
    line += '\n';
    // The log is the user's own file: never written through a link put in its place.
    const QByteArray path = QFile::encodeName(cacheFolder + '/' + kUpdateLog);
    // O_APPEND puts each line at the end even with other writers, and mode 0600 applies only when
    // the file is created.
    const int fd =
        open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A failed or short write is ignored, so logging never changes the outcome of the update step.
    [[maybe_unused]] const ssize_t written = write(fd, line.constData(), size_t(line.size()));
    close(fd);
}
