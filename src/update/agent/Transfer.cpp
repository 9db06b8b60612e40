#include "update/agent/Transfer.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

bool SchemeAllowed(const QUrl& url, bool plainHttpAllowed) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == "https" || (plainHttpAllowed && scheme == "http"));
}

TransferResult Fetch(QNetworkAccessManager& network, const QUrl& url, bool plainHttpAllowed,
                     QIODevice& out, const TransferLimits& limits,
                     const std::function<void(qint64)>& progress) {
    if (!SchemeAllowed(url, plainHttpAllowed))
        return TransferResult::Refused;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    QEventLoop loop;
    TransferResult result = TransferResult::Ok;
    qint64 received = 0, receivedAtWindowStart = 0;
    auto stop = [&](TransferResult why) {
        if (result == TransferResult::Ok)
            result = why;
        reply->abort();
    };

    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        if (SchemeAllowed(target, plainHttpAllowed))
            emit reply->redirectAllowed();
        else
            stop(TransferResult::Refused);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes)
            stop(TransferResult::Aborted);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > limits.maxBytes) {
            stop(TransferResult::Aborted);
            return;
        }
        if (out.write(chunk) != chunk.size()) {
            stop(TransferResult::Failed);
            return;
        }
        if (progress)
            progress(received);
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(TransferResult::Aborted); });
    deadline.start(limits.timeoutMs);

    QTimer stallCheck;
    QObject::connect(&stallCheck, &QTimer::timeout, &loop, [&] {
        if (received - receivedAtWindowStart < limits.minBytesPerWindow)
            stop(TransferResult::Aborted);
        receivedAtWindowStart = received;
    });
    stallCheck.start(limits.stallWindowMs);

    if (!reply->isFinished())
        loop.exec();

    if (result != TransferResult::Ok)
        return result;
    switch (reply->error()) {
    case QNetworkReply::NoError: {
        // A body cut short by a closed connection can still end without an error.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() && length.toLongLong() != received ? TransferResult::Failed
                                                                   : TransferResult::Ok;
    }
    case QNetworkReply::ContentNotFoundError:
        return TransferResult::NotFound;
    case QNetworkReply::HostNotFoundError:
        return TransferResult::HostNotFound;
    default:
        return TransferResult::Failed;
    }
}
