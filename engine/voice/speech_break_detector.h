#pragma once

#include <cstdint>
#include <vector>

#include "engine/os/sys_lock.h"

namespace TE {

// What one receive channel shows the detector at one tick (200 ms), read and cleared from its
// jitter buffer and decoder.
struct SpeechBreakSnapshot {
    bool bHasAutoDec = false;  // the channel has its decoder node
    uint64_t llUid = 0;        // sender of the jitter buffer, 0 when none
    int nGapCount = 0;         // runs of >= 10 empty pulls that ended since the last tick
    int nPeak = 0;             // peak absolute output sample
    uint32_t nFecFigure = 0;   // FEC figure of the last frame
    double fAccelerate = 0;    // time-stretch accumulators of the playout buffer
    double fExpand = 0;
    int nLongPlcRuns = 0;  // concealment runs that reached five 10 ms blocks
    int nPlcBlocks = 0;    // concealed 10 ms blocks
    int nContiPlc = 0;     // decoder's continuous-concealment count
    int nDecLost = 0;      // decoder's concealed-frame total
    int nInternalFs = 0;   // decoder's internal rate, Hz
};

// One sender's counts over a window of at most 20 ticks (most recent sender first in the list).
struct STSpeechBreakStat {
    uint8_t nBreak = 0;    // ticks judged as a break
    uint8_t nSuspect = 0;  // ticks judged as a suspected break
    uint32_t nPeakSum = 0;
    uint32_t nTicks = 0;
    uint32_t nUidLo = 0, nUidHi = 0;
    uint32_t nFecFigure = 0;
    uint32_t nInternalFs = 0;
};

// One sender's result (36 bytes, host byte order): ratios are ticks per 20.
struct SpeechBreakResult_t {
    uint8_t reserved0;
    uint8_t nBreakRatio;
    uint8_t nSuspectRatio;
    uint8_t reserved3;
    int32_t nMeanPeak;
    uint32_t reserved8;
    uint32_t nUidLo, nUidHi;
    uint32_t nFecFigure;
    uint32_t nInternalFs;
    uint8_t reserved28[8];
};
static_assert(sizeof(SpeechBreakResult_t) == 36);

// Judges every receive channel once per tick and condenses the judgements into per-sender
// break ratios every 20 ticks of channel 0.
class CSpeechBreakDetector {
public:
    static constexpr int kMaxChannels = 20;
    static constexpr int kMaxResults = 40;
    static constexpr int kWindowTicks = 20;

    // One tick of channel c (0..19) whose jitter buffer exists; a window may end with it.
    // The caller holds ResultLock() for the whole pass.
    void TickChannel(int c, const SpeechBreakSnapshot& snap);
    // Copies up to *n (the caller's capacity) results of the last window: 0, *n := count copied;
    // -1 for null pointers.
    int GetResults(SpeechBreakResult_t* out, int* n);
    // Clears the tick, run and gap counters and the results (at the graph's stop). The sender
    // list stays until the next window ends.
    void ResetCounters();
    // Number of senders collected in the current window.
    int RecordCount();

    CSysLock& ResultLock() { return m_oResultLock; }

private:
    void EndWindow();

    struct Channel {
        uint16_t nTicks = 0;
        int16_t nGapTotal = 0;
        uint32_t nRun = 0;
    };
    Channel m_channels[kMaxChannels];
    CSysLock m_oResultLock;
    CSysLock m_oListLock;
    std::vector<STSpeechBreakStat> m_list;  // most recent first
    SpeechBreakResult_t m_results[kMaxResults] = {};
    int m_nResults = 0;
};

}  // namespace TE
