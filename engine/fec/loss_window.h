#pragma once
// Loss and jitter of one sender's voice packets in windows of about 1.5 s (a receiver report).
#include <cstdint>

#include "engine/fec/fec_dec_sink.h"
#include "engine/fec/rs_data_list.h"

namespace TE {

// Receiver report record (event 3001, kind 0); fields not listed stay 0.
struct RRStatRecord_t {
    uint32_t ulUidLo;
    uint32_t ulUidHi;
    uint32_t ulMaxJitter;  // ms
    uint32_t ulDuration;   // ms
    uint32_t ulRunSum;     // 8-bit running sum of loss / 4
    uint32_t ulLoss;       // 1/10000
    uint32_t ulBurst;      // mean loss-burst length x 100
    uint32_t ulS1, ulS2, ulS0;
    uint32_t ulS3, ulS4;
    uint32_t reserved[4];
};

// Data of event 3001: kind 0 own report (data is RRStatRecord_t*), kind 1 a remote report buffer.
struct RRStatNotify_t {
    int kind;
    void* data;
};

class CLossWindow {
public:
    static constexpr int kMarks = 75;

    // One stored voice packet: sequence, timestamp and arrival in 100 ns. restart forces a new
    // start at this packet (after an end of stream). Reports and window boundaries go to sink.
    void Update(uint16_t seq, int64_t ts100n, int64_t arrival100n, bool restart, uint32_t uidLo,
                uint32_t uidHi, const RSFECStat_t& fec, CFECDecSink* sink);
    // Loss of the last closed window, 1/10000.
    int LastLoss() const { return m_nPrevLoss; }
    uint32_t FrameDuration() const { return m_nX; }  // 100 ns
    uint16_t PerWindow() const { return m_nP; }

private:
    void PLDReset(uint16_t seq);
    void Close(uint32_t uidLo, uint32_t uidHi, const RSFECStat_t& fec, CFECDecSink* sink, bool* restart);
    uint16_t CalcP() const;
    // The current window starts where the next one did: Z = Y, Y = Z + P, W = Z + 2P.
    void AdvanceWindows();

    bool m_bStarted = false;
    uint32_t m_nX = 200000;
    uint16_t m_nZ = 0, m_nY = 75, m_nW = 150, m_nP = 75;
    uint8_t m_cur[kMarks] = {}, m_next[kMarks] = {};
    int m_nCurCount = 0, m_nNextCount = 0;
    uint32_t m_nCurJitter = 0, m_nNextJitter = 0;  // window maxima, ms
    uint16_t m_nSync = 0;
    bool m_bHave = false;
    uint16_t m_nLastSeq = 0;
    int64_t m_llLastTs = 0, m_llLastArrival = 0;
    bool m_bDurChanged = false;
    bool m_bClosedOnce = false;
    int m_nPrevLoss = 0;
    int m_nHighLossRun = 0;
    uint8_t m_nRunSum = 0;
};

}  // namespace TE
