/*
 * Turns signed millisecond differences into one value per hello period and a running histogram.
 * Sample fills the rows and passes each difference to AddDifference; TakeHelloValue then picks one
 * row and starts the next period. Sample holds m_lock across its whole pass, while the histogram
 * and total survive both TakeHelloValue and ResetAVSyncTime.
 */
#include "room/session/avg_sync_stat.h"

#include <cstdlib>

namespace korvane::av {

namespace {
// Steps of 200 ms: 399 gives 1 and 999 gives 4, while 1000 and above share 5, which keeps the
// index inside the array.
size_t BucketOf(uint32_t ms) {
    return ms >= 1000 ? 5 : ms / 200;
}
}  // namespace

void CAVGSyncStat::SetSpecialInfo(uint64_t member, uint32_t first, uint32_t second) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_first[member] = first;
    m_second[member] = second;
}

// Takes no lock because Sample calls it with m_lock held, and a std::mutex cannot be locked again
// by its owner.
void CAVGSyncStat::AddDifference(int k, int32_t d) {
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(d));
    ++m_histogram[BucketOf(magnitude)];
    ++m_total;
    uint32_t& run = m_consecutive[static_cast<size_t>(k - 1)];
    if (std::abs(d) >= kLongGapMs) {
        ++run;
        if (run > m_maxConsecutive[static_cast<size_t>(k - 1)])
            m_maxConsecutive[static_cast<size_t>(k - 1)] = run;
    } else {
        run = 0;
    }
}

void CAVGSyncStat::SetAVSyncTime(uint32_t ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_histogram[BucketOf(ms)];
    ++m_total;
}

int32_t CAVGSyncStat::TakeHelloValue() {
    std::lock_guard<std::mutex> guard(m_lock);
    int32_t value = 0;
    for (int i = 0; i < m_rowCount; ++i) {
        if (i == 0 || std::abs(m_rows[static_cast<size_t>(i)]) > std::abs(value))
            value = m_rows[static_cast<size_t>(i)];
    }
    // Sample replaces a row only by a larger magnitude, so an old value left here could win in the
    // next period.
    m_rows.fill(0);
    m_rowCount = 0;
    m_first.clear();
    m_second.clear();
    return value;
}

void CAVGSyncStat::ResetAVSyncTime() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rows.fill(0);
    m_rowCount = 0;
    m_consecutive.fill(0);
    m_maxConsecutive.fill(0);
    m_first.clear();
    m_second.clear();
}

std::array<uint32_t, CAVGSyncStat::kBuckets> CAVGSyncStat::Histogram() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_histogram;
}

uint32_t CAVGSyncStat::TotalCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_total;
}

uint32_t CAVGSyncStat::Consecutive(int k) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_consecutive[static_cast<size_t>(k - 1)];
}

uint32_t CAVGSyncStat::MaxConsecutive(int k) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_maxConsecutive[static_cast<size_t>(k - 1)];
}

int CAVGSyncStat::RowCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rowCount;
}

std::vector<int32_t> CAVGSyncStat::Rows() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<int32_t>(m_rows.begin(), m_rows.begin() + m_rowCount);
}

}  // namespace korvane::av
