#pragma once
// CAVGCongestion: how many video packets the sender may have unacknowledged at a time. The window is a
// list of sender slots, each holding one packet in flight; acknowledgements free slots, losses shrink
// the window and quiet periods let it grow by a step table or a cubic curve. Audio never takes a slot.
// It also switches the sender's double sending of audio with the loss level and drives the sender
// through two host timers (1003 every 20 ms, 1004 every 100 ms). Loss rates are in 1/10000, windows
// in packets, ticks in ms.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "room/transport/avg_pkg_stat.h"
#include "room/transport/cubic.h"
#include "room/transport/udt_send_packet.h"
#include "room/transport/vxp_timer.h"

class CAVGRTT;

// The sender as the controller drives it.
class IAVGCongestionCallBack {
public:
    // count packets' worth of capacity is free: run a send pass.
    virtual bool OnSenderAvailable(unsigned count) = 0;
    // No capacity is free: look for resends only.
    virtual bool OnCheckResend() = 0;
    virtual void SetDoubleSendFlag(bool on) = 0;

protected:
    ~IAVGCongestionCallBack() = default;
};

// One slot of the window.
struct tagCongestionSender {
    uint32_t dwSeq = 0;  // 0 when free
    uint8_t cBusy = 0;
};

class CAVGCongestion : public VXPTimer {
public:
    static constexpr unsigned kTimerSlots = 1003;  // every 20 ms
    static constexpr unsigned kTimerCheck = 1004;  // every 100 ms

    CAVGCongestion(IUDTSendEventCallBack* host, IAVGCongestionCallBack* sender);

    // Arms both timers and gives the whole window as capacity.
    void Start();
    void Stop();
    void SetRTT(CAVGRTT* rtt) { m_rtt = rtt; }
    void SetSendParams(const tagUDTSendParams& params);
    // Set once the sender stored its first packet; the timers do nothing before.
    void SetEncoding(uint8_t on) { m_encoding = on != 0; }
    // Marks the controller running (after the first send, store or acknowledgement).
    void CheckRunning();
    int GetAvailableSender();
    // Grants the first count entries of list: audio needs no slot, every video entry one.
    void SendData_GetNext(std::span<tagUDTSendPacket* const> list, int& count);
    // Counts a resend; the seventh of a packet forces the next check to reduce. Always true.
    bool ReSendData(uint32_t seq, uint8_t subType, uint32_t resendCnt);
    void RecvAck_Congestion(uint32_t seq, uint8_t subType, uint32_t sendTime);
    // The send store gave up seq unacknowledged.
    void RemoveTimeOutData(uint32_t seq);
    // Frees seq's slot and forces the next check to reduce.
    void RemoveDataAddAvail(uint32_t seq);
    // n = video packets stored during the last second: recomputes the window limits.
    void ChangeCwndLimit(uint32_t n);
    // The window check, after acknowledgements and every 100 ms.
    void CheckLostRate_AfterACK();
    // The sender's send loss after retransmission (1/10000).
    void SetLossRateAfterUDT(uint32_t rate) { m_uCurLossRateAfterUDT = rate; }

    uint32_t GetCwnd();
    uint32_t GetMaxCwnd();
    uint32_t GetMinCwnd();
    bool GetDoubleSendFlag() const { return m_doubleSend; }
    bool IsRunning() const { return m_running; }
    // Loss estimates (1/10000): smoothed and floor.
    uint32_t GetCurLossRate() const { return m_uCurLR; }
    uint32_t GetMinLossRate() const { return m_uMinLR; }
    CAVGPkgStat& PkgStat() { return m_stat; }

protected:
    void OnTimer(unsigned id) override;

private:
    void AvailChange(int delta);
    void ReduceSender();
    uint32_t CacLostRate();
    uint32_t AddCwnd();
    // Step 9 of the check: refresh AvailMin, trim free slots, offer capacity.
    void OfferCapacity();
    void Occupy(uint32_t seq, std::vector<tagCongestionSender>::iterator slot);

    IAVGCongestionCallBack* m_sender;
    CAVGRTT* m_rtt = nullptr;
    CAVGPkgStat m_stat;
    net::Cubic m_cubic;
    std::recursive_mutex m_lock;  // slots, window and capacity

    std::vector<tagCongestionSender> m_senders;
    uint32_t m_cwnd = 12;
    int m_nAvailable = 0;
    bool m_running = false;
    bool m_encoding = false;
    bool m_firstAckLogged = false;

    uint32_t m_uCurLR = 0;
    uint32_t m_uMinLR = 10000;
    uint32_t m_prevLR = 0;
    uint32_t m_uCurLossRateAfterUDT = 0;

    uint32_t m_maxCwnd = 100;
    uint32_t m_minCwnd = 5;
    uint32_t m_peak = 0;
    uint32_t m_limitRTT = 0;

    uint32_t m_cwnd10 = 0;        // step-table accumulator, window x 10
    uint32_t m_smoothCwnd10 = 0;  // smoothed window x 10, 0 before the first check

    uint32_t m_ackCount = 0;     // acknowledgements since the last 100 ms tick
    uint32_t m_noAckTicks = 0;   // 100 ms ticks without acknowledgement
    uint32_t m_reduceRun = 0;    // consecutive loss reductions
    uint32_t m_lowAvailCnt = 0;  // moments of low capacity since the last check
    uint32_t m_quietChecks = 0;  // consecutive checks without such a moment
    int m_availMin = 100;
    uint8_t m_largeLossCnt = 0;
    uint8_t m_smallLossCnt = 0;

    bool m_lostReal = false;
    bool m_cubicEnabled = false;
    bool m_doubleSend = true;
    uint32_t m_lastCheckTick = 0;
    uint32_t m_runStartTick = 0;

    uint16_t m_wCwndLossRate = 500;
    uint16_t m_wCwndDownFactor = 80;
    uint8_t m_upTable[8] = {20, 10, 4, 1, 1, 0, 0, 0};
    uint16_t m_wCwndMin = 5;
    uint16_t m_wMinCwndMax = 20;
    uint16_t m_wCwndLossRateAfterUDT = 0;
};
