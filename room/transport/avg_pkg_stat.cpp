/*
 * Judges first-transmission loss from a window of records indexed by sequence minus m_base.
 * RecvPkg and RequestResend fill in the records and move m_last up when a sequence lies beyond it;
 * UpdateStat drops what is too old and counts the rest, and GetBeforeARQLossRate turns those
 * counts into a rate. UpdateStat has to run first, since the rate reflects its last run. The
 * public calls hold m_lock while they touch the records, and PlaceAhead, RemoveOldData and
 * ClearAll rely on their caller holding it.
 */
#include "room/transport/avg_pkg_stat.h"

#include <algorithm>
#include <mutex>

namespace {
constexpr const char* kTag = "AVGPkgStat";

struct Locked {
    explicit Locked(VLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~Locked() { m_lock.Unlock(); }
    VLock& m_lock;
};
}  // namespace

CAVGPkgStat::CAVGPkgStat() : m_records(kBlock) {}

void CAVGPkgStat::ClearAll() {
    std::fill(m_records.begin(), m_records.end(), Record{});
}

uint32_t CAVGPkgStat::PlaceAhead(uint32_t seq, uint32_t offset) {
    const uint32_t capacity = static_cast<uint32_t>(m_records.size());
    // The caller must pass an offset above m_last, or the unsigned subtraction wraps. With base
    // 100 and last offset 4, sequence 610 has offset 510, a jump of 506, so the window restarts at
    // 610 and the caller has to go on with the returned 0.
    if (offset - m_last > 500 || offset >= capacity + kBlock) {
        ClearAll();
        UDT_LOG(2, kTag, "Reset PkgSeq(%u), Delta(%u), Base(%u), Last(%u)", seq, offset, m_base, m_last);
        m_base = seq;
        m_last = 0;
        return 0;
    }
    if (offset >= capacity) m_records.resize(capacity + kBlock);
    return offset;
}

void CAVGPkgStat::RecvPkg(uint32_t seq, uint32_t sendTick) {
    UDT_LOG(4, kTag, "RecvPkg Seq[%u],SendTick[%u]", seq, sendTick);
    const uint32_t now = VGetTickCount();
    Locked guard(m_lock);
    if (m_base == kNoBase || m_base == 0) {
        m_base = seq;
        m_last = 0;
        ClearAll();
    }
    uint32_t offset = seq - m_base;
    // Sequences behind the base wrap to a huge offset and are ignored: base 702 and sequence 50
    // give 0xFFFFFD74.
    if (offset > 0x80000000u) return;
    const bool ahead = offset > m_last;
    if (ahead) offset = PlaceAhead(seq, offset);
    // The reference is taken after PlaceAhead because a resize there would leave an earlier one
    // dangling.
    Record& record = m_records[offset];
    if (ahead) {
        // A new highest acknowledgement (a re-base makes it offset 0 of the new base).
        record.sendTick = sendTick;
        // Each new highest acknowledgement takes 1 ms off the reordering delay, so a peak of 80
        // fades to 0 after 80 of them unless a late one raises it again.
        if (m_disorderTick != 0) {
            if (m_disorderTick == 1) UDT_LOG(2, kTag, "DisorderTick reduce to zero");
            --m_disorderTick;
        }
        m_last = offset;
        m_lastSendTick = sendTick;
        m_lastRecvTick = now;
        return;
    }
    if (record.sendTick == 0)
        record.sendTick = sendTick;
    else
        record.repeat = 1;
    // The first packet of a fresh base has no newer one to be late against.
    if (offset == 0 && m_last == 0) return;
    record.late = 1;
    if (record.resendCnt == 0 && m_lastRecvTick != 0 && static_cast<int32_t>(now - m_lastRecvTick) >= 0 &&
        static_cast<int32_t>(m_records[m_last].sendTick - sendTick) >= 0) {
        // Compares this packet's delay with that of the newest one. If the newest was sent at 1000
        // and acknowledged at 1040, a packet sent at 980 and acknowledged at 1100 gives 120 - 40 =
        // 80. A negative difference wraps, and the upper bound rejects it. Resent packets are left
        // out, as their delay isn't reordering.
        const uint32_t disorder = (now - sendTick) - (m_lastRecvTick - m_lastSendTick);
        if (disorder > m_disorderTick && disorder < 0x80000000u) {
            m_disorderTick = disorder;
            UDT_LOG(2, kTag,
                    "DisorderTick is %u, SendTick:%u, LastSendTick:%u, RecvTick[%u], LastRecvTick[%u]",
                    disorder, sendTick, m_lastSendTick, now, m_lastRecvTick);
        }
    }
}

void CAVGPkgStat::RequestResend(uint32_t seq) {
    Locked guard(m_lock);
    if (m_base == kNoBase) return;
    uint32_t offset = seq - m_base;
    if (offset > 0x80000000u) return;
    if (offset > m_last) {
        // A resend beyond the window extends it with a record that has no send tick, so it counts
        // as lost until its acknowledgement comes.
        offset = PlaceAhead(seq, offset);
        ++m_records[offset].resendCnt;
        m_last = offset;
        return;
    }
    ++m_records[offset].resendCnt;
}

void CAVGPkgStat::RemoveTimeoutData(uint32_t seq) {
    Locked guard(m_lock);
    m_removeSeq = seq;
}

void CAVGPkgStat::RemoveOldData(uint32_t disorder, uint32_t calcTick) {
    const uint32_t reference = m_lastSendTick ? m_lastSendTick : VGetTickCount();
    const uint32_t limit = reference - (disorder + calcTick);
    uint32_t i = 0;
    for (; i <= m_last; ++i) {
        const Record& record = m_records[i];
        // Unacknowledged records in front of the first recent one leave with the old ones. For
        // send ticks 1000, 0, 9000 with 9000 the newest, disorder 0 and a 2000 ms window, the
        // limit is 7000, so two records go and the base rises by 2.
        if (record.sendTick != 0 && static_cast<int32_t>(record.sendTick - limit) >= 0) break;
    }
    if (i > m_last) {
        std::fill(m_records.begin(), m_records.begin() + m_last + 1, Record{});
        m_base += m_last + 1;
        m_last = 0;
        return;
    }
    if (i == 0) return;
    std::copy(m_records.begin() + i, m_records.begin() + m_last + 1, m_records.begin());
    // Clears the slots vacated by the shift, or later sequences would land on stale ticks and
    // counters.
    std::fill(m_records.begin() + (m_last + 1 - i), m_records.begin() + m_last + 1, Record{});
    m_base += i;
    m_last -= i;
    UDT_LOG(3, kTag, "RemoveOldData BaseSeq:%u,i:%d,CalcTick:%u", m_base, static_cast<int>(i), calcTick);
}

void CAVGPkgStat::UpdateStat(uint32_t /*unused*/, uint32_t calcTick) {
    Locked guard(m_lock);
    m_total = m_lost = m_repeated = m_late = m_resends = 0;
    if (m_base == kNoBase) return;
    RemoveOldData(m_disorderTick, calcTick);
    UDT_LOG(4, kTag, "BaseSeq[%u] LastSeq[%u]", m_base, m_base + m_last);
    const uint32_t reference = m_lastSendTick ? m_lastSendTick : VGetTickCount();
    const uint32_t recent = reference - m_disorderTick;
    m_total = m_last + 1;
    for (uint32_t i = 0; i <= m_last; ++i) {
        const Record& record = m_records[i];
        if (record.sendTick == 0) {
            ++m_lost;
            m_resends += record.resendCnt;
            continue;
        }
        // Packets sent within the reordering delay of the newest may still have gaps that fill up,
        // so counting stops at the first of them, which the total still includes.
        if (static_cast<int32_t>(record.sendTick - recent) > 0) {
            m_total = i + 1;
            break;
        }
        m_repeated += record.repeat;
        m_late += record.late;
        m_resends += record.resendCnt;
    }
    if (m_base + m_last < m_removeSeq) {
        // Sequences given up beyond the highest known one had no record and are added as lost:
        // base 100, last offset 4 and m_removeSeq 110 give 6, for 105 to 110. The base then moves
        // to 111, so the same give-up isn't added again.
        const uint32_t gone = m_removeSeq - m_last - m_base;
        std::fill(m_records.begin(), m_records.begin() + std::min<size_t>(m_total, m_records.size()),
                  Record{});
        m_total += gone;
        m_lost += gone;
        m_base = m_removeSeq + 1;
        m_last = 0;
        UDT_LOG(2, kTag, "Remove data is working, TotalPkg:%u, LostPkg:%u", m_total, m_lost);
    }
}

uint32_t CAVGPkgStat::GetBeforeARQLossRate(uint32_t& total, uint32_t& received, uint32_t& resent) {
    Locked guard(m_lock);
    if (m_total == 0) {
        total = received = resent = 0;
        return 0;
    }
    // Resends count both as transmissions and as losses: 98 packets with 3 lost and 2 resends give
    // (2 + 3) * 10000 / 100 = 500, which is 5%. The sums are 64-bit so that the multiplication
    // can't overflow.
    const uint64_t all = uint64_t{m_resends} + m_total;
    const uint32_t rate =
        static_cast<uint32_t>(std::min<uint64_t>(10000, (uint64_t{m_resends} + m_lost) * 10000 / all));
    if (rate != 0)
        UDT_LOG(3, kTag, "LastSeq[%u],Total[%u],Lost[%u],Resend[%u],LostRate[%u]", m_base + m_last, m_total,
                m_lost, m_resends, rate);
    total = static_cast<uint32_t>(all);
    received = m_total - std::min(m_lost, m_total);
    resent = m_resends;
    return rate;
}

uint32_t CAVGPkgStat::GetDisorderTick() {
    Locked guard(m_lock);
    return m_disorderTick;
}

uint32_t CAVGPkgStat::GetBaseSeq() {
    Locked guard(m_lock);
    return m_base;
}
