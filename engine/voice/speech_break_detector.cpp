/*
 * Judges on each tick whether a channel's speech is breaking up and sums the verdicts per sender
 * over a window. TickChannel turns a snapshot into break, suspect or neither and adds it to the
 * sender's entry in m_list. Once channel 0 has counted kWindowTicks, EndWindow turns the entries
 * into ratios in m_results and empties the list, and GetResults copies out the last finished
 * window. Windows end only if channel 0 is ticked.
 */
#include "engine/voice/speech_break_detector.h"

#include <algorithm>
#include <cstring>

namespace TE {

void CSpeechBreakDetector::TickChannel(int c, const SpeechBreakSnapshot& snap) {
    if (c < 0 || c >= kMaxChannels) return;
    Channel& ch = m_channels[c];
    // Ticks count even without a sender, so an idle channel 0 still moves the window on.
    ++ch.nTicks;
    int nBreak = 0;
    int nSuspect = 0;
    if (snap.llUid != 0) {
        if (snap.bHasAutoDec) {
            ch.nGapTotal = static_cast<int16_t>(snap.nDecLost + snap.nGapCount);
            const int g = ch.nGapTotal;
            const int p = snap.nPlcBlocks;
            // One figure over its limit is enough for a break, and it also ends a run of marginal
            // ticks.
            if (g > 4 || p > 9 || snap.fAccelerate >= 20.0 || snap.fExpand >= 15.0) {
                nBreak = 1;
                ch.nRun = 0;
            } else if (g > 0 || p > 3 || snap.fAccelerate >= 12.0 || snap.fExpand >= 10.0) {
                // In this middle band the two counters decide: 2 gaps with nContiPlc at 1 is a
                // break, while 2 gaps with both counters at 0 is only a suspect.
                if (snap.nContiPlc > 0 || snap.nLongPlcRuns > 0) {
                    nBreak = 1;
                    ch.nRun = 0;
                } else if (snap.nContiPlc != 0 && snap.nLongPlcRuns != 0) {
                    // Both negative: the decoder's counters are not trustworthy; no verdict.
                } else if (g == 4 || p >= 8) {
                    // A second marginal tick in a row counts as a break.
                    if (ch.nRun++ > 0) {
                        // The test sees the count before the increment: the first marginal tick
                        // finds 0 and is a suspect, the second finds 1 and is a break. The run is
                        // not reset, so a third is a break too.
                        nBreak = 1;
                    } else {
                        nSuspect = 1;
                    }
                } else {
                    // A milder tick interrupts the run: gap totals of 4, 1 and 4 give three
                    // suspects and no break.
                    ch.nRun = 0;
                    nSuspect = 1;
                }
            } else {
                ch.nRun = 0;
            }
        } else {
            // With nothing to judge, the tick still enters the sender's record below, as neither
            // break nor suspect.
            ch.nTicks = 0;
        }
        const auto lo = static_cast<uint32_t>(snap.llUid);
        const auto hi = static_cast<uint32_t>(snap.llUid >> 32);
        const bool isBreak = nBreak == 1 && nSuspect == 0;
        const bool isSuspect = nBreak == 0 && nSuspect == 1;
        CSysAutoLock lock(&m_oListLock);
        auto it = std::find_if(m_list.begin(), m_list.end(),
                               [&](const STSpeechBreakStat& r) { return r.nUidLo == lo && r.nUidHi == hi; });
        if (it != m_list.end()) {
            it->nBreak = static_cast<uint8_t>(it->nBreak + (isBreak ? 1 : 0));
            it->nSuspect = static_cast<uint8_t>(it->nSuspect + (isSuspect ? 1 : 0));
            it->nPeakSum += static_cast<uint32_t>(snap.nPeak);
            it->nTicks += 1;
            // The peak is summed for a mean, but this figure and the next keep just the latest
            // value.
            it->nFecFigure = snap.nFecFigure;
            it->nInternalFs = static_cast<uint32_t>(snap.nInternalFs);
        } else {
            STSpeechBreakStat r;
            r.nBreak = isBreak ? 1 : 0;
            r.nSuspect = isSuspect ? 1 : 0;
            r.nPeakSum = static_cast<uint32_t>(snap.nPeak);
            r.nTicks = 1;
            r.nUidLo = lo;
            r.nUidHi = hi;
            r.nFecFigure = snap.nFecFigure;
            r.nInternalFs = static_cast<uint32_t>(snap.nInternalFs);
            // New senders go in front, so if there are more than kMaxResults, EndWindow reports
            // the most recent ones.
            m_list.insert(m_list.begin(), r);
        }
        ch.nGapTotal = 0;
    }
    // The list lock ended with the block above; EndWindow takes it again itself.
    if (m_channels[0].nTicks >= kWindowTicks) EndWindow();
}

void CSpeechBreakDetector::EndWindow() {
    CSysAutoLock lock(&m_oListLock);
    const int k = std::min(static_cast<int>(m_list.size()), kMaxResults);
    for (int i = 0; i < k; ++i) {
        const STSpeechBreakStat& r = m_list[static_cast<size_t>(i)];
        SpeechBreakResult_t& out = m_results[i];
        std::memset(&out, 0, sizeof(out));
        const uint32_t t = r.nTicks;
        // Outside this range the figures stay 0 and only the id is filled in. The lower bound also
        // prevents a division by zero.
        if (t >= 1 && t <= kWindowTicks) {
            // Ratios are in twentieths, rounded down: 3 breaks in 10 ticks give 60 / 10 = 6, and a
            // break on every tick gives 20.
            out.nBreakRatio = static_cast<uint8_t>(r.nBreak * 20u / t);
            out.nSuspectRatio = static_cast<uint8_t>(r.nSuspect * 20u / t);
            out.nMeanPeak = static_cast<int32_t>(r.nPeakSum / t);
            out.nFecFigure = r.nFecFigure;
            out.nInternalFs = r.nInternalFs;
        }
        out.nUidLo = r.nUidLo;
        out.nUidHi = r.nUidHi;
    }
    // Entries from k onwards keep older contents, so m_nResults marks where the valid ones end.
    m_nResults = k;
    m_channels[0].nTicks = 0;
    m_list.clear();
}

int CSpeechBreakDetector::GetResults(SpeechBreakResult_t* out, int* n) {
    if (out == nullptr || n == nullptr) return -1;
    CSysAutoLock lock(&m_oResultLock);
    // A negative *n copies nothing, and a large one is cut to the results at hand.
    const int count = std::clamp(std::min(*n, m_nResults), 0, kMaxResults);
    std::memcpy(out, m_results, sizeof(SpeechBreakResult_t) * static_cast<size_t>(count));
    *n = count;
    return 0;
}

void CSpeechBreakDetector::ResetCounters() {
    CSysAutoLock lock(&m_oResultLock);
    // This also restarts the window, whose length is channel 0's tick count.
    for (Channel& ch : m_channels) ch = Channel{};
    std::memset(m_results, 0, sizeof(m_results));
    m_nResults = 0;
}

// Counts the senders of the window in progress, so it falls to 0 when a window ends.
int CSpeechBreakDetector::RecordCount() {
    CSysAutoLock lock(&m_oListLock);
    return static_cast<int>(m_list.size());
}

}  // namespace TE
