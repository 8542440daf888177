/*
 * Decides which missing packets to ask for again, and when, and reports how well that works.
 * ReceivePacket updates the tracker, request lists and rings under the state lock, lets go of it,
 * runs a request pass and then the statistics step; OnPacketDecoded runs a pass of its own when
 * arrivals have gone quiet. A pass picks sequences from the NACK list, updates their request items
 * and hands them to the registered callback. Locks nest one way: the request lock or the
 * statistics lock first, the state lock inside.
 */
#include "engine/arq/arq_notify.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/arq/arq_record.h"
#include "engine/buffer/dat_buf.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

using ZoftARQ::MultiArqItem;

// The count is cut to 32 bits and wraps after about 49.7 days, so elapsed times are taken by
// unsigned subtraction, which stays right across the wrap.
uint32_t arq_gettickcount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

namespace {

constexpr stArqParam kDefaults{35000, 200, 5, 2000, 20, 15, 2, 20000, 20000, {0, 0}};
// Each limit is five times its default; SetZoftArqParam cuts larger values down to it.
constexpr stArqParam kLimits{175000, 1000, 25, 10000, 100, 75, 10, 100000, 100000, {0, 0}};

}  // namespace

ARQNotify::ARQNotify(TE::CFECDecSink* sink)
    : m_pSink(sink), m_oParam(kDefaults), m_pRates(std::make_unique<RateWindows>()) {
    // A packet changes the tracker, the request lists and the rings together: all of them are
    // guarded by the state lock, which the receive path takes once per packet.
    m_oTracker.UseLock(m_oStateLock);
    m_oReq.UseLock(m_oStateLock);
    for (ZoftARQ::ArqStatUtil* ring : {&m_oRingA, &m_oRingB, &m_oRingDelay, &m_oRingCount})
        ring->UseLock(m_oStateLock);
}

int ARQNotify::RegisterARQFunc(ArqRequestFunc fn, void* context) {
    if (fn == nullptr || context == nullptr) return -1;
    m_fnRequest = fn;
    m_pContext = context;
    return 0;
}

// The flag is swapped before the resets because ResetArqStatInfo returns at once while it is set:
// switching on clears only the tracker, switching off also clears the counters and sends a report.
// Setting the current value again does nothing.
void ARQNotify::EnableArq(bool on) {
    const bool old = m_bOn.exchange(on);
    if (old == on) return;
    m_oTracker.Reset();
    ResetArqStatInfo();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][ARQNotify]: Arq new enable: %d, old enable: %d.\n", on, old);
}

// The fields form two groups, each applied only when its first field is non-zero: ulCurJitterVarTh
// heads the first three, ulMaxArqDelayTh the remaining six. Inside an applied group a zero is
// taken as it is, and a value over its limit is cut: ulCurAvgJitterTh 1500 becomes 1000.
int ARQNotify::SetZoftArqParam(const stArqParam* p) {
    if (p == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]:SetZoftArqParam error. \n");
        return -1;
    }
    if (p->ulCurJitterVarTh != 0) {
        m_oParam.ulCurJitterVarTh = std::min(p->ulCurJitterVarTh, kLimits.ulCurJitterVarTh);
        m_oParam.ulCurAvgJitterTh = std::min(p->ulCurAvgJitterTh, kLimits.ulCurAvgJitterTh);
        m_oParam.ulJitterVarFactor = std::min(p->ulJitterVarFactor, kLimits.ulJitterVarFactor);
        if (std::memcmp(&m_oParam, p, sizeof(stArqParam)) != 0)
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[INFO][ARQNotify]: m_bZoftARQOn: %d, ulCurJitterVarTh: %d, ulCurAvgJitterTh: %d, "
                          "ulJitterVarFactor: %d. \n",
                          IsEnabled(), m_oParam.ulCurJitterVarTh, m_oParam.ulCurAvgJitterTh,
                          m_oParam.ulJitterVarFactor);
    }
    if (p->ulMaxArqDelayTh != 0) {
        m_oParam.ulMaxArqDelayTh = std::min(p->ulMaxArqDelayTh, kLimits.ulMaxArqDelayTh);
        m_oParam.ulMaxArqRequestCnTh = std::min(p->ulMaxArqRequestCnTh, kLimits.ulMaxArqRequestCnTh);
        m_oParam.ulBigJitterHoldFactor = std::min(p->ulBigJitterHoldFactor, kLimits.ulBigJitterHoldFactor);
        m_oParam.ulNackPacketMissGapTh = std::min(p->ulNackPacketMissGapTh, kLimits.ulNackPacketMissGapTh);
        m_oParam.ulArqJitterListATh = std::min(p->ulArqJitterListATh, kLimits.ulArqJitterListATh);
        m_oParam.ulArqJitterListBTh = std::min(p->ulArqJitterListBTh, kLimits.ulArqJitterListBTh);
        if (std::memcmp(&m_oParam, p, sizeof(stArqParam)) != 0)
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[INFO][ARQNotify]: ulMaxArqDelayTh: %d, ulMaxArqRequestCnTh: %d, ulBigJitterHoldFactor: "
                "%d, ulNackPacketMissGapTh:%d, ulArqJitterListATh: %d, ulArqJitterListBTh: %d. \n",
                m_oParam.ulMaxArqDelayTh, m_oParam.ulMaxArqRequestCnTh, m_oParam.ulBigJitterHoldFactor,
                m_oParam.ulNackPacketMissGapTh, m_oParam.ulArqJitterListATh, m_oParam.ulArqJitterListBTh);
    }
    return 0;
}

void ARQNotify::SetDelayFigures(uint32_t d, uint32_t j, uint32_t v, uint32_t w) {
    // Four single words the request passes read; no ordering among them is relied on.
    m_nD.store(d, std::memory_order_relaxed);
    m_nJ.store(j, std::memory_order_relaxed);
    m_nV.store(v, std::memory_order_relaxed);
    m_nW.store(w, std::memory_order_relaxed);
}

// One of four tests is enough. The first compares the squared gap between D and J with the larger
// of factor x V and the variance threshold: with the defaults and V = 100 the bound is max(500,
// 35000), so a gap of 188 passes it (35344) and 187 does not (34969). The gap is signed and 64
// bits wide because D may lie below J.
bool ARQNotify::IsJitterRealBig() const {
    const int64_t dj = static_cast<int64_t>(m_nD) - static_cast<int64_t>(m_nJ);
    const uint64_t var = std::max<uint64_t>(static_cast<uint64_t>(m_oParam.ulJitterVarFactor) * m_nV,
                                            m_oParam.ulCurJitterVarTh);
    return static_cast<uint64_t>(dj * dj) > var || m_nW > m_oParam.ulCurJitterVarTh ||
           m_nJ > m_oParam.ulCurAvgJitterTh || m_nRtt.load() > m_oParam.ulCurAvgJitterTh;
}

// Clearing m_bHaveFullPass makes the next pass start at the head of the NACK list. The statistics
// are cleared only while retransmission is off, since ResetArqStatInfo checks that itself.
void ARQNotify::Reset() {
    m_oTracker.Reset();
    m_oReq.Clear();
    std::lock_guard guard(m_oRequestLock);
    m_bHaveFullPass = false;
    m_nLastRequested = -1;
    ResetArqStatInfo();
}

void ARQNotify::ResetArqStatInfo() {
    if (IsEnabled()) return;
    const ArqCommonReport_t keep = m_oReport;
    m_oReport = ArqCommonReport_t{};
    m_oReport.ulUidLo = m_nUidLo;
    m_oReport.ulUidHi = m_nUidHi;
    m_oReport.ulMaxRtt = keep.ulMaxRtt;
    m_oReport.ulAvgRtt = keep.ulAvgRtt;
    m_oReport.ulRatio = 10000;  // nothing requested counts as full success
    m_nRecovered = 0;
    m_nRequestedTotal = 0;
    if (m_pSink != nullptr) m_pSink->NotifyBwEstimatorState(TE::FEC_EVENT_ARQ_COMMON, &m_oReport, nullptr);
}

void ARQNotify::SetThresholdFromRtt(uint32_t a, uint32_t b) {
    static constexpr int kDurMs[6] = {20, 20, 40, 60, 80, 80};
    const int dur = kDurMs[std::clamp(m_nDurationCode, 0, 5)];
    // If either mean is below 200 ms the configured gap applies; otherwise the longer mean is
    // turned into a number of packets, plus one, at most 9. Means of 240 and 300 ms give 300 / 60
    // + 1 = 6 with 60 ms packets, and 16, cut to 9, with 20 ms packets.
    const int threshold = (a < 200 || b < 200) ? static_cast<int>(m_oParam.ulNackPacketMissGapTh)
                                               : std::min<int>(static_cast<int>(std::max(a, b)) / dur + 1, 9);
    m_oTracker.SetNackThresholdUnderLock(threshold);
}

// The payload starts with a record area whose first two words are the requested sequence and a
// tick; the carried packet follows. The checks all come before the move, so when this returns
// false it has shifted no byte of the buffer.
bool ARQNotify::TakeCarried(TE::CDatBuf* buf, zoft_fmt_desc& d, uint32_t now) {
    const uint8_t* frame = nullptr;
    int len = 0;
    const int rc = zoft_fmt_payload(&d, &frame, &len);
    if (rc != 0 || len <= ZoftARQ::kRecordArea) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][ARQNotify]::Receive error arq retransmit data, lReValue: %d. \n", rc);
        return false;
    }
    const uint8_t* carried = frame + ZoftARQ::kRecordArea;
    const int carriedLen = len - ZoftARQ::kRecordArea;
    zoft_fmt_desc c;
    const int crc = zoft_fmt_decode(carried, carriedLen, &c);
    if (crc != 0 || !(c.kind == FMT_KIND_VOICE || c.kind == FMT_KIND_MERGED ||
                      (c.kind == FMT_KIND_CMD && c.cmd == FMT_CMD_FRAMES))) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][ARQNotify]::Receive error arq retransmit carried data, lReValue: %d. \n", crc);
        return false;
    }
    uint32_t requested = 0, tick = 0;
    std::memcpy(&requested, frame, 4);
    std::memcpy(&tick, frame + 4, 4);
    uint8_t* start = buf->Payload().data();
    // Both words are read before this move, which may write over them. memmove is needed because
    // source and destination lie in the same buffer and can overlap.
    std::memmove(start, carried, static_cast<size_t>(carriedLen));
    buf->m_nLength = carriedLen;
    // A tick later than now would wrap to a huge unsigned value; the cap turns that into the
    // largest delay counted.
    m_nArqDelay = static_cast<int>(std::min(now - tick, m_oParam.ulMaxArqDelayTh));
    const uint16_t req = static_cast<uint16_t>(requested);
    if (m_oReq.ArriveUnderLock(req, static_cast<uint32_t>(carriedLen), now, nullptr)) ++m_nRecovered;
    zoft_fmt_decode(start, carriedLen, &c);
    m_oTracker.ReceivedUnderLock(c.seq, 1, 0);
    // Marking the item keeps OnPacketDecoded from counting this sequence as a jitter discard.
    if (ZoftARQ::MultiArqItem* item = m_oReq.RequestedUnderLock(c.seq)) item->bReceived = 1;
    return true;
}

bool ARQNotify::ReceivePacket(TE::CDatBuf* buf) {
    if (buf == nullptr) return false;
    const std::span<uint8_t> p = buf->Payload();
    if (p.empty()) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec]: ArqPktProcess get buf error.\n");
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec]: Arq packet process error.\n");
        return false;
    }
    zoft_fmt_desc d;
    if (zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec]: ArqPktProcess empty packet.\n");
        return false;
    }
    return ReceivePacket(buf, d);
}

bool ARQNotify::ReceivePacket(TE::CDatBuf* buf, zoft_fmt_desc& d) {
    if (!IsEnabled()) return false;
    // The values below are single words other threads only read (reports, request passes): they
    // need no ordering against anything else, so they are stored without a fence.
    if (buf->m_nFlags & TE::DBF_UID_VALID) {
        m_nUidHi.store(buf->m_nUidHi, std::memory_order_relaxed);
        m_nUidLo.store(buf->m_nUidLo, std::memory_order_relaxed);
    }
    const uint16_t net = static_cast<uint16_t>(buf->m_nAux11);
    const uint32_t now = Now();
    // Taken before TakeCarried shrinks the buffer, so a retransmission answer is recorded with the
    // size it had on arrival.
    const uint32_t length = static_cast<uint32_t>(buf->Payload().size());
    bool carried = false;
    // Whether net was asked for. The tracker, the request lists and the rings change for the packet
    // under one taking of the state lock (an audio packet's own request item is read before it is
    // marked); nothing below takes another lock meanwhile.
    bool requested = false;
    {
        std::lock_guard state(m_oStateLock);
        if (d.kind == FMT_KIND_ARQ) {
            carried = TakeCarried(buf, d, now);
            requested = m_oReq.ArriveUnderLock(net, length, now, nullptr);
        } else if (d.kind == FMT_KIND_VOICE) {
            // Rate and duration come from audio packets only: the others carry no format byte, and
            // the reader's assumed 8000 Hz would distort every time to play.
            const int rate = (d.mode != 1 && d.mode != 3 && d.mode != 5) ? MOD_TO_SRATE[d.mode & 7] : 0;
            m_oTracker.ReceivedUnderLock(net, d.ts, rate);
            MultiArqItem item{};
            requested = m_oReq.ArriveUnderLock(net, length, now, &item);
            // Only packets that came unasked feed the delay estimate: a requested one is late by
            // the time its request took, which would look like network jitter. A zero stamp is
            // left out too.
            if (!requested && buf->m_nStamp != 0) {
                m_oEstimator.Input(buf->m_nStamp, now, length);
                SetDelayFigures(m_oEstimator.D(), m_oEstimator.J(), m_oEstimator.V(), m_oEstimator.W());
            }
            const uint32_t a = m_oRingA.RecvPacketAndAvgUnderLock(m_nRtt.load(std::memory_order_relaxed));
            const uint32_t b = m_oRingB.RecvPacketAndAvgUnderLock(
                std::max(m_nJ.load(std::memory_order_relaxed), m_nD.load(std::memory_order_relaxed)));
            SetThresholdFromRtt(a, b);
            int delay = 0;
            if (requested) {
                // The delay runs from the first request, not the latest: asked for at 1000 and
                // again at 1100, arrived at 1180, gives 180 ms.
                delay = static_cast<int>(std::min(now - item.ulFirstTime, m_oParam.ulMaxArqDelayTh));
                m_oRingDelay.RecvPacketUnderLock(static_cast<uint32_t>(delay));
                m_oRingCount.RecvPacketUnderLock(item.ulCount);
            } else {
                delay = static_cast<int>(m_nRtt.load(std::memory_order_relaxed));
            }
            m_nArqDelay.store(delay, std::memory_order_relaxed);
            m_nDurationCode = (d.duration >= 1 && d.duration <= 5) ? d.duration : 1;
        } else {
            requested = m_oReq.ArriveUnderLock(net, length, now, nullptr);
        }
    }
    if (requested) ++m_nRecovered;
    if (!m_bPlayPass.load(std::memory_order_relaxed)) {
        // The flags only spare a second pass meanwhile; the request lock guards the passes' state.
        m_bRecvPass.store(true, std::memory_order_relaxed);
        // The state lock has to be free by now: the pass takes it itself, and one thread cannot
        // lock a std::mutex twice.
        CallPacketRequest();
        m_bRecvPass.store(false, std::memory_order_relaxed);
    }
    m_nLastRecvPass.store(now, std::memory_order_relaxed);
    // The packet's own clock reading serves the statistics step as well.
    StatisticStep(net, now);
    return carried;
}

void ARQNotify::ArqStatisticProcess(uint16_t seq) {
    StatisticStep(seq, Now());
}

void ARQNotify::StatisticStep(uint16_t seq, uint32_t now) {
    // Most packets neither complete a hundred nor were requested: they leave without the lock.
    const bool report = (m_nStatCalls.fetch_add(1, std::memory_order_relaxed) + 1) % 100 == 0;
    if (!report && !m_oReq.AnyRequested()) return;
    // Held to the end, sink calls included, so a sink must not call back into the statistics step
    // on the same thread. The request-list and ring calls below take the state lock inside this
    // one.
    std::lock_guard guard(m_oStatLock);
    if (report) {
        const uint32_t upTo = now - 80;
        // Feeds recorded arrivals into one loss counter and one rate window and returns the loss.
        // The walk is bounded by the last tick fed and by 80 ms before now; fed then moves to the
        // newest tick seen, so the next report goes on from there.
        auto feed = [&](bool after, uint32_t& fed, ZoftARQ::CTransportArq& stat,
                        ZoftARQ::ArqBitRateStat& rate) {
            uint32_t newest = fed;
            m_oReq.ForEachArrival(after, fed, upTo, [&](const ZoftARQ::ArrivalItem& i) {
                stat.UpdateStatistics(i.usSeq, i.ulTick);
                rate.Update(i.ulLength + 97, i.ulTick);
                if (static_cast<int32_t>(i.ulTick - newest) > 0) newest = i.ulTick;
            });
            fed = newest;
            uint32_t expected = 0, received = 0;
            stat.Statistics(now, &expected, &received, nullptr, nullptr);
            // Receiving as many as expected, or more, gives 0, which also keeps the unsigned
            // subtraction from wrapping. 190 of 200 gives 10 x 10000 / 200 = 500, a loss of 5 %.
            return expected == 0 || received >= expected ? 0u : (expected - received) * 10000 / expected;
        };
        m_oReport.ulUidLo = m_nUidLo;
        m_oReport.ulUidHi = m_nUidHi;
        m_oReport.ulLossBefore = feed(false, m_nFedBefore, m_oBefore, m_pRates->before);
        m_oReport.ulLossAfter = feed(true, m_nFedAfter, m_oAfter, m_pRates->after);
        m_fRateBefore = 2.0 / 3.0 * m_fRateBefore + 1.0 / 3.0 * m_pRates->before.Rate(now);
        m_fRateAfter = 2.0 / 3.0 * m_fRateAfter + 1.0 / 3.0 * m_pRates->after.Rate(now);
        m_oReport.ulBitRateBefore = static_cast<uint32_t>(m_fRateBefore * 8);
        m_oReport.ulBitRateAfter = static_cast<uint32_t>(m_fRateAfter * 8);
        m_oReport.ulMaxCount = m_oRingCount.CalcMax();
        m_oReport.ulAvgCount = m_oRingCount.CalcAvg();
        m_oReport.ulMaxDelay = m_oRingDelay.CalcMax();
        m_oReport.ulAvgDelay = m_oRingDelay.CalcAvg();
        m_oReport.ulMaxRtt = m_oRingA.CalcMax();
        m_oReport.ulAvgRtt = m_oRingA.CalcAvg();
        m_oReport.ulRequests = m_nRequestedTotal;
        m_oReport.ulSuccess = m_nRecovered;
        // The product is taken in 64 bits because 32 would overflow beyond 429496 recovered
        // packets. 45 of 50 gives 9000.
        m_oReport.ulRatio =
            m_nRequestedTotal == 0
                ? 10000
                : static_cast<uint32_t>(static_cast<uint64_t>(m_nRecovered) * 10000 / m_nRequestedTotal);
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "Arq Stat Common: uid %u_%u, loss %u/%u, rate %u/%u, count %u/%u, delay %u/%u, rtt %u/%u, "
            "request %u, ok %u, ratio %u, interval %u ms\n",
            m_oReport.ulUidHi, m_oReport.ulUidLo, m_oReport.ulLossBefore, m_oReport.ulLossAfter,
            m_oReport.ulBitRateBefore, m_oReport.ulBitRateAfter, m_oReport.ulMaxCount, m_oReport.ulAvgCount,
            m_oReport.ulMaxDelay, m_oReport.ulAvgDelay, m_oReport.ulMaxRtt, m_oReport.ulAvgRtt,
            m_oReport.ulRequests, m_oReport.ulSuccess, m_oReport.ulRatio, now - m_nStatTime);
        m_nStatTime = now;
        if (m_pSink != nullptr)
            m_pSink->NotifyBwEstimatorState(TE::FEC_EVENT_ARQ_COMMON, &m_oReport, nullptr);
    }
    ZoftARQ::MultiArqItem item{};
    if (m_oReq.GetMultiARQItem(seq, &item) != 0) return;
    // The class goes by the number of requests the packet needed: 3 requests land in class 2, and
    // 4 to 8 in class 3.
    const int cls = item.ulCount <= 1   ? 0
                    : item.ulCount == 2 ? 1
                    : item.ulCount == 3 ? 2
                    : item.ulCount <= 8 ? 3
                                        : 4;
    if (++m_classes[cls] > 0x3FFFFFFF) m_classes[cls] = 0;
    // The special report goes out at each thirtieth classified packet. Its shares come from
    // running counters that are not cleared between reports: 24 single requests among the first 30
    // give 8000.
    if (++m_nClassSum % 30 != 0) return;
    uint64_t sum = 0;
    for (uint32_t c : m_classes) sum += c;
    if (sum == 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ArqStatManager]: Arq ok rate distribute calc error.\n");
        return;
    }
    m_oSpecial.ulUidLo = m_nUidLo;
    m_oSpecial.ulUidHi = m_nUidHi;
    uint32_t* shares[5] = {&m_oSpecial.ulOne, &m_oSpecial.ulTwo, &m_oSpecial.ulThree, &m_oSpecial.ulFour,
                           &m_oSpecial.ulEight};
    for (int i = 0; i < 5; ++i) *shares[i] = static_cast<uint32_t>(m_classes[i] * 10000 / sum);
    m_oSpecial.ulArqOk = m_oReport.ulRatio;
    // At least 1, as ResetArqStatInfo may have put the total back to 0 and it is a divisor below.
    const uint64_t requested = std::max<uint64_t>(m_nRequestedTotal, 1);
    m_oSpecial.ulJitterDiscard = static_cast<uint32_t>(m_nJitterDiscard * 10000ull / requested);
    m_oSpecial.ulNackPop = static_cast<uint32_t>(m_nNackPop * 10000ull / requested);
    ZoftLogPrintf(
        2, __FILE__, __LINE__,
        "[INFO][ARQNotify]::Arq: %d,Arq Stat Special: One: %d, Two:%d, Three: %d, Four: %d, Eight: %d, "
        "ArqOk: %d, JitterDis: %d, NackPop: %d, Interval: %d!!!! \n",
        IsEnabled(), m_oSpecial.ulOne, m_oSpecial.ulTwo, m_oSpecial.ulThree, m_oSpecial.ulFour,
        m_oSpecial.ulEight, m_oSpecial.ulArqOk, m_oSpecial.ulJitterDiscard, m_oSpecial.ulNackPop, 0);
    if (m_pSink != nullptr) m_pSink->NotifyBwEstimatorState(TE::FEC_EVENT_ARQ_SPECIAL, &m_oSpecial, nullptr);
}

void ARQNotify::OnPacketDecoded(uint16_t seq, uint32_t ts) {
    if (!IsEnabled()) return;
    if (ts != 0) {
        bool discarded = false;
        {
            std::lock_guard state(m_oStateLock);
            m_oTracker.DecodedUnderLock(seq, ts);
            // Nothing asked for: the request list holds no item for seq.
            MultiArqItem* item = m_oReq.AnyRequested() ? m_oReq.RequestedUnderLock(seq) : nullptr;
            // A request still open when its sequence is played counts as a jitter discard. Setting
            // bReceived makes it count once, even if the same sequence is passed in again.
            if (item != nullptr && !item->bReceived) {
                item->bReceived = 1;
                discarded = true;
            }
        }
        if (discarded) {
            ++m_nJitterDiscard;
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[INFO][ARQNotify]:: Jitter discard: %d, JitterDis: %d, WatchCnt: %d, Sn: %d. \n",
                          1, static_cast<int>(m_nJitterDiscard), static_cast<int>(m_nRequestedTotal), seq);
        }
    }
    const uint32_t now = Now();
    // Playout takes over the requests only when arrivals stop: with a round trip of 60 ms, after
    // more than 160 ms without a received packet, and then no sooner than 21 ms after its previous
    // pass.
    if (now - m_nLastPlayPass >= 21 && now - m_nLastRecvPass > m_nRtt.load() + 100 && !m_bRecvPass.load()) {
        m_bPlayPass = true;
        CallPacketRequest();
        m_bPlayPass = false;
        m_nLastPlayPass = now;
    }
}

void ARQNotify::CallPacketRequest() {
    if (!IsEnabled()) return;
    // Nothing missing: the NACK list below would be empty and the pass would end there.
    if (!m_oTracker.AnyMissing()) return;
    // The request lock guards the passes' own state; the state lock is taken inside it once, for
    // the list and every item the pass changes, and let go before the callback runs.
    std::lock_guard guard(m_oRequestLock);
    const uint32_t rtt = m_nRtt.load();
    uint16_t ask[kMaxRequest];
    int asked = 0;
    bool lone = false;  // big jitter: only one new sequence goes out
    uint16_t loneSeq = 0;
    {
        std::lock_guard state(m_oStateLock);
        std::vector<uint16_t>& list = m_nackList;
        m_oTracker.GetNackListUnderLock(rtt, list);
        if (list.empty()) return;
        const int size = static_cast<int>(list.size());
        const uint32_t now = Now();
        const uint32_t window = rtt == 0 ? 100 : rtt * 9 / 8 + 5;
        int start = 0;
        // Once per window the pass goes through the whole list; in between it takes only what is
        // listed behind the last sequence recorded, so that answers have time to come back before
        // a packet is asked for again. A round trip of 80 ms gives a window of 80 x 9 / 8 + 5 = 95
        // ms.
        if (!m_bHaveFullPass || now - m_nLastFullPass > window) {
            m_bHaveFullPass = true;
            m_nLastFullPass = now;
        } else {
            if (m_nLastRequested == list.back()) return;
            const auto it = std::find(list.begin(), list.end(), static_cast<uint16_t>(m_nLastRequested));
            start = (m_nLastRequested < 0 || it == list.end()) ? 0 : static_cast<int>(it - list.begin()) + 1;
        }
        const int remaining = size - start;
        m_nLastRequested = list[static_cast<size_t>((start + std::min(remaining, 50) - 1) % size)];

        const uint32_t hold = m_oParam.ulBigJitterHoldFactor / 10;
        // Only sequences that have not arrived are asked for: a packet of another kind (parity,
        // retransmission records) arrives without leaving the tracker's list, and asking for it
        // again would only bring a copy back.
        for (int i = start; i < size; ++i) {
            const uint16_t seq = list[static_cast<size_t>(i)];
            if (m_oReq.ArrivedUnderLock(seq)) continue;
            if (asked < kMaxRequest) ask[asked++] = seq;
            const MultiArqItem* held = m_oReq.RequestedUnderLock(seq);
            const bool requested = held != nullptr;
            // The item is copied because popping it below removes the entry that held points to.
            MultiArqItem item = requested ? *held : MultiArqItem{};
            const uint32_t c = requested ? item.ulCount : 0;
            const uint32_t t = requested ? item.ulFirstTime : now;
            // While jitter is big, a sequence is on hold for its request count (at most 5) times
            // the round trip times hold, measured from its first request. With 3 requests, 100 ms
            // and the default factor, where 15 / 10 gives 1, that is 300 ms. A sequence not asked
            // for yet compares 0 with 0 and so counts as held.
            const bool big = IsJitterRealBig() && now - t <= std::min<uint32_t>(c, 5) * rtt * hold;
            if (big)
                ZoftLogPrintf(
                    2, __FILE__, __LINE__,
                    "[INFO][ARQNotify]: There is big jitter scenes, not add count, jitter: %d  rtt: %d.\n",
                    m_nJ.load(), rtt);
            if (!requested) {
                item = MultiArqItem{seq, 1, 0, 0, now};
            } else {
                m_oReq.PopMultiARQItemUnderLock(seq);
                // The count stands still on hold, so a packet that is merely delayed does not use
                // up its requests.
                if (!big) ++item.ulCount;
                item.ulElapsed = std::min<uint32_t>(now - item.ulFirstTime, 2000);
            }
            m_oReq.CacheMultiARQListUnderLock(seq, item);
            // At the limit the tracker is told that the packet arrived, with the same arguments
            // TakeCarried uses, so that later passes leave it out.
            if (item.ulCount >= m_oParam.ulMaxArqRequestCnTh) {
                m_oTracker.ReceivedUnderLock(seq, 1, 0);
                ++m_nNackPop;
            }
            const bool bigAgain = IsJitterRealBig() &&
                                  now - item.ulFirstTime <= std::min<uint32_t>(item.ulCount, 5) * rtt * hold;
            // A sequence on hold ends the pass and drops the batch gathered so far. It goes out
            // alone if this is its first request; if it was asked for earlier, nothing is sent.
            if (bigAgain) {
                lone = item.ulCount == 1 && item.ulElapsed == 0;
                loneSeq = seq;
                asked = 0;
                break;
            }
        }
    }
    // The state lock is released here, so the callback does not run under it. The request lock is
    // still held and has to be recursive, as AutoRepeatRequestPacket takes it again.
    if (lone)
        AutoRepeatRequestPacket(m_nUidHi, m_nUidLo, &loneSeq, 1);
    else if (asked > 0)
        AutoRepeatRequestPacket(m_nUidHi, m_nUidLo, ask, asked);
}

// Returns 0 once the callback has run, whatever the callback returned, and -1 without calling it
// when none is registered, sequences is null or count is outside 1 to kMaxRequest.
int ARQNotify::AutoRepeatRequestPacket(uint32_t idHigh, uint32_t idLow, const uint16_t* sequences,
                                       int count) {
    if (m_fnRequest == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]::Please Register ARQ Func. \n");
        return -1;
    }
    if (sequences == nullptr || count <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]::Arq len or sequenst in param error. \n");
        return -1;
    }
    if (count > kMaxRequest) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]::Request count is big, Len: %d. \n", count);
        return -1;
    }
    std::lock_guard guard(m_oRequestLock);
    for (int i = 0; i < count; ++i) m_request[i] = sequences[i];
    m_nRequestLen = static_cast<uint32_t>(count);
    m_nRequestedTotal += static_cast<uint32_t>(count);
    // The callback takes the low id first, the reverse of this method's order. It gets pointers to
    // local copies of the ids and the count, so writing to them changes no state here; the
    // sequences are passed in the member array itself.
    uint32_t lo = idLow, hi = idHigh, n = m_nRequestLen;
    m_fnRequest(&lo, &hi, &n, m_request, nullptr, m_pContext);
    return 0;
}
