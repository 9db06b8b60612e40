#pragma once

// One HTTP(S) download while the window stays live, with caps on size and time. The transfer
// runs on a thread of its own with libcurl, which hands over the body in pieces of at most
// kTransferReadBuffer bytes whatever the server sends (one endless chunk, endless small ones,
// endless headers, a compressed body): each piece goes straight to the output, so the memory a
// transfer takes does not depend on the reply.

#include <QString>
#include <QUrl>

#include <functional>

class QIODevice;

struct TransferLimits {
    qint64 maxBytes = 0;
    int timeoutMs = 0;
    // A download that receives fewer than minBytesPerWindow bytes in any window stalls.
    int stallWindowMs = 0;
    qint64 minBytesPerWindow = 0;
};

// The most the transfer hands over at once; a body cap is never passed.
inline constexpr qint64 kTransferReadBuffer = 16 * 1024;
// The most a reply's headers (over all redirects) may take.
inline constexpr qint64 kTransferMaxHeaderBytes = 64 * 1024;

// How a transfer ended: TooBig, TimedOut and Stalled are the limits; WriteFailed is the
// receiving side's fault; Refused an address or redirect the scheme rule does not allow.
enum class TransferResult {
    Ok,
    NotFound,
    HostNotFound,
    Failed,
    TooBig,
    TimedOut,
    Stalled,
    WriteFailed,
    Refused
};

// Whether a request may go to url: https always, plain http only when the server setting asked
// for it; a redirect from https to http is refused this way too.
bool SchemeAllowed(const QUrl& url, bool plainHttpAllowed);

// Fetches url into out, running pending events meanwhile; out is written from the transfer's
// thread and must not be touched until Fetch returns. progress gets the bytes received, on the
// caller's thread. HTTPS is checked against the system's certificates, or only against those in
// the PEM file trustedCertificates when it is given.
TransferResult Fetch(const QUrl& url, bool plainHttpAllowed, QIODevice& out,
                     const TransferLimits& limits, const std::function<void(qint64)>& progress = {},
                     const QString& trustedCertificates = {});
