#include "engine/fec/rs_data_list.h"

#include <algorithm>

#include "engine/os/zoft_log.h"

void RSDataList::vInitList() {
    for (int which = 0; which < 2; ++which) m_head[which] = m_count[which] = 0;
    std::fill(std::begin(m_members), std::end(m_members), 0);
    m_nVoiceMembers = m_nRsMembers = 0;
    m_bEdge = false;
    m_stat = RSFECStat_t{};
    m_nGroups = m_nDecodedGroups = m_nLostGroups = m_nAssembled = 0;
    m_nUsedRs = m_nSentRs = m_nLossSum = m_nLossCount = 0;
    m_lLastFirst = -1;
    m_lLastVoice = m_lLastRs = 0;
}

bool RSDataList::Contains(EList which, uint16_t seq) const {
    for (int i = 0; i < m_count[which]; ++i)
        if (m_ring[which][Wrap(m_head[which] + i)] == static_cast<int32_t>(seq)) return true;
    return false;
}

bool RSDataList::Append(EList which, uint16_t seq) {
    if (m_count[which] == kSlots) return false;
    m_ring[which][Wrap(m_head[which] + m_count[which])] = seq;
    ++m_count[which];
    return true;
}

void RSDataList::PopFront(EList which) {
    if (m_count[which] == 0) return;
    m_head[which] = Wrap(m_head[which] + 1);
    --m_count[which];
}

bool RSDataList::Remove(EList which, uint16_t seq) {
    int32_t* ring = m_ring[which];
    const int head = m_head[which], count = m_count[which];
    int i = 0;
    while (i < count && ring[Wrap(head + i)] != static_cast<int32_t>(seq)) ++i;
    if (i == count) return false;
    // The later entries move up one place, keeping their order.
    for (; i + 1 < count; ++i) ring[Wrap(head + i)] = ring[Wrap(head + i + 1)];
    --m_count[which];
    return true;
}

int RSDataList::Count(EList which) const {
    return m_count[which];
}

int RSDataList::FindRepeat(EList which) const {
    const int count = m_count[which];
    for (int i = 0; i < count; ++i) {
        const int32_t v = Slot(which, i);
        for (int j = i + 1; j < count; ++j)
            if (Slot(which, j) == v) return v;
    }
    return -1;
}

int RSDataList::CalcListStatus(const FECHeader* h, uint16_t first, bool* complete, EList which) const {
    if (h == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: The input header null.\n");
        return -1;
    }
    if (CheckRSParameters(h) != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: The input header error.\n");
        return -1;
    }
    const int n = std::min<int>(h->ucN, 10);
    int count = 0;
    for (int i = 0; i < m_count[which]; ++i) {
        const int32_t v = Slot(which, i);
        if (static_cast<uint16_t>(static_cast<uint16_t>(v) - first) < n) ++count;
    }
    if (complete) *complete = count == n;
    return count;
}
