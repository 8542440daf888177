#pragma once
// The room signature the application server hands out with command 0x01 and the room server checks on
// every frame that carries one: the member's id, the room id and an expiry time, sealed with an
// HMAC-SHA-256 under a secret drawn at start (so a signature from an earlier run is refused).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vyx::server {

class RoomSignature {
public:
    struct Claims {
        uint64_t uin = 0;     // the member's id
        uint32_t roomId = 0;  // the room server's id of the room
        uint32_t expiry = 0;  // s since 1970
    };
    static constexpr size_t kSize = 33;  // bytes of a signature

    // Draws a fresh secret.
    RoomSignature();

    // A signature for claims.
    std::vector<uint8_t> Issue(const Claims& claims) const;
    // The claims of a signature this object issued that has not expired at now (s since 1970);
    // nothing for any other bytes.
    std::optional<Claims> Verify(std::span<const uint8_t> signature, uint32_t now) const;

private:
    void Mac(std::span<const uint8_t> data, uint8_t out[16]) const;

    uint8_t m_secret[32] = {};
};

}  // namespace vyx::server
