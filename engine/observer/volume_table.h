#pragma once

namespace TE {

inline constexpr int VOLUME_TABLE_SIZE = 201;
inline constexpr float VOLUME_MAX_GAIN = 3.981072f;  // +12 dB, entry 200

// Linear gains by volume 0..200: 0 silent, 1..100 from -29.7 dB to 0 dB in 0.3 dB steps,
// 101..200 up to +12 dB in 0.12 dB steps; six decimal places.
extern const float Myvolumes[VOLUME_TABLE_SIZE];

// The smallest index whose entry is not below gain (gain > 0), or VOLUME_TABLE_SIZE when none.
int VolumeTableIndexAtLeast(float gain);

}  // namespace TE
