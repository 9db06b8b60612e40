/*
 * Checks minisign signatures with libsodium. A caller parses the accepted public keys, feeds the
 * file through a Prehash to get its BLAKE2b-512 digest, and passes that digest with the signature
 * file to Verify. Verify returns the trusted comment only when both signatures check with a key
 * whose id matches.
 */
#include "update/agent/Minisign.h"

#include <QList>

#include <sodium.h>

#include <cstring>

namespace minisign {
namespace {

constexpr char kTrustedPrefix[] = "trusted comment: ";

// Trims the line, decodes it in strict mode and demands the exact byte count, so stray characters
// or one byte too few reject it.
std::optional<QByteArray> StrictBase64(const QByteArray& line, qsizetype size) {
    const auto decoded =
        QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

bool Init() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::optional<PublicKey> ParsePublicKey(const QByteArray& text) {
    QList<QByteArray> lines = text.trimmed().split('\n');
    if (lines.size() == 2 && lines[0].startsWith("untrusted comment: "))
        lines.removeFirst();
    if (lines.size() != 1)
        return std::nullopt;
    // 42 bytes: the two-byte algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key, copied
    // out from offsets 2 and 10.
    const auto raw = StrictBase64(lines[0], 2 + 8 + 32);
    if (!raw || !raw->startsWith("Ed"))
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), raw->constData() + 2, 8);
    std::memcpy(key.key.data(), raw->constData() + 10, 32);
    return key;
}

Prehash::Prehash() {
    // The state lives in this raw aligned array, and the assert keeps the array large enough for
    // libsodium's state.
    static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
    Init();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void Prehash::Add(const char* data, size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              reinterpret_cast<const unsigned char*>(data), size);
}

QByteArray Prehash::Final() {
    QByteArray hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_),
                             reinterpret_cast<unsigned char*>(hash.data()), size_t(hash.size()));
    return hash;
}

std::optional<QByteArray> Verify(const QByteArray& prehash, const QByteArray& signatureFile,
                                 const std::vector<PublicKey>& keys) {
    if (!Init() || prehash.size() != crypto_generichash_BYTES_MAX)
        return std::nullopt;
    QList<QByteArray> lines = signatureFile.split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || !lines[0].startsWith("untrusted comment: ") ||
        !lines[2].startsWith(kTrustedPrefix))
        return std::nullopt;
    // The legacy kind signs the file itself; only the prehashed kind is accepted.
    const auto signature = StrictBase64(lines[1], 2 + 8 + 64);
    const auto globalSignature = StrictBase64(lines[3], 64);
    if (!signature || !globalSignature || !signature->startsWith("ED"))
        return std::nullopt;
    // The comment is whatever follows the prefix, with a closing carriage return cut off for CRLF
    // files.
    QByteArray comment = lines[2].mid(qsizetype(sizeof kTrustedPrefix) - 1);
    if (comment.endsWith('\r'))
        comment.chop(1);

    const auto* id = reinterpret_cast<const unsigned char*>(signature->constData() + 2);
    const auto* sig = reinterpret_cast<const unsigned char*>(signature->constData() + 10);
    for (const PublicKey& key : keys) {
        // Only the first key whose id matches is tried. If its signature fails, the result is
        // nothing, even if another key shares that id.
        if (std::memcmp(key.id.data(), id, 8) != 0)
            continue;
        if (crypto_sign_verify_detached(sig,
                                        reinterpret_cast<const unsigned char*>(prehash.constData()),
                                        size_t(prehash.size()), key.key.data()) != 0)
            return std::nullopt;
        // The global signature covers the 64 signature bytes followed by the comment, so a changed
        // comment fails the check.
        const QByteArray bound = QByteArray(reinterpret_cast<const char*>(sig), 64) + comment;
        if (crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char*>(globalSignature->constData()),
                reinterpret_cast<const unsigned char*>(bound.constData()), size_t(bound.size()),
                key.key.data()) != 0)
            return std::nullopt;
        return comment;
    }
    return std::nullopt;
}

} // namespace minisign
