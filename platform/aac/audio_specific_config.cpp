/*
 * Decodes the leading fields of an AudioSpecificConfig in bitstream order. One BitReader is passed
 * through the helpers, so each read starts where the last one ended, and any missing or
 * unsupported field ends the parse with nothing. For example, bytes 0x12 0x10 give object type 2,
 * rate index 4 (44100 Hz), 2 channels and 1024-sample frames.
 */
#include "platform/aac/audio_specific_config.h"

namespace vyx::platform::aac {
namespace {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // The next `n` bits (n <= 24), or nothing past the end.
    std::optional<uint32_t> Read(int n) {
        // The check comes before any bit is consumed, so a refused read leaves the position
        // unchanged.
        if (pos_ + static_cast<size_t>(n) > bytes_.size() * 8) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

std::optional<int32_t> ReadRate(BitReader& r) {
    const auto index = r.Read(4);
    if (!index) return std::nullopt;
    if (*index == 15) {
        const auto explicitRate = r.Read(24);
        if (!explicitRate || *explicitRate == 0) return std::nullopt;
        return static_cast<int32_t>(*explicitRate);
    }
    // Indexes 13 and 14 have no rate in the table.
    if (*index >= std::size(kRates)) return std::nullopt;
    return kRates[*index];
}

std::optional<int32_t> ReadObjectType(BitReader& r) {
    const auto aot = r.Read(5);
    if (!aot) return std::nullopt;
    if (*aot != 31) return static_cast<int32_t>(*aot);
    const auto ext = r.Read(6);
    if (!ext) return std::nullopt;
    // The value 31 is an escape: six more bits extend the range to 32..95.
    return static_cast<int32_t>(32 + *ext);
}

}  // namespace

std::optional<AudioSpecificConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes) {
    BitReader r(bytes);
    AudioSpecificConfig c;
    const auto aot = ReadObjectType(r);
    // Each step reads only if the previous one succeeded, so testing `channels` covers all three.
    const auto rate = aot ? ReadRate(r) : std::nullopt;
    const auto channels = rate ? r.Read(4) : std::nullopt;
    if (!channels || (*channels != 1 && *channels != 2)) return std::nullopt;
    c.aot = *aot;
    c.coreSampleRate = *rate;
    c.sampleRate = *rate;
    c.channels = static_cast<int32_t>(*channels);
    int32_t core = *aot;
    // With explicit SBR or PS signalling the first rate is the core's; the output rate and the
    // core's own object type follow. That core type, not 5 or 29, must be 2 below.
    if (*aot == 5 || *aot == 29) {
        const auto extRate = ReadRate(r);
        const auto coreAot = extRate ? ReadObjectType(r) : std::nullopt;
        if (!coreAot) return std::nullopt;
        c.sampleRate = *extRate;
        core = *coreAot;
        if (*aot == 29) c.channels = 2;
    }
    if (core != 2) return std::nullopt;
    const auto frameLengthFlag = r.Read(1);
    if (!frameLengthFlag) return std::nullopt;
    c.frameLength = *frameLengthFlag ? 960 : 1024;
    return c;
}

}  // namespace vyx::platform::aac
