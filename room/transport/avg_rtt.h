#pragma once
// CAVGRTT: the sender's round-trip estimator. Samples are smoothed with weight a (tenths), their
// deviation with weight b (tenths); the resend time-out is the RTO factor times the deviation plus the
// round-trip time. All values are ms. Thread-safe: the statistics code reads it from other threads.
#include <cstdint>
#include <mutex>

class CAVGRTT {
public:
    explicit CAVGRTT(uint32_t a = 4, uint32_t b = 4) : m_a(a), m_b(b) {}
    virtual ~CAVGRTT() = default;
    // Folds in one round-trip sample (ms).
    void AddRTT(uint32_t sample);
    // The room connection's hello round-trip time when it exceeds the smoothed one by more than 50 ms,
    // else the smoothed one (ms).
    virtual uint32_t GetRTT();
    // RTO factor x deviation + GetRTT() (ms).
    uint32_t GetRTO();
    uint32_t GetRTTD();
    uint32_t GetMinRTT();
    // Average of the samples since the last call, then restarted; 0 without samples.
    uint32_t GetAvgRTT();
    void SetHelloRTT(uint32_t rtt);
    void SetRTOFactor(uint16_t factor);

private:
    std::mutex m_lock;
    uint32_t m_hello = 0;
    uint32_t m_srtt = 0;
    uint32_t m_a;
    uint32_t m_rttd = 0;
    uint32_t m_b;
    bool m_hasSample = false;
    uint32_t m_min = 0;
    uint64_t m_sum = 0;
    uint32_t m_count = 0;
    uint16_t m_rtoFactor = 4;
};
