#pragma once
// CAVGInsideParamImpl: the process-wide bridge between the SDK's statistics and the transport's shared
// parameters. It is the transport's parameter callback (sums of unsent data, loss before
// retransmission and the send window, written on the transport's threads) and forwards speed and
// skip-table calls to the transport's parameter object. Installed as the room stack's CAVGInsideParam
// when first built.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "room/protocol/avg_inside_param.h"
#include "room/transport/udt_interfaces.h"

namespace korvane::av {

class CAVGInsideParamImpl : public CAVGInsideParam, public IUDTParamCallback {
public:
    // The bridge, built (and installed) on first use; it lives until the process ends.
    static CAVGInsideParamImpl* GetInstance();

    // Transport callbacks.
    void OnSetSkipInfo(uint8_t skip, unsigned leftFrames, unsigned totalFrames) override;
    void OnSetUnsendDataInTick(unsigned ms) override;
    void OnSetLostRateBeforeArq(unsigned loss, unsigned total, unsigned real, unsigned resend) override;
    void OnSetUDTSendCwnd(unsigned cwnd) override;
    bool GetSendFastFlag() override;
    void SetSyncDiff(uint64_t uin, int a, int b, int c) override;
    void DisableSyncTemp(uint64_t uin) override;

    // Average unsent data (ms) since the last call; 0 without samples. Clears the sum.
    uint32_t GetUnsendDataInTick();
    // Loss before retransmission averaged over at least a second of samples (the last averages when
    // less time has passed); total, real and resend averages in the out-values.
    uint32_t GetLostRateBeforeArq(uint32_t& total, uint32_t& real, uint32_t& resend);
    uint32_t GetUDTSendCwnd() const { return m_cwnd.load(); }
    // Average skip rate of the collected samples (none are collected): 0.
    uint32_t GetAvgSkipRate();
    void SetUdtLogDetail(bool on) { m_logDetail.store(on); }
    bool GetUdtLogDetail() const { return m_logDetail.load(); }

    // Forwarders to the transport's parameter object (nothing or 0 without it).
    void SetSkipInfoTable(tagUDTSkipInfo* rows, uint32_t count, int kind) override;
    void GetTotalSendSpeed(uint32_t& rate, uint32_t& packets);
    void GetSendSpeed(uint32_t& rate, uint32_t& packets);
    void GetTotalRecvSpeed(uint32_t& rate, uint32_t& packets);
    void GetTotalAudioSendSpeed(uint32_t& rate, uint32_t& packets);
    void GetTotalAudioRecvSpeed(uint32_t& rate, uint32_t& packets);
    void GetTotalVideoSendSpeed(uint32_t& rate, uint32_t& packets);
    void GetTotalVideoRecvSpeed(uint32_t& rate, uint32_t& packets);
    uint32_t GetUDTSendRTT();
    // Clears every sum, count and average and resets the transport's parameter object.
    void ResetParam();

private:
    CAVGInsideParamImpl();

    IUDTParam* m_param = nullptr;
    std::atomic<uint64_t> m_unsendSum{0};
    std::atomic<uint32_t> m_unsendCount{0};
    std::atomic<uint64_t> m_accLoss{0}, m_accTotal{0}, m_accReal{0}, m_accResend{0};
    std::atomic<uint32_t> m_accCount{0};
    std::mutex m_averageLock;  // one reader folds the accumulators at a time
    uint32_t m_avgLoss = 0, m_avgTotal = 0, m_avgReal = 0, m_avgResend = 0;
    uint64_t m_lastAverageTime = 0;  // ms
    std::atomic<uint32_t> m_cwnd{0};
    std::atomic<bool> m_logDetail{false};
};

}  // namespace korvane::av
