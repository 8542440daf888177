#pragma once
// MediaBudget: a token bucket over one member's relayed media, in packets and in bytes. It fills at a
// fixed rate up to one second's worth; a packet is taken while both buckets hold enough for it, and
// dropped otherwise, so a member flooding the room under its own id reaches the others at no more
// than the rate a voice stream can need.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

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

// MediaStreamCheck: what one member's media streams can be. Media over UDP is the member's whose
// address entered, and anyone can send datagrams under that address; those that cannot be the
// member's are told apart before they cost it anything. A packet belongs to one of the member's
// streams (kind and sub type, a few at most) and carries its sender's sequence and clock:
// - its clock must lie near the member's (as its packets so far told, in ms): a little ahead, or
//   behind by as much as a packet sent again may be;
// - its sequence must lie in the stream's window: no further ahead of the highest one heard than
//   the time since that one allows (a voice stream sends a packet every 20 ms), nor more than
//   a window behind it, and not heard before.
// A stream whose sequence jumped (its sender started over) is followed once a few packets in a row
// continue the jump.
class MediaStreamCheck {
public:
    enum class Verdict {
        kNew,      // the stream's next packet (or a late one): relay it
        kRepeat,   // one already heard (sent again): acknowledge it, relay nothing
        kForeign,  // cannot be the member's: drop it
    };
    // The packet of stream key with sequence seq and the sender's clock stampMs (low 32 bits, ms)
    // arriving at nowMs (monotonic ms).
    Verdict Check(uint32_t key, uint32_t seq, uint32_t stampMs, uint64_t nowMs);

    static constexpr size_t kStreams = 8;            // streams per member
    static constexpr uint32_t kBehind = 64;          // packets behind the highest still taken
    static constexpr uint32_t kAheadSlack = 2;       // packets ahead taken at once
    static constexpr uint32_t kMsPerPacket = 10;     // ... and one more per this many ms since
    static constexpr uint32_t kMaxAhead = 50;        // ... up to this many (a second of voice)
    static constexpr int32_t kClockAheadMs = 3000;   // the sender's clock may run ahead of its past by
    static constexpr int32_t kClockBehindMs = 10000; // ... and behind by (packets sent again)
    static constexpr int kRunToFollow = 3;           // packets in a row that move a stream's window

private:
    struct Window {
        uint32_t highest = 0;
        uint64_t seen = 0;  // bit i: highest - i heard
        uint64_t advancedMs = 0;
        // Packets outside the window that continue one another, the latest of them, and when.
        int run = 0;
        uint32_t runSeq = 0;
        uint64_t runMs = 0;
    };
    bool m_clockKnown = false;
    uint32_t m_clockOffsetMs = 0;  // the sender's clock minus ours (low 32 bits, ms)
    std::map<uint32_t, Window> m_windows;
};

}  // namespace vyx::server
