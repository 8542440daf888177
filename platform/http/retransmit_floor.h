#pragma once
// RetransmitFloor: the least time a TCP connection of ours waits for an acknowledgement before it sends
// a segment again. The kernel waits the connection's smoothed round trip plus the larger of four times
// its variation and this floor. A low floor (kLeastUs) lets a segment lost on a lossy link go again
// quickly. On a narrow link whose queue grows faster than the kernel's estimate follows (a connection
// opened on an empty queue measures a round trip of a fraction of a millisecond, and the room's audio
// and the other exchanges then fill the queue to hundreds of ms), such a floor sends segments again
// while their first copies still wait in the queue, and each copy lengthens the queue for everything
// behind it. While the round trips the connections met lately show a queue (their smoothed round trip
// plus four times its variation), the floor follows them up to the kernel's own 200 ms, the most a
// socket may ask for, and comes back down once the queue has drained. Thread-safe.
#include <array>
#include <cstdint>
#include <mutex>

namespace vyx::http {

class RetransmitFloor {
public:
    static constexpr uint32_t kLeastUs = 40000;    // the floor on a clear path, µs
    static constexpr uint32_t kMostUs = 200000;    // the kernel's own floor, the most a socket may set, µs
    static constexpr uint32_t kMemoryMs = 30000;   // a connection's round trip counts this long, ms
    static constexpr std::size_t kRemembered = 8;  // round trips remembered at most

    // The floor a connection's round trip asks for: its smoothed round trip plus four times its
    // variation (both µs), within kLeastUs..kMostUs.
    static uint32_t ForRoundTrip(uint32_t smoothedUs, uint32_t variationUs);
    // The floor socket fd's own round trip asks for (the kernel's figures for it); kLeastUs when they
    // cannot be read.
    static uint32_t ForSocket(int fd);
    // Sets the floor (µs, at most kMostUs) on TCP socket fd; whether the kernel took it (kernels
    // before 6.15 refuse it and keep their 200 ms).
    static bool Apply(int fd, uint32_t floorUs);
    // Reads the floor (µs) set on fd; 0 when it cannot be read.
    static uint32_t Read(int fd);

    // Remembers a floor (µs) a connection's round trip asked for at nowMs.
    void Add(uint32_t floorUs, uint64_t nowMs);
    // The largest floor remembered from the last kMemoryMs before nowMs, at least kLeastUs (µs).
    uint32_t FloorUs(uint64_t nowMs) const;

private:
    struct Sample {
        uint32_t floorUs = 0;
        uint64_t atMs = 0;
        bool used = false;
    };
    mutable std::mutex m_lock;
    std::array<Sample, kRemembered> m_samples{};
    std::size_t m_next = 0;
};

}  // namespace vyx::http
