/*
 * Runs the update in three public steps that share member state. CheckForUpdate fetches the
 * version file and its .minisig, then checks the signature, serial, expiry, signed comment and
 * product before it keeps the offer. DownloadUpdate checks the program folder and takes its update
 * lock. It then downloads the package into a locked temporary .part file, checks its size, SHA-256
 * and signature, stages it, and starts the changer, which waits on a pipe. StartUpdate only writes
 * "go" to that pipe. Each public step clears failure_, runs a private worker that records the
 * reason through Fail, and logs at most one line.
 */
#include "update/agent/UpdateClient.h"

#include "update/agent/ChangerPath.h"
#include "update/agent/Swap.h"
#include "update/agent/Unpack.h"

#include "platform/kernel32.h"

#include "build_config.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Feeds the whole buffer into one minisign prehash, so the signature is checked against the digest
// and not the raw text; PackageVerified builds the same digest chunk by chunk.
QByteArray PrehashOf(const QByteArray& data) {
    minisign::Prehash hash;
    hash.Add(data.constData(), size_t(data.size()));
    return hash.Final();
}

// What earlier runs left of their downloads (a run killed while it unpacked keeps a whole
// package): only files named as ours, the user's own, and not locked by a run under way.
void RemoveStaleDownloads(const QString& cacheFolder) {
    // Matches the names QTemporaryFile gives in Download: the package name, a dot, the six letters
    // or digits that replace XXXXXX, then .part. A leading dot is refused here, just as Download
    // refuses package names that start with a dot.
    static const QRegularExpression ours(QStringLiteral("^[^.].*\\.[A-Za-z0-9]{6}\\.part$"));
    const QStringList names = QDir(cacheFolder).entryList({QStringLiteral("*.part")}, QDir::Files);
    for (const QString& name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(cacheFolder + '/' + name);
        // O_NOFOLLOW refuses a symbolic link in the entry's place, and the checks below use fstat
        // on this descriptor.
        const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        // A running Download holds LOCK_EX on its own .part file for its whole run, so LOCK_NB
        // fails there and that file is kept; only an unlocked regular file of this user is
        // unlinked.
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.constData());
        // Closing the descriptor after unlink also drops the lock taken on it.
        if (fd >= 0)
            close(fd);
    }
}

// access tests with the real user ID whether this process may create entries in the folder.
bool Writable(const QString& folder) {
    return access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// The host file of the program file the program names in its own, Windows form.
QString HostFile(const QString& programFile) {
    const QByteArray windows = programFile.toUtf8();
    // 4096 bytes is a first guess. When GetHostPathNameA returns a length at least as large as the
    // buffer, the buffer is resized to that length and the call is repeated once.
    QByteArray host(4096, '\0');
    DWORD length = GetHostPathNameA(windows.constData(), host.data(), DWORD(host.size()));
    if (length >= DWORD(host.size())) {
        host.resize(qsizetype(length));
        length = GetHostPathNameA(windows.constData(), host.data(), DWORD(host.size()));
    }
    // An empty result means the conversion failed or still did not fit; Check then leaves
    // programFolder_ empty, because an empty path is not absolute.
    return length > 0 && length < DWORD(host.size()) ? QFile::decodeName(host.left(length))
                                                     : QString();
}

} // namespace

UpdateClient::UpdateClient(UpdateClientSettings settings) : settings_(std::move(settings)) {}

// Without "go" the prepared changer undoes the staged update once this pipe closes.
UpdateClient::~UpdateClient() {
    if (changerGo_ >= 0)
        close(changerGo_);
    folderswap::Unlock(updateLock_);
}

void UpdateClient::SetProduct(QString& product) {
    product_ = product;
}
int16_t UpdateClient::ProgressValue() {
    return progress_;
}
int32_t UpdateClient::StatusCode() {
    return Code(status_);
}
double UpdateClient::ProgressMax() {
    // Matches the scale of progress_, which Fetch computes in thousandths of the byte limit and
    // Download sets to 1000 when it is done.
    return 1000;
}
void UpdateClient::SetServer(QString& server) {
    server_ = server;
}
void UpdateClient::SetVersionFile(QString& path) {
    versionFile_ = path;
}

// Our own codes have no text in the program's table; each line fits the status label.
QString UpdateClient::OwnStatusText(UpdateStatus code) {
    switch (code) {
    case UpdateStatus::FolderNotUpdatable:
        return QStringLiteral("Das Programm liegt nicht in einem eigenen,\n"
                              "beschreibbaren Programmordner und kann\n"
                              "nicht aktualisiert werden.");
    case UpdateStatus::InstalledBySystem:
        return QStringLiteral("Das Programm wurde mit der Paketverwaltung\n"
                              "des Systems installiert. Bitte\n"
                              "aktualisieren Sie es dort.");
    case UpdateStatus::NoReleaseKey:
        return QStringLiteral("In dieses Programm ist kein Schlüssel\n"
                              "für Updates eingebaut. Es kann nicht\n"
                              "aktualisiert werden.");
    case UpdateStatus::UpdateRunning:
        return QStringLiteral("Ein anderes Update dieses Programms\n"
                              "läuft gerade. Bitte versuchen Sie es\n"
                              "später noch einmal.");
    case UpdateStatus::FolderShared:
        return QStringLiteral("Der Ordner über dem Programmordner ist\n"
                              "für andere Benutzer beschreibbar. Dort\n"
                              "wird kein Update ausgeführt.");
    case UpdateStatus::ForeignFiles:
        return QStringLiteral("Neben dem Programmordner liegen Update-\n"
                              "Dateien eines anderen Benutzers. Das\n"
                              "Update wird nicht ausgeführt.");
    // Any other code gives an empty string, and FormatStatus then uses the caller's text.
    default:
        return QString();
    }
}

QString UpdateClient::FormatStatus(QString& text) {
    // An empty caller text falls back to our own text only for the codes OwnStatusText knows; any
    // other text goes through the substitutions below.
    if (text.isEmpty() && !OwnStatusText(status_).isEmpty())
        return OwnStatusText(status_);
    QString shown = text;
    // |1 to |4 become the kilobytes so far, the current file's number, the file count and the file
    // name. For example, "|2/|3" reads "1/2" during the package download. A literal backslash-n
    // becomes a real line break.
    shown.replace(QLatin1String("|1"), QString::number(kilobytes_));
    shown.replace(QLatin1String("|2"), QString::number(fileNumber_));
    shown.replace(QLatin1String("|3"), QString::number(fileCount_));
    shown.replace(QLatin1String("|4"), fileName_);
    shown.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return shown;
}

bool UpdateClient::Fail(UpdateStatus shown, UpdateFailure why, const QString& detail) {
    status_ = shown;
    failure_ = why;
    failureDetail_ = detail;
    return false;
}

void UpdateClient::LogIfFailed() {
    if (failure_ != UpdateFailure::None)
        LogFailure(settings_.cacheFolder, status_, failure_, failureDetail_);
}

// Runs one transfer into out and maps its result to a shown status and a logged reason.
// otherFailure is what the caller shows for failures that are not about a missing file, a missing
// host or a limit.
bool UpdateClient::Fetch(const QUrl& url, QIODevice& out, const TransferLimits& limits,
                         const QString& fileName, UpdateStatus otherFailure, bool showProgress) {
    fileName_ = fileName;
    ++fileNumber_;
    // before keeps the bytes of the earlier files of this step, so bytesDone_ and kilobytes_ count
    // across a file and its signature. progress_ is per file: 524288 bytes received of a
    // 1048576-byte limit gives 500.
    const qint64 before = bytesDone_;
    auto progress = [&](qint64 received) {
        bytesDone_ = before + received;
        kilobytes_ = bytesDone_ / 1024;
        if (showProgress)
            status_ = UpdateStatus::Progress;
        // The maxBytes test keeps a zero limit from becoming the divisor.
        if (showProgress && limits.maxBytes > 0)
            progress_ = int16_t(received * 1000 / limits.maxBytes);
    };
    const QString where = url.toString();
    switch (::Fetch(url, plainHttp_, out, limits, progress, settings_.trustedCertificates)) {
    case TransferResult::Ok:
        return true;
    case TransferResult::NotFound:
        return Fail(UpdateStatus::FileNotFound, UpdateFailure::NotFound, where);
    case TransferResult::HostNotFound:
        return Fail(UpdateStatus::HostNotFound, UpdateFailure::HostNotFound, where);
    case TransferResult::TooBig:
        return Fail(UpdateStatus::DownloadAborted, UpdateFailure::TooBig, where);
    case TransferResult::TimedOut:
        return Fail(UpdateStatus::DownloadAborted, UpdateFailure::TimedOut, where);
    case TransferResult::Stalled:
        return Fail(UpdateStatus::DownloadAborted, UpdateFailure::Stalled, where);
    case TransferResult::Failed:
        return Fail(otherFailure, UpdateFailure::TransferFailed, where);
    case TransferResult::WriteFailed:
        return Fail(otherFailure, UpdateFailure::WriteFailed, where);
    case TransferResult::Refused:
        return Fail(otherFailure, UpdateFailure::SchemeRefused, where);
    }
    // Reached only for a result value that none of the cases above lists.
    return Fail(otherFailure, UpdateFailure::TransferFailed, where);
}

// Clears the failure first, so LogIfFailed writes only for a failure of this check. Finding no
// newer version is not logged, because that path sets only status_.
bool UpdateClient::CheckForUpdate(QString programFile, QString& version) {
    failure_ = UpdateFailure::None;
    const bool found = Check(programFile, version);
    LogIfFailed();
    return found;
}

// Drops any earlier offer and download flag on entry, so a later DownloadUpdate acts only on what
// this check accepts.
bool UpdateClient::Check(const QString& programFile, QString& version) {
    status_ = UpdateStatus::Searching;
    offer_.reset();
    downloaded_ = false;
    // The settings are tested in this order, and the first one missing is the reported reason.
    if (product_.isEmpty())
        return Fail(UpdateStatus::NoProduct, UpdateFailure::NoProduct);
    if (server_.isEmpty())
        return Fail(UpdateStatus::NoServer, UpdateFailure::NoServer);
    if (versionFile_.isEmpty())
        return Fail(UpdateStatus::NoVersionFile, UpdateFailure::NoVersionFile);
    if (settings_.keys.empty())
        return Fail(UpdateStatus::NoReleaseKey, UpdateFailure::NoReleaseKey);
    // The program names itself by a Windows path, and HostFile turns it into the host path. A
    // trailing .exe is dropped when the path with it does not exist.
    QString hostFile = HostFile(programFile);
    if (!QFileInfo::exists(hostFile) && hostFile.endsWith(QLatin1String(".exe")))
        hostFile.chop(4);
    // programFolder_ stays empty for a relative or empty host path, and Installable later refuses
    // an empty folder.
    programFolder_.clear();
    if (QFileInfo(hostFile).isAbsolute()) {
        programFolder_ = QFileInfo(hostFile).absolutePath();
        programName_ = QFileInfo(hostFile).fileName();
    }

    // A bare host name means HTTPS; plain HTTP only when the setting spells it out.
    plainHttp_ = server_.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    const QString base =
        plainHttp_ || server_.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
            ? server_
            : QStringLiteral("https://") + server_;
    // The version file setting is resolved against the server: a relative path lands under it, and
    // an absolute URL replaces it.
    versionUrl_ = QUrl(base).resolved(QUrl(versionFile_));
    const QString name = QFileInfo(versionUrl_.path()).fileName();

    QBuffer text, signature;
    text.open(QIODevice::WriteOnly);
    signature.open(QIODevice::WriteOnly);
    // This step counts two files, the version file and its signature; neither shows progress.
    fileCount_ = 2;
    fileNumber_ = 0;
    if (!Fetch(versionUrl_, text, settings_.smallFile, name, UpdateStatus::VersionFileNotLoaded,
               false) ||
        !Fetch(QUrl(versionUrl_.toString() + ".minisig"), signature, settings_.smallFile,
               name + ".minisig", UpdateStatus::VersionFileNotLoaded, false))
        return false;

    // Nothing of the file is read before its signature checks out, and the signature must be
    // one made for a version file of this product with this serial, not for another file.
    const UpdateStatus corrupt = UpdateStatus::VersionFileCorrupt;
    const QString where = versionUrl_.toString();
    // The optional result is used as the signed comment, and no value means no key verified the
    // prehash.
    const auto comment = minisign::Verify(PrehashOf(text.data()), signature.data(), settings_.keys);
    if (!comment)
        return Fail(corrupt, UpdateFailure::VersionSignature, where);
    const std::optional<VersionFile> file = ParseVersionFile(text.data(), settings_.platform);
    if (!file)
        return Fail(corrupt, UpdateFailure::VersionUnparsable, where);
    // An equal serial passes, so the same version file can be read again; only a serial below the
    // one stored in stateFolder is refused.
    if (file->serial < HighestSerial())
        return Fail(corrupt, UpdateFailure::VersionSerialLower,
                    QStringLiteral("serial %1 after %2").arg(file->serial).arg(HighestSerial()));
    if (file->expires < QDateTime::currentDateTimeUtc())
        return Fail(corrupt, UpdateFailure::VersionExpired, file->expires.toString(Qt::ISODate));
    // Example: product P with serial 42 passes only when the signed comment is exactly "product=P
    // serial=42 file=version.txt".
    if (QString::fromUtf8(*comment) != QStringLiteral("product=%1 serial=%2 file=version.txt")
                                           .arg(file->product)
                                           .arg(file->serial))
        return Fail(corrupt, UpdateFailure::VersionComment, QString::fromUtf8(*comment));
    if (file->product != product_)
        return Fail(UpdateStatus::ProgramNotInVersionFile, UpdateFailure::VersionOtherProduct,
                    file->product);
    // The serial is stored only after the signature, shape, expiry, comment and product all pass,
    // so a file that failed any check cannot raise it.
    KeepSerial(file->serial);
    // A missing order means a version could not be compared. A positive order means the offered
    // version is newer; zero or below ends with NoNewUpdate and no failure.
    const std::optional<int> order = CompareVersions(file->version, version);
    if (!order)
        return Fail(corrupt, UpdateFailure::VersionNumber, file->version + " / " + version);
    if (*order <= 0) {
        status_ = UpdateStatus::NoNewUpdate;
        return false;
    }
    // version is overwritten only here, with the offered version.
    offer_ = file;
    version = file->version;
    status_ = UpdateStatus::Found;
    return true;
}

// Decides on the canonical folder, with links resolved. A folder under /usr but not /usr/local
// counts as installed by the system. Otherwise the folder must hold kInstallMarker, and both it
// and its parent must be writable.
bool UpdateClient::Installable() {
    const QString folder =
        programFolder_.isEmpty() ? QString() : QFileInfo(programFolder_).canonicalFilePath();
    if (folder.startsWith(QLatin1String("/usr/")) &&
        !folder.startsWith(QLatin1String("/usr/local/")))
        return Fail(UpdateStatus::InstalledBySystem, UpdateFailure::InstalledBySystem, folder);
    if (folder.isEmpty() || !QFileInfo::exists(folder + '/' + kInstallMarker) ||
        !Writable(folder) || !Writable(QFileInfo(folder).path()))
        return Fail(UpdateStatus::FolderNotUpdatable, UpdateFailure::FolderNotUpdatable,
                    programFolder_);
    return true;
}

// Gives the last path segment of the offered URL, without any query; it is empty when the path
// ends in a slash. offer_ must be set.
QString UpdateClient::PackageFileName() const {
    return QFileInfo(QUrl(offer_->url).path()).fileName();
}

// Same pattern as CheckForUpdate: at most one log line for this call.
bool UpdateClient::DownloadUpdate() {
    failure_ = UpdateFailure::None;
    const bool downloaded = Download();
    LogIfFailed();
    return downloaded;
}

// Fails through Fail at each step. Once the update lock is held, every failure also goes through
// DropUpdate, so the lock, the pipe and the staged files do not outlive a failed call.
bool UpdateClient::Download() {
    progress_ = 0;
    if (!offer_)
        return Fail(UpdateStatus::StartedTooEarly, UpdateFailure::NothingOffered);
    // A second call after success only notes AlreadyDownloaded and leaves status_ as it was.
    if (downloaded_) {
        failure_ = UpdateFailure::AlreadyDownloaded;
        return false;
    }
    if (!Installable())
        return false;
    // From here on programFolder_ is canonical, so the lock, the journal, the staged folder and
    // the changer all name the same path.
    programFolder_ = QFileInfo(programFolder_).canonicalFilePath();
    const std::string folder = programFolder_.toStdString();
    const QString parent = QFileInfo(programFolder_).path();
    switch (folderswap::CheckPlace(folder)) {
    case folderswap::Place::Ok:
        break;
    case folderswap::Place::Shared:
        return Fail(UpdateStatus::FolderShared, UpdateFailure::FolderShared, parent);
    case folderswap::Place::ForeignFiles:
        return Fail(UpdateStatus::ForeignFiles, UpdateFailure::ForeignFiles, parent);
    }
    // One update at a time per program folder; what an earlier run of ours left is finished
    // or undone first.
    updateLock_ = folderswap::TryLockUpdate(folder);
    if (updateLock_ == folderswap::kLockForeign)
        return Fail(UpdateStatus::ForeignFiles, UpdateFailure::ForeignFiles,
                    QString::fromStdString(folderswap::LockFile(folder)));
    if (updateLock_ < 0)
        return Fail(UpdateStatus::UpdateRunning, UpdateFailure::UpdateRunning, programFolder_);
    folderswap::FinishOrUndo(folder);

    status_ = UpdateStatus::Downloading;
    // The package URL is resolved against the version file's URL, so a relative name in the
    // version file points beside it.
    const QUrl url = versionUrl_.resolved(QUrl(offer_->url));
    const QString name = PackageFileName();
    // An empty name has nothing to name the file after, and a name that starts with a dot would
    // not match the pattern RemoveStaleDownloads keeps to.
    if (name.isEmpty() || name.startsWith('.') || !QDir().mkpath(settings_.cacheFolder)) {
        Fail(UpdateStatus::DownloadFailed,
             name.isEmpty() || name.startsWith('.') ? UpdateFailure::PackageName
                                                    : UpdateFailure::CacheFolder,
             name.isEmpty() || name.startsWith('.') ? offer_->url : settings_.cacheFolder);
        DropUpdate();
        return false;
    }
    // Stale files are swept before this run's own file exists.
    RemoveStaleDownloads(settings_.cacheFolder);
    // A name of this run's own, locked while the run lasts: another run's download is never
    // touched.
    QTemporaryFile file(settings_.cacheFolder + '/' + name + QStringLiteral(".XXXXXX.part"));
    fileCount_ = 2;
    fileNumber_ = 0;
    bytesDone_ = 0;
    // The announced size is both the byte limit of the transfer and the divisor for progress_.
    TransferLimits limits = settings_.package;
    limits.maxBytes = offer_->size;
    const UpdateStatus failed = UpdateStatus::DownloadFailed;
    // The lock tells RemoveStaleDownloads in other runs that the file is in use. QTemporaryFile
    // removes the .part file when Download returns, whether it succeeded or not.
    bool ok = (file.open() && flock(file.handle(), LOCK_EX | LOCK_NB) == 0) ||
              Fail(failed, UpdateFailure::CacheFolder, file.fileTemplate());
    // Each step runs only when every step before it succeeded; each "|| Fail(...)" form records a
    // reason and yields false.
    ok = ok && Fetch(url, file, limits, name, failed, true) &&
         (file.flush() || Fail(failed, UpdateFailure::WriteFailed, file.fileName()));
    QBuffer signature;
    signature.open(QIODevice::WriteOnly);
    ok = ok && Fetch(QUrl(url.toString() + ".minisig"), signature, settings_.smallFile,
                     name + ".minisig", failed, false);
    // packageSignature_ is stored even when empty, because PackageVerified reads the signature
    // from the member.
    packageSignature_ = signature.data();
    // The order matters: nothing of the file is unpacked before it is verified, and the changer
    // starts only for a fully staged folder.
    ok = ok && PackageVerified(file.fileName()) && Stage(file.fileName()) && PrepareChanger();
    if (!ok) {
        DropUpdate();
        return false;
    }
    progress_ = 1000;
    downloaded_ = true;
    return true;
}

// Forgets what this run staged: the staged folder and the journal go, the lock is released.
void UpdateClient::DropUpdate() {
    // Closing the go pipe first lets a changer that was already started see the pipe close without
    // "go". While the lock is still held, FinishOrUndo runs before the lock is released.
    if (changerGo_ >= 0)
        close(changerGo_);
    changerGo_ = -1;
    if (updateLock_ >= 0)
        folderswap::FinishOrUndo(programFolder_.toStdString());
    folderswap::Unlock(updateLock_);
    updateLock_ = -1;
}

// Unpacks the verified package beside the program folder and records it in the journal.
bool UpdateClient::Stage(const QString& package) {
    // The journal is written as "staging" before the staged folder is made. It is rewritten as
    // "staged" only after the unpacked program checks out, so a run cut off in between leaves the
    // journal in the "staging" state.
    folderswap::Journal journal;
    journal.folder = programFolder_.toStdString();
    journal.staged = folderswap::NewStagedFolder(journal.folder);
    journal.token = folderswap::NewToken();
    journal.state = "staging";
    const UpdateStatus failed = UpdateStatus::DownloadFailed;
    const QString staged = QString::fromStdString(journal.staged);
    const QString journalFile = QString::fromStdString(folderswap::JournalFile(journal.folder));
    if (!folderswap::WriteJournal(journal))
        return Fail(failed, UpdateFailure::Staging, journalFile);
    if (!folderswap::MakeStagedFolder(journal))
        return Fail(failed, UpdateFailure::Staging, staged);
    // UnpackInto gets the byte and entry limits from the settings and fills journal.files, which
    // the second journal write records.
    if (!UnpackInto(package, staged, settings_.maxUnpackedBytes, settings_.maxEntries,
                    &journal.files))
        return Fail(failed, UpdateFailure::Unpack, PackageFileName());
    // The package must hold an executable file with the same name as the running program.
    if (!QFileInfo(staged + '/' + programName_).isExecutable())
        return Fail(failed, UpdateFailure::NoProgram, programName_);
    journal.state = "staged";
    return folderswap::WriteJournal(journal) || Fail(failed, UpdateFailure::Staging, journalFile);
}

// Starts the changer with the update lock, and waits (events running) until it has checked
// the staged folder and is ready for "go".
bool UpdateClient::PrepareChanger() {
    // argv is the changer, the program folder, the program name and, only when it is set, the
    // start limit in milliseconds. The changer path comes from the settings or from ChangerPath.
    const QByteArray changer = QFile::encodeName(
        settings_.changerPath.isEmpty() ? ChangerPath(programFolder_) : settings_.changerPath);
    const QByteArray folder = QFile::encodeName(programFolder_);
    const QByteArray program = QFile::encodeName(programName_);
    const QByteArray limit = QByteArray::number(settings_.changerStartLimitMs);
    const QByteArray log = QFile::encodeName(settings_.cacheFolder + "/tzo-changer.log");
    std::vector<char*> argv{const_cast<char*>(changer.constData()),
                            const_cast<char*>(folder.constData()),
                            const_cast<char*>(program.constData())};
    if (settings_.changerStartLimitMs > 0)
        argv.push_back(const_cast<char*>(limit.constData()));
    argv.push_back(nullptr);
    const UpdateStatus notLoaded = UpdateStatus::ChangerNotLoaded;
    if (access(changer.constData(), X_OK) != 0)
        return Fail(notLoaded, UpdateFailure::ChangerMissing, QFile::decodeName(changer));

    // go carries "go" from StartUpdate to the changer's stdin, and ready carries the changer's
    // "ready" line back from its stdout.
    int go[2], ready[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return Fail(notLoaded, UpdateFailure::ChangerMissing, QStringLiteral("pipe"));
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(go[0]);
        close(go[1]);
        return Fail(notLoaded, UpdateFailure::ChangerMissing, QStringLiteral("pipe"));
    }
    // When the log cannot be opened, the changer's stderr goes to /dev/null instead.
    const int logFile =
        open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // This process, for the changer to wait for where the single-copy test cannot tell.
    const int self = int(syscall(SYS_pidfd_open, getpid(), 0));
    // The changer outlives the program: it runs in a session of its own, not as our child.
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        // The middle child exits at once, so the changer is not a child of this process; the
        // parent reaps only the middle child below.
        if (fork() != 0)
            _exit(0);
        // The changer gets 0 as the go pipe, 1 as the ready pipe, 2 as the log, 3 as the update
        // lock, and 4 as this process's pidfd when there is one. The pipe2 ends are close-on-exec
        // but dup2 copies are not, so only these numbers reach the changer.
        dup2(go[0], 0);
        dup2(ready[1], 1);
        dup2(logFile >= 0 ? logFile : open("/dev/null", O_WRONLY), 2);
        // Out of the way first, so that neither takes the other's number.
        const int lock = fcntl(updateLock_, F_DUPFD_CLOEXEC, 10);
        const int ownProcess = self >= 0 ? fcntl(self, F_DUPFD_CLOEXEC, 10) : -1;
        dup2(lock, 3);
        if (ownProcess >= 0)
            dup2(ownProcess, 4);
        execv(changer.constData(), argv.data());
        // When execv fails, nothing writes "ready", and the parent's wait below ends at end of
        // file once this process exits.
        _exit(127);
    }
    close(go[0]);
    close(ready[1]);
    if (logFile >= 0)
        close(logFile);
    if (self >= 0)
        close(self);
    // When fork failed, middle is negative: nothing is awaited, and the failure is reported as
    // ChangerMissing.
    if (middle > 0)
        waitpid(middle, nullptr, 0);
    // changerGo_ is kept even when the readiness check fails, so the DropUpdate in Download closes
    // it.
    changerGo_ = go[1];

    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    // Polls in 20 ms steps for up to 60 s and keeps the event loop running, until a newline
    // arrives, the pipe reaches end of file, or a read fails.
    while (middle > 0 && !said.contains('\n') && waited.elapsed() < 60'000) {
        pollfd answer{ready[0], POLLIN, 0};
        if (poll(&answer, 1, 20) > 0) {
            char buffer[16];
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, got);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    close(ready[0]);
    // Only the exact text "ready\n" counts; a timeout, end of file or any other reply is a
    // failure.
    return said == "ready\n" ||
           Fail(notLoaded,
                middle > 0 ? UpdateFailure::ChangerNotReady : UpdateFailure::ChangerMissing,
                QFile::decodeName(changer));
}

// Reads the file once in 64 KiB chunks and feeds each chunk to both the SHA-256 and the minisign
// prehash. The size is checked first, before any hashing.
bool UpdateClient::PackageVerified(const QString& path) {
    const UpdateStatus failed = UpdateStatus::DownloadFailed;
    const QString name = PackageFileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != offer_->size)
        return Fail(failed, UpdateFailure::PackageSize,
                    QStringLiteral("%1: %2 bytes, %3 announced")
                        .arg(name)
                        .arg(file.size())
                        .arg(offer_->size));
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    minisign::Prehash prehash;
    QByteArray chunk;
    while (!(chunk = file.read(1 << 16)).isEmpty()) {
        sha256.addData(chunk);
        prehash.Add(chunk.constData(), size_t(chunk.size()));
    }
    if (sha256.result() != offer_->sha256)
        return Fail(failed, UpdateFailure::PackageChecksum, name);
    // The signature names what it signs, so an older signed package cannot pass for this one.
    const QString expected =
        QStringLiteral("product=%1 version=%2 platform=%3 file=%4")
            .arg(product_, offer_->version, settings_.platform, PackageFileName());
    const auto comment = minisign::Verify(prehash.Final(), packageSignature_, settings_.keys);
    if (!comment)
        return Fail(failed, UpdateFailure::PackageSignature, name);
    return QString::fromUtf8(*comment) == expected ||
           Fail(failed, UpdateFailure::PackageComment, QString::fromUtf8(*comment));
}

// Only hands over: everything that can fail was done by DownloadUpdate.
void UpdateClient::StartUpdate() {
    failure_ = UpdateFailure::None;
    if (!downloaded_ || changerGo_ < 0) {
        Fail(UpdateStatus::StartedTooEarly, UpdateFailure::NothingOffered);
        LogIfFailed();
        return;
    }
    status_ = UpdateStatus::Installing;
    // A changer that is gone must not take the program with it.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // A short or failed write, including EPIPE from a reader that is gone, counts as not handed
    // over.
    const bool handedOver = write(changerGo_, "go\n", 3) == 3;
    std::signal(SIGPIPE, previous);
    if (!handedOver) {
        Fail(UpdateStatus::ChangerNotLoaded, UpdateFailure::HandOver);
        // Nothing will install what was staged: it goes, and the program runs on.
        downloaded_ = false;
        DropUpdate();
    }
    LogIfFailed();
}

// A missing or unreadable file counts as serial 0, and so does text that is not a number, since
// toULongLong gives 0 then.
quint64 UpdateClient::HighestSerial() const {
    QFile file(settings_.stateFolder + QStringLiteral("/serial"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong() : 0;
}

void UpdateClient::KeepSerial(quint64 serial) {
    // Only a higher serial is written. QSaveFile replaces the old file only on commit, so a write
    // cut short leaves the previous serial in place.
    if (serial <= HighestSerial() || !QDir().mkpath(settings_.stateFolder))
        return;
    QSaveFile file(settings_.stateFolder + QStringLiteral("/serial"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(serial));
        file.commit();
    }
}

// Each built-in key that parses is added and any other is skipped; with no key at all, Check fails
// with NoReleaseKey.
std::shared_ptr<UpdateAgent> NewUpdateClient() {
    UpdateClientSettings settings;
    for (const char* key : {TZO_UPDATE_PUBLIC_KEY, TZO_UPDATE_PUBLIC_KEY_NEXT})
        if (auto parsed = minisign::ParsePublicKey(QByteArray(key)))
            settings.keys.push_back(*parsed);
    // Downloads and the failure log go under the generic cache location, and the highest serial
    // goes under the generic data location.
    settings.cacheFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tresolino";
    settings.stateFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/tresolino-update";
    return std::make_shared<UpdateClient>(std::move(settings));
}
