#pragma once
// Reading the fields of an AAC AudioSpecificConfig that describe the decoded stream.
#include <cstdint>
#include <optional>
#include <span>

namespace vyx::platform::aac {

struct AudioSpecificConfig {
    int32_t aot = 0;             // audio object type (5 or 29 when SBR/PS is signalled explicitly)
    int32_t coreSampleRate = 0;  // Hz
    int32_t sampleRate = 0;      // output rate, Hz (twice the core rate with SBR)
    int32_t channels = 0;        // output channels (2 with PS)
    int32_t frameLength = 0;     // core samples per channel: 1024 or 960
};

// Parses `bytes`; nothing when they are short or describe a form this layer does not decode
// (object types other than 2, 5 and 29, channel configurations other than 1 and 2).
std::optional<AudioSpecificConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes);

}  // namespace vyx::platform::aac
