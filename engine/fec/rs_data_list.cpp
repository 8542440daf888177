/*
 * Keeps the voice and RS sequences in two fixed arrays, packed from the front in arrival order
 * with empty slots at the tail. Every removal closes its gap, which lets an append use the first
 * empty slot as the end. The empty marker lies outside the 16-bit range, so no sequence can be
 * mistaken for it.
 */
#include "engine/fec/rs_data_list.h"

#include <algorithm>

#include "engine/os/zoft_log.h"

void RSDataList::vInitList() {
    for (auto& list : m_list) std::fill(std::begin(list), std::end(list), kEmpty);
    std::fill(std::begin(m_members), std::end(m_members), 0);
    m_nVoiceMembers = m_nRsMembers = 0;
    m_bEdge = false;
    m_stat = RSFECStat_t{};
    m_nGroups = m_nDecodedGroups = m_nLostGroups = m_nAssembled = 0;
    m_nUsedRs = m_nSentRs = m_nLossSum = m_nLossCount = 0;
    // -1 matches no 16-bit sequence, so no group counts as remembered yet.
    m_lLastFirst = -1;
    m_lLastVoice = m_lLastRs = 0;
}

bool RSDataList::Contains(EList which, uint16_t seq) const {
    const int32_t* l = m_list[which];
    return std::find(l, l + kSlots, static_cast<int32_t>(seq)) != l + kSlots;
}

bool RSDataList::Append(EList which, uint16_t seq) {
    int32_t* l = m_list[which];
    int32_t* slot = std::find(l, l + kSlots, kEmpty);
    if (slot == l + kSlots) return false;
    *slot = seq;
    return true;
}

void RSDataList::PopFront(EList which) {
    int32_t* l = m_list[which];
    std::copy(l + 1, l + kSlots, l);
    l[kSlots - 1] = kEmpty;
}

bool RSDataList::Remove(EList which, uint16_t seq) {
    int32_t* l = m_list[which];
    int32_t* it = std::find(l, l + kSlots, static_cast<int32_t>(seq));
    if (it == l + kSlots) return false;
    // Shifting keeps arrival order. A hole left here would be filled by the next append, placing a
    // new packet among older ones.
    std::copy(it + 1, l + kSlots, it);
    l[kSlots - 1] = kEmpty;
    return true;
}

int RSDataList::Count(EList which) const {
    const int32_t* l = m_list[which];
    return static_cast<int>(std::count_if(l, l + kSlots, [](int32_t v) { return v != kEmpty; }));
}

// Returns the earliest slot's value that occurs again later: 5, 7, 7, 5 gives 5.
int RSDataList::FindRepeat(EList which) const {
    const int32_t* l = m_list[which];
    for (int i = 0; i < kSlots; ++i) {
        if (l[i] == kEmpty) continue;
        for (int j = i + 1; j < kSlots; ++j)
            if (l[j] == l[i]) return l[i];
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
    for (int32_t v : m_list[which]) {
        if (v == kEmpty) continue;
        // The 16-bit difference handles sequence wrap: with first = 65534 and n = 4, sequence 1
        // gives 3 and counts, while 65533 gives 65535 and does not.
        if (static_cast<uint16_t>(static_cast<uint16_t>(v) - first) < n) ++count;
    }
    // Comparing the count with n works only while the list holds no duplicates. The error returns
    // leave *complete unset.
    if (complete) *complete = count == n;
    return count;
}
