#pragma once
// Missing-packet tracker: from the network sequence numbers of arriving and played packets it keeps
// the packets that are missing and can still be played in time. Sequences are 16-bit and compared
// with wrap-around.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ZoftARQ {

class IZoftArq {
public:
    virtual void Reset() = 0;
    virtual void UpdateSampleRate(int hz) = 0;
    virtual void SetNackThreshold(int packets) = 0;
    virtual void SetMaxNackListSize(size_t n) = 0;
    // Missing sequences whose time to play exceeds rtt (ms), oldest first.
    virtual std::vector<uint16_t> GetNackList(int64_t roundTripMs) = 0;
    // The same into out (emptied first; its storage is reused).
    virtual void GetNackList(int64_t roundTripMs, std::vector<uint16_t>& out) = 0;
    virtual void UpdateLastDecodedPacket(uint16_t seq, uint32_t timestamp) = 0;
    virtual void UpdateLastReceivedPacket(uint16_t seq, uint32_t timestamp) = 0;
    virtual ~IZoftArq() = default;
};

class NackTracker : public IZoftArq {
public:
    // Threshold 2, at most 500 entries; then 16000 Hz and at most 200 entries.
    NackTracker();

    // Empties the list and the state; 48 kHz and 60 samples per packet.
    void Reset() override;
    void UpdateSampleRate(int hz) override;
    void SetNackThreshold(int packets) override;
    void SetMaxNackListSize(size_t n) override;
    std::vector<uint16_t> GetNackList(int64_t roundTripMs) override;
    void GetNackList(int64_t roundTripMs, std::vector<uint16_t>& out) override;
    void UpdateLastDecodedPacket(uint16_t seq, uint32_t timestamp) override;
    void UpdateLastReceivedPacket(uint16_t seq, uint32_t timestamp) override;
    // UpdateLastReceivedPacket, then UpdateSampleRate(hz) unless hz is 0, under one taking of the lock.
    void UpdateLastReceivedPacket(uint16_t seq, uint32_t timestamp, int hz);
    int Threshold() const { return m_nThreshold; }
    size_t Size();

    // Makes the tracker take lock instead of its own, before it is in use: an owner that changes the
    // tracker together with other state under one lock of its own. Every call above takes it; the
    // calls below expect the caller to hold it already (and never take it).
    void UseLock(std::mutex& lock) { m_pLock = &lock; }
    void ReceivedUnderLock(uint16_t seq, uint32_t timestamp, int hz);
    void DecodedUnderLock(uint16_t seq, uint32_t timestamp);
    void GetNackListUnderLock(int64_t roundTripMs, std::vector<uint16_t>& out);
    void SetNackThresholdUnderLock(int packets) { m_nThreshold = packets; }
    // False when no entry is marked missing as of the latest change, so a NACK list would be empty:
    // a request pass can end without taking the lock. Read without the lock (the count is
    // published at the end of every change, never halfway through one).
    bool AnyMissing() const { return m_nMissingShown.load(std::memory_order_acquire) != 0; }

private:
    // Entries live in a ring indexed by the unwrapped sequence, which never spans more than the
    // largest list size (at most kRing - 1), so the list needs no allocation.
    static constexpr int kRing = 1024;
    struct Element {
        int64_t timeToPlayMs;
        uint32_t estimatedTs;  // samples
        bool missing;
        bool used;
    };
    // The sequence as a 64-bit number near the last received one.
    int64_t Unwrap(uint16_t seq) const;
    void LimitSize();
    // UpdateLastReceivedPacket's work; the lock is held.
    void Received(uint16_t seq, uint32_t ts);
    // Publishes the missing count; the lock is held.
    void PublishMissing() { m_nMissingShown.store(m_nMissing, std::memory_order_release); }
    Element& At(int64_t s) { return m_ring[static_cast<size_t>(s & (kRing - 1))]; }
    void Erase(int64_t s);
    // Drops entries below s.
    void EraseBelow(int64_t s);

    std::mutex m_oLock;
    std::mutex* m_pLock = &m_oLock;  // the lock guarding the fields below
    std::array<Element, kRing> m_ring{};
    int64_t m_llLo = 0, m_llHi = 0;  // entries lie in [m_llLo, m_llHi)
    size_t m_nCount = 0;
    size_t m_nMissing = 0;                   // used entries marked missing
    std::atomic<size_t> m_nMissingShown{0};  // m_nMissing as of the end of the latest change
    bool m_bAnyReceived = false, m_bAnyDecoded = false;
    int64_t m_llLastRecv = 0;
    uint32_t m_nLastRecvTs = 0;
    int64_t m_llLastDecoded = 0;
    uint32_t m_nLastDecodedTs = 0;
    int m_nRateKHz = 16;
    uint32_t m_nSamplesPerPacket = 60;
    int m_nThreshold = 2;
    size_t m_nMaxSize = 200;
};

}  // namespace ZoftARQ
