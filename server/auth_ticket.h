#pragma once
// The application's room ticket as the application server reads it: deciphered with the
// application's 16-byte key (the chained TEA mode) and laid out as version, open id, application id,
// reserved word, expiry time, authority bits, reserved word, room id. Check tells whether a ticket
// lets a user into a room, with a text for the refusal.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vyx::server {

struct AuthTicket {
    std::string openId;
    uint32_t appId = 0;
    uint32_t expiry = 0;  // s since 1970
    uint32_t authBits = 0;
    std::string roomId;

    // Deciphers and reads ticket under key (16 bytes); nothing when it does not decipher or is malformed.
    static std::optional<AuthTicket> Read(std::span<const uint8_t> ticket, const std::string& key);

    // The tiny id of an open id: its leading decimal digits as a number (0 without any).
    static uint64_t TinyIdOf(const std::string& openId);

    // Empty when ticket (deciphered under key) lets the user with tinyId and openId (empty: any) of
    // application appId (0: any) into room roomId at now (s since 1970); otherwise the reason of the
    // refusal. The tiny id must be the ticket's open id read as a number.
    static std::string Check(std::span<const uint8_t> ticket, const std::string& key, uint64_t tinyId,
                             const std::string& openId, uint32_t appId, const std::string& roomId,
                             uint32_t now);

    // Empty when base64Text (an auth buffer as the voice and speech services receive it) deciphers
    // under key into a ticket of user openId in application appIdText that has not expired at now
    // (s since 1970) and, when roomId is given, was issued for that room; otherwise the reason of the
    // refusal.
    static std::string CheckAuthBuffer(const std::string& base64Text, const std::string& key,
                                       const std::string& openId, const std::string& appIdText, uint32_t now,
                                       const std::optional<std::string>& roomId = std::nullopt);
};

}  // namespace vyx::server
