#pragma once

// Records the facade's interfaces fill for their callers, beside the graph's own receiver-report
// records (engine/voice/rr_stat_details.h: SERReport_t 32 bytes, RSFECReport_t 36 bytes,
// ArqReport_t 100 bytes per sender).

#include <cstdint>

namespace TE {

struct SERReport_t;
struct RSFECReport_t;
struct ArqReport_t;

// The graph's summary report; the graph fills nothing of it, so its layout is left to the graph.
struct SpeechEngineStatReport_t;

// Jitter statistics as the facade hands them out: four leading words and one value copied from
// the graph's jitter statistics, then a count and that many entries.
struct SEJitterStat_t {
    static constexpr int kMaxEntries = 20;
    uint32_t ulWords[4];
    uint32_t ulValue;
    int32_t nCount;  // entries used, 0..kMaxEntries
    uint32_t ulEntries[kMaxEntries];
};

// One sender's speech breaks over the last window: packed ratios (break ratio in bits 16-23,
// suspect ratio in bits 8-15), mean peak output level, sender id halves, last FEC figure and the
// decoder's internal sample rate (Hz).
struct QTSTSpeechBreakStat {
    uint32_t ulBreaks;
    int32_t nWeight;
    uint32_t ulUidLo, ulUidHi;
    uint32_t ulFecFigure;
    uint32_t ulSampleRate;
};
static_assert(sizeof(QTSTSpeechBreakStat) == 24);

// Audio route of a mobile platform, as numbered by the caller; the graph gives the values their
// meaning (it has no routes on this platform).
enum _ZoftiOSAudioRoute : int32_t;
using ZoftiOSAudioRoute = _ZoftiOSAudioRoute;

}  // namespace TE
