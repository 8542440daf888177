#pragma once
// Runs one sender's 8 kHz PCM stream through the test media relay into a jitter channel and
// collects the channel's own 4-second jitter reports: what a listener would experience under the
// relay's network conditions. Shared by the jitter tests and benchmark.
#include <cstdint>

#include "testing/media_relay.h"

namespace TE {

struct JitterRelayResult {
    int reports = 0;
    double concealedShare = 0;  // mean concealment rate of the reports (0..1)
    double meanBufferMs = 0;    // mean buffered audio at report time
    double meanTargetMs = 0;
    int playedPulls = 0;
    int pulls = 0;
};

// seconds of speech-like audio, sent every 20 ms through the relay under conditions.
JitterRelayResult RunJitterThroughRelay(int seconds, const vyx::testing::RelayConditions& conditions,
                                        uint64_t seed);

}  // namespace TE
