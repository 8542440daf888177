#include "room/session/audio_quality_counters.h"

#include <cstddef>

namespace korvane::av {
namespace {

// Twice the percentage of bucket among n, as a byte.
uint64_t Share(uint32_t bucket, uint32_t n) {
    return (static_cast<uint64_t>(bucket) * 200 / n) & 0xFF;
}

}  // namespace

void AudioQualityCounters::Count(uint32_t quality, uint8_t lowFlags) {
    const uint32_t b = quality >> 8;
    const uint32_t k = quality & 0xFF;
    ++m_samples;
    m_breakSum += b;
    m_codecSum += k;
    // The break buckets go by the whole value, so a B at a bucket's top with any K stays in it.
    static constexpr uint32_t kBreakTops[] = {0x0AFF, 0x14FF, 0x1EFF, 0x28FF, 0x32FF};
    if (b == 0) {
        ++m_breakHistogram[0];
    } else {
        for (size_t i = 0; i < 5; ++i) {
            if (quality <= kBreakTops[i]) {
                ++m_breakHistogram[i + 1];
                break;
            }
        }
    }
    static constexpr uint32_t kCodecTops[] = {10, 20, 30, 40, 50};
    if (k == 0) {
        ++m_codecHistogram[0];
    } else {
        for (size_t i = 0; i < 5; ++i) {
            if (k <= kCodecTops[i]) {
                ++m_codecHistogram[i + 1];
                break;
            }
        }
    }
    ++m_lowHistogram[lowFlags & 7];
}

void AudioQualityCounters::GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) const {
    const uint32_t n = m_samples;
    if (n == 0) return;
    // The first byte is merged into what the output holds, the others shifted in below it.
    const auto pack = [n](uint64_t& out, const auto& histogram) {
        out |= Share(histogram[0], n);
        for (size_t i = 1; i < histogram.size(); ++i) out = (out << 8) | Share(histogram[i], n);
    };
    pack(breaks, m_breakHistogram);
    breaks = (breaks << 8) | ((m_breakSum / n) & 0xFF);
    pack(codec, m_codecHistogram);
    codec = (codec << 8) | ((m_codecSum / n) & 0xFF);
    pack(low, m_lowHistogram);
}

}  // namespace korvane::av
