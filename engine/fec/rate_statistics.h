#pragma once
// Received bit rate over the last half second (501 one-millisecond buckets, scale 16), and the
// estimate of the sender's bit rate built on it.
#include <cstdint>

namespace TE {

class RateStatistics {
public:
    static constexpr int kBuckets = 501;

    // Adds bytes at nowMs (ignored when older than the window).
    void Update(uint32_t bytes, uint32_t nowMs);
    // Bits per second over the window: sum x 16 + 0.5, truncated.
    uint32_t Rate(uint32_t nowMs);
    void Reset();

private:
    // Whether a bucket of time t lies in the window ending at nowMs.
    static bool InWindow(uint32_t t, uint32_t nowMs) { return nowMs - t < static_cast<uint32_t>(kBuckets); }
    // Moves the window's end to nowMs (later than m_nNewest): the buckets that leave it leave the sum.
    void Advance(uint32_t nowMs);

    uint32_t m_bytes[kBuckets] = {};
    uint32_t m_time[kBuckets] = {};  // ms each bucket counts
    bool m_bAny = false;
    uint32_t m_nNewest = 0;  // ms
    // Bytes of the buckets in the window ending at m_nNewest, kept as buckets change and leave it:
    // a rate asked at the newest time (every packet's) needs no pass over the buckets.
    uint64_t m_nSum = 0;
};

// The sender's bit-rate estimate of one FEC decoder node.
class CBitRateEstimate {
public:
    // One audio packet of length bytes at nowMs with the decoder's loss (1/10000).
    void OnPacket(int length, uint32_t nowMs, int loss);
    uint32_t Estimate() const { return m_nEstimate; }

private:
    RateStatistics m_oRate;
    uint32_t m_nCount = 0;
    static constexpr int kEntries = 200;
    // The last kEntries packets' loss-weighted rates (slot count % kEntries), their sum kept as
    // slots are overwritten, and how many slots hold one.
    uint64_t m_terms[kEntries] = {};
    uint64_t m_nTermSum = 0;
    int m_nFilled = 0;
    uint32_t m_nEstimate = 0;
    bool m_bStarted = false;
    uint32_t m_nFirst = 0, m_nPeriodStart = 0;
    uint32_t m_nMax[2] = {};
    int m_nPeriod = 0;
};

}  // namespace TE
