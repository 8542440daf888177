#pragma once
// How much of a talker's speech a listener heard in a call, and how late, from the talker's speech
// as its microphone took it and the listener's recording of what it played, both placed on the
// wall clock.
#include <cstdint>
#include <span>

namespace vyx::cli {

struct Hearing {
    int speechBlocks = 0;    // 20 ms blocks of the talker's speech the recording covers
    double share = 0;        // of those, the share the listener played (0..1)
    double delayMs = -1;     // mouth to ear (ms); -1 when nothing matched
    double correlation = 0;  // of the speech and the recording at that delay (-1..1)
};

// spoken: the talker's microphone at kHearingRate from spokenStartMs (wall clock, ms); heard: the
// listener's recording at kHearingRate from heardStartMs. Looks for the delay between 0 and
// maxDelayMs at which the two match best, then counts the talker's loud blocks the listener
// played at that delay.
constexpr int kHearingRate = 8000;  // Hz
Hearing MeasureHearing(std::span<const int16_t> spoken, double spokenStartMs, std::span<const int16_t> heard,
                       double heardStartMs, int maxDelayMs);

}  // namespace vyx::cli
