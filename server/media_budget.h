#pragma once
// MediaBudget: a token bucket over one member's relayed media, in packets and in bytes. It fills at a
// fixed rate up to one second's worth; a packet is taken while both buckets hold enough for it, and
// dropped otherwise, so a member flooding the room under its own id reaches the others at no more
// than the rate a voice stream can need.
#include <cstddef>
#include <cstdint>

namespace vyx::server {

class MediaBudget {
public:
    struct Rate {
        uint32_t packetsPerS = 0;
        uint32_t bytesPerS = 0;
    };
    // Starts full.
    explicit MediaBudget(Rate rate);

    // Whether a packet of bytes may be relayed at nowMs (monotonic ms); takes it from the buckets.
    bool Take(size_t bytes, uint64_t nowMs);

private:
    Rate m_rate;
    double m_packets;
    double m_bytes;
    uint64_t m_lastMs = 0;
    bool m_started = false;
};

}  // namespace vyx::server
