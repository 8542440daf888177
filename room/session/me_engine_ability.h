#pragma once
// The engine's abilities as the bridge keeps them for the room-entry request: the encoder and
// decoder ability blobs the engine reports, each an owned copy.

#include <cstdint>
#include <vector>

namespace korvane::av {

struct stMediaEngineAbilityDef {
    std::vector<uint8_t> encoderAbility;  // the engine's encoder ability bytes
    std::vector<uint8_t> decoderAbility;  // the engine's decoder ability bytes

    // Copies both blobs into fresh storage.
    void CopyFrom(const stMediaEngineAbilityDef& other) {
        encoderAbility = other.encoderAbility;
        decoderAbility = other.decoderAbility;
    }
};

}  // namespace korvane::av
