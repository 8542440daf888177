#pragma once
// CNetEmulation: degrades one direction of the room connection for tests: random and pattern drops, a
// token-bucket rate limit, fixed delay and jitter. Packets are released only when a packet is handed
// in; the delegate is called with the parameter lock held.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>

#include "room/transport/net_emulation_types.h"

namespace korvane::av {

class CNetEmulation : public INetEmulation {
public:
    // clock: monotonic ms, for every time the emulator reads (the system's monotonic clock when empty).
    explicit CNetEmulation(std::function<uint64_t()> clock = {});

    void SetNetParameter(const NetParameter& parameter) override;
    bool SendStream(std::vector<uint8_t> data) override;
    bool RecvStream(std::vector<uint8_t> data) override;
    uint32_t GetBandWidth() override;
    uint32_t GetDropRate() override;
    // Sets or clears (null) the delegate.
    void SetDelegate(INetEmulationDelegate* delegate);
    // Clears the queues, the token state and the counters.
    void Reset();

    // Bucket size (bytes) and throttle-queue limit (packets).
    static constexpr uint32_t kBucketSize = 1000000;
    static constexpr size_t kThrottleQueueLimit = 20;

private:
    // Runs a packet through the rules and queues; fills the ready queue with what is due.
    void PackageOperation(std::vector<uint8_t> data);
    void Throttle(tagSendMaps record);
    void Delay(tagSendMaps record, uint64_t now);
    bool CanDropPackage();
    uint32_t RandomJitter();
    void Release(bool send);

    std::function<uint64_t()> m_clock;
    std::mutex m_paramLock;
    std::mutex m_delegateLock;
    INetEmulationDelegate* m_delegate = nullptr;

    uint32_t m_rate = 0;  // bytes per second
    uint32_t m_randomDrop = 0;
    uint32_t m_intervalNum = 0;
    std::vector<uint32_t> m_dropNum;
    uint32_t m_jitter = 0;  // ms
    uint32_t m_delay = 0;   // ms

    uint64_t m_tokens = 0;     // bytes
    uint64_t m_allowance = 0;  // bytes
    uint64_t m_carry = 0;      // bytes
    bool m_clockStarted = false;
    uint64_t m_lastRefill = 0;   // ms
    uint64_t m_lastRelease = 0;  // ms

    int64_t m_packetCounter = -1;
    uint32_t m_position = 0;  // within the drop cycle
    std::deque<tagSendMaps> m_throttleQueue;
    std::deque<tagSendMaps> m_delayQueue;
    std::deque<tagSendMaps> m_readyQueue;
    std::minstd_rand m_random;
};

}  // namespace korvane::av
