#include "room/protocol/sc_0x23_0x24.h"

#include <vector>

#include "runtime/sdk/log_writer.h"

namespace korvane::av::Sc0x23_0x24 {
namespace {
constexpr unsigned int kExpiryTimer = 0;
constexpr unsigned int kExpiryInterval = 1000;  // ms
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
    if (wPartCount == 0) wPartCount = recv->wPartCount;
    if (recv->wPartCount != wPartCount) return AVAssertFail();
    parts[recv->wPartIndex] = recv->part;
    VYX_LOGI(LogWriter::kTag, "MergePacket[dwSeq = %u] Recv Part[%u] - Complete:%lu/%u", recv->dwSeq,
             recv->wPartIndex, static_cast<unsigned long>(parts.size()), wPartCount);
    return parts.size() == wPartCount;
}

bool tagMergePacket::GetAll(tag_bi_buf& out) {
    std::vector<uint8_t> all;
    for (uint16_t index = 1; index <= wPartCount; ++index) {
        auto it = parts.find(index);
        if (it == parts.end()) return AVAssertFail();
        all.insert(all.end(), it->second.data, it->second.data + it->second.size);
    }
    parts.clear();
    out.assign(all.data(), static_cast<int>(all.size()));
    return true;
}

CScPushHandler::CScPushHandler() : CXPTimer(1, nullptr), m_task(XPTaskManager::kDefaultTask) {
    SetTimerTask(m_task.get());
}

CScPushHandler::~CScPushHandler() {
    KillTimer(0xFFFFFFFF);
}

size_t CScPushHandler::PendingCount() {
    std::lock_guard lock(m_lock);
    return m_packets.size();
}

bool CScPushHandler::HandleRecvData(tagDataRecv* recv, tagDataReply* ack) {
    if (recv == nullptr || ack == nullptr) return AVAssertFail();
    ack->dwSeq = recv->dwSeq;
    ack->wPartIndex = recv->wPartIndex;
    CScopePtr<tagMergePacket> complete;
    size_t pending = 0;
    {
        std::lock_guard lock(m_lock);
        auto it = m_packets.find(recv->dwSeq);
        if (it != m_packets.end()) {
            if (it->second->AddPart(recv)) {
                complete = it->second;
                m_packets.erase(it);
            }
        } else {
            auto packet = MakeRecord<tagMergePacket>();
            if (packet->AddPart(recv)) {
                complete = packet;
            } else {
                m_packets.emplace(recv->dwSeq, packet);
            }
        }
        pending = m_packets.size();
    }
    if (complete && m_pSink) {
        tag_bi_buf whole;
        if (complete->GetAll(whole)) m_pSink->OnNotify(whole.data, whole.size);
    }
    UpdateTimer(pending);
    return true;
}

void CScPushHandler::OnTimer(unsigned int) {
    size_t pending = 0;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_packets.begin(); it != m_packets.end();) {
            it = it->second->IsTimeOut() ? m_packets.erase(it) : std::next(it);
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
