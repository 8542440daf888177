/*
 * Rebuilds a frame from its numbered parts. HandleRecvData files each decoded part under its merge
 * sequence, AddPart reports when the record is full, and GetAll then joins the parts for the sink.
 * The packet table and its byte total change together under m_lock, but the sink runs with the
 * lock released. OnTimer removes records that stay incomplete too long, and UpdateTimer starts or
 * stops that timer from the number of records left.
 */
#include "room/protocol/sc_0x23_0x24.h"

#include <vector>

#include "runtime/sdk/log_writer.h"

namespace korvane::av::Sc0x23_0x24 {
namespace {
constexpr unsigned int kExpiryTimer = 0;
constexpr unsigned int kExpiryInterval = 1000;  // ms
// Set while this thread hands a whole packet to the sink, which processes it as if received.
thread_local bool t_delivering = false;
}  // namespace

void CCmdCodec::SetCodeStruct() {
    PutU32(m_pSendRecord->dwSeq);
    PutU16(m_pSendRecord->wPartIndex);
    PutU32(m_pSendRecord->dwZero);
}

void CCmdCodec::SetDecodeStruct(tagDataReply*) {
    tagDataRecv& recv = *m_pReplyRecord;
    uint16_t length = 0;
    GetU32(recv.dwSeq);
    GetU16(recv.wPartCount);
    GetU16(recv.wPartIndex);
    if (!GetU16(length)) return;
    GetBytes(recv.part, length);
}

bool tagMergePacket::AddPart(tagDataRecv* recv) {
    // The first part fixes the count; later parts must announce the same one or they are not
    // stored.
    if (wPartCount == 0) wPartCount = recv->wPartCount;
    if (recv->wPartCount != wPartCount) return AVAssertFail();
    tag_bi_buf& slot = parts[recv->wPartIndex];
    // The old size of the slot comes off first, so a repeated part is not counted twice: 300 bytes
    // held, with a 100-byte part resent as 60, gives 260.
    bytes = bytes - static_cast<size_t>(slot.size) + static_cast<size_t>(recv->part.size);
    slot = recv->part;
    VYX_LOGI(LogWriter::kTag, "MergePacket[dwSeq = %u] Recv Part[%u] - Complete:%lu/%u", recv->dwSeq,
             recv->wPartIndex, static_cast<unsigned long>(parts.size()), wPartCount);
    return parts.size() == wPartCount;
}

bool tagMergePacket::GetAll(tag_bi_buf& out) {
    std::vector<uint8_t> all;
    // The 16-bit index can pass wPartCount and end the loop because HandleRecvData refuses counts
    // above kMaxParts.
    for (uint16_t index = 1; index <= wPartCount; ++index) {
        auto it = parts.find(index);
        if (it == parts.end()) return AVAssertFail();
        all.insert(all.end(), it->second.data, it->second.data + it->second.size);
    }
    parts.clear();
    bytes = 0;
    out.assign(all.data(), static_cast<int>(all.size()));
    return true;
}

CScPushHandler::CScPushHandler() : CXPTimer(1, nullptr), m_task(XPTaskManager::kDefaultTask) {
    // The base class is built before m_task exists, so the task can only be handed over here.
    SetTimerTask(m_task.get());
}

CScPushHandler::~CScPushHandler() {
    KillTimer(0xFFFFFFFF);
}

size_t CScPushHandler::PendingCount() {
    std::lock_guard lock(m_lock);
    return m_packets.size();
}

size_t CScPushHandler::PendingBytes() {
    std::lock_guard lock(m_lock);
    return m_pendingBytes;
}

bool CScPushHandler::DropOldest(uint32_t keep) {
    auto oldest = m_packets.end();
    // The map is ordered by merge sequence, not by age, so finding the lowest arrival takes a full
    // scan.
    for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
        if (it->first != keep && (oldest == m_packets.end() || it->second->arrival < oldest->second->arrival))
            oldest = it;
    }
    if (oldest == m_packets.end()) return false;
    VYX_LOGI(LogWriter::kTag, "MergePacket[dwSeq = %u] dropped with %lu parts: too much pending",
             oldest->first, static_cast<unsigned long>(oldest->second->parts.size()));
    m_pendingBytes -= oldest->second->bytes;
    m_packets.erase(oldest);
    return true;
}

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* ack) {
    if (recv == nullptr || ack == nullptr) return AVAssertFail();
    if (t_delivering) {
        // A merged packet carried inside a merged packet: refused, so that nesting never recurses.
        VYX_LOGE(LogWriter::kTag, "MergePacket[dwSeq = %u] inside a merged packet dropped", recv->dwSeq);
        return false;
    }
    // Filled in before the size check, so a refused packet's acknowledgement still names its part.
    ack->dwSeq = recv->dwSeq;
    ack->wPartIndex = recv->wPartIndex;
    if (recv->wPartCount > kMaxParts) {
        VYX_LOGE(LogWriter::kTag, "MergePacket[dwSeq = %u] of %u parts refused", recv->dwSeq,
                 recv->wPartCount);
        return true;
    }
    CScopePtr<tagMergePacket> complete;
    size_t pending = 0;
    {
        std::lock_guard lock(m_lock);
        auto it = m_packets.find(recv->dwSeq);
        if (it == m_packets.end()) {
            // Making room before the insert keeps the table at kMaxPending entries or fewer.
            if (m_packets.size() >= kMaxPending) DropOldest(recv->dwSeq);
            auto packet = MakeRecord<tagMergePacket>();
            packet->arrival = ++m_arrivals;
            it = m_packets.emplace(recv->dwSeq, packet).first;
        }
        tagMergePacket& packet = *it->second;
        const size_t before = packet.bytes;
        const bool whole = packet.AddPart(recv);
        m_pendingBytes = m_pendingBytes - before + packet.bytes;
        // With 1,000,000 bytes held, a new 100,000-byte part exceeds the limit of 1,048,576;
        // dropping an oldest packet of 200,000 leaves 900,000. The current packet is exempt, which
        // keeps the packet reference and the iterator valid.
        while (m_pendingBytes > kMaxPendingBytes && DropOldest(recv->dwSeq)) {
        }
        // Still over the limit here means this packet alone is too big. It is discarded unless
        // this part completed it, in which case it is delivered anyway.
        if (whole || m_pendingBytes > kMaxPendingBytes) {
            if (whole) complete = it->second;
            // Must come before the erase, which may free the record, and before GetAll, which
            // zeroes its byte count.
            m_pendingBytes -= packet.bytes;
            m_packets.erase(it);
        }
        pending = m_packets.size();
    }
    if (complete && m_pSink) {
        tag_bi_buf all;
        if (complete->GetAll(all)) {
            // m_lock is not recursive and is already released here, so the sink may call back into
            // this object. The flag is per thread, so other threads keep reassembling meanwhile.
            t_delivering = true;
            m_pSink->OnNotify(all.data, all.size);
            t_delivering = false;
        }
    }
    UpdateTimer(pending);
    return true;
}

void CScPushHandler::OnTimer(unsigned int) {
    size_t pending = 0;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_packets.begin(); it != m_packets.end();) {
            // Life starts at 4 and the ticks see 4, 3, 2 and 1, so the fourth one removes the
            // packet. Later parts do not renew it.
            if (it->second->IsTimeOut()) {
                m_pendingBytes -= it->second->bytes;
                it = m_packets.erase(it);
            } else {
                ++it;
            }
        }
        pending = m_packets.size();
    }
    if (pending == 0) KillTimer(0xFFFFFFFF);
}

void CScPushHandler::UpdateTimer(size_t pending) {
    if (pending == 1) {
        SetTimer(kExpiryInterval, kExpiryTimer, 0);
    } else if (pending == 0) {
        KillTimer(0xFFFFFFFF);
    }
}

}  // namespace korvane::av::Sc0x23_0x24
