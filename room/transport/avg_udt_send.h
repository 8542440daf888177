#pragma once
// CAVGUdtSend: the send side of the reliable-UDP transport. It keeps every media packet the host
// stores until the server acknowledges it or it expires, sends new packets as far as the congestion
// window allows, resends unacknowledged ones after a resend time derived from the round-trip time,
// sends second copies of resent audio while double sending is on, measures round-trip time and send
// loss, and reports how much unsent media waits. Ticks and times are ms; loss rates 1/10000.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "room/transport/avg_congestion.h"
#include "room/transport/avg_rtt.h"
#include "room/transport/avg_speed.h"
#include "room/transport/udt_block_pool.h"
#include "room/transport/udt_send_packet.h"
#include "room/transport/vxp_timer.h"

class CAVGUdtSend : public VXPTimer, public IUDTSend, public IAVGCongestionCallBack {
public:
    static constexpr unsigned kTimerCheckPacket = 1001;  // every 100 ms: unsent media and skip advice
    static constexpr unsigned kTimerUnused = 1002;

    explicit CAVGUdtSend(IUDTSendEventCallBack* host);
    ~CAVGUdtSend() override;

    bool Start() override;
    bool Stop() override;
    bool UDTSaveRawData(IUDTRawData* packet, unsigned size, unsigned seq, uint8_t subType) override;
    bool UDTRecvACK(const uint32_t* seqs, uint16_t count) override;
    void UDTSetSendParams(const tagUDTSendParams& params) override;
    void UDTSetResendTimeByRTT(unsigned rtt) override;
    void UDTCalcSendLoss(unsigned& rate, unsigned& total, unsigned& acked, unsigned& flag) override;
    void UDTEnableResend(uint8_t on) override;
    void UDTEnableCongestion(uint8_t on) override;
    bool OnSenderAvailable(unsigned count) override;
    bool OnCheckResend() override;
    void SetDoubleSendFlag(bool on) override;
    bool CheckOverBuffer() override;
    void UDTOnTimer(unsigned id) override;

    // The parameters in force (after clamping).
    tagUDTSendParams GetSendParams();
    // The resend time, ms.
    uint32_t GetResendTime() const { return m_resendTime; }
    // Unsent media of the last measurement, ms.
    uint32_t GetUnsendDataLen() const { return m_unsendLen; }
    size_t GetStoreSize();
    CAVGCongestion& Congestion() { return *m_congestion; }
    CAVGRTT& RTT() { return *m_rtt; }

protected:
    void OnTimer(unsigned id) override;

private:
    using Store = udtns::PooledMap<uint32_t, udtns::VUDTPtr<tagUDTSendPacket>>;

    void CheckSendData(unsigned count);
    void CalcSendLoss();
    void CheckPacket();
    // Hands the host a fresh heap copy of the packet's bytes; adds them to the total-send meter.
    void SendCopy(tagUDTSendPacket& packet);
    void AddMediaSample(uint8_t subType, uint32_t bytes);
    // Resends packet when it is due (step c of a pass); true when it was resent.
    bool ResendIfDue(tagUDTSendPacket& packet, uint32_t now, bool needGrant);
    void DoubleSendCheck(tagUDTSendPacket& packet, uint32_t now);
    // D of the no-resend release rule, ms.
    uint32_t NoResendWait() const;
    void UpdateResendTime();

    std::recursive_mutex m_lock;  // store and ledger
    Store m_store;
    udtns::PooledMap<uint32_t, tagUDTSendLoss> m_ledger;
    std::vector<tagUDTSendPacket*> m_sendList;  // reused by every pass

    bool m_started = false;
    bool m_everStarted = false;
    tagUDTSendParams m_params;
    std::atomic<uint32_t> m_resendTime{1100};
    static constexpr uint32_t kDoubleSendSpacing = 20;
    static constexpr uint8_t kMaxDoubleSend = 2;
    std::atomic<bool> m_doubleSend{true};
    std::atomic<bool> m_resendEnabled{true};
    std::atomic<bool> m_congestionEnabled{true};
    std::atomic<bool> m_stored{false};
    std::atomic<uint32_t> m_unsendLen{0};
    std::atomic<uint32_t> m_lossRate{0}, m_lossTotal{0}, m_lossAcked{0};
    uint32_t m_lastLossCalc = 0;
    uint32_t m_lastRttSample = 0;
    uint32_t m_lastPass = 0;
    bool m_passedOnce = false;
    uint32_t m_windowCount = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_resendCount = 0;
    uint32_t m_resendCountStart = 0;

    std::unique_ptr<CAVGRTT> m_rtt;
    std::unique_ptr<CAVGCongestion> m_congestion;
    std::unique_ptr<CAVGSpeed> m_totalSpeed, m_sendSpeed, m_audioSpeed, m_videoSpeed;
};
