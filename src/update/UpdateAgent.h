#pragma once

// The update component's operations as the update run and the status timer call them.

#include <QString>

#include <cstdint>

class UpdateAgent {
  public:
    virtual ~UpdateAgent() = default;

    virtual void SetProduct(QString& product) = 0;
    virtual int16_t ProgressValue() = 0;
    virtual int32_t StatusCode() = 0;
    virtual double ProgressMax() = 0;
    virtual void SetServer(QString& server) = 0;
    virtual void SetVersionFile(QString& path) = 0;
    // True when a newer version is available; version then holds the version to offer.
    virtual bool CheckForUpdate(QString programFile, QString& version) = 0;
    // True when the new version is downloaded and ready to start.
    virtual bool DownloadUpdate() = 0;
    // The status text with its placeholders filled, as it is to be shown.
    virtual QString FormatStatus(QString& text) = 0;
    // Starts the installed update; when nothing can start it, StatusCode says so afterwards
    // (ChangerNotLoaded) and the program runs on.
    virtual void StartUpdate() = 0;
};
