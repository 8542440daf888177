#pragma once
// CUDTInsideParam: the transport's process-wide parameter object. It keeps the two skip tables, links
// the sender's and receiver's rate meters and round-trip estimator to the SDK's statistics, and
// forwards figures to the host's parameter callback. Pointers and flags are atomics: the sender's
// callers, the receiver thread and the SDK's statistics code use it without a lock; the skip tables,
// written only when the server's parameters arrive, have a lock of their own, and the linked meters,
// estimator and receiver a reader-writer lock, so that none is deleted while a reader is using it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "room/transport/udt_interfaces.h"

class CAVGSpeed;
class CAVGRTT;

class CUDTInsideParam : public IUDTParam {
public:
    // The singleton, created on first use; it lives until the process ends.
    static CUDTInsideParam* GetInstance();

    void SetSkipInfoTable(tagUDTSkipInfo* rows, int count, uint8_t mic) override;
    void GetTotalSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetTotalAudioSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetAudioSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetTotalVideoSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetVideoSendSpeed(unsigned& rate, unsigned& packets) override;
    void GetTotalRecvSpeed(unsigned& rate, unsigned& packets) override;
    void GetRecvSpeed(unsigned& rate, unsigned& packets) override;
    void GetTotalAudioRecvSpeed(unsigned& rate, unsigned& packets) override;
    void GetAudioRecvSpeed(unsigned& rate, unsigned& packets) override;
    void GetTotalVideoRecvSpeed(unsigned& rate, unsigned& packets) override;
    void GetVideoRecvSpeed(unsigned& rate, unsigned& packets) override;
    unsigned GetSendRTT() override;
    // Mode bit 0 without a reported loss before retransmission, else mode bit 2.
    bool GetSendFastFlag() override;
    // Clears the mode and the loss-before-retransmission flag.
    void ResetParam() override;
    void SetSyncDiff(uint64_t sender, int main, int min, int sub) override;
    void DisableSyncTemp(uint64_t sender) override;

    void SetUDTCallback(IUDTParamCallback* callback) { m_callback.store(callback); }
    void SetCongestionSkipInfo(uint8_t skip, unsigned leftFrames, unsigned totalFrames);
    // Buffered media not yet sent, ms.
    void SetUnsendDataInTick(unsigned ms);
    void SetUDTSendCwnd(unsigned cwnd);
    // A copy of the microphone (mic != 0) or the other skip table.
    std::vector<tagUDTSkipInfo> GetSkipInfoTable(uint8_t mic);
    int GetSkipInfoTableLen(uint8_t mic);
    // Sets the loss flag when a is non-zero (kept until ResetParam) and forwards the four values.
    void SetLostRateBeforeArq(unsigned a, unsigned b, unsigned c, unsigned d);
    // Installs (or with null clears) the meter of one slot; types above 11 change nothing. Returns
    // only once no reader still uses the slot's old meter, so its owner may delete it then.
    void SetSpeed(CAVGSpeed* meter, emSpeedType type);
    // Links the sender's estimator (null unlinks; returns once no reader still uses the old one).
    void SetSendRTT(CAVGRTT* rtt);
    void SetUDTMode(unsigned mode);
    // Links the receiver (null unlinks; returns once no forwarded call still uses the old one).
    void SetUDTRecv(IUDTRecv* recv);

private:
    CUDTInsideParam();
    // rate and packets of one slot: packets first (the calculation clears the count).
    void ReadSpeed(emSpeedType type, unsigned& rate, unsigned& packets);
    // The meter of a slot (for logging its address).
    CAVGSpeed* Meter(emSpeedType type);

    std::atomic<IUDTParamCallback*> m_callback{nullptr};
    std::mutex m_tableLock;
    std::vector<tagUDTSkipInfo> m_micTable;
    std::vector<tagUDTSkipInfo> m_otherTable;
    // Users of a linked meter, estimator or receiver (shared) against their replacement (exclusive).
    std::shared_mutex m_linkLock;
    CAVGSpeed* m_speeds[emSpeedCount] = {};
    CAVGRTT* m_rtt = nullptr;
    std::atomic<bool> m_lossBeforeArq{false};
    std::atomic<unsigned> m_udtMode{0};
    IUDTRecv* m_recv = nullptr;
};

extern "C" {
// Installs callback in the singleton and hands the singleton out; false for a null out.
bool GetUDTParam(IUDTParam** out, IUDTParamCallback* callback);
}
