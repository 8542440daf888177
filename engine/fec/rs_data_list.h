#pragma once
// Sequence lists of the packets an FEC decoder holds (voice and RS, 40 slots each, oldest first,
// empty slots 0x7FFFFFFF), the group being assembled and the FEC statistics.
#include <cstdint>

#include "engine/fec/fec_header.h"

// FEC statistics of the receiver report.
struct RSFECStat_t {
    int32_t lS0 = 0;  // RS calculated loss, percent
    int32_t lS1 = 0;  // decoded groups per group, 1/10000
    int32_t lS2 = 0;  // used RS per sent RS, 1/10000
    int32_t lS3 = 0;  // lost groups
    int32_t lS4 = 0;  // groups
};

class RSDataList {
public:
    static constexpr int kSlots = 40;
    static constexpr int32_t kEmpty = 0x7FFFFFFF;
    enum EList { VOICE = 0, RS = 1 };

    RSDataList() { vInitList(); }
    // Empties both lists, the group and the statistics.
    void vInitList();
    static int CheckRSParameters(const FECHeader* h) { return RSCheckHeader(h); }

    bool Contains(EList which, uint16_t seq) const;
    // Appends seq; false when the list is full (the caller drops the oldest first).
    bool Append(EList which, uint16_t seq);
    // Removes the oldest entry, shifting the rest down.
    void PopFront(EList which);
    // Removes seq, closing the gap; false when absent.
    bool Remove(EList which, uint16_t seq);
    int Count(EList which) const;
    // Sequences with a duplicate in one list (the first found), or -1.
    int FindRepeat(EList which) const;
    int32_t Slot(EList which, int i) const { return m_list[which][i]; }

    // How many slots of the list hold one of first .. first + min(N, 10) - 1; *complete is set
    // when all do. -1 with a log line for a missing or invalid header.
    int CalcListStatus(const FECHeader* h, uint16_t first, bool* complete, EList which) const;

    // The group being assembled: voice members ascending, then RS members.
    uint16_t m_members[kSlots] = {};
    int m_nVoiceMembers = 0;
    int m_nRsMembers = 0;
    bool m_bEdge = false;

    RSFECStat_t m_stat;
    // Counters behind the statistics.
    int m_nGroups = 0, m_nDecodedGroups = 0, m_nLostGroups = 0, m_nAssembled = 0;
    int m_nUsedRs = 0, m_nSentRs = 0, m_nLossSum = 0, m_nLossCount = 0;
    int32_t m_lLastFirst = -1, m_lLastVoice = 0, m_lLastRs = 0;  // the remembered group

private:
    int32_t m_list[2][kSlots];
};
