#pragma once
// Retransmission state of one receive channel: tracks the missing packets by network sequence and
// asks for them, in request passes paced by the round-trip time, through the callback the SDK
// registers. Retransmitted packets come back as ordinary packets.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/arq/arq_adapt_filter.h"
#include "engine/arq/arq_req_manager.h"
#include "engine/arq/arq_stat.h"
#include "engine/arq/nack_tracker.h"
#include "engine/fec/fec_dec_sink.h"
#include "engine/packet/zoft_fmt.h"

// Retransmission parameters (limits and defaults in arq_notify.cpp).
struct stArqParam {
    uint32_t ulCurJitterVarTh;       // jitter-variance threshold of the big-jitter test
    uint32_t ulCurAvgJitterTh;       // average-jitter threshold, ms
    uint32_t ulJitterVarFactor;      // factor on the jitter variance
    uint32_t ulMaxArqDelayTh;        // largest retransmission delay counted, ms
    uint32_t ulMaxArqRequestCnTh;    // requests per packet before it is given up
    uint32_t ulBigJitterHoldFactor;  // hold factor, tenths
    uint32_t ulNackPacketMissGapTh;  // default NACK threshold, packets
    uint32_t ulArqJitterListATh;
    uint32_t ulArqJitterListBTh;
    uint32_t reserved[2];
};

// The SDK's request function: (id low, id high, count, sequences, null, context).
using ArqRequestFunc = int (*)(uint32_t* idLow, uint32_t* idHigh, uint32_t* count, uint32_t* sequences,
                               void* reserved, void* context);

// The common retransmission report (event 3008).
struct ArqCommonReport_t {
    uint32_t ulUidLo, ulUidHi;
    uint32_t ulLossBefore, ulLossAfter;        // 1/10000
    uint32_t ulBitRateBefore, ulBitRateAfter;  // bits per second
    uint32_t ulMaxCount, ulAvgCount;           // requests per packet
    uint32_t ulMaxDelay, ulAvgDelay;           // retransmission delay, ms
    uint32_t ulMaxRtt, ulAvgRtt;               // ms
    uint32_t ulRequests, ulSuccess, ulRatio;   // ratio in 1/10000
};

// The special retransmission report (event 3009): shares in 1/10000.
struct ArqSpecialReport_t {
    uint32_t ulUidLo, ulUidHi;
    uint32_t ulOne, ulTwo, ulThree, ulFour, ulEight;  // requests needed: 1, 2, 3, 4-8, 9-20
    uint32_t ulArqOk, ulJitterDiscard, ulNackPop;
};

// Milliseconds of the monotonic clock.
uint32_t arq_gettickcount();

class ARQNotify : public TE::CFECDecSink {
public:
    static constexpr int kMaxRequest = 200;  // sequences per callback

    explicit ARQNotify(TE::CFECDecSink* sink);
    virtual ~ARQNotify() = default;

    // The sink operations of the state itself do nothing.
    int SendPacket(TE::CDatBuf*) override { return 0; }
    int AllocOutputBuffer(TE::CDatBuf**) override { return 0; }
    int SendRR(TE::RRData_s*) override { return 0; }
    int NotifyRRStat(uint32_t, void*) override { return 0; }
    int SyncDecoderRRState(TE::RRSyncData_t*) override { return 0; }
    int NotifyBwEstimatorState(uint32_t, void*, void*) override { return 0; }
    // Stores the callback and its context: 0, -1 when either is null.
    virtual int RegisterARQFunc(ArqRequestFunc fn, void* context);

    // On or off; a change resets the tracker and the statistics.
    void EnableArq(bool on);
    bool IsEnabled() const { return m_bOn.load(); }
    // Applies the given parameter groups (limited): 0, -1 for null.
    int SetZoftArqParam(const stArqParam* param);
    const stArqParam& Param() const { return m_oParam; }
    void SetArqMode(int mode) { m_nMode = mode; }
    // Effective round-trip time, ms.
    void SetRtt(uint32_t ms) { m_nRtt = ms; }
    uint32_t Rtt() const { return m_nRtt; }
    // Delay-estimate figures of the big-jitter test (D, J, V, W).
    void SetDelayFigures(uint32_t d, uint32_t j, uint32_t v, uint32_t w);
    // The clock the passes read (arq_gettickcount by default).
    void SetClock(uint32_t (*now)()) { m_fnNow = now; }

    // Receive path for one packet with data; its network sequence number is the buffer's m_nAux11.
    // A retransmission answer (kind 14) is replaced in place by the packet it carries: true then,
    // and the caller hands the buffer on as an audio packet.
    bool ReceivePacket(TE::CDatBuf* buf);
    // The same for a packet whose format the caller read already: d describes buf's payload as it
    // is (and is read on by a retransmission answer).
    bool ReceivePacket(TE::CDatBuf* buf, zoft_fmt_desc& d);
    // A packet taken for playout (sequence, timestamp in samples).
    void OnPacketDecoded(uint16_t seq, uint32_t ts);
    // One request pass.
    void CallPacketRequest();
    // Calls the registered function with count sequences.
    int AutoRepeatRequestPacket(uint32_t idHigh, uint32_t idLow, const uint16_t* sequences, int count);
    bool IsJitterRealBig() const;
    // Resets the tracker and the request lists, then the statistics.
    void Reset();
    // While retransmission is off: clears the statistics and sends the report (sender id and
    // round-trip figures kept) as event 3008.
    void ResetArqStatInfo();
    // The statistics step for one packet of network sequence seq.
    void ArqStatisticProcess(uint16_t seq);
    const ArqCommonReport_t& CommonReport() const { return m_oReport; }
    // Delay of the latest retransmission (or the round-trip time), ms.
    int LastArqDelay() const { return m_nArqDelay; }

    ZoftARQ::NackTracker& Tracker() { return m_oTracker; }
    // The round-trip ring and the larger-delay ring.
    ZoftARQ::ArqStatUtil& RingA() { return m_oRingA; }
    ZoftARQ::ArqStatUtil& RingB() { return m_oRingB; }
    ZoftARQ::ArqReqManager& Requests() { return m_oReq; }
    // Packets that came back after a request, and requests sent.
    uint32_t Recovered() const { return m_nRecovered; }
    uint32_t Requested() const { return m_nRequestedTotal; }

private:
    // From the mean round-trip time (a) and the mean larger delay estimate (b), ms; the state lock is
    // held.
    void SetThresholdFromRtt(uint32_t a, uint32_t b);
    // The statistics step for one packet at now (ms).
    void StatisticStep(uint16_t seq, uint32_t now);
    // Kind 14: replaces buf's bytes by the carried packet; false when it does not read. The state
    // lock is held.
    bool TakeCarried(TE::CDatBuf* buf, zoft_fmt_desc& d, uint32_t now);
    uint32_t Now() const { return m_fnNow(); }

    TE::CFECDecSink* m_pSink;
    std::atomic<bool> m_bOn{false};
    stArqParam m_oParam;
    int m_nMode = 0;
    std::atomic<uint32_t> m_nRtt{0};
    uint32_t (*m_fnNow)() = arq_gettickcount;
    // Written by the receive path for every packet, read by passes the playout callback runs: apart
    // from the words above, which the playout callback reads for every played packet.
    alignas(64) std::atomic<uint32_t> m_nD{0}, m_nJ{0}, m_nV{0}, m_nW{0};
    ZoftARQ::ARQAdaptFilter m_oEstimator;
    // Guards the tracker, the request lists and the four rings (they take it as their own lock).
    // Taken once per packet by the receive path, once per played packet, and once per request
    // pass inside m_oRequestLock. While it is held nothing takes another lock of this object, calls
    // the sink or runs the request callback (only the log is written).
    std::mutex m_oStateLock;
    ZoftARQ::NackTracker m_oTracker;
    ZoftARQ::ArqReqManager m_oReq;
    ArqRequestFunc m_fnRequest = nullptr;
    void* m_pContext = nullptr;
    std::atomic<uint32_t> m_nUidHi{0}, m_nUidLo{0};

    std::recursive_mutex m_oRequestLock;
    uint32_t m_nLastFullPass = 0;
    bool m_bHaveFullPass = false;
    int32_t m_nLastRequested = -1;
    uint32_t m_request[kMaxRequest] = {};
    uint32_t m_nRequestLen = 0;
    std::vector<uint16_t> m_nackList;  // storage of the request passes

    std::atomic<bool> m_bRecvPass{false}, m_bPlayPass{false};
    std::atomic<uint32_t> m_nLastRecvPass{0}, m_nLastPlayPass{0};
    int m_nDurationCode = 1;
    std::atomic<int> m_nArqDelay{0};
    std::atomic<uint32_t> m_nRecovered{0};
    std::atomic<uint32_t> m_nRequestedTotal{0};
    ArqCommonReport_t m_oReport{};
    ArqSpecialReport_t m_oSpecial{};
    std::mutex m_oStatLock;
    std::atomic<uint32_t> m_nStatCalls{0};  // statistics steps taken
    uint32_t m_nStatTime = 0;               // ms of the previous common report
    uint32_t m_nFedBefore = 0, m_nFedAfter = 0;
    ZoftARQ::CTransportArq m_oBefore, m_oAfter;
    // The bit-rate windows of the report (before and after recovery), 44 KB read about once a
    // second: held apart in an object of their own, so that the state every packet touches lies on
    // fewer cache lines.
    struct RateWindows final {
        ZoftARQ::ArqBitRateStat before, after;
    };
    const std::unique_ptr<RateWindows> m_pRates;
    double m_fRateBefore = 0, m_fRateAfter = 0;  // bytes per second, smoothed
    ZoftARQ::ArqStatUtil m_oRingA, m_oRingB;     // round-trip time; larger delay estimate
    ZoftARQ::ArqStatUtil m_oRingDelay, m_oRingCount;
    uint32_t m_classes[5] = {};
    uint32_t m_nClassSum = 0;
    std::atomic<uint32_t> m_nJitterDiscard{0}, m_nNackPop{0};
};
