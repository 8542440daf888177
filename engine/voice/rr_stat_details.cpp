/*
 * Keeps one reception record per sender, keyed by the low and high halves of its id, with a
 * separate part for each kind of report. The merge and store methods find the sender's record or
 * append a zeroed one, then write only their own part. The queries copy the front of the list,
 * taking *n as the capacity and handing it back as the count. A second queue, of entered streams,
 * decides whose record goes when the list is full.
 */
#include "engine/voice/rr_stat_details.h"

#include <algorithm>
#include <cstring>

namespace TE {

// Call with m_oLock held. The reference points into the vector, so it is good only until the next
// append or erase.
RReport_t& CRRStatDetails::FindOrAppend(uint32_t idLow, uint32_t idHigh) {
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const RReport_t& r) {
        return r.rr.ulUidLo == idLow && r.rr.ulUidHi == idHigh;
    });
    if (it != m_records.end()) return *it;
    RReport_t& r = m_records.emplace_back();
    // Parts not reported yet must read as 0. The id is set afterwards because this would wipe it.
    std::memset(&r, 0, sizeof(r));
    r.rr.ulUidLo = idLow;
    r.rr.ulUidHi = idHigh;
    return r;
}

void CRRStatDetails::MergeRR(const RRStatRecord_t& rr) {
    CSysAutoLock lock(&m_oLock);
    // This has to be asked before FindOrAppend, which leaves a record behind in both cases and
    // does not say which one it was.
    const bool known = std::any_of(m_records.begin(), m_records.end(), [&](const RReport_t& r) {
        return r.rr.ulUidLo == rr.ulUidLo && r.rr.ulUidHi == rr.ulUidHi;
    });
    RReport_t& r = FindOrAppend(rr.ulUidLo, rr.ulUidHi);
    if (!known) {
        r.rr = rr;
        return;
    }
    const uint32_t oldLoss = r.rr.ulLoss;
    const uint32_t oldBurst = std::max<uint32_t>(r.rr.ulBurst, 100);
    r.rr = rr;
    // Old loss 1000 and new loss 3000 give 2000; bursts 50 and 300 give (100 + 300) / 2 = 200.
    // Each merge halves the weight of what came before.
    if (rr.ulLoss < 7500) {
        r.rr.ulLoss = (oldLoss + rr.ulLoss) / 2;
        r.rr.ulBurst = (oldBurst + std::max<uint32_t>(rr.ulBurst, 100)) / 2;
    } else {
        // A window of near-total loss (a sender pausing) does not spoil the figures.
        r.rr.ulLoss = oldLoss;
        // The old burst was already raised to at least 100, so a stored 50 becomes 100 here.
        r.rr.ulBurst = oldBurst;
    }
}

void CRRStatDetails::StoreJitter(const JITTERInfo_t& info) {
    CSysAutoLock lock(&m_oLock);
    // Jitter may arrive before any receiver report; the record then counts in the size with its
    // other figures at 0.
    FindOrAppend(info.nUidLo, info.nUidHi).jitter = info;
}

void CRRStatDetails::StoreArqCommon(const ArqCommonReport_t& report) {
    CSysAutoLock lock(&m_oLock);
    FindOrAppend(report.ulUidLo, report.ulUidHi).arq.common = report;
}

void CRRStatDetails::StoreArqSpecial(const ArqSpecialReport_t& report) {
    CSysAutoLock lock(&m_oLock);
    FindOrAppend(report.ulUidLo, report.ulUidHi).arq.special = report;
}

void CRRStatDetails::StreamEntered(uint32_t idLow, uint32_t idHigh, int maxStreams) {
    CSysAutoLock lock(&m_oLock);
    // Records are compared, not queued streams: a stream that has not reported yet takes no room.
    if (static_cast<int>(m_records.size()) < maxStreams) {
        m_streams.push_back({idLow, idHigh});
        return;
    }
    if (m_streams.empty()) return;
    // Copied, because pop_front ends the life of the front element.
    const Stream old = m_streams.front();
    m_streams.pop_front();
    std::erase_if(m_records, [&](const RReport_t& r) {
        return r.rr.ulUidLo == old.idLow && r.rr.ulUidHi == old.idHigh;
    });
}

int CRRStatDetails::GetRRDetailsSize(int* n) {
    if (n == nullptr) return -1;
    CSysAutoLock lock(&m_oLock);
    *n = static_cast<int>(m_records.size());
    return 0;
}

int CRRStatDetails::GetZoftArqStat(ArqReport_t* out, int* n) {
    if (out == nullptr || n == nullptr || *n == 0) return -1;
    CSysAutoLock lock(&m_oLock);
    // A negative *n becomes 0 and one beyond the list becomes its size.
    const int count = std::clamp(*n, 0, static_cast<int>(m_records.size()));
    for (int i = 0; i < count; ++i) out[i] = m_records[static_cast<size_t>(i)].arq;
    *n = count;
    return 0;
}

int CRRStatDetails::GetJitterStatisticInfo(JITTERInfo_t* out, int* n) {
    if (out == nullptr || n == nullptr) return -1;
    CSysAutoLock lock(&m_oLock);
    const int count = std::clamp(*n, 0, static_cast<int>(m_records.size()));
    for (int i = 0; i < count; ++i) out[i] = m_records[static_cast<size_t>(i)].jitter;
    *n = count;
    return 0;
}

// Neither pointer is checked here, so the caller must pass valid ones.
void CRRStatDetails::GetRRStatistics(SERReport_t* out, int* n) {
    CSysAutoLock lock(&m_oLock);
    const int count = std::clamp(*n, 0, static_cast<int>(m_records.size()));
    for (int i = 0; i < count; ++i) {
        const RRStatRecord_t& r = m_records[static_cast<size_t>(i)].rr;
        out[i] = SERReport_t{r.ulUidLo,  r.ulUidHi, r.ulMaxJitter, r.ulDuration,
                             r.ulRunSum, r.ulLoss,  r.ulBurst,     r.ulS1};
    }
    *n = count;
}

RSFECReport_t CRRStatDetails::FecEntry(const RRStatRecord_t& r) {
    // The values are positional and must follow the field order of RSFECReport_t; the two reserved
    // words land in ulWord14 and ulWord15.
    return RSFECReport_t{r.ulUidLo, r.ulUidHi,     r.ulS2,        r.ulS0,       r.ulS3,
                         r.ulS1,    r.ulMaxJitter, r.reserved[2], r.reserved[3]};
}

void CRRStatDetails::GetFECStatistics(RSFECReport_t* out, int* n, uint32_t* loss) {
    CSysAutoLock lock(&m_oLock);
    const int count = std::clamp(*n, 0, static_cast<int>(m_records.size()));
    uint64_t lost = 0;
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        out[i] = FecEntry(m_records[static_cast<size_t>(i)].rr);
        lost += out[i].ulWord14;
        total += out[i].ulWord15;
    }
    *n = count;
    // This is a ratio of sums over the copied entries: 5 of 100 and 15 of 100 give 20 * 100 / 200
    // = 10. The 64-bit sums keep the product from overflowing.
    if (total != 0) *loss = static_cast<uint32_t>(lost * 100 / total);
}

void CRRStatDetails::GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* n) {
    CSysAutoLock lock(&m_oLock);
    // The capacity is read before *n is reset to mean "not found".
    const int count = std::clamp(*n, 0, static_cast<int>(m_records.size()));
    *n = 0;
    for (int i = 0; i < count; ++i) {
        const RRStatRecord_t& r = m_records[static_cast<size_t>(i)].rr;
        if (r.ulUidLo != idLow || r.ulUidHi != idHigh) continue;
        // The one match goes first, where a caller reading one entry looks.
        out[0] = FecEntry(r);
        *n = 1;
        return;
    }
}

void CRRStatDetails::ClearRRDetails() {
    CSysAutoLock lock(&m_oLock);
    m_records.clear();
}

}  // namespace TE
