#pragma once
// Merged packet parts (0x23 / 0x24): the server splits a frame into numbered parts; the handler
// reassembles them by merge sequence and hands the whole frame to its sink (the room logic passes it
// to the connection's RecvMergedPacket). Every part is acknowledged; a packet still incomplete at the
// fourth tick of a 1000 ms timer is dropped. The table of packets in progress is bounded (packets,
// parts per packet, bytes: the oldest packet gives way), and a whole packet that itself carries merged
// parts is not reassembled again while it is being delivered: nesting cannot recurse.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "room/protocol/avg_sc_push_handler_t.h"
#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av::Sc0x23_0x24 {

struct tagDataRecv : tagScPushDataRecv {
    uint32_t dwSeq = 0;  // merge sequence
    uint16_t wPartCount = 0;
    uint16_t wPartIndex = 0;  // from 1
    tag_bi_buf part;
};

struct tagDataReply : tagScPushDataReply {
    uint32_t dwSeq = 0;
    uint16_t wPartIndex = 0;
    uint32_t dwZero = 0;
};

// Body: merge sequence u32, part count u16, part index u16, part length u16, the part's bytes.
// Acknowledgement: merge sequence u32, part index u16, u32 0.
class CCmdCodec : public CBICmdCodecBase<tagDataReply, tagDataRecv> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataReply* send) override;
};

// One merged packet being reassembled.
struct tagMergePacket : tag_st_obj {
    uint16_t wPartCount = 0;               // 0 until the first part
    std::map<uint16_t, tag_bi_buf> parts;  // by part index; a repeated index replaces
    int nLife = 4;
    size_t bytes = 0;      // of the parts held
    uint64_t arrival = 0;  // order of the first part among the handler's packets

    // Adds a part; true when the packet is complete. A part announcing another count is refused.
    bool AddPart(tagDataRecv* recv);
    // The parts in index order, concatenated, taken out of the record; false when a part is missing.
    bool GetAll(tag_bi_buf& out);
    // Counts the life down; true when it was below 2.
    bool IsTimeOut() { return nLife-- < 2; }
};

class IMergePacketSink : public AVObject {
public:
    // The whole frame.
    virtual void OnNotify(const uint8_t* data, uint32_t len) = 0;
};

class CScPushHandler : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IMergePacketSink>,
                       public CXPTimer {
public:
    static constexpr size_t kMaxPending = 64;             // merged packets in progress
    static constexpr uint16_t kMaxParts = 512;            // parts of one merged packet
    static constexpr size_t kMaxPendingBytes = 1u << 20;  // bytes held over all packets in progress

    CScPushHandler();
    ~CScPushHandler() override;
    // Expiry: every pending packet ages by one tick; those out of life are dropped.
    void OnTimer(unsigned int id) override;
    // Merged packets in progress and the bytes they hold.
    size_t PendingCount();
    size_t PendingBytes();

protected:
    bool HandleRecvData(tagDataRecv* recv, tagDataReply* ack) override;

private:
    // Arms the expiry timer while exactly one packet is pending, stops it when none is.
    void UpdateTimer(size_t pending);
    // Drops the packet that arrived first, other than keep; false when there is none. Under m_lock.
    bool DropOldest(uint32_t keep);

    CXPTaskShared m_task;
    std::mutex m_lock;
    std::map<uint32_t, CScopePtr<tagMergePacket>> m_packets;  // by merge sequence
    size_t m_pendingBytes = 0;
    uint64_t m_arrivals = 0;
};

}  // namespace korvane::av::Sc0x23_0x24
