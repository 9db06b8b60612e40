#include "TestWebServer.h"

#include <QFile>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

TestWebServer::TestWebServer(const QString& folder, const QSslConfiguration* tls)
    : folder_(folder), tls_(tls) {
    if (tls) {
        auto secure = std::make_unique<QSslServer>();
        secure->setSslConfiguration(*tls);
        server_ = std::move(secure);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    server_->listen(QHostAddress::LocalHost);
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // Each socket deletes itself when the peer disconnects, and the timers made for it,
            // being its children, stop with it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Only the request line is parsed; the served property makes later reads on the
                // same connection, such as the headers, be ignored.
                if (socket->property("served").toBool() || !socket->canReadLine())
                    return;
                const QList<QByteArray> request = socket->readLine().split(' ');
                socket->setProperty("served", true);
                // The path is the request line's second word, e.g. "GET /a.txt HTTP/1.1" gives
                // "/a.txt".
                Serve(socket,
                      request.value(1).isEmpty() ? QString("/") : QString::fromUtf8(request[1]));
            });
        }
    });
}

QString TestWebServer::Url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls_ ? "https" : "http")
        .arg(server_->serverPort());
}

void TestWebServer::Serve(QTcpSocket* socket, const QString& path) {
    requests_ << path;
    // Redirects are checked before files, so a redirected path is never served, even when the file
    // exists.
    if (redirects_.contains(path)) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + redirects_[path].toUtf8() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    QFile file(folder_ + path);
    // Any path containing ".." gets a 404, whether or not such a file exists.
    if (path.contains("..") || !file.open(QIODevice::ReadOnly)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray body = file.readAll();
    const QByteArray header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (!faults_.contains(path)) {
        socket->write(header + body);
        socket->disconnectFromHost();
        return;
    }
    switch (faults_[path]) {
    case Fault::CutShort:
        // Half the body and then a close, so the client gets fewer bytes than Content-Length
        // announced.
        socket->write(header + body.left(body.size() / 2));
        socket->disconnectFromHost();
        return;
    case Fault::Stall:
        // A quarter of the body and the connection left open, so the client waits for the rest.
        socket->write(header + body.left(body.size() / 4));
        return;
    case Fault::Endless:
    case Fault::Trickle: {
        const bool endless = faults_[path] == Fault::Endless;
        // Endless sends no Content-Length, then 64 KB every 5 ms; Trickle announces the real
        // length but sends one 'x' byte every 100 ms, never the file's content.
        socket->write(endless ? QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                              : header);
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, endless] {
            socket->write(endless ? QByteArray(64 * 1024, 'x') : QByteArray(1, 'x'));
        });
        timer->start(endless ? 5 : 100);
        return;
    }
    }
}
