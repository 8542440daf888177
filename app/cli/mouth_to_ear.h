#pragma once
// A member's estimate of the time from the speaker's mouth to its own ear, from the SDK's quality
// tips and the room's round trips.
#include <cstddef>
#include <string>

namespace vyx::cli {

// A member's number in the quality tips text ("name=value"), or -1 when the text has none.
long TipsFigure(const std::string& tips, const std::string& name);

// The number that follows key in the quality tips text ("PLAY:180" gives 180), or -1 when absent.
long TipsNumberAfter(const std::string& tips, const std::string& key);

// The round trip of the path to the room server: the least of the last round trips the room
// measured (one per hello, every two seconds). A single round trip holds whatever that hello met on
// the way beside the path itself: the path's jitter, a queue, and on a lossy connection the waits for
// lost segments to be sent again (a stream's hello waits behind any lost segment before it, 200 ms or
// more). The engine's played age already holds what the audio met beyond its fastest packet of the
// last 15 to 30 s, so only the path's own time is missing from it, and the least round trip of about
// the same span is the nearest figure to that: a shorter span would count a queue that outlasts it
// again, half of it, beside the age. A path that grew slower for good shows in the age meanwhile.
class PathRoundTrip {
public:
    static constexpr size_t kWindow = 15;  // round trips: thirty seconds of hellos

    // A round trip the room reported (ms; the quality event's "delay"). Negative: none yet. Until
    // its first hello is answered the room reports 0, which says nothing of the path: such zeros
    // are not held, and a 0 after a round trip above it is (a path of under a millisecond).
    void Add(long ms);
    // ms: the least held; 0 when the room reported only zeros; -1 before any report.
    long Ms() const;
    // A new connection's path: the round trips of the one before go.
    void Clear() { *this = PathRoundTrip(); }

private:
    long m_readings[kWindow] = {};
    size_t m_count = 0;       // readings held, up to kWindow
    size_t m_next = 0;        // where the next reading goes
    bool m_answered = false;  // a round trip above 0 came
    long m_unheld = -1;       // Ms() while none is held
};

// The estimate of the time from the speaker's mouth to this member's ear (ms), from the tips and
// the path's round trip (rttMs; -1 while unknown, counted as 0); -1 while the engine has no playout.
long MouthToEarMs(const std::string& tips, long rttMs);

}  // namespace vyx::cli
