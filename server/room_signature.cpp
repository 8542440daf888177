/*
 * Seals and checks 33-byte tokens: a 17-byte body in the clear, then the first 16 bytes of its
 * MAC. Issue and Verify share the body layout and the secret, so Verify accepts what the same
 * object issued.
 */
#include "server/room_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "server/byte_io.h"

namespace vyx::server {
namespace {

constexpr uint8_t kVersion = 1;
// 1 + 8 + 4 + 4 bytes; the 16 MAC bytes after them make up kSize, 33.
constexpr size_t kBodySize = 17;  // version, uin, room id, expiry (bytes)

}  // namespace

RoomSignature::RoomSignature() {
    if (RAND_bytes(m_secret, sizeof m_secret) != 1)
        throw std::runtime_error("no random bytes for the signature secret");
}

void RoomSignature::Mac(std::span<const uint8_t> data, uint8_t out[16]) const {
    uint8_t full[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), m_secret, sizeof m_secret, data.data(), data.size(), full, &len);
    for (size_t i = 0; i < 16; ++i) out[i] = full[i];
}

std::vector<uint8_t> RoomSignature::Issue(const Claims& claims) const {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.U8(kVersion);
    w.U64(claims.uin);
    w.U32(claims.roomId);
    w.U32(claims.expiry);
    uint8_t mac[16];
    // Runs before the MAC is appended, so it covers exactly the body that Verify cuts out again.
    Mac(out, mac);
    w.Bytes(mac);
    return out;
}

std::optional<RoomSignature::Claims> RoomSignature::Verify(std::span<const uint8_t> signature,
                                                           uint32_t now) const {
    if (signature.size() != kSize) return std::nullopt;
    uint8_t mac[16];
    Mac(signature.first(kBodySize), mac);
    // Constant-time comparison, done before any field is parsed.
    if (CRYPTO_memcmp(mac, signature.data() + kBodySize, sizeof mac) != 0) return std::nullopt;
    ByteReader r(signature);
    Claims claims;
    if (r.U8() != kVersion) return std::nullopt;
    claims.uin = r.U64();
    claims.roomId = r.U32();
    claims.expiry = r.U32();
    // The expiry second itself is too late: expiry 100 fails at now 100.
    if (claims.expiry <= now) return std::nullopt;
    return claims;
}

}  // namespace vyx::server
