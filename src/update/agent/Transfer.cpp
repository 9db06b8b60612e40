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
    // An aborted reply on a kept-alive connection is read on to its end, and an endless body
    // has none: a connection of its own is closed on abort instead.
    request.setRawHeader("Connection", "close");
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // Without a bound the network thread buffers a body of any length (an endless chunked
    // one included) before a single readyRead reaches the caps below. The thread takes the
    // bound asynchronously and may miss an early one, so it is given again as the connection
    // starts, as the request goes out and as the headers come in.
    auto bound = [reply = reply.get()] { reply->setReadBufferSize(kTransferReadBuffer); };
    bound();
    QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, reply.get(), bound);
    QObject::connect(reply.get(), &QNetworkReply::requestSent, reply.get(), bound);

    QEventLoop loop;
    TransferResult result = TransferResult::Ok;
    qint64 received = 0, receivedAtWindowStart = 0;
    auto stop = [&](TransferResult why) {
        if (result == TransferResult::Ok)
            result = why;
        if (!reply->isFinished())
            reply->abort();
    };

    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        if (SchemeAllowed(target, plainHttpAllowed))
            emit reply->redirectAllowed();
        else
            stop(TransferResult::Refused);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        bound();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes)
            stop(TransferResult::TooBig);
    });
    auto take = [&] {
        while (result == TransferResult::Ok && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kTransferReadBuffer);
            received += chunk.size();
            if (received > limits.maxBytes) {
                stop(TransferResult::TooBig);
                return;
            }
            if (out.write(chunk) != chunk.size()) {
                stop(TransferResult::WriteFailed);
                return;
            }
            if (progress)
                progress(received);
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);

    QTimer deadline;
    QTimer stallCheck;
    // A finished reply is done with: its timers must not judge it while a nested event run
    // keeps this loop from returning.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
        deadline.stop();
        stallCheck.stop();
        take();
        loop.quit();
    });

    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (!reply->isFinished())
            stop(TransferResult::TimedOut);
    });
    deadline.start(limits.timeoutMs);

    QObject::connect(&stallCheck, &QTimer::timeout, &loop, [&] {
        if (reply->isFinished())
            return;
        if (received - receivedAtWindowStart < limits.minBytesPerWindow)
            stop(TransferResult::Stalled);
        receivedAtWindowStart = received;
    });
    stallCheck.start(limits.stallWindowMs);

    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    stallCheck.stop();

    if (result != TransferResult::Ok)
        return result;
    switch (reply->error()) {
    case QNetworkReply::NoError: {
        // A body cut short by a closed connection can still end without an error, and so can
        // a redirect that was not followed (a loop past the limit).
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return (length.isValid() && length.toLongLong() != received) || status < 200 || status > 299
                   ? TransferResult::Failed
                   : TransferResult::Ok;
    }
    case QNetworkReply::ContentNotFoundError:
        return TransferResult::NotFound;
    case QNetworkReply::HostNotFoundError:
        return TransferResult::HostNotFound;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::InsecureRedirectError:
        return TransferResult::Refused;
    default:
        return TransferResult::Failed;
    }
}
