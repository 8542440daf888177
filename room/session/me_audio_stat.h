#pragma once
// The room's audio statistics as the bridge reports them to the session: the receive period's
// packet counts and jitter, one report per member the engine receives, the receive and upload bit
// rates, the room quality score, the quality thresholds with the alert they raise, a copy of the
// engine's state block and retransmission summary, and the bandwidth and network status set by the
// audio logic.

#include <cstdint>

namespace korvane::av {

#pragma pack(push, 1)
// One member's receive report: the engine's receive report, the member's quality score, its jitter
// buffer figures and its retransmission figures, each copied from the engine's entry by position.
struct MEReportDef {
    // The engine's receive report (32 bytes), the member id first.
    uint32_t dwKeyLow = 0;   // member id, low 32 bits
    uint32_t dwKeyHigh = 0;  // member id, high 32 bits
    int32_t nJitterms = 0;
    int32_t ucLossCnt = 0;
    int32_t ucLossTimes = 0;
    uint32_t rrRest[3] = {};
    // The member's quality score (tenths) and flags (0..7).
    uint32_t audio_quality = 0;
    uint32_t audio_qualityeva = 0;
    uint32_t nAudQualityLow = 0;
    // The jitter buffer figures (the engine's jitter entry after its member id): ms, then rates
    // per ten thousand.
    int32_t nEstJitterMs = 0;
    int32_t nTgtJitterMs = 0;
    int32_t nCurBufferMs = 0;
    int32_t nAcceRate = 0;
    int32_t nPreemRate = 0;
    int32_t nPlcRate = 0;
    int32_t nLossRate = 0;
    // Loss-protection rates, not filled by the bridge, and reserved words.
    int32_t nFECOkRate = 0;
    int32_t nFECUseRate = 0;
    int32_t nFECLossRate = 0;
    uint32_t reserved[2] = {};
    // The retransmission figures (84 bytes of the engine's entry after its member id).
    uint32_t arqInfo[21] = {};

    uint64_t MemberId() const { return (uint64_t{dwKeyHigh} << 32) | dwKeyLow; }
    // Copies everything but the retransmission figures, which stay as they were.
    void CopyFrom(const MEReportDef& other);
};

struct tagMEAudioStatDef {
    static constexpr int kMaxReports = 10;
    static constexpr int kEngineArrays = 5;
    static constexpr int kEngineArrayEntries = 6;

    uint32_t expected = 0;     // packets expected in the last report period
    uint32_t received = 0;     // packets received in the last report period
    uint32_t helloValue = 0;   // second hello value (16-bit, widened)
    uint32_t reserved1 = 0;    // always 0
    uint32_t recvBitRate = 0;  // kbit/s; 0 when nothing arrived for more than 6000 ms
    uint32_t jitter = 0;       // receive jitter
    uint32_t reserved2 = 0;    // always 0
    uint32_t codecScore = 0;   // room codec score (tenths)
    uint32_t breakScore = 0;   // room break score (tenths)
    uint32_t reportCount = 0;  // members in reports
    MEReportDef reports[kMaxReports];
    uint8_t scoreValid = 0;      // 1 when the room score is valid
    uint32_t lowFlags = 0;       // room low-quality flags 0..7
    int32_t threshold1[4] = {};  // quality thresholds, first group
    int32_t threshold2[4] = {};  // quality thresholds, second group
    uint32_t helloRtt = 0;       // ms
    uint32_t reserved3[4] = {};  // always 0
    uint8_t alert = 0;           // 1 when a quality threshold was crossed
    uint32_t uploadBitRate = 0;  // payload, kbit/s
    uint32_t uploadPktRate = 0;  // packets with their heads, kbit/s
    // The engine's state block, copied by position.
    uint32_t engineScene = 0;         // refreshed from the audio unit at each read
    uint32_t engineLoopback = 0;      // loopback state
    uint32_t engineSwitch = 0;        // bit 0 microphone on, bit 1 speaker on
    uint32_t engineDevState = 0;      // device state
    uint32_t enginePaused = 0;        // 1 while the engine is paused
    uint32_t engineStreamSwitch = 0;  // receive stream switch
    uint32_t engineMeters[4] = {};    // capture level, render level, output route index, last device error
    uint8_t engineBlock40[16] = {};
    uint8_t engineByte56 = 0;
    uint32_t engineWord60 = 0;
    uint32_t engineWord64 = 0;
    uint32_t engineEntryCount = 0;  // entries used in each array, 0..6
    uint32_t engineArrays[kEngineArrays][kEngineArrayEntries] = {};
    // The retransmission summary of the first member the engine reports retransmission for: loss
    // before and after recovery (1/10000), bit rate before and after, maximum and average requests,
    // maximum and average cost (ms).
    uint32_t arqSummary[8] = {};
    uint32_t arqWord80 = 0;
    uint32_t arqWord84 = 0;
    uint32_t bandwidth = 0;  // as set by SetAudioBandwidth
    uint32_t netStatus = 0;  // as set by SetAudioNetStatus

    // Copies every field; the reports in reverse order, last first, each without its
    // retransmission figures (fresh reports hold them as zero).
    void CopyFrom(const tagMEAudioStatDef& other);
};
#pragma pack(pop)
static_assert(sizeof(MEReportDef) == 176);

// The engine's error summary: error code, loss-protection group failures, accumulated large and
// small speech breaks.
struct tagMEAudioErrorInfoDef {
    uint32_t errorCode = 0;
    uint32_t rsGroupFail = 0;
    uint32_t largeBreaks = 0;
    uint32_t smallBreaks = 0;
};

// One member's up-link state from the room's network-state push.
struct MEUserUpLinkState {
    uint16_t loss = 0;   // up-link loss value
    uint32_t delay = 0;  // up-link delay, ms
};

}  // namespace korvane::av
