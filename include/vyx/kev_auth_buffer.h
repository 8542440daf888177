#pragma once
// The room ticket an application builds for EnterRoom, SwitchRoom and StartRoomSharing: its
// application id, the room id and the player's open id, enciphered under the application's
// 16-character key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Builds the ticket into out (capacity bytes; more than 296 always holds it) and returns its length
// in bytes; 0 when the open id or key is missing or the key is not 16 bytes long. A missing room id
// counts as empty; ids of 128 bytes or more are cut to 127.
unsigned int KEVSDK_AuthBuffer_GenAuthBuffer(unsigned int appId, const char* roomId, const char* openId,
                                             const char* key, unsigned char* out, unsigned int capacity);
}

class KEVAuthBuffer {
public:
    // The ticket for appId, roomId and openId under key; empty when the builder refused.
    static std::vector<uint8_t> GenAuthBuffer(uint32_t appId, const std::string& roomId,
                                              const std::string& openId, const std::string& key);
};
