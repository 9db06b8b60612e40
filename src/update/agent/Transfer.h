#pragma once

// One HTTP(S) download while the window stays live, with caps on size and time.

#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkAccessManager;

struct TransferLimits {
    qint64 maxBytes = 0;
    int timeoutMs = 0;
    // A download that receives fewer than minBytesPerWindow bytes in any window stalls.
    int stallWindowMs = 0;
    qint64 minBytesPerWindow = 0;
};

// The most a reply holds before it is read; a body cap is exceeded by at most this much.
inline constexpr qint64 kTransferReadBuffer = 64 * 1024;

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

// Fetches url into out, running pending events meanwhile. progress gets the bytes received.
TransferResult Fetch(QNetworkAccessManager& network, const QUrl& url, bool plainHttpAllowed,
                     QIODevice& out, const TransferLimits& limits,
                     const std::function<void(qint64)>& progress = {});
