#pragma once
// CAVGPkgStat: on the sending side, how many packets the peer missed on their first transmission
// (loss before retransmission). It keeps one record per sequence offset from a base, fed with every
// acknowledgement and every resend, and recounts a window of calcTick ms on demand. Rates are in
// hundredths of a percent; ticks are ms of the transport's tick.
#include <cstdint>
#include <vector>

#include "room/transport/udt_runtime.h"

class CAVGPkgStat {
public:
    CAVGPkgStat();

    // An acknowledgement of seq, whose packet was sent at sendTick.
    void RecvPkg(uint32_t seq, uint32_t sendTick);
    // The sender resent seq.
    void RequestResend(uint32_t seq);
    // The send store gave up every packet up to seq; only stored until the next UpdateStat.
    void RemoveTimeoutData(uint32_t seq);
    // Recounts the window of calcTick ms before the newest acknowledged packet.
    void UpdateStat(uint32_t unused, uint32_t calcTick);
    // Loss before retransmission of the last UpdateStat, 0..10000; total (with resends), received and
    // resent packets.
    uint32_t GetBeforeARQLossRate(uint32_t& total, uint32_t& received, uint32_t& resent);

    // Largest reordering delay seen, ms.
    uint32_t GetDisorderTick();
    // Sequence of offset 0; 0xFFFFFFFF before the first acknowledgement.
    uint32_t GetBaseSeq();

private:
    struct Record {
        uint32_t sendTick = 0;  // 0: not acknowledged
        uint8_t late = 0;
        uint8_t repeat = 0;
        uint8_t resendCnt = 0;
    };
    static constexpr uint32_t kBlock = 1024;
    static constexpr uint32_t kNoBase = 0xFFFFFFFF;

    // Offset of seq for an acknowledgement or resend past the last offset: re-bases on a large jump
    // and grows the array by a block when needed.
    uint32_t PlaceAhead(uint32_t seq, uint32_t offset);
    void RemoveOldData(uint32_t disorder, uint32_t calcTick);
    void ClearAll();

    VLock m_lock;
    std::vector<Record> m_records;
    uint32_t m_base = kNoBase;
    uint32_t m_last = 0;  // highest offset used
    uint32_t m_total = 0, m_lost = 0, m_repeated = 0, m_late = 0, m_resends = 0;
    uint32_t m_lastSendTick = 0;  // send tick of the highest acknowledged sequence
    uint32_t m_lastRecvTick = 0;  // arrival tick of its acknowledgement
    uint32_t m_disorderTick = 0;
    uint32_t m_removeSeq = 0;
};
