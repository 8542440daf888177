#pragma once
// Wraps a service command's payload into an SSO request packet and takes the payload out of an SSO
// answer packet. The inner part of both is enciphered with the chained TEA block mode under the
// 16-byte SSO key of the settings (shared with the application server).

#include <cstdint>
#include <string>

#include "runtime/bin/bi_buffer.h"

namespace korvane::av {

// One request's description.
struct SSOCmdInfo {
    uint32_t seq = 0;         // written into the inner head
    uint32_t appId = 0;       // carried, not written
    uint32_t routeAppId = 0;  // first word of the inner routing field
    uint32_t cmdIndex = 0;    // service command, 0..9 (SSoCoder::CommandName)
    std::string account;      // the caller's identifier, written into the outer frame
    std::string keySlot;      // when not empty its first 16 bytes go into the inner head
};

class SSoCoder {
public:
    // Service command indices used by the signalling channel.
    static constexpr uint32_t kCmdVideoApp = 0;
    static constexpr uint32_t kCmdConfig = 2;
    static constexpr uint32_t kCmdQualityReport = 3;
    static constexpr uint32_t kCmdPttQualityReport = 9;

    // The service command name of index; empty above 9.
    static std::string CommandName(uint32_t index);

    // Builds the request packet for length payload bytes into out; false (out untouched) when the
    // cipher or a codec fails.
    bool EncodeSSoPacket(SSOCmdInfo& info, const uint8_t* payload, uint32_t length, CBIBuffer& out);
    // Takes the payload of an answer packet into out; false (out untouched) on a malformed frame, a
    // failed decipher, a malformed inner part or an empty payload.
    bool DecodeSSoPacket(const uint8_t* data, uint32_t length, CBIBuffer& out);

private:
    CBIBuffer m_cookie;  // nothing fills it; written empty into every inner head
};

}  // namespace korvane::av
