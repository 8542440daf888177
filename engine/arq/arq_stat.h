#pragma once
// Statistics helpers of the retransmission state.
#include <cstdint>
#include <mutex>

namespace ZoftARQ {

// A ring of 100 samples. Max and mean are recomputed once 99 samples were collected since the last
// computation (the previous result is returned until then).
class ArqStatUtil {
public:
    static constexpr int kRing = 100;

    void RecvPacket(uint32_t value);
    uint32_t CalcMax();
    uint32_t CalcAvg();
    // RecvPacket then CalcAvg under one taking of the lock.
    uint32_t RecvPacketAndAvg(uint32_t value);
    // Makes this ring take lock instead of its own, before it is in use. The calls above take it;
    // the calls below expect the caller to hold it already.
    void UseLock(std::mutex& lock) { m_pLock = &lock; }
    void RecvPacketUnderLock(uint32_t value) { Add(value); }
    uint32_t RecvPacketAndAvgUnderLock(uint32_t value) {
        Add(value);
        return Avg();
    }

private:
    void Add(uint32_t value);
    uint32_t Avg();

    std::mutex m_oLock;
    std::mutex* m_pLock = &m_oLock;  // the lock guarding the fields below
    uint32_t m_samples[kRing] = {};
    int m_nWrite = 0;
    int m_nSinceMax = 0, m_nSinceAvg = 0;
    uint32_t m_nMax = 0, m_nAvg = 0;
};

// Receive statistics of a packet stream in the manner of RTP receiver reports: extended highest
// sequence, received and out-of-order counts, and interarrival jitter (gain 1/16, in sixteenths).
class CTransportArq {
public:
    // One packet of 16-bit sequence seq arriving at arrivalMs; packets are frameMs apart.
    void UpdateStatistics(uint16_t seq, uint32_t arrivalMs, uint32_t frameMs = 20);
    // Expected and received packets of the last interval, jitter (ms) and fraction lost (1/256);
    // recomputed at most once per 1000 ms of nowMs, else the previous values.
    void Statistics(uint32_t nowMs, uint32_t* expected, uint32_t* received, uint32_t* jitter,
                    uint8_t* fraction);

private:
    bool m_bAny = false;
    uint32_t m_nCycles = 0;
    uint16_t m_nMaxSeq = 0;
    uint16_t m_nBaseSeq = 0;
    uint32_t m_nReceived = 0, m_nOutOfOrder = 0;
    uint32_t m_nJitter = 0;  // sixteenths of ms
    uint16_t m_nLastSeq = 0;
    uint32_t m_nLastArrival = 0;
    bool m_bHaveStats = false;
    uint32_t m_nLastStatTime = 0;
    uint32_t m_nPriorExpected = 0, m_nPriorReceived = 0;
    uint32_t m_nExpected = 0, m_nReceivedInterval = 0;
    uint8_t m_nFraction = 0;
};

// Bytes over a sliding window of one-millisecond buckets, read as bytes in the window x scale. The
// buckets holding bytes are listed, so a read visits those (a window's packets), not every bucket.
class ArqBitRateStat {
public:
    explicit ArqBitRateStat(uint32_t windowMs = 1000, double scale = 1.0)
        : m_nWindow(windowMs), m_fScale(scale) {}
    void Update(uint32_t bytes, uint32_t nowMs);
    // Empties every bucket whose time lies windowMs or more before nowMs (or after it).
    void EraseOld(uint32_t nowMs);
    uint32_t Rate(uint32_t nowMs);

private:
    static constexpr int kBuckets = 2000;
    uint32_t m_nWindow;
    double m_fScale;
    uint32_t m_bytes[kBuckets] = {};
    uint32_t m_time[kBuckets] = {};
    // Every bucket with bytes is listed (once); a listed bucket may have been emptied since.
    bool m_listed[kBuckets] = {};
    uint16_t m_list[kBuckets] = {};
    int m_nListed = 0;
};

}  // namespace ZoftARQ
