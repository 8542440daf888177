#pragma once
// The ticket builder with its validity as parameters: the exported builder takes the expiry time and
// the authority bits from the settings.
#include <cstdint>

namespace korvane::av {

struct AuthBufferValidity {
    uint32_t expiry = 2100000000;    // s since 1970
    uint32_t authBits = 0xFFFFFFFF;  // authority bits granted in the room
};

// The ticket record enciphered into out (capacity bytes); its length in bytes, 0 on refusal (see
// KEVSDK_AuthBuffer_GenAuthBuffer).
unsigned GenAuthBufferWith(uint32_t appId, const char* roomId, const char* openId, const char* key,
                           const AuthBufferValidity& validity, uint8_t* out, unsigned capacity);

// The validity configured for tickets (VYX_TICKET_EXPIRY, VYX_TICKET_AUTH_BITS).
AuthBufferValidity ConfiguredAuthBufferValidity();

}  // namespace korvane::av
