/*
 * Downloads one URL with libcurl on a worker thread while the caller's thread runs a nested event
 * loop that polls the received count every 50 ms for progress. The body and header callbacks share
 * a State with Fetch: body pieces go straight to the output, header bytes are counted, and either
 * callback that aborts records why. Once the worker has finished and been joined, the result is
 * taken from that recorded reason first, then from curl's code and the HTTP status.
 */
#include "update/agent/Transfer.h"

#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QTimer>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What the transfer's thread shares with the caller's.
struct State {
    QIODevice* out = nullptr;
    qint64 maxBytes = 0;
    // Atomic because the caller's thread reads it for progress while the worker writes it; the
    // other fields are set before the thread starts or read only after the join.
    std::atomic<qint64> received{0};
    qint64 headerBytes = 0;
    // Why a callback stopped the transfer; Ok while none did.
    TransferResult stoppedBy = TransferResult::Ok;
};

// Returning anything but the piece's length makes curl abort the transfer; Fetch then reports
// stoppedBy rather than curl's write error. With maxBytes 100, 90 received and a 16-byte piece,
// 106 > 100 gives TooBig and nothing of the piece is written.
size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const qint64 length = qint64(size * count);
    const qint64 received = state->received.load() + length;
    if (received > state->maxBytes) {
        state->stoppedBy = TransferResult::TooBig;
        return 0;
    }
    if (state->out->write(data, length) != length) {
        state->stoppedBy = TransferResult::WriteFailed;
        return 0;
    }
    // Raised only after a full write, so progress never counts bytes the output lacks.
    state->received = received;
    return size_t(length);
}

size_t TakeHeader(char*, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    // Never reset, so the headers of every redirect hop count against one cap.
    state->headerBytes += qint64(size * count);
    if (state->headerBytes > kTransferMaxHeaderBytes) {
        state->stoppedBy = TransferResult::TooBig;
        return 0;
    }
    return size * count;
}

void InitCurl() {
    static std::once_flag once;
    // call_once so the global libcurl setup runs once per process, even when Fetch is called from
    // several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

} // namespace

bool SchemeAllowed(const QUrl& url, bool plainHttpAllowed) {
    const QString scheme = url.scheme().toLower();
    // The host must be non-empty, so a scheme-only or relative URL is refused.
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == "https" || (plainHttpAllowed && scheme == "http"));
}

TransferResult Fetch(const QUrl& url, bool plainHttpAllowed, QIODevice& out,
                     const TransferLimits& limits, const std::function<void(qint64)>& progress,
                     const QString& trustedCertificates) {
    if (!SchemeAllowed(url, plainHttpAllowed))
        return TransferResult::Refused;
    InitCurl();
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        return TransferResult::Failed;

    State state;
    state.out = &out;
    state.maxBytes = limits.maxBytes;
    CURL* curl = easy.get();
    const QByteArray address = url.toEncoded();
    const char* schemes = plainHttpAllowed ? "http,https" : "https";
    const QByteArray certificates = QFile::encodeName(trustedCertificates);
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // The same list for redirects means a hop to a scheme not allowed fails inside curl with
    // CURLE_UNSUPPORTED_PROTOCOL, which is mapped to Refused below.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeouts, which a transfer on a thread of its own
    // requires.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // HTTP statuses of 400 and above end the transfer with CURLE_HTTP_RETURNED_ERROR instead of
    // writing the error page into out.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tzo-update");
    // No Accept-Encoding: a body is never inflated, so what counts against the cap is what came.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kTransferReadBuffer));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    if (limits.timeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.timeoutMs));
    // curl judges the speed over whole seconds: the window's bytes as a rate over the window.
    if (limits.minBytesPerWindow > 0 && limits.stallWindowMs > 0) {
        // For a 2500 ms window and 5000 bytes: seconds = 3 and rate = 5000 * 1000 / 2500 = 2000
        // bytes per second.
        const long seconds = std::max(1L, long((limits.stallWindowMs + 999) / 1000));
        const long rate =
            std::max(1L, long(limits.minBytesPerWindow * 1000 / limits.stallWindowMs));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, rate);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (!certificates.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificates.constData());
        // Clearing the path leaves the given file as the only source of trusted certificates.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }

    // The transfer runs on its own thread, so a nested event run of any length on this one
    // never holds it up nor makes it look stalled; this thread only shows the progress.
    QEventLoop loop;
    std::atomic<bool> done{false};
    CURLcode code = CURLE_OK;
    const auto started = std::chrono::steady_clock::now();
    // Captures by reference; the join below keeps the loop, state and code alive until the worker
    // is done.
    std::thread worker([&] {
        code = curl_easy_perform(curl);
        done = true;
        // Queued to this thread, so if done turns true between the check and exec, the pending
        // quit still ends the loop at once.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // -1 so the first poll reports even zero bytes.
    qint64 shown = -1;
    auto show = [&] {
        const qint64 received = state.received.load();
        if (progress && received != shown)
            progress(received);
        shown = received;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, show);
    poll.start(50);
    if (!done)
        loop.exec();
    poll.stop();
    worker.join();
    // A last report after the join, so progress ends on the final count.
    show();

    // Checked before curl's code, which only says that a callback aborted.
    if (state.stoppedBy != TransferResult::Ok)
        return state.stoppedBy;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    switch (code) {
    case CURLE_OK:
        // A finished transfer with a status outside 2xx is still Failed.
        return status >= 200 && status <= 299 ? TransferResult::Ok : TransferResult::Failed;
    case CURLE_HTTP_RETURNED_ERROR:
        return status == 404 || status == 410 ? TransferResult::NotFound : TransferResult::Failed;
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransferResult::HostNotFound;
    case CURLE_FILESIZE_EXCEEDED:
        return TransferResult::TooBig;
    case CURLE_OPERATION_TIMEDOUT: {
        // curl says the same for both limits: the total time tells them apart.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // With a 30000 ms timeout, a transfer ending at 29950 ms (>= 29900) is TimedOut; one cut
        // off by the speed limit at 10000 ms is Stalled.
        return limits.timeoutMs > 0 && took.count() >= limits.timeoutMs - 100
                   ? TransferResult::TimedOut
                   : TransferResult::Stalled;
    }
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransferResult::Refused;
    default:
        return TransferResult::Failed;
    }
}
