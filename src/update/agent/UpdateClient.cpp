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
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray PrehashOf(const QByteArray& data) {
    minisign::Prehash hash;
    hash.Add(data.constData(), size_t(data.size()));
    return hash.Final();
}

bool Writable(const QString& folder) {
    return access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace

UpdateClient::UpdateClient(UpdateClientSettings settings) : settings_(std::move(settings)) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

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
    return status_;
}
double UpdateClient::ProgressMax() {
    return 1000;
}
void UpdateClient::SetServer(QString& server) {
    server_ = server;
}
void UpdateClient::SetVersionFile(QString& path) {
    versionFile_ = path;
}

// Our own codes have no text in the program's table; each line fits the status label.
QString UpdateClient::OwnStatusText(int32_t code) {
    if (code == kFolderNotUpdatable)
        return QStringLiteral("Das Programm liegt nicht in einem eigenen,\n"
                              "beschreibbaren Programmordner und kann\n"
                              "nicht aktualisiert werden.");
    if (code == kInstalledBySystem)
        return QStringLiteral("Das Programm wurde mit der Paketverwaltung\n"
                              "des Systems installiert. Bitte\n"
                              "aktualisieren Sie es dort.");
    if (code == kNoReleaseKey)
        return QStringLiteral("In dieses Programm ist kein Schlüssel\n"
                              "für Updates eingebaut. Es kann nicht\n"
                              "aktualisiert werden.");
    if (code == kUpdateRunning)
        return QStringLiteral("Ein anderes Update dieses Programms\n"
                              "läuft gerade. Bitte versuchen Sie es\n"
                              "später noch einmal.");
    return QString();
}

QString UpdateClient::FormatStatus(QString& text) {
    if (text.isEmpty() && !OwnStatusText(status_).isEmpty())
        return OwnStatusText(status_);
    QString shown = text;
    shown.replace(QLatin1String("|1"), QString::number(kilobytes_));
    shown.replace(QLatin1String("|2"), QString::number(fileNumber_));
    shown.replace(QLatin1String("|3"), QString::number(fileCount_));
    shown.replace(QLatin1String("|4"), fileName_);
    shown.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return shown;
}

bool UpdateClient::Fetch(const QUrl& url, QIODevice& out, const TransferLimits& limits,
                         const QString& fileName, int32_t otherFailure, bool showProgress) {
    fileName_ = fileName;
    ++fileNumber_;
    const qint64 before = bytesDone_;
    auto progress = [&](qint64 received) {
        bytesDone_ = before + received;
        kilobytes_ = bytesDone_ / 1024;
        if (showProgress)
            status_ = 4000;
        if (showProgress && limits.maxBytes > 0)
            progress_ = int16_t(received * 1000 / limits.maxBytes);
    };
    switch (::Fetch(network_, url, plainHttp_, out, limits, progress)) {
    case TransferResult::Ok:
        return true;
    case TransferResult::NotFound:
        status_ = 502;
        return false;
    case TransferResult::HostNotFound:
        status_ = 103;
        return false;
    case TransferResult::Aborted:
        status_ = 503;
        return false;
    case TransferResult::Failed:
    case TransferResult::Refused:
        break;
    }
    status_ = otherFailure;
    return false;
}

bool UpdateClient::CheckForUpdate(QString programFile, QString& version) {
    status_ = 3001;
    offer_.reset();
    downloaded_ = false;
    if (product_.isEmpty()) {
        status_ = 3008;
        return false;
    }
    if (server_.isEmpty()) {
        status_ = 2002;
        return false;
    }
    if (versionFile_.isEmpty()) {
        status_ = 101;
        return false;
    }
    if (settings_.keys.empty()) {
        status_ = kNoReleaseKey;
        return false;
    }
    QString hostFile;
    const QByteArray windowsFile = programFile.toUtf8();
    if (const DWORD size = GetHostPathNameA(windowsFile.constData(), nullptr, 0)) {
        QByteArray host(qsizetype(size), '\0');
        hostFile = QString::fromUtf8(host.constData(),
                                     GetHostPathNameA(windowsFile.constData(), host.data(), size));
    }
    if (!QFileInfo::exists(hostFile) && hostFile.endsWith(QLatin1String(".exe")))
        hostFile.chop(4);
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
    versionUrl_ = QUrl(base).resolved(QUrl(versionFile_));
    const QString name = QFileInfo(versionUrl_.path()).fileName();

    QBuffer text, signature;
    text.open(QIODevice::WriteOnly);
    signature.open(QIODevice::WriteOnly);
    fileCount_ = 2;
    fileNumber_ = 0;
    if (!Fetch(versionUrl_, text, settings_.smallFile, name, 102, false) ||
        !Fetch(QUrl(versionUrl_.toString() + ".minisig"), signature, settings_.smallFile,
               name + ".minisig", 102, false))
        return false;

    // Nothing of the file is read before its signature checks out, and the signature must be
    // one made for a version file of this product with this serial, not for another file.
    status_ = 501;
    const auto comment = minisign::Verify(PrehashOf(text.data()), signature.data(), settings_.keys);
    if (!comment)
        return false;
    const std::optional<VersionFile> file = ParseVersionFile(text.data(), settings_.platform);
    if (!file || file->serial < HighestSerial() || file->expires < QDateTime::currentDateTimeUtc())
        return false;
    if (QString::fromUtf8(*comment) != QStringLiteral("product=%1 serial=%2 file=version.txt")
                                           .arg(file->product)
                                           .arg(file->serial))
        return false;
    if (file->product != product_) {
        status_ = 1001;
        return false;
    }
    KeepSerial(file->serial);
    const std::optional<int> order = CompareVersions(file->version, version);
    if (!order)
        return false;
    if (*order <= 0) {
        status_ = 3003;
        return false;
    }
    offer_ = file;
    version = file->version;
    status_ = 3002;
    return true;
}

bool UpdateClient::Installable() {
    const QString folder =
        programFolder_.isEmpty() ? QString() : QFileInfo(programFolder_).canonicalFilePath();
    if (folder.startsWith(QLatin1String("/usr/")) &&
        !folder.startsWith(QLatin1String("/usr/local/"))) {
        status_ = kInstalledBySystem;
        return false;
    }
    if (folder.isEmpty() || !QFileInfo::exists(folder + '/' + kInstallMarker) ||
        !Writable(folder) || !Writable(QFileInfo(folder).path())) {
        status_ = kFolderNotUpdatable;
        return false;
    }
    return true;
}

QString UpdateClient::PackageFileName() const {
    return QFileInfo(QUrl(offer_->url).path()).fileName();
}

bool UpdateClient::DownloadUpdate() {
    progress_ = 0;
    if (!offer_) {
        status_ = 2001;
        return false;
    }
    if (downloaded_ || !Installable())
        return false;
    programFolder_ = QFileInfo(programFolder_).canonicalFilePath();
    const std::string folder = programFolder_.toStdString();
    // One update at a time per program folder; what an earlier run of ours left is finished
    // or undone first.
    updateLock_ = folderswap::TryLockUpdate(folder);
    if (updateLock_ < 0) {
        status_ = kUpdateRunning;
        return false;
    }
    folderswap::FinishOrUndo(folder);

    status_ = 3004;
    const QUrl url = versionUrl_.resolved(QUrl(offer_->url));
    const QString name = PackageFileName();
    if (name.isEmpty() || name.startsWith('.') || !QDir().mkpath(settings_.cacheFolder)) {
        status_ = 3005;
        DropUpdate();
        return false;
    }
    // A name of this run's own: another run's download is never touched.
    QTemporaryFile file(settings_.cacheFolder + '/' + name + QStringLiteral(".XXXXXX.part"));
    fileCount_ = 2;
    fileNumber_ = 0;
    bytesDone_ = 0;
    TransferLimits limits = settings_.package;
    limits.maxBytes = offer_->size;
    bool ok = file.open() && Fetch(url, file, limits, name, 3005, true) && file.flush();
    QBuffer signature;
    signature.open(QIODevice::WriteOnly);
    ok = ok && Fetch(QUrl(url.toString() + ".minisig"), signature, settings_.smallFile,
                     name + ".minisig", 3005, false);
    packageSignature_ = signature.data();
    if (ok && !PackageVerified(file.fileName())) {
        status_ = 3005;
        ok = false;
    }
    if (ok && !Stage(file.fileName())) {
        status_ = 3005;
        ok = false;
    }
    if (ok && !PrepareChanger()) {
        status_ = 104;
        ok = false;
    }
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
    folderswap::Journal journal;
    journal.folder = programFolder_.toStdString();
    journal.staged = folderswap::NewStagedFolder(journal.folder);
    journal.token = folderswap::NewToken();
    journal.state = "staging";
    if (!folderswap::WriteJournal(journal))
        return false;
    const QString staged = QString::fromStdString(journal.staged);
    if (!UnpackPackage(package, staged, settings_.maxUnpackedBytes, settings_.maxEntries,
                       &journal.files) ||
        !QFileInfo(staged + '/' + programName_).isExecutable())
        return false;
    QFile marker(staged + '/' + folderswap::kMarker);
    const QByteArray folderHex = QByteArray::fromStdString(journal.folder).toHex();
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        marker.write(folderHex + '\n' + QByteArray::fromStdString(journal.token) + '\n') < 0 ||
        !marker.flush())
        return false;
    journal.state = "staged";
    return folderswap::WriteJournal(journal);
}

// Starts the changer with the update lock, and waits (events running) until it has checked
// the staged folder and is ready for "go".
bool UpdateClient::PrepareChanger() {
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
    if (access(changer.constData(), X_OK) != 0)
        return false;

    int go[2], ready[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return false;
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(go[0]);
        close(go[1]);
        return false;
    }
    const int logFile = open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The changer outlives the program: it runs in a session of its own, not as our child.
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        dup2(go[0], 0);
        dup2(ready[1], 1);
        dup2(logFile >= 0 ? logFile : open("/dev/null", O_WRONLY), 2);
        dup2(updateLock_, 3);
        if (updateLock_ == 3)
            fcntl(3, F_SETFD, 0);
        execv(changer.constData(), argv.data());
        _exit(127);
    }
    close(go[0]);
    close(ready[1]);
    if (logFile >= 0)
        close(logFile);
    if (middle > 0)
        waitpid(middle, nullptr, 0);
    changerGo_ = go[1];

    QByteArray said;
    QElapsedTimer waited;
    waited.start();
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
    return said == "ready\n";
}

bool UpdateClient::PackageVerified(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != offer_->size)
        return false;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    minisign::Prehash prehash;
    QByteArray chunk;
    while (!(chunk = file.read(1 << 16)).isEmpty()) {
        sha256.addData(chunk);
        prehash.Add(chunk.constData(), size_t(chunk.size()));
    }
    if (sha256.result() != offer_->sha256)
        return false;
    // The signature names what it signs, so an older signed package cannot pass for this one.
    const QString expected =
        QStringLiteral("product=%1 version=%2 platform=%3 file=%4")
            .arg(product_, offer_->version, settings_.platform, PackageFileName());
    const auto comment = minisign::Verify(prehash.Final(), packageSignature_, settings_.keys);
    return comment && QString::fromUtf8(*comment) == expected;
}

// Only hands over: everything that can fail was done by DownloadUpdate.
void UpdateClient::StartUpdate() {
    if (!downloaded_ || changerGo_ < 0) {
        status_ = 2001;
        return;
    }
    status_ = 3007;
    // A changer that is gone must not take the program with it.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    if (write(changerGo_, "go\n", 3) != 3)
        status_ = 104;
    std::signal(SIGPIPE, previous);
}

quint64 UpdateClient::HighestSerial() const {
    QFile file(settings_.stateFolder + QStringLiteral("/serial"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong() : 0;
}

void UpdateClient::KeepSerial(quint64 serial) {
    if (serial <= HighestSerial() || !QDir().mkpath(settings_.stateFolder))
        return;
    QSaveFile file(settings_.stateFolder + QStringLiteral("/serial"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(serial));
        file.commit();
    }
}

std::shared_ptr<UpdateAgent> NewUpdateClient() {
    UpdateClientSettings settings;
    for (const char* key : {TZO_UPDATE_PUBLIC_KEY, TZO_UPDATE_PUBLIC_KEY_NEXT})
        if (auto parsed = minisign::ParsePublicKey(QByteArray(key)))
            settings.keys.push_back(*parsed);
    settings.cacheFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tresolino";
    settings.stateFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/tresolino-update";
    return std::make_shared<UpdateClient>(std::move(settings));
}
