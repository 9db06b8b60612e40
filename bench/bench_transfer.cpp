// One update transfer of an endless reply, with the limits the program gives the version file
// or the package, and how much the process's peak memory grew meanwhile. bench/transfer-memory
// runs it many times per shape of reply, with both processors busy.
//   build/bench/bench_transfer URL version|package [PACKAGE_BYTES]
// prints: the transfer's result, the peak's growth in KiB, the milliseconds it took.

#include "update/agent/Transfer.h"
#include "update/agent/UpdateClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include <chrono>
#include <cstdio>

namespace {

// A field of /proc/self/status in KiB.
qint64 StatusKiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

const char* Name(TransferResult result) {
    switch (result) {
    case TransferResult::Ok:
        return "ok";
    case TransferResult::NotFound:
        return "not-found";
    case TransferResult::HostNotFound:
        return "host-not-found";
    case TransferResult::Failed:
        return "failed";
    case TransferResult::TooBig:
        return "too-big";
    case TransferResult::TimedOut:
        return "timed-out";
    case TransferResult::Stalled:
        return "stalled";
    case TransferResult::WriteFailed:
        return "write-failed";
    case TransferResult::Refused:
        return "refused";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_transfer URL version|package [PACKAGE_BYTES]\n");
        return 2;
    }
    const UpdateClientSettings program;
    const bool package = qstrcmp(argv[2], "package") == 0;
    TransferLimits limits = package ? program.package : program.smallFile;
    if (package)
        limits.maxBytes = argc > 3 ? QByteArray(argv[3]).toLongLong() : 33 << 20;
    // Where the package goes, as the program has it.
    QTemporaryFile out;
    if (!out.open())
        return 1;
    // A first transfer sets up what every transfer needs once (the TLS library, the resolver):
    // not what a reply costs.
    {
        QUrl warmUp(QString::fromUtf8(argv[1]));
        warmUp.setPath(QStringLiteral("/no-length"));
        QTemporaryFile scratch;
        if (scratch.open())
            Fetch(warmUp, true, scratch, {1, 5000, 0, 0});
    }
    const qint64 before = StatusKiB("VmRSS:");
    // Resets the peak to what the process holds now.
    QFile reset("/proc/self/clear_refs");
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    reset.close();
    const auto started = std::chrono::steady_clock::now();
    const TransferResult result = Fetch(QUrl(QString::fromUtf8(argv[1])), true, out, limits);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    std::printf("%s %lld %lld\n", Name(result), StatusKiB("VmHWM:") - before,
                static_cast<long long>(took));
    return 0;
}
