#pragma once
// The room's audio statistics as the bridge reports them to the session: the receive period's
// packet counts and jitter, the receive and upload bit rates, the room quality score, the quality
// thresholds with the alert they raise, and the bandwidth and network status set by the audio logic.

#include <cstdint>

namespace korvane::av {

#pragma pack(push, 1)
struct tagMEAudioStatDef {
    uint32_t expected = 0;       // packets expected in the last report period
    uint32_t received = 0;       // packets received in the last report period
    uint32_t helloValue = 0;     // second hello value (16-bit, widened)
    uint32_t reserved1 = 0;      // always 0
    uint32_t recvBitRate = 0;    // kbit/s; 0 when nothing arrived for more than 6000 ms
    uint32_t jitter = 0;         // receive jitter
    uint32_t reserved2 = 0;      // always 0
    uint32_t codecScore = 0;     // room codec score (tenths)
    uint32_t breakScore = 0;     // room break score (tenths)
    uint8_t scoreValid = 0;      // 1 when the room score is valid
    uint32_t lowFlags = 0;       // room low-quality flags 0..7
    int32_t threshold1[4] = {};  // quality thresholds, first group
    int32_t threshold2[4] = {};  // quality thresholds, second group
    uint32_t helloRtt = 0;       // ms
    uint32_t reserved3[4] = {};  // always 0
    uint8_t alert = 0;           // 1 when a quality threshold was crossed
    uint32_t uploadBitRate = 0;  // payload, kbit/s
    uint32_t uploadPktRate = 0;  // packets with their heads, kbit/s
    uint32_t bandwidth = 0;      // as set by SetAudioBandwidth
    uint32_t netStatus = 0;      // as set by SetAudioNetStatus
};
#pragma pack(pop)

// One member's up-link state from the room's network-state push.
struct MEUserUpLinkState {
    uint16_t loss = 0;   // up-link loss value
    uint32_t delay = 0;  // up-link delay, ms
};

}  // namespace korvane::av
