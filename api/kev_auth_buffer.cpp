/*
 * Builds an enciphered ticket from an application id, a room id, an open id and a 16-character
 * key. The C function and the KEVAuthBuffer method both end in GenAuthBufferWith, with the
 * validity read from the settings on each call. That function lays out a plain record, enciphers
 * it into a second buffer and copies the result out only when it fits. A refusal is a length of 0,
 * which the method turns into an empty vector.
 */
#include "vyx/kev_auth_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/auth_buffer_builder.h"
#include "api/symmetry_cipher.h"
#include "api/xel_byte_writer.h"
#include "platform/settings/settings.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

// Enough for the longest ids: 25 fixed bytes plus two ids of 127 make a 279-byte record, whose
// ticket takes 296 bytes.
constexpr int kWorkSize = 512;
constexpr size_t kMaxIdLength = 127;
constexpr size_t kKeyLength = 16;

// An id's length as written: cut to 127 bytes when it is 128 or more.
uint16_t IdLength(const char* id) {
    return static_cast<uint16_t>(std::min(std::strlen(id), kMaxIdLength));
}

}  // namespace

unsigned GenAuthBufferWith(uint32_t appId, const char* roomId, const char* openId, const char* key,
                           const AuthBufferValidity& validity, uint8_t* out, unsigned capacity) {
    if (roomId == nullptr) roomId = "";
    VYX_LOGD("VYX", "dwSdkAppid = %u, strRoomID = %s, dwExpTime = %u, dwAuthBits = %u", appId, roomId,
             validity.expiry, validity.authBits);
    // The cipher gets the key as a bare pointer without a length, so its 16 characters are checked
    // here. A null open id is refused, unlike a null room id.
    if (openId == nullptr || key == nullptr || std::strlen(key) != kKeyLength) return 0;

    uint8_t record[kWorkSize] = {};
    xel::byte_writer writer(record, kWorkSize);
    writer.write_byte(1);
    const uint16_t openIdLength = IdLength(openId);
    // Each id follows its own 16-bit length, high byte first: "5678" is written as 00 04 35 36 37
    // 38.
    writer.write_int16(openIdLength);
    writer.write_bytes(openId, openIdLength);
    writer.write_int32(appId);
    writer.write_int32(0);
    writer.write_int32(validity.expiry);
    writer.write_int32(validity.authBits);
    writer.write_int32(0);
    const uint16_t roomIdLength = IdLength(roomId);
    writer.write_int16(roomIdLength);
    writer.write_bytes(roomId, roomIdLength);

    uint8_t sealed[kWorkSize] = {};
    int sealedLength = 0;
    symmetry_encrypt(record, writer.bytes_write(), reinterpret_cast<const uint8_t*>(key), sealed,
                     &sealedLength);
    std::memset(record, 0, sizeof(record));
    if (out != nullptr) {
        // A ticket that does not fit is refused rather than reported with a length nobody wrote.
        if (static_cast<unsigned>(sealedLength) >= capacity) return 0;
        // An exact fit was refused above, so at least one zero byte follows the ticket: 40 bytes
        // need a capacity of 41.
        std::memset(out + sealedLength, 0, capacity - static_cast<unsigned>(sealedLength));
        std::memcpy(out, sealed, static_cast<size_t>(sealedLength));
    }
    return static_cast<unsigned>(sealedLength);
}

AuthBufferValidity ConfiguredAuthBufferValidity() {
    return {vyx::settings::TicketExpiry(), vyx::settings::TicketAuthBits()};
}

}  // namespace korvane::av

extern "C" unsigned int KEVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char* roomId,
                                                        const char* openId, const char* key,
                                                        unsigned char* out, unsigned int capacity) {
    return korvane::av::GenAuthBufferWith(appId, roomId, openId, key,
                                          korvane::av::ConfiguredAuthBufferValidity(), out, capacity);
}

std::vector<uint8_t> KEVAuthBuffer::GenAuthBuffer(uint32_t appId, const std::string& roomId,
                                                  const std::string& openId, const std::string& key) {
    std::vector<uint8_t> buffer(512, 0);
    const unsigned length =
        KEVSDK_AuthBuffer_GenAuthBuffer(appId, roomId.c_str(), openId.c_str(), key.c_str(), buffer.data(),
                                        static_cast<unsigned>(buffer.size()));
    buffer.resize(length);
    return buffer;
}
