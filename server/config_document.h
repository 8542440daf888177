#pragma once
// The role configuration document the configuration service answers: the six roles of the client's
// built-in document, every one with the Opus codec (4129) and the bit rate and packet length a member
// starts with (the room's rate controller's floor), the loopback anycast address and the default
// feature flags, as compact JSON.
#include <cstdint>
#include <string>

namespace vyx::server {

// The audio a served role gives its members' encoders and jitter buffers; its bit rate and packet
// length are the role's own, the most the room's rate controller asks of a member of the role.
struct RoleAudio {
    uint32_t codec = 0, sampleRate = 0, channels = 0;
    uint32_t frameMs = 0;  // packet length
    uint32_t bitRate = 0;  // bit/s
    uint32_t aec = 0, agc = 0, ans = 0, vad = 0;
    uint32_t minDelayMs = 0, minMaxDelayMs = 0, maxMaxDelayMs = 0;  // the jitter buffer's
    bool operator==(const RoleAudio&) const = default;
};

// The audio of the role the document gives a member of a room of roomType, sending audio or not (as
// the client picks its role).
RoleAudio ServedRoleAudio(uint32_t roomType, bool sending);

// The document; sequence is its update sequence, remoteIp the client's address as seen here.
std::string ConfigDocument(int sequence, const std::string& remoteIp);

}  // namespace vyx::server
