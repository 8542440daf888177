/*
 * Measures packet loss, burst length and jitter over successive windows of sequence numbers and
 * reports them to a sink. Update marks each arriving packet in the current window [Z, Y) or the
 * next one [Y, W); Close turns the current window into a record, promotes the next one and moves
 * the bounds. PLDReset starts over at a given sequence. Sequences are compared modulo 65536, and
 * times come in units of 100 ns.
 */
#include "engine/fec/loss_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

// A window spans about 1500 ms: at 20 ms per packet, the least assumed, P is 75; at 60 ms it is
// 25.
uint16_t CLossWindow::CalcP() const {
    const uint32_t ms = std::max<uint32_t>(m_nX, 200000) / 10000;
    return static_cast<uint16_t>(1500 / ms);
}

void CLossWindow::AdvanceWindows() {
    m_nZ = m_nY;
    m_nP = CalcP();
    m_nY = static_cast<uint16_t>(m_nZ + m_nP);
    m_nW = static_cast<uint16_t>(m_nZ + 2 * m_nP);
}

void CLossWindow::PLDReset(uint16_t seq) {
    m_nZ = seq;
    m_nX = 200000;
    m_nP = 75;
    m_nY = static_cast<uint16_t>(m_nZ + m_nP);
    m_nW = static_cast<uint16_t>(m_nZ + 2 * m_nP);
    std::memset(m_cur, 0, sizeof(m_cur));
    std::memset(m_next, 0, sizeof(m_next));
    m_nCurCount = m_nNextCount = 0;
    m_nCurJitter = m_nNextJitter = 0;
    m_nSync = seq;
    m_bHave = false;
    m_nHighLossRun = 0;
    m_bStarted = true;
}

void CLossWindow::Update(uint16_t seq, int64_t ts100n, int64_t arrival100n, bool restart, uint32_t uidLo,
                         uint32_t uidHi, const RSFECStat_t& fec, CFECDecSink* sink) {
    // Only neighbouring sequences show the time of one packet; across a gap the difference would
    // cover several. A new duration changes P, and m_bDurChanged tells Close not to derive the
    // loss from the count.
    if (m_bHave && seq == static_cast<uint16_t>(m_nLastSeq + 1)) {
        const uint32_t x = static_cast<uint32_t>(std::max<int64_t>(200000, ts100n - m_llLastTs));
        if (x != m_nX) {
            m_bDurChanged = true;
            m_nX = x;
            m_nCurCount = 0;
            AdvanceWindows();
        }
    }
    if (restart || !m_bStarted) PLDReset(seq);

    if (seq == m_nSync && sink) {
        RRSyncData_t s{m_nSync, static_cast<uint16_t>(m_nSync + m_nP), m_nX};
        sink->SyncDecoderRRState(&s);
        m_nSync = static_cast<uint16_t>(m_nSync + m_nP);
    }

    const uint16_t expected = static_cast<uint16_t>(m_nY - m_nZ);
    // Late packets still count until one arrives beyond the middle of the next window: with Z 0
    // and P 75 that is 112, so 113 closes the current one. A difference of 32768 or more means a
    // sequence behind the middle.
    const uint16_t mid = static_cast<uint16_t>(m_nY + m_nP / 2);
    const uint16_t past = static_cast<uint16_t>(seq - mid);
    if ((past > 0 && past < 32768) || m_nNextCount >= expected) {
        bool again = false;
        Close(uidLo, uidHi, fec, sink, &again);
        if (again) PLDReset(seq);
    }

    const uint16_t inCur = static_cast<uint16_t>(seq - m_nZ);
    const uint16_t inNext = static_cast<uint16_t>(seq - m_nY);
    if (inCur < static_cast<uint16_t>(m_nY - m_nZ)) {
        if (!m_cur[inCur % kMarks]) ++m_nCurCount;
        m_cur[inCur % kMarks] = 1;
    } else if (inNext < static_cast<uint16_t>(m_nW - m_nY)) {
        if (!m_next[inNext % kMarks]) ++m_nNextCount;
        m_next[inNext % kMarks] = 1;
    }

    uint32_t jitter = 0;
    if (m_bHave) {
        // The signed distance covers reordering and wrap: 65535 to 0 is 1. With X 200000, a packet
        // two steps on that comes 60 ms later deviates by 20 ms; from 2001 ms the value is dropped
        // as 0.
        const int d = static_cast<int16_t>(static_cast<uint16_t>(seq - m_nLastSeq));
        const int64_t dev = std::llabs(arrival100n - m_llLastArrival - static_cast<int64_t>(d) * m_nX);
        jitter = dev <= 20009999 ? static_cast<uint32_t>(dev / 10000) : 0;
    }
    m_nCurJitter = std::max(m_nCurJitter, jitter);
    m_bHave = true;
    m_nLastSeq = seq;
    m_llLastTs = ts100n;
    m_llLastArrival = arrival100n;
}

void CLossWindow::Close(uint32_t uidLo, uint32_t uidHi, const RSFECStat_t& fec, CFECDecSink* sink,
                        bool* restart) {
    const int e = static_cast<uint16_t>(m_nY - m_nZ);
    if (e >= 2) {
        RRStatRecord_t rec{};
        rec.ulUidLo = uidLo;
        rec.ulUidHi = uidHi;
        int loss = 0;
        if (m_bDurChanged) {
            loss = m_nPrevLoss;
            if (loss != 0) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CFECDec] Use old loss Rate %d.\n", loss);
            } else if (fec.lS0 > 0) {
                loss = fec.lS0 * 100;
                ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CFECDec] Use RS calculated loss Rate %d.\n",
                              loss);
            }
            m_bDurChanged = false;
        } else {
            // Loss in hundredths of a percent: 60 of 75 received gives 15 * 10000 / 75 = 2000.
            loss = std::max(0, (e - m_nCurCount) * 10000 / e);
        }
        m_nPrevLoss = loss;
        m_nRunSum = static_cast<uint8_t>(m_nRunSum + loss / 4);
        int bursts = 0;
        // A burst is counted where a received packet follows a missing one, so a gap reaching the
        // window's end adds none. With 3 lost in 2 bursts, ulBurst is 150, the mean length times
        // 100.
        for (int k = 0; k + 1 < e; ++k)
            if (!m_cur[k % kMarks] && m_cur[(k + 1) % kMarks]) ++bursts;
        const int lost = std::max(0, e - m_nCurCount);
        rec.ulBurst =
            (lost > bursts && bursts > 0) ? static_cast<uint32_t>(std::max(100, lost * 100 / bursts)) : 100;
        rec.ulDuration = m_nX / 10000 * static_cast<uint32_t>(e);
        rec.ulMaxJitter = m_nCurJitter;
        rec.ulRunSum = m_nRunSum;
        rec.ulLoss = static_cast<uint32_t>(loss);
        rec.ulS0 = static_cast<uint32_t>(fec.lS0);
        rec.ulS1 = static_cast<uint32_t>(fec.lS1);
        rec.ulS2 = static_cast<uint32_t>(fec.lS2);
        rec.ulS3 = static_cast<uint32_t>(fec.lS3);
        rec.ulS4 = static_cast<uint32_t>(fec.lS4);
        // Three windows in a row with at least 70 percent loss make Update reset to the packet at
        // hand; a better window clears the run.
        m_nHighLossRun = loss >= 7000 ? m_nHighLossRun + 1 : 0;
        if (m_nHighLossRun >= 3) *restart = true;
        if (sink) {
            // The record lives on the stack, so the sink must copy what it wants to keep.
            RRStatNotify_t n{0, &rec};
            sink->NotifyRRStat(FEC_EVENT_RR, &n);
        }
    }
    std::memcpy(m_cur, m_next, sizeof(m_cur));
    std::memset(m_next, 0, sizeof(m_next));
    m_nCurCount = m_nNextCount;
    m_nNextCount = 0;
    m_nCurJitter = m_nNextJitter;
    m_nNextJitter = 0;
    AdvanceWindows();
    if (sink) {
        RRSyncData_t s{m_nZ, m_nY, m_nX};
        sink->SyncDecoderRRState(&s);
    }
}

}  // namespace TE
