#pragma once

// Our update component: reads the signed version file from the update server, downloads the
// signed package, unpacks it beside the program folder and hands over to tzo-changer.

#include "update/UpdateAgent.h"
#include "update/UpdateStatus.h"
#include "update/agent/Minisign.h"
#include "update/agent/Transfer.h"
#include "update/agent/UpdateFailure.h"
#include "update/agent/VersionFile.h"

#include <memory>
#include <vector>

struct UpdateClientSettings {
    // Only these keys sign releases; the program never takes a key from elsewhere.
    std::vector<minisign::PublicKey> keys;
    // Downloads and the update log go here; the highest serial seen is kept in stateFolder.
    QString cacheFolder;
    QString stateFolder;
    QString platform = ThisPlatform();
    // Empty: the changer beside the program or in the installed program's libexec folder.
    QString changerPath;
    // How long the new version has to confirm itself; 0: the changer's own limit.
    int changerStartLimitMs = 0;
    // A PEM file of the only certificates HTTPS is checked against; empty (as the program
    // has it): the system's.
    QString trustedCertificates;
    TransferLimits smallFile{16 * 1024, 60'000, 15'000, 1};
    // maxBytes is the announced size.
    TransferLimits package{0, 30 * 60'000, 15'000, 4096};
    qint64 maxUnpackedBytes = qint64(1) << 30;
    int maxEntries = 10'000;
};

class UpdateClient : public UpdateAgent {
  public:
    explicit UpdateClient(UpdateClientSettings settings);
    ~UpdateClient() override;

    void SetProduct(QString& product) override;
    int16_t ProgressValue() override;
    int32_t StatusCode() override;
    double ProgressMax() override;
    void SetServer(QString& server) override;
    void SetVersionFile(QString& path) override;
    bool CheckForUpdate(QString programFile, QString& version) override;
    bool DownloadUpdate() override;
    QString FormatStatus(QString& text) override;
    void StartUpdate() override;

    // The status as our own code, and why the last operation failed (None when it did not).
    UpdateStatus Status() const { return status_; }
    UpdateFailure Failure() const { return failure_; }

    // The text FormatStatus gives for one of our own codes (7001 on, beyond the program's
    // table); empty for any other code.
    static QString OwnStatusText(UpdateStatus code);
    // A folder that one of our packages installed holds this file; only such a folder is
    // swapped for an update.
    static constexpr char kInstallMarker[] = ".tzo-install";

  private:
    bool Check(const QString& programFile, QString& version);
    bool Download();
    // Records why the operation fails, for the status line and the log; returns false.
    bool Fail(UpdateStatus shown, UpdateFailure why, const QString& detail = {});
    // One line in the update log when the operation failed.
    void LogIfFailed();
    bool Fetch(const QUrl& url, QIODevice& out, const TransferLimits& limits,
               const QString& fileName, UpdateStatus otherFailure, bool showProgress);
    bool Installable();
    // Fails with the reason when the package is not the one announced and signed.
    bool PackageVerified(const QString& file);
    bool Stage(const QString& package);
    bool PrepareChanger();
    void DropUpdate();
    void KeepSerial(quint64 serial);
    quint64 HighestSerial() const;
    QString PackageFileName() const;

    UpdateClientSettings settings_;
    QString product_, server_, versionFile_;
    QString programFolder_, programName_;
    QUrl versionUrl_;
    bool plainHttp_ = false;
    std::optional<VersionFile> offer_;
    QByteArray packageSignature_;
    bool downloaded_ = false;
    // The program folder's update lock, and the pipe that tells the prepared changer to go.
    int updateLock_ = -1;
    int changerGo_ = -1;

    UpdateStatus status_ = UpdateStatus::None;
    UpdateFailure failure_ = UpdateFailure::None;
    QString failureDetail_;
    int16_t progress_ = 0;
    // Bytes received over the files of the current step, and the same in kilobytes.
    qint64 bytesDone_ = 0;
    qint64 kilobytes_ = 0;
    int fileNumber_ = 0, fileCount_ = 0;
    QString fileName_;
};

// Our component with the release keys built into the program.
std::shared_ptr<UpdateAgent> NewUpdateClient();
