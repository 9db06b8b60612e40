#pragma once

// A loopback HTTP server for update tests: serves the files of a folder and, per path, can
// redirect, cut a body short, send without end, trickle or stall.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

class QSslConfiguration;

class TestWebServer : public QObject {
    Q_OBJECT
  public:
    enum class Fault { CutShort, Endless, Trickle, Stall };

    // With a TLS configuration the server speaks HTTPS.
    explicit TestWebServer(const QString& folder, const QSslConfiguration* tls = nullptr);
    QString Url() const;

    void Redirect(const QString& path, const QString& location) { redirects_[path] = location; }
    void Break(const QString& path, Fault fault) { faults_[path] = fault; }
    // The paths asked for, in order.
    const QStringList& Requests() const { return requests_; }

  private:
    void Serve(QTcpSocket* socket, const QString& path);

    QString folder_;
    bool tls_ = false;
    std::unique_ptr<QTcpServer> server_;
    QMap<QString, QString> redirects_;
    QMap<QString, Fault> faults_;
    QStringList requests_;
};
