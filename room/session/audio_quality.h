#pragma once
// The audio quality score: an estimate on a 0..4.5 scale, in tenths (0..45), from a member's
// speech-break counts (the break score B) and from the codec and its bit rate as well (the codec
// score K). A quality value holds B in bits 8..15 and K in bits 0..7.
//
// Quality flags (one byte, at most 7): bit 0 the break score is below 3.3 with a known bit rate;
// bit 1 narrow-band SILK with a known bit rate; bit 2 the normalised bit rate is below the codec's
// floor.

#include <cstdint>

namespace korvane::av {

// Codec numbers the score distinguishes.
inline constexpr int kAudioCodecSilk = 4102;
inline constexpr int kAudioCodecHeAacV2 = 4106;
inline constexpr int kAudioCodecOpus = 4129;

// Sets the module's last quality value to -1.
void AudioDecInit();
// The module's last quality value (-1 after AudioDecInit; nothing else sets it).
int AudioDecLastQuality();

// The small-break term of n small breaks (tenths of the score scale times ten).
double CalSmallBreak(double n);
// The large-break curve at x (3 x large breaks, clamped to 0..60 by the caller).
double CalLargeBreak(double x);
// The bit rate (bits per second) a codec at sampleRate (Hz) is scored at for bitRate (bits per
// second): the first table step at least bitRate + 500, capped per codec; 0 for an unknown rate.
int BitrateNomalized(int codec, int sampleRate, float bitRate);
// One member's quality value; sets its bits in flags (capped at 7). index and unused are not read.
uint32_t GetAvgAudioQuality(int codec, int sampleRate, int index, float bitRate, int unused,
                            float largeBreaks, float smallBreaks, uint8_t& flags);
// The weighted room quality of count members; valid when the weights sum to at least 1.
uint32_t GetMultiAudioQuality(int count, const uint32_t* weights, const uint32_t* qualities, bool& valid);
// The room's low-quality flags: each bit set when at least half of the members have it.
uint8_t GetMultiQualityLow(const uint8_t* flags, int count, int unused);

}  // namespace korvane::av
