#pragma once
// MediaBudget: a token bucket over one member's relayed media, in packets and in bytes. It fills at a
// fixed rate up to one second's worth; a packet is taken while both buckets hold enough for it, and
// dropped otherwise, so a member flooding the room under its own id reaches the others at no more
// than the rate its role's voice stream can need.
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
    // What a voice stream of up to bitRate (bit/s) can need: packets as short as the room's rate
    // controller makes them (20 ms), each with its heads, sent up to three times over (a second copy
    // and a re-send or a parity packet of the loss protection).
    static Rate ForVoice(uint32_t bitRate);
    // Fills at rate from now on; what the buckets hold stays, up to the new second's worth.
    void SetRate(Rate rate);

    static constexpr uint32_t kShortestPacketMs = 20;
    static constexpr uint32_t kHeadBytes = 100;  // room, transport, media and engine heads of a packet
    static constexpr uint32_t kCopies = 3;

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
// - its clock must lie near the member's (as the stream heard longest told, in ms): a little ahead,
//   or behind by as much as a packet sent again may be;
// - its sequence must lie in the window of one of the stream's tracks: no further ahead of the
//   highest one heard than the time since that one allows (a voice stream sends a packet every 20 ms),
//   nor more than a window behind it, and not heard before.
// A sequence outside every track starts a new one (a sender that started over, or a forger), which is
// followed once a few packets in a row continue it. Of a stream's followed tracks only the one heard
// longest (in real time its packets covered, each counting at most 100 ms) among those heard in the
// last second is relayed. Nothing a forger sends moves the member's own track or its clock: to be
// relayed while the member sends, a forged track must have been heard longer than the member's,
// which takes as long as the member has talked.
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
    // The member moved to a new connection (a signed enter): its streams start over, followed from
    // their next packets.
    void StartOver() { m_streams.clear(); }

    static constexpr size_t kStreams = 8;            // streams per member
    static constexpr size_t kTracks = 4;             // tracks per stream
    static constexpr uint32_t kBehind = 64;          // packets behind the highest still taken
    static constexpr uint32_t kAheadSlack = 2;       // packets ahead taken at once
    static constexpr uint32_t kMsPerPacket = 10;     // ... and one more per this many ms since
    static constexpr uint32_t kMaxAhead = 50;        // ... up to this many (a second of voice)
    static constexpr int32_t kClockAheadMs = 3000;   // the sender's clock may run ahead of its past by
    static constexpr int32_t kClockBehindMs = 10000; // ... and behind by (packets sent again)
    static constexpr uint32_t kRunToFollow = 3;      // packets in a row that make a track followed
    static constexpr uint32_t kRunStep = 3;          // ... each at most this far ahead of the last
    static constexpr uint64_t kRunGapMs = 200;       // ... and this long after it
    static constexpr uint64_t kLiveMs = 1000;        // a track heard this lately is live
    static constexpr uint64_t kCreditMs = 100;       // heard time one packet adds at most
    static constexpr uint64_t kClockTrustMs = 1000;  // heard time after which a track tells the clock

private:
    struct Track {
        uint32_t highest = 0;
        uint64_t seen = 0;  // bit i: highest - i heard
        uint64_t advancedMs = 0;
        uint64_t lastMs = 0;
        uint32_t clockOffsetMs = 0;  // the sender's clock minus ours (low 32 bits, ms)
        uint32_t run = 1;            // packets in a row, until followed
        bool followed = false;
        uint64_t heardMs = 0;   // real time its packets covered
        uint64_t sinceMs = 0;   // when it was followed
    };
    struct Stream {
        std::array<Track, kTracks> tracks;
        size_t count = 0;
        uint64_t lastMs = 0;
    };
    // The track whose clock a packet must lie near, or null.
    const Track* ClockReference() const;
    // The stream of key, made (in place of an idle one when all are taken) when new; null when
    // none can be given.
    Stream* StreamOf(uint32_t key, uint64_t nowMs);
    // A new track for seq in s, in place of the least worth keeping; null when every place holds a
    // followed live track.
    Track* NewTrack(Stream& s, uint32_t seq, uint32_t offset, uint64_t nowMs);
    // Whether t is the track of s that is relayed.
    static bool Leads(const Stream& s, const Track& t, uint64_t nowMs);

    std::map<uint32_t, Stream> m_streams;
};

}  // namespace vyx::server
