#pragma once

#include <cstdint>
#include <span>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/par_strm_type.h"
#include "engine/buffer/ref_blk.h"
#include "engine/buffer/ref_blk_alloc.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

// Flag bits of CDatBuf::m_nFlags.
inline constexpr uint32_t DBF_EOS = 0x2;                    // end of stream
inline constexpr uint32_t DBF_SELF_BUILT = 0x4;             // packet built by the engine itself
inline constexpr uint32_t DBF_FROM_NET = 0x8;               // entered from the network
inline constexpr uint32_t DBF_CONCEAL = 0x20;               // concealment request
inline constexpr uint32_t DBF_JITTER_DROPPED = 0x40;        // dropped by the jitter buffer
inline constexpr uint32_t DBF_TYPE_CHANGED = 0x80;          // the receiver re-reads m_pStrmType
inline constexpr uint32_t DBF_UID_VALID = 0x100;            // m_nUidHi/m_nUidLo are valid
inline constexpr uint32_t DBF_RECV_UID = 0x200;             // received with a sender id
inline constexpr uint32_t DBF_CODEC_PARAM_CHANGED = 0x400;  // codec parameters changed
inline constexpr uint32_t DBF_RECV_UID_EX = 0x2000;         // received with a sender id
inline constexpr uint32_t DBF_NET_ENTRY =
    DBF_FROM_NET | DBF_UID_VALID | DBF_RECV_UID | DBF_RECV_UID_EX;         // 0x2308
inline constexpr uint32_t DBF_FEC_REBUILT = DBF_UID_VALID | DBF_RECV_UID;  // 0x300

// The pooled buffer header carrying every stream: a payload range inside a block plus the
// stream's properties. Fields keep the engine's names; times are in 100 ns units unless noted.
// Cache-line aligned: a header met with a cold cache (a packet on the network thread, a paced
// frame) costs its three lines, not four when it straddles one more.
class alignas(64) CDatBuf : public CRefBlk {
public:
    CDatBuf() = default;

    // Copies every property field except the payload and the encoder/FEC fields that are not
    // carried (internal sample rate, complexity, m_nAux5, m_nAux7, m_nAux8); shares the stream type.
    void CopyPropertiesTo(CDatBuf* dst) const;
    // CopyPropertiesTo, then dst shares this block, offset and length (no bytes copied);
    // 0, or 0x80000001 for a null dst.
    int CopyTo(CDatBuf* dst) const;

    // The payload bytes, empty when there is no block or the range does not lie inside it.
    std::span<uint8_t> Payload() const;

    // Resets offset, length, block, stream type, times, stamp, flags, m_llAux, member id,
    // m_llRecvTick, m_llAux9 and m_nRecvNo (-1).
    void OnRelease() override;
    // Restores every field to its default, so a reused header looks newly made.
    bool OnRecycle(CRefBlkAllocRef* owner) override;

    int32_t m_nOffset = 0;    // payload start inside the block's data, bytes
    int32_t m_nLength = 0;    // payload length, bytes
    CRefPtr<CDatBlk> m_pBlk;  // payload block
    int64_t m_llTS = 0;       // media time (100 ns) or, on finished voice packets, the sequence number
    int64_t m_llSysTime = 0;  // entry time into the engine, 100 ns
    uint32_t m_nStamp = 0;    // producer stamp (capture tick ms, caller's value on network entry)
    uint32_t m_nFlags = 0;    // DBF_* bits
    CRefPtr<CParStrmType> m_pStrmType;
    uint64_t m_llAux = 0;
    uint32_t m_nUidHi = 0;  // member id of the sender, high half
    uint32_t m_nUidLo = 0;  // member id of the sender, low half
    uint32_t m_nAux1 = 0;
    uint32_t m_nAux2 = 1;
    uint32_t m_nPacketSizeInband = 1;    // frames per encoded buffer
    uint32_t m_nInternalSampleRate = 0;  // Hz; not copied
    uint32_t m_nComplexity = 0;          // not copied
    uint16_t m_nPktSeq = 0;              // voice-packet sequence number
    uint32_t m_nAux3 = 0;
    int32_t m_nRecvNo = -1;     // arrival number of a network packet
    uint64_t m_llRecvTick = 0;  // arrival wall time, ms
    int32_t m_nFrameCnt = 1;    // codec frames carried
    uint32_t m_nAux4 = 0;       // echo canceller's per-frame flag
    uint32_t m_nAux5 = 0;       // receive bit-rate estimate; not copied
    uint32_t m_nAux6 = 0;
    uint32_t m_nAux7 = 0;  // FEC redundancy count; not copied
    uint32_t m_nAux8 = 1;  // FEC group size; not copied
    uint64_t m_llAux9 = 0;
    int32_t m_nAux10 = 0;   // delay of the latest retransmission, ms
    uint32_t m_nAux11 = 0;  // network sequence number
    uint16_t m_nAux12 = 0;
    uint8_t m_bAux13 = 0;
};

// A pool of buffer headers.
class CDatBufAlloc : public CRefBlkAlloc {
public:
    CRefBlk* CreateBlk() override;  // a CDatBuf with the default fields
    // 0 with *out holding one reference to a header, or -1.
    int GetDatBuf(CDatBuf** out);
};

}  // namespace TE
