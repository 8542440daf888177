#pragma once
// CAVGSyncStat: the audio-video synchronisation samples of one room logic. Each 500 ms tick of a hello
// period takes one row per member from the special information the engine reported (two values per
// member) and the quality statistics' six per-member values; differences of 400 ms or more in a row
// are counted, and a histogram of all differences is kept for the quality report.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane::av {

class CAVGSyncStat {
public:
    static constexpr int kMaxRows = 4;  // rows per hello period
    static constexpr int kBuckets = 6;  // 0-199, 200-399, ..., 1000 ms and more
    static constexpr int32_t kLongGapMs = 400;

    // The six per-member values of the quality statistics (P1..P6), each possibly absent.
    using MemberValues = std::array<std::optional<uint32_t>, 6>;

    // Special information of type 0: member's first and second values (insert or overwrite).
    void SetSpecialInfo(uint64_t member, uint32_t first, uint32_t second);
    // One 500 ms tick: rows for the members in id order while fewer than kMaxRows exist; values gives
    // a member's P1..P6; each computed member's three differences go to sync (member, d1, d2, d3).
    template <class Values, class Sync>
    void Sample(Values values, Sync sync);
    // Adds one difference (ms) to the histogram.
    void SetAVSyncTime(uint32_t ms);
    // The hello's synchronisation value (the row of the largest magnitude, 0 without rows); clears the
    // rows and both maps for the next period.
    int32_t TakeHelloValue();
    // Zeroes rows, consecutive counts and maxima; clears both maps.
    void ResetAVSyncTime();

    std::array<uint32_t, kBuckets> Histogram();
    uint32_t TotalCount();
    // Consecutive count and its maximum of difference k (1..3).
    uint32_t Consecutive(int k);
    uint32_t MaxConsecutive(int k);
    int RowCount();
    std::vector<int32_t> Rows();

    // Adds difference d of k (1..3) to the histogram and the consecutive counts.
    void AddDifference(int k, int32_t d);

private:
    std::mutex m_lock;
    std::map<uint64_t, uint32_t> m_first, m_second;
    std::array<int32_t, kMaxRows> m_rows{};
    int m_rowCount = 0;
    std::array<uint32_t, kBuckets> m_histogram{};
    uint32_t m_total = 0;
    std::array<uint32_t, 3> m_consecutive{};
    std::array<uint32_t, 3> m_maxConsecutive{};
};

template <class Values, class Sync>
void CAVGSyncStat::Sample(Values values, Sync sync) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [member, first] : m_first) {
        if (m_rowCount >= kMaxRows) break;
        int32_t& row = m_rows[static_cast<size_t>(m_rowCount)];
        auto second = m_second.find(member);
        if (second != m_second.end()) {
            const MemberValues p = values(member);
            int32_t d[3] = {0, 0, 0};
            for (int k = 1; k <= 3; ++k) {
                const auto& a = p[static_cast<size_t>(2 * k - 2)];
                const auto& b = p[static_cast<size_t>(2 * k - 1)];
                if (!a || !b) continue;
                d[k - 1] = static_cast<int32_t>((*b - second->second) + (first - *a));
                if (std::abs(d[k - 1]) > std::abs(row)) row = d[k - 1];
                AddDifference(k, d[k - 1]);
            }
            sync(member, d[0], d[1], d[2]);
        }
        ++m_rowCount;
    }
}

}  // namespace korvane::av
