#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/fec/fec_dec_sink.h"
#include "engine/fec/fec_header.h"
#include "engine/fec/loss_window.h"
#include "engine/fec/rs_data_group_receive.h"
#include "engine/fec/rs_engine.h"

class ARQNotify;
struct zoft_fmt_desc;

namespace TE {

// The FEC decoder core of one receive channel: forwards every voice packet at once, stores voice
// and RS packets by group and rebuilds the voice packets a group lost as soon as N of its members
// are present. Rebuilt packets carry the group length L (the packet followed by zeros) and the
// flags 0x300.
class CFECDec {
public:
    static constexpr int ERR_UNREADABLE = 2;  // a packet could not be read
    static constexpr int ERR_REBUILT = 4;     // a rebuilt packet was unreadable or outside its group

    explicit CFECDec(CFECDecSink* sink);
    virtual ~CFECDec();

    // One packet from the node (after merged packets were split).
    void Receive(CDatBuf* buf);
    // The same for a packet whose format the node read already: d describes buf's payload.
    void Receive(CDatBuf* buf, const zoft_fmt_desc& d);
    // Empties every store and resets the retransmission state.
    void Reset();
    // Empties the stores once a group across sequence 65535 was handled.
    void CheckSnEdgeStatus();

    virtual int EnableZoftArq(bool on);
    ARQNotify* Arq() { return m_pArq.get(); }
    // The sender pair of the stream, once a packet named it. The graph asks from the render
    // thread while the network thread sets it, so the pair is kept in one atomic word.
    bool GetUid(uint32_t* lo, uint32_t* hi) const {
        const bool named = m_bUid.load(std::memory_order_acquire);
        const uint64_t uid = m_nUid.load(std::memory_order_relaxed);
        *lo = static_cast<uint32_t>(uid);
        *hi = static_cast<uint32_t>(uid >> 32);
        return named;
    }
    int GetErrorFlags() const { return m_nErrFlags; }
    uint8_t LastN() const { return m_nLastN; }
    uint8_t LastM() const { return m_nLastM; }
    int LossRate() const { return m_oLoss.LastLoss(); }
    CLossWindow& Loss() { return m_oLoss; }
    CRSDataGroupReceive& Group() { return *m_pGroup; }

private:
    void AudioPacket(CDatBuf* buf);
    // An audio packet whose format was read (d describes buf's payload as it is).
    void AudioPacket(CDatBuf* buf, const zoft_fmt_desc& d);
    // Receive's work after the end-of-stream check; d is the payload's format when ok.
    void ReceiveRead(CDatBuf* buf, bool ok, zoft_fmt_desc& d);
    void FecPacket(CDatBuf* buf);
    void GroupStep(const FECHeader& h);
    int Collect(const FECHeader& h, uint16_t first);
    // FEC statistics after a stored RS packet of the group starting at first.
    void UpdateFecStat(const FECHeader& h, uint16_t first, bool assembled);

    CFECDecSink* m_pSink;
    CRSEngine m_oRS;
    std::unique_ptr<CRSDataGroupReceive> m_pGroup;
    CLossWindow m_oLoss;
    int m_nErrFlags = 0;
    bool m_bEos = true;
    uint8_t m_nLastN = 0, m_nLastM = 0;
    void SetUid(const CDatBuf* buf);
    uint32_t UidLo() const { return static_cast<uint32_t>(m_nUid.load(std::memory_order_relaxed)); }
    uint32_t UidHi() const { return static_cast<uint32_t>(m_nUid.load(std::memory_order_relaxed) >> 32); }

    // What the playout thread reads for every played packet (the retransmission state and the
    // sender) sits on a cache line of its own, which the receive path writes only when the sender
    // changes: a line it wrote for every packet would be fetched across cores at every read.
    alignas(64) std::unique_ptr<ARQNotify> m_pArq;
    std::atomic<uint64_t> m_nUid{0};  // sender id: high half above the low half
    std::atomic<bool> m_bUid{false};
};

}  // namespace TE
