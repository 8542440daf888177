/*
 * Sorts received packets into two stores, whole voice packets in one and the RS units unwrapped
 * from their carrier packets in the other, each paired with a sequence list that changes along
 * with it. Both kinds pass through one helper that refuses duplicates and evicts the oldest entry.
 * Once a group has been handled, its members are retired from both stores, or everything is
 * dropped. Rebuilt voice rows are read from the codeword positions, which are separate from the
 * stores and must be filled before rows are collected.
 */
#include "engine/fec/rs_data_group_receive.h"

#include <algorithm>
#include <cstring>

#include "engine/buffer/dat_buf.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace {

// Stores seq and bytes in one list/queue pair, dropping the oldest entry when the list is full.
int Store(RSDataList& list, RSDataList::EList which, RSDataQueue& queue, uint16_t seq, const uint8_t* bytes,
          int len) {
    // A sequence still held counts as a duplicate whatever its bytes are, so the first copy stays.
    if (list.Contains(which, seq)) return -1;
    if (!list.Append(which, seq)) {
        // List and queue both keep arrival order, so removing the front of each drops the same
        // packet. The second append then finds the slot just freed.
        queue.vQueuePop();
        list.PopFront(which);
        list.Append(which, seq);
    }
    if (!queue.vQueuePush(bytes, len, seq)) {
        // Takes the sequence back out so the list does not name a packet the queue lacks. An entry
        // evicted above is not restored.
        list.Remove(which, seq);
        return -1;
    }
    return 0;
}

}  // namespace

int CRSDataGroupReceive::lRecv(TE::CDatBuf* buf, bool voice) {
    if (buf == nullptr) return -1;
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    if (p.empty() || zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Decode packet Header fmt error.\n");
        return -1;
    }
    if (voice) return StoreVoice(p, d);
    InitOnce();
    const uint8_t* unit = nullptr;
    int unitLen = 0;
    if (zoft_fmt_payload(&d, &unit, &unitLen) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Decode RS payload packet fmt error.\n");
        return -1;
    }
    FECHeader h;
    if (vFmtDecodeHeader(unit, unitLen, &h) != 1) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Decode RS Header packet fmt error.\n");
        return -1;
    }
    // The row holds the unit's own header and parity bytes, so the overhead is added to the length
    // given in the header before the size check.
    const int whole = h.usLen + RS_UNIT_OVERHEAD;
    if (whole > kRowBytes) return -1;
    return Store(m_oList, RSDataList::RS, m_oRs, h.usSeq, unit, whole);
}

int CRSDataGroupReceive::lRecvVoice(TE::CDatBuf* buf, const zoft_fmt_desc& d) {
    if (buf == nullptr) return -1;
    const std::span<uint8_t> p = buf->Payload();
    if (p.empty()) return lRecv(buf, true);  // logs as an unreadable packet
    return StoreVoice(p, d);
}

void CRSDataGroupReceive::Init() {
    m_oList.vInitList();
    m_oVoice.vQueueDestroy();
    m_oRs.vQueueDestroy();
    m_bInit = true;
}

int CRSDataGroupReceive::StoreVoice(std::span<const uint8_t> p, const zoft_fmt_desc& d) {
    InitOnce();
    // A row holds at most 2048 bytes: a longer packet could not be rebuilt whole.
    if (p.size() > static_cast<size_t>(kRowBytes)) return -1;
    return Store(m_oList, RSDataList::VOICE, m_oVoice, d.seq, p.data(), static_cast<int>(p.size()));
}

void CRSDataGroupReceive::vUpdateGroup(bool ok) {
    if (ok) {
        // Members lie voice first, then RS, so the index alone picks the store: with 3 voice and 2
        // RS members, indices 0 to 2 are voice and 3 to 4 are RS. A member that was never received
        // is simply not found.
        const int total = m_oList.m_nVoiceMembers + m_oList.m_nRsMembers;
        for (int i = 0; i < total && i < RSDataList::kSlots; ++i) {
            const uint16_t seq = m_oList.m_members[i];
            if (i < m_oList.m_nVoiceMembers) {
                m_oVoice.vQueuePick(seq);
                m_oList.Remove(RSDataList::VOICE, seq);
            } else {
                m_oRs.vQueuePick(seq);
                m_oList.Remove(RSDataList::RS, seq);
            }
        }
        m_oList.m_nVoiceMembers = m_oList.m_nRsMembers = 0;
        return;
    }
    m_oVoice.vQueueDestroy();
    m_oRs.vQueueDestroy();
    // Copied out first because vInitList also zeroes the statistics.
    const RSFECStat_t keep = m_oList.m_stat;
    m_oList.vInitList();
    m_oList.m_stat = keep;  // the report keeps the last figures
    m_bInit = false;
}

// Resets flags and sequences but leaves the row bytes as they were.
void CRSDataGroupReceive::ClearPositions() {
    for (int i = 0; i < kPositions; ++i) {
        m_pos[i].bReceived = false;
        m_pos[i].usSeq = 0;
    }
}

int CRSDataGroupReceive::RSGetRecoveryPkt(int count, uint8_t* const* destinations, const FECHeader* h) {
    if (h == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: The input header error.\n");
        return -1;
    }
    if (CheckRSParameters(h) != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: Check the Rs header info error.\n");
        return -1;
    }
    int copied = 0;
    // A position not marked received is taken as a rebuilt row, so the flags must still be as they
    // were for decoding. With N = 4 and positions 1 and 3 missing, rows 1 and 3 go to destinations
    // 0 and 1.
    for (int c = 0; c < h->ucN && copied < count; ++c) {
        if (m_pos[c].bReceived) continue;
        std::memcpy(destinations[copied++], m_pos[c].row, h->usLen);
    }
    // Clears parity positions as well as voice. The error returns above leave the positions
    // untouched.
    const int last = std::min(h->ucN + h->ucM, 30);
    for (int i = 0; i < last; ++i) {
        m_pos[i].bReceived = false;
        std::memset(m_pos[i].row, 0, sizeof(m_pos[i].row));
    }
    return copied;
}
