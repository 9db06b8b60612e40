#include "update/agent/UpdateClient.h"

#include "update/agent/ChangerPath.h"
#include "update/agent/Swap.h"
#include "update/agent/Unpack.h"

#include "platform/posix/kernel32/prefix.h"

#include "build_config.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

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

QString UpdateClient::FormatStatus(QString& text) {
    if (text.isEmpty() && status_ == kFolderNotUpdatable)
        return QStringLiteral("Das Programm liegt nicht in einem eigenen, beschreibbaren "
                              "Programmordner und kann nicht aktualisiert werden.");
    if (text.isEmpty() && status_ == kInstalledBySystem)
        return QStringLiteral("Das Programm wurde mit der Paketverwaltung des Systems "
                              "installiert. Bitte aktualisieren Sie es dort.");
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
    QString hostFile = QString::fromStdString(posix::HostPath(programFile.toStdString()));
    if (!QFileInfo::exists(hostFile) && hostFile.endsWith(QLatin1String(".exe")))
        hostFile.chop(4);
    programFolder_.clear();
    if (QFileInfo(hostFile).isAbsolute()) {
        programFolder_ = QFileInfo(hostFile).absolutePath();
        programName_ = QFileInfo(hostFile).fileName();
        folderswap::RecoverInterruptedUpdate(programFolder_.toStdString());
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

    // Nothing of the file is read before its signature checks out.
    status_ = 501;
    if (!minisign::Verify(PrehashOf(text.data()), signature.data(), settings_.keys))
        return false;
    const std::optional<VersionFile> file = ParseVersionFile(text.data(), settings_.platform);
    if (!file || file->serial < HighestSerial() || file->expires < QDateTime::currentDateTimeUtc())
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

QString UpdateClient::PackagePath() const {
    return settings_.cacheFolder + '/' + PackageFileName();
}

bool UpdateClient::DownloadUpdate() {
    progress_ = 0;
    if (!offer_) {
        status_ = 2001;
        return false;
    }
    if (!Installable())
        return false;
    status_ = 3004;
    const QUrl url = versionUrl_.resolved(QUrl(offer_->url));
    const QString name = PackageFileName();
    if (name.isEmpty() || name.startsWith('.') || !QDir().mkpath(settings_.cacheFolder)) {
        status_ = 3005;
        return false;
    }

    const QString part = PackagePath() + QStringLiteral(".part");
    QFile::remove(part);
    QFile file(part);
    fileCount_ = 2;
    fileNumber_ = 0;
    bytesDone_ = 0;
    status_ = 4000;
    TransferLimits limits = settings_.package;
    limits.maxBytes = offer_->size;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
              Fetch(url, file, limits, name, 3005, true) && file.flush();
    file.close();
    QBuffer signature;
    signature.open(QIODevice::WriteOnly);
    ok = ok && Fetch(QUrl(url.toString() + ".minisig"), signature, settings_.smallFile,
                     name + ".minisig", 3005, false);
    packageSignature_ = signature.data();
    if (ok && !PackageVerified(part)) {
        status_ = 3005;
        ok = false;
    }
    QFile::remove(PackagePath());
    if (!ok || !QFile::rename(part, PackagePath())) {
        QFile::remove(part);
        return false;
    }
    progress_ = 1000;
    downloaded_ = true;
    return true;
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

void UpdateClient::StartUpdate() {
    if (!downloaded_) {
        status_ = 2001;
        return;
    }
    status_ = 3007;
    const std::string folder = programFolder_.toStdString();
    const QString staged = QString::fromStdString(folderswap::StagedFolder(folder));
    folderswap::RecoverInterruptedUpdate(folder);
    if (!PackageVerified(PackagePath()) ||
        !UnpackPackage(PackagePath(), staged, settings_.maxUnpackedBytes, settings_.maxEntries) ||
        !QFileInfo(staged + '/' + programName_).isExecutable()) {
        QDir(staged).removeRecursively();
        status_ = 3005;
        return;
    }
    QFile marker(staged + '/' + folderswap::kMarker);
    const QString changer =
        settings_.changerPath.isEmpty() ? ChangerPath(programFolder_) : settings_.changerPath;
    // The changer and the program it starts outlive us: they must not write into our pipes.
    // The changer's messages go to a log beside the download.
    QProcess process;
    process.setProgram(changer);
    process.setArguments({programFolder_, staged, programName_,
                          QString::number(QCoreApplication::applicationPid())});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(settings_.cacheFolder + QStringLiteral("/tzo-changer.log"));
    if (!marker.open(QIODevice::WriteOnly) || !process.startDetached()) {
        QDir(staged).removeRecursively();
        status_ = 104;
    }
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
