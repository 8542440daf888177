/*
 * Turns acknowledgements and measured loss into a number of packets the sender may still put in
 * flight. SendData_GetNext ties video packets to slots, acknowledgements and releases free them,
 * and the periodic check resizes m_cwnd. Two quantities must move together: m_nAvailable stands
 * for max(slots, m_cwnd) minus the busy slots, so each window change passes the matching
 * difference to AvailChange. Slots, window and capacity change under m_lock, which is let go
 * before the sender is called back, because the sender may call in again.
 */
#include "room/transport/avg_congestion.h"

#include <algorithm>

#include "room/transport/avg_rtt.h"
#include "room/transport/udt_inside_param.h"
#include "room/transport/v_thread.h"

namespace {
constexpr const char* kTag = "AVGCongestion";
// Checks closer together than this only refresh the capacity.
constexpr uint32_t kCheckSpacing = 201;
// Loss (1/10000) above which a check counts as a large-loss one for double sending.
constexpr uint32_t kDoubleSendLoss = 299;
// Checks in a row on one side of the loss limit before the flag flips; a single check on the other
// side starts the count again.
constexpr uint8_t kDoubleSendChecks = 15;
}  // namespace

CAVGCongestion::CAVGCongestion(IUDTSendEventCallBack* host, IAVGCongestionCallBack* sender)
    : VXPTimer(host), m_sender(sender) {}

void CAVGCongestion::SetSendParams(const tagUDTSendParams& params) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_wCwndLossRate = params.wCwndLossRate;
    m_wCwndDownFactor = params.wCwndDownFactor;
    // Unpacks the table from the lowest byte up: 0x0000000101040A14 gives 20, 10, 4, 1, 1, 0, 0,
    // 0. AddCwnd reads the first five entries.
    for (int i = 0; i < 8; ++i) m_upTable[i] = static_cast<uint8_t>(params.ullCwndUpTable >> (8 * i));
    m_wCwndMin = params.wCwndMin;
    m_wMinCwndMax = params.wMinCwndMax;
    // Zero means "not given" here and keeps the limit already set.
    if (params.wCwndLossRateAfterUDT != 0) m_wCwndLossRateAfterUDT = params.wCwndLossRateAfterUDT;
}

void CAVGCongestion::Start() {
    SetTimer(20, kTimerSlots);
    SetTimer(100, kTimerCheck);
    int available = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_nAvailable = static_cast<int>(m_cwnd);
        available = m_nAvailable;
        m_cubic.Reset();
    }
    UDT_LOG(2, kTag, "SetTimer Thread ID:%u, Available:%d", vthread_selfid(), available);
}

void CAVGCongestion::Stop() {
    KillTimer(kTimerSlots);
    KillTimer(kTimerCheck);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_cubic.Reset();
    m_running = false;
}

// Does nothing while running, so the start tick marks the beginning of the run. CacLostRate takes
// raw loss for the first second after it, and the cubic curve stays off for the first 10 s.
// Setting m_lastCheckTick delays the first full check by the usual spacing.
void CAVGCongestion::CheckRunning() {
    if (m_running) return;
    m_running = true;
    const uint32_t now = VGetTickCount();
    m_lastCheckTick = now;
    m_runStartTick = now;
    UDT_LOG(2, kTag, "Index SetTimer Thread ID:%u", vthread_selfid());
}

int CAVGCongestion::GetAvailableSender() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_nAvailable;
}

uint32_t CAVGCongestion::GetCwnd() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_cwnd;
}

uint32_t CAVGCongestion::GetMaxCwnd() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_maxCwnd;
}

uint32_t CAVGCongestion::GetMinCwnd() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_minCwnd;
}

void CAVGCongestion::AvailChange(int delta) {
    m_nAvailable += delta;
    // Counts moments of low capacity for the quiet-check logic. The division is on integers, so an
    // RTT of 250 gives 15 * 2 + 15 = 45; while m_limitRTT is still 0 the bar is 15, and a
    // 12-packet window counts as low on each change.
    if (static_cast<uint32_t>(m_nAvailable) < 15 * (m_limitRTT / 100) + 15) ++m_lowAvailCnt;
    if (m_nAvailable < 0) {
        UDT_LOG(1, kTag, "Something is wrong!");
        m_nAvailable = 0;
    }
    m_availMin = std::min(m_availMin, m_nAvailable);
    UDT_LOG(4, kTag, "AvailChange %d nDelta %d", m_nAvailable, delta);
}

void CAVGCongestion::Occupy(uint32_t seq, std::vector<tagCongestionSender>::iterator slot) {
    slot->dwSeq = seq;
    slot->cBusy = 1;
    AvailChange(-1);
    UDT_LOG(4, kTag, "SendPacket Sender[%u] dwSeq[%u] Available[%d]",
            static_cast<unsigned>(slot - m_senders.begin()), seq, m_nAvailable);
}

// Grants a prefix of list, first into free slots and then into new ones up to the window. With a
// window of 3, one busy and one free slot, and video, audio, video, video waiting, the first video
// takes the free slot, the audio passes, the next video gets a new slot and the last one waits:
// count is 3.
void CAVGCongestion::SendData_GetNext(std::span<tagUDTSendPacket* const> list, int& count) {
    count = 0;
    CheckRunning();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Without capacity even leading audio is held back, and count stays 0.
    if (m_nAvailable < 1) return;
    size_t next = 0;
    // Passes over (and grants) audio entries; true when a video entry is next.
    auto skipAudio = [&] {
        while (next < list.size() && list[next]->cSubType == kUdtSubTypeAudio) {
            ++count;
            ++next;
        }
        return next < list.size();
    };
    for (auto slot = m_senders.begin(); slot != m_senders.end(); ++slot) {
        if (slot->cBusy) continue;
        if (!skipAudio()) return;
        Occupy(list[next]->dwSeq, slot);
        ++next;
        ++count;
    }
    while (m_senders.size() < m_cwnd) {
        if (!skipAudio()) return;
        m_senders.push_back({});
        // The iterator is taken after push_back, which may have moved the whole vector.
        Occupy(list[next]->dwSeq, m_senders.end() - 1);
        ++next;
        ++count;
    }
}

bool CAVGCongestion::ReSendData(uint32_t seq, uint8_t /*subType*/, uint32_t resendCnt) {
    m_stat.RequestResend(seq);
    // Tested for equality, so the eighth and later resends of a packet do not raise the flag
    // again.
    if (resendCnt == 7) m_lostReal = true;
    return true;
}

void CAVGCongestion::RecvAck_Congestion(uint32_t seq, uint8_t subType, uint32_t sendTime) {
    // Runs before the audio test so that audio counts in the loss statistics. Audio then leaves
    // without touching m_ackCount, so audio alone does not stop OnTimer from counting ticks
    // without acknowledgement.
    m_stat.RecvPkg(seq, sendTime);
    UDT_LOG(4, kTag, "RecvAck_Congestion Seq:%u, cSubType:%d", seq, subType);
    if (subType == kUdtSubTypeAudio) return;
    m_running = true;
    ++m_ackCount;
    if (!m_firstAckLogged) {
        m_firstAckLogged = true;
        UDT_LOG(2, kTag, "RecvAck Thread ID:%u", vthread_selfid());
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (tagCongestionSender& slot : m_senders) {
        // Only busy slots: a free slot's 0 must not match an acknowledgement of sequence 0.
        if (!slot.cBusy || slot.dwSeq != seq) continue;
        // Clearing the slot makes a duplicate acknowledgement harmless to the capacity: the second
        // one finds no busy slot with that sequence.
        slot = {};
        AvailChange(+1);
    }
}

void CAVGCongestion::RemoveTimeOutData(uint32_t seq) {
    m_stat.RemoveTimeoutData(seq);
}

void CAVGCongestion::RemoveDataAddAvail(uint32_t seq) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (tagCongestionSender& slot : m_senders) {
        if (!slot.cBusy || slot.dwSeq != seq) continue;
        slot = {};
        AvailChange(+1);
        // Raised only if seq still held a slot; audio or an already acknowledged packet just
        // reaches the log line.
        m_lostReal = true;
        return;
    }
    UDT_LOG(3, kTag, "RemoveDataAddAvail Seq[%u] Available[%d]", seq, m_nAvailable);
}

// Drops free slots from the back until the list fits the window. Busy slots stay, so the list may
// remain longer than the window until they are acknowledged. A free slot counts as capacity, hence
// the -1 for each one erased.
void CAVGCongestion::ReduceSender() {
    if (!m_running) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    size_t i = m_senders.size();
    while (m_senders.size() > m_cwnd && i > 0) {
        --i;
        if (m_senders[i].cBusy) continue;
        m_senders.erase(m_senders.begin() + static_cast<std::ptrdiff_t>(i));
        AvailChange(-1);
        UDT_LOG(3, kTag, "Available[%d]", m_nAvailable);
    }
}

uint32_t CAVGCongestion::CacLostRate() {
    m_stat.UpdateStat(0, 2000);
    uint32_t total = 0, received = 0, resent = 0;
    const uint32_t s = m_stat.GetBeforeARQLossRate(total, received, resent);
    if (VGetTickCount() - m_runStartTick < 1000) {
        m_uCurLR = s;
        m_uMinLR = s;
    } else {
        // Smooths with weights 3/4 and 1/4: an estimate of 1000 and a sample of 200 give 750 + 50
        // = 800.
        m_uCurLR = 3 * m_uCurLR / 4 + s / 4;
        if (m_uCurLR > m_uMinLR) {
            // The floor creeps up but drops at once. A gap of 1200 lifts it by 150, a gap of 300
            // or less not at all, so a lasting loss level slowly becomes the norm that the
            // reduction threshold is measured from.
            const uint32_t above = m_uCurLR - m_uMinLR;
            if (above > 3000)
                m_uMinLR += 400;
            else if (above > 2000)
                m_uMinLR += 300;
            else if (above > 1000)
                m_uMinLR += 150;
            else if (above > 500)
                m_uMinLR += 50;
            else if (above > 300)
                m_uMinLR += 5;
        } else if (m_uCurLR < m_uMinLR) {
            m_uMinLR = m_uCurLR;
        }
    }
    CUDTInsideParam::GetInstance()->SetLostRateBeforeArq(s, total, received, resent);
    return m_uCurLR;
}

uint32_t CAVGCongestion::AddCwnd() {
    // Keeps the tenths gathered by earlier calls, unless the window was changed elsewhere and the
    // accumulator no longer matches it.
    if (m_cwnd10 < m_cwnd * 10 || m_cwnd10 > m_cwnd * 10 + 10) m_cwnd10 = m_cwnd * 10;
    const uint32_t maxC = m_maxCwnd;
    const uint32_t minC = m_minCwnd;
    int entry = 5;
    // The bounds cut the range from minimum to maximum into fifths, in tenths of a packet. With
    // limits 5 and 100 they are 240, 430, 620 and 810. At the default table a window of 50 takes
    // step 4, so 500 becomes 504, 508 and 512, and the third call returns 51.
    if (m_cwnd10 < 2 * maxC + 8 * minC)
        entry = 1;
    else if (m_cwnd10 < 4 * maxC + 6 * minC)
        entry = 2;
    else if (m_cwnd10 < 6 * maxC + 4 * minC)
        entry = 3;
    else if (m_cwnd10 < 8 * maxC + 2 * minC)
        entry = 4;
    const uint32_t step = m_upTable[entry - 1];
    m_cwnd10 += step;
    UDT_LOG(3, kTag, "AddCwnd Cwnd10:%u, AddFactor:%u, MaxCwnd:%u, MinCwnd:%u", m_cwnd10, step, maxC, minC);
    return m_cwnd10 / 10;
}

void CAVGCongestion::OfferCapacity() {
    int available = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Restarted before the trim, so that erased slots lower the new minimum through
        // AvailChange.
        m_availMin = m_nAvailable;
        ReduceSender();
        available = m_nAvailable;
    }
    // Offers half of the capacity, rounded up: 5 free gives 3.
    if (available > 0 && m_sender) m_sender->OnSenderAvailable(static_cast<unsigned>((available + 1) / 2));
}

void CAVGCongestion::CheckLostRate_AfterACK() {
    const uint32_t now = VGetTickCount();
    // The unsigned difference survives a wrap of the tick counter. A gap of exactly 200 ms still
    // counts as too close, so with even 100 ms ticks every third one does the full check.
    if (now - m_lastCheckTick < kCheckSpacing) {
        if (m_running) OfferCapacity();
        return;
    }
    const uint32_t rtt = m_rtt ? m_rtt->GetRTT() : 0;
    const uint32_t rttd = m_rtt ? m_rtt->GetRTTD() : 0;
    // Measured even when not running, so the estimates keep moving while the window stays as it
    // is.
    const uint32_t loss = CacLostRate();
    if (!m_running) {
        m_lastCheckTick = now;
        return;
    }
    uint32_t cwnd = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_lowAvailCnt == 0)
            ++m_quietChecks;
        else
            m_quietChecks = 0;
        m_lowAvailCnt = 0;
        // Lets low loss after retransmission cancel a forced reduction. With the limit at its
        // default 0 the comparison cannot hold, and the flag stays.
        if (m_lostReal && m_uCurLossRateAfterUDT < m_wCwndLossRateAfterUDT) {
            m_lostReal = false;
            UDT_LOG(4, kTag,
                    "m_bLostReal set to false because m_uCurLossRateAfterUDT %d is less than "
                    "m_wCWndLossRateAfterUDT %d",
                    static_cast<int>(m_uCurLossRateAfterUDT), static_cast<int>(m_wCwndLossRateAfterUDT));
        }
        const uint32_t slots = static_cast<uint32_t>(m_senders.size());
        // The margin over the floor grows with the floor. At a rate of 500, a floor of 0 gives a
        // threshold of 500, and a floor of 1800 gives 1800 + 3 * 500 / 2 = 2550.
        const uint32_t threshold = m_uMinLR + ((m_uMinLR / 1800 + 2) * m_wCwndLossRate) / 2;
        if (loss >= threshold || m_lostReal) {
            // The curve hears of a loss once per run of reductions, with the larger of the present
            // and the smoothed window, so a brief dip does not become its reference.
            if (m_reduceRun == 0) {
                m_cubic.CongestionWindowAfterPacketLoss(std::max(m_cwnd, m_smoothCwnd10 / 10));
                if (now - m_runStartTick > 10000) m_cubicEnabled = true;
            }
            // At most three reductions in a row, unless loss has risen by at least 50 since the
            // previous check.
            if (m_reduceRun < 3 || loss >= m_prevLR + 50) {
                ++m_reduceRun;
                const uint32_t old = m_cwnd;
                // At factor 80 a window of 20 becomes 16. If the minimum has risen above the
                // window, w is larger than m_cwnd, and a forced reduction then raises the window;
                // the second branch below adds that capacity.
                const uint32_t w = std::max(m_minCwnd, m_cwnd * m_wCwndDownFactor / 100);
                if (m_lostReal || w < m_cwnd) m_cwnd = w;
                if (m_cwnd < old) {
                    // Example: window 12, 8 slots, 5 busy, capacity 7. Cut to 6, the change is
                    // max(8, 6) - 12 = -4, which leaves the 3 free slots; ReduceSender later
                    // erases 2 of them. With slots >= old the window was not what set the
                    // capacity, so nothing changes.
                    if (slots < old)
                        AvailChange(static_cast<int>(std::max(slots, w)) - static_cast<int>(old));
                } else if (m_cwnd > old) {
                    const int grow = static_cast<int>(w) - static_cast<int>(std::max(slots, old));
                    if (grow > 0) AvailChange(grow);
                }
            }
            if (m_lostReal) {
                UDT_LOG(1, kTag, "Trigger Lost Real!");
                m_lostReal = false;
            }
        } else {
            const uint32_t old = m_cwnd;
            if (m_quietChecks > 4) {
                UDT_LOG(4, kTag, "Cwnd:%d is Enough, not grow up again,AvailMin:%d", static_cast<int>(m_cwnd),
                        m_availMin);
                if (m_availMin >= 41) {
                    // Leaves a spare of 40: if capacity did not fall below 60, the window shrinks
                    // by 20.
                    const int change = 40 - m_availMin;
                    m_cwnd = static_cast<uint32_t>(std::max<int>(1, static_cast<int>(m_cwnd) + change));
                    AvailChange(slots > m_cwnd ? static_cast<int>(slots) - static_cast<int>(old) : change);
                    m_cubic.Reset();
                    UDT_LOG(3, kTag, "Cubic is Reset!");
                }
            } else {
                uint32_t fresh = old;
                if (m_rtt) {
                    // The curve is used only after it was enabled, with RTT and loss floor both at
                    // most 499; otherwise the step table decides.
                    const uint32_t candidate = (m_cubicEnabled && rtt <= 499 && m_uMinLR <= 499)
                                                   ? m_cubic.CongestionWindowAfterAck(m_cwnd, rtt)
                                                   : AddCwnd();
                    fresh = std::min(std::max(candidate, m_minCwnd), m_maxCwnd);
                }
                // A maximum below the present window could pull fresh under old; growth then does
                // nothing, leaving cuts to the other branches.
                if (fresh >= old) {
                    m_cwnd = fresh;
                    // Slots beyond the old window already count as capacity. From 10 to 13 with 12
                    // slots adds 1, not 3.
                    const uint32_t base = std::max(slots, old);
                    if (fresh > base) AvailChange(static_cast<int>(fresh - base));
                    UDT_LOG(4, kTag, "Cwnd:%u, nTemp:%d, nOldCwnd:%d", fresh, static_cast<int>(base),
                            static_cast<int>(old));
                }
            }
            m_reduceRun = 0;
        }
        cwnd = m_cwnd;
    }
    CUDTInsideParam::GetInstance()->SetUDTSendCwnd(cwnd);
    m_prevLR = loss;
    if (loss != 0 && m_rtt)
        UDT_LOG(
            2, kTag,
            "CWnd Size:%u CurLR:%u MinLR:%u CwndDownLR:%d CwndLRUDT:%d RTT:%u RTTD:%u Avail:%d MaxCwnd:%u "
            "MinCwnd:%u LargeLossCnt:%u SmallLossCnt:%u DoubleFlag:%d",
            cwnd, loss, m_uMinLR, m_wCwndLossRate, m_wCwndLossRateAfterUDT, rtt, rttd, m_nAvailable,
            m_maxCwnd, m_minCwnd, m_largeLossCnt, m_smallLossCnt, m_doubleSend ? 1 : 0);
    if (loss > kDoubleSendLoss) {
        // Stops at 255 so that the 8-bit counter does not wrap to 0 and lose the run.
        if (m_largeLossCnt < 255) ++m_largeLossCnt;
        m_smallLossCnt = 0;
        if (m_largeLossCnt >= kDoubleSendChecks && m_doubleSend) {
            m_doubleSend = false;
            if (m_sender) m_sender->SetDoubleSendFlag(false);
        }
    } else {
        m_largeLossCnt = 0;
        if (m_smallLossCnt < 255) ++m_smallLossCnt;
        if (m_smallLossCnt >= kDoubleSendChecks && !m_doubleSend) {
            m_doubleSend = true;
            if (m_sender) m_sender->SetDoubleSendFlag(true);
        }
    }
    // The new window weighs 1/50: a smoothed 100 and a window of 60 give (600 + 4900) / 50 = 110.
    m_smoothCwnd10 = m_smoothCwnd10 == 0 ? cwnd * 10 : (cwnd * 10 + 49 * m_smoothCwnd10) / 50;
    m_lastCheckTick = now;
    OfferCapacity();
}

void CAVGCongestion::ChangeCwndLimit(uint32_t n) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (n > m_peak)
        m_peak = n;
    else if (n + 20 < m_peak)
        m_peak -= 5;
    if (!m_rtt) return;
    const uint32_t r = m_rtt->GetRTT();
    m_limitRTT = r;
    // Packets sent in one round trip at the peak rate, with RTT taken as at least 50. For a peak
    // of 200, RTT 100 and a loss floor of 2000, f is 20 and d is 8000, so the candidates give a
    // maximum of 52 and a minimum of 13.
    const uint64_t f = uint64_t{m_peak} * std::max<uint32_t>(r, 50) / 1000;
    // Signed arithmetic keeps a floor above 10000 from wrapping; the lower bound of 5000 also
    // rules out division by zero.
    const uint64_t d = std::max<int64_t>(10000 - static_cast<int64_t>(m_uMinLR), 5000);
    const uint64_t maxCandidate = std::max({(f + 1) * 20000 / d, f + 6, uint64_t{m_wMinCwndMax}});
    m_minCwnd = static_cast<uint32_t>(std::max((f + 1) * 10000 / 2 / d, uint64_t{m_wCwndMin}));
    UDT_LOG(3, kTag, "ChangeCwndLimit MaxPkgCount:%u,RTT:%u, Cwnd:%u, MaxCwnd:%u, MinCwnd:%u", m_peak, r,
            static_cast<uint32_t>(f + 1), static_cast<uint32_t>(maxCandidate), m_minCwnd);
    // Not set below the present window, so new limits alone do not force a cut.
    m_maxCwnd = static_cast<uint32_t>(std::max<uint64_t>(maxCandidate, m_cwnd));
}

void CAVGCongestion::OnTimer(unsigned id) {
    if (!m_encoding) return;
    if (id == kTimerSlots) {
        int available = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            ReduceSender();
            available = m_nAvailable;
        }
        if (!m_sender) return;
        if (available > 0)
            m_sender->OnSenderAvailable(static_cast<unsigned>((available + 1) / 2));
        else
            m_sender->OnCheckResend();
        return;
    }
    if (id != kTimerCheck || !m_running) return;
    CheckLostRate_AfterACK();
    if (m_ackCount > 0) {
        m_ackCount = 0;
        m_noAckTicks = 0;
        return;
    }
    ++m_noAckTicks;
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    // Everything is in flight and no video acknowledgement came since the last tick. The window is
    // opened to one slot more than exists, so that a single extra packet can go out and perhaps
    // bring an answer.
    if (m_nAvailable <= 0) {
        const uint32_t remembered = m_cwnd;
        const uint32_t slots = static_cast<uint32_t>(m_senders.size());
        m_cwnd = slots + 1;
        if (m_maxCwnd < m_cwnd) m_maxCwnd = m_cwnd;
        if (m_cwnd > std::max(remembered, slots)) AvailChange(+1);
        UDT_LOG(2, kTag, "Congestion is Happened! Available[%d], Sender[%u]", m_nAvailable, slots);
        const bool capacity = m_nAvailable > 0;
        guard.unlock();
        if (capacity && m_sender) m_sender->OnSenderAvailable(1);
        guard.lock();
        // Takes the extra capacity back if the sender left it unused. If it was used, the list
        // stays one slot over the restored window until ReduceSender can trim it.
        if (m_nAvailable > 0 && m_senders.size() < m_cwnd) AvailChange(-1);
        m_cwnd = remembered;
        guard.unlock();
        CUDTInsideParam::GetInstance()->SetUDTSendCwnd(remembered);
        return;
    }
    // After 101 silent ticks, about 10 s, the run ends if capacity equals the slot count, as with
    // 12 free slots under a window of 12. The next CheckRunning then stamps a new start.
    if (m_noAckTicks >= 101 && m_nAvailable == static_cast<int>(m_senders.size())) {
        m_running = false;
        UDT_LOG(1, kTag, "Too long time not recv ack, stop it, zero ack[%u]", m_noAckTicks);
        m_ackCount = 0;
        m_noAckTicks = 0;
    }
}
