#pragma once

// Signatures in minisign's format: Ed25519 over the BLAKE2b-512 hash of the file (the "ED"
// kind), plus a second signature binding the trusted comment.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace minisign {

struct PublicKey {
    std::array<uint8_t, 8> id;
    std::array<uint8_t, 32> key;
};

// The key from a public key file or from its base64 line alone.
std::optional<PublicKey> ParsePublicKey(const QByteArray& text);

// BLAKE2b-512 of data, fed in pieces.
class Prehash {
  public:
    Prehash();
    void Add(const char* data, size_t size);
    QByteArray Final();

  private:
    alignas(64) unsigned char state_[384];
};

// The trusted comment when the signature file is well formed, made by one of the keys over the
// file whose prehash is given, and its comment signature checks out; nothing otherwise.
std::optional<QByteArray> Verify(const QByteArray& prehash, const QByteArray& signatureFile,
                                 const std::vector<PublicKey>& keys);

} // namespace minisign
