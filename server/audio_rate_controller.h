#pragma once
// AudioRateController: the audio bit rate and packet length the room server asks of each member of
// one room, pushed with the select-ability push.
//
// The model. Each member sends on a ladder of steps: its role's bit rate and packet length first,
// then steps that take less on the wire down to the floor, the lower ones in longer packets (whose
// heads cost less of a narrow path). The ladder is graded in what a step takes on the wire, heads
// included: no step takes more than about half as much again as the one below it, so a step up
// offers a path that carried the step below at most half as much again. The member's encoder completes the packet under way before it
// takes a new packet length, so a step, whatever it changes, loses no audio and goes when it is due.
// Its audio takes its path up to the server and the path down to each listener; its target is the
// least of what those paths carry. Each path shows a queue (ms of delay above the least it has
// shown) and what it carries:
// - up: the server's own view. Arrival time minus the packet's send time (the sender's clock) is the
//   one-way delay plus a fixed offset; its least over the last kRecentMs (kRecentPackets at least)
//   above its least over kBaseWindowMs is the queue. What arrives of the member's audio over
//   kRateWindowMs (heads on the wire included) is what the path carries.
// - down: the listener's round trips, those its hellos report and those of its acknowledgements of the
//   server's pushes (each step pushed brings one at once). The lesser of the last two above the least
//   it has shown, less the path up's queue, is the queue; the
//   latest round trip alone when it shows a full queue (kQueueMs) while the listener's estimator
//   reports over-use, as one period's jitter does not, so that a queue is acted on a hello period
//   sooner; its receive estimator's estimate, shared among the members it hears, is what the path
//   carries.
// A path is congested when its queue reaches kQueueMs, or half of that with kCongestedLoss of loss or
// an over-use, or when it loses kOverflowLoss of what it is offered whatever its queue shows (a queue
// full since the path's first packet shows no growth, only drops); random loss and jitter below that
// meet no queue and change nothing. A queue that stands means the path delivers less than it is
// offered: what comes through is what it carries (a path that does not tell carries less than it is
// offered). So the decrease is multiplicative on that: the member moves at once to the highest step
// whose rate on the wire is at most kShare of the least its congested paths carry, then waits at
// least kHoldMs before another; one already below that waits for the queue to drain. A step's rate on
// the wire counts the heads its packets carry as the member's packets show them. The increase is
// additive: after kClearMs of every path with a queue below half of kQueueMs, one step up.
// A member starts at the floor, in its start phase: while none of its paths has been congested yet,
// one step up after every kStartStepMs of clear paths, so a clean call climbs to its role's step
// within seconds and a narrow path congests at its first step too many; that first congestion ends
// the start phase for good. A queue that stands from a path's first packet reads as none, as the
// least delay it has shown includes it; while it drains, that least falls. So in the start phase a
// path whose least delay (up) or round trip (down) fell by kDrainingMs or more within the last
// kStartStepMs is not clear: the member waits until the least it has shown is the path's own. A member nobody hears has no path down, so nothing carries its audio: it
// sends at the floor, leaving its path up to others, and climbs from there once someone can hear it.
// A path down without a fresh hello holds the member where it is.
//
// Not thread-safe: the room server calls it from its one thread. Times are monotonic ms.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vyx::server {

class AudioRateController {
public:
    // What a member's encoder is asked for.
    struct Step {
        uint32_t bitRate = 0;  // bit/s
        uint32_t spanMs = 0;   // packet length, ms
        bool operator==(const Step&) const = default;
    };
    // What a member's hello tells of the media it receives.
    struct HelloReport {
        uint32_t rttMs = 0;         // the round trip of the member's previous hello (0: none yet)
        uint32_t expected = 0;      // packets expected in the hello's period
        uint32_t received = 0;      // packets received in it
        uint32_t bandwidthBps = 0;  // its estimate of what its path down carries (0: none)
        uint32_t usage = 0;         // its estimator's state: 0 normal, 1 under-use, 2 over-use
    };
    struct Push {
        uint64_t member = 0;
        Step step;
        int32_t queueMs = 0;  // the deepest queue its audio's paths showed (ms)
    };

    // Bit rates (bit/s) and shortest packet lengths (ms) of the steps below a role's own, from the
    // most on the wire to the least: with kHeadBytes a step takes 80.8, 64.8, 56.8, 40.4, 32.4, 22.9,
    // 16.2 and 14.2 kbit/s, each at most 1.42 times the one below it (a 30 kbit/s role's own step in
    // 20 ms packets 62.8).
    static constexpr std::array<Step, 8> kLadder = {Step{48000, 20}, Step{32000, 20}, Step{24000, 20},
                                                    Step{24000, 40}, Step{16000, 40}, Step{12000, 60},
                                                    Step{8000, 80},  Step{6000, 80}};
    // What one packet carries on the wire besides its audio (the link, IP and UDP heads, the room's
    // stream head and the media head) until a member's own packets show it.
    static constexpr uint32_t kHeadBytes = 82;
    static constexpr int32_t kQueueMs = 150;
    static constexpr uint32_t kShare = 85;  // %
    static constexpr uint32_t kCongestedLoss = 1000;  // 1/10000
    static constexpr uint32_t kOverflowLoss = 5000;   // 1/10000
    static constexpr uint32_t kHoldMs = 4500;         // two hello periods and a margin
    static constexpr uint32_t kClearMs = 5000;
    // A step up in the start phase: six steps from the floor to a 30 kbit/s role's step take 6 s.
    // The step's push is acknowledged at once, so each step brings a fresh round trip of every path
    // down, and the path up shows kRecentPackets of the new step in 640 ms at the floor's 80 ms
    // packets. On a path the floor nearly fills, the next step's queue may not yet read half of
    // kQueueMs before the step after; that one overfills it by far, its queue shows within a few
    // hundred ms, and the decrease goes at once to what the path carries, not a step at a time.
    static constexpr uint32_t kStartStepMs = 1000;
    // How far the least delay a path has shown falls, from where it last fell to, before it reads
    // as a queue that drains: a queue of 200 ms that drains at a tenth of a 64 kbit/s link's rate
    // falls this far in 1.25 s, so the path does not read clear before it has drained. Jitter alone
    // falls this far at the path's first packets: of 0 to 100 ms evenly, all eight of a 80 ms
    // packet's first 640 ms meet 20 ms or more one time in six (0.8^8), all 24 one in 200.
    static constexpr int32_t kDrainingMs = 20;
    static constexpr uint32_t kBaseWindowMs = 60000;
    static constexpr uint32_t kRecentMs = 250;
    // The least of fewer packets than this is jitter as much as queue: three 80 ms packets that each
    // meet 0 to 100 ms of jitter all meet 75 ms or more one time in 64.
    static constexpr uint32_t kRecentPackets = 8;
    static constexpr uint32_t kRateWindowMs = 500;
    static constexpr uint32_t kLossWindowMs = 2000;
    static constexpr uint32_t kHelloFreshMs = 5000;  // two hello periods and a margin

    // A member whose role asks for role (bit rate and packet length) joins at nowMs, starting at the
    // floor, or one here takes a new role, keeping what its step took on the wire at most; its step
    // comes with the next Decide. Its ladder: the role's step, then those of kLadder that take less on
    // the wire, none in packets shorter than the role's.
    void Join(uint64_t member, Step role, uint64_t nowMs);
    // A member that hears the room's audio but whose own step the server does not ask for is here.
    void Listen(uint64_t member);
    // The member left: it neither sends nor receives here any more.
    void Leave(uint64_t member);
    // One audio packet of sender (bytes long as the server received it, without the link, IP and UDP
    // heads) reached the server at nowMs: its sequence number and its send time (ms, the sender's clock).
    void OnMedia(uint64_t sender, uint32_t seq, uint32_t sendMs, size_t bytes, uint64_t nowMs);
    // The bit rate a step takes on the wire (bit/s) with headBytes besides the audio in each packet.
    static uint32_t WireRate(const Step& step, uint32_t headBytes = kHeadBytes);
    // member's hello arrived at nowMs.
    void OnHello(uint64_t member, const HelloReport& report, uint64_t nowMs);
    // A push to member, sent once (no repeat in between), was acknowledged at nowMs, rttMs after it was
    // sent.
    void OnPushRoundTrip(uint64_t member, uint32_t rttMs, uint64_t nowMs);
    // The push of member's step was never acknowledged: the next Decide pushes its step again.
    void PushLost(uint64_t member);
    // The members whose step changed since it was last pushed, with the step to push.
    std::vector<Push> Decide(uint64_t nowMs);

private:
    static constexpr size_t kBuckets = kBaseWindowMs / kRecentMs;
    // What one path shows: its queue (ms), its loss (1/10000), the receiver's over-use and what it
    // carries of the member's audio (bit/s on the wire, 0: not known).
    struct Path {
        bool known = false;
        int32_t queueMs = 0;
        uint32_t loss = 0;
        bool overuse = false;
        uint32_t carriedBps = 0;
        uint32_t headBytes = 0;  // up: what its packets carry besides the audio (0: not known)
        bool draining = false;   // its least delay fell by kDrainingMs within kStartStepMs
    };
    struct Member {
        std::vector<Step> ladder;  // the role's own step first (none: a listener only)
        size_t level = 0;
        bool unheard = false;  // nobody heard it at the last decision
        bool starting = true;  // in its start phase: none of its paths has been congested yet
        bool pushed = false;  // the current step went out
        uint64_t lastDecreaseMs = 0;
        bool decreased = false;
        uint64_t clearSinceMs = 0;  // since when every path of its audio is clear
        // Path up: per kRecentMs bucket the least one-way delay and the bytes on the wire, with the
        // bucket's start.
        std::array<int32_t, kBuckets> minDelay{};
        std::array<uint32_t, kBuckets> wireBytes{};
        std::array<uint32_t, kBuckets> packets{};
        std::array<uint64_t, kBuckets> bucketMs{};
        // The least of minDelay over the base window, kept as packets come: no bucket leaves the window
        // but at a bucket's start, so it is counted afresh only then (none: the int32_t maximum).
        int32_t baseLeast = 0;
        uint64_t baseLeastBucketMs = 0;  // the bucket it was last counted afresh in
        bool media = false;
        uint64_t lastMediaMs = 0;
        uint32_t lossBase = 0, lossHighest = 0, lossReceived = 0;
        uint64_t lossSinceMs = 0;
        uint32_t upLoss = 0;
        // When the path up's least delay last fell by kDrainingMs (0: never), and what it fell to.
        uint64_t upFellMs = 0;
        int32_t upMarkMs = 0;
        // Path down: the least round trip shown, the last two hellos' round trips (0: none).
        uint32_t leastRttMs = 0;
        uint32_t lastRttMs = 0, previousRttMs = 0;
        uint64_t rttAtMs = 0;    // when the last round trip came
        // When the least round trip last fell by kDrainingMs (0: never), and what it fell to.
        uint64_t downFellMs = 0;
        uint32_t downMarkMs = 0;
        uint64_t helloMs = 0;
        HelloReport hello;
    };

    // The least one-way delay of m's audio in the buckets from sinceMs to nowMs (INT32_MAX: none).
    static int32_t LeastDelay(const Member& m, uint64_t nowMs, uint64_t sinceMs);
    // The least one-way delay of m's latest audio: the current bucket and the one before it, and
    // further back until they hold kRecentPackets packets (kLossWindowMs at most).
    static int32_t RecentDelay(const Member& m, uint64_t nowMs);
    Path Up(const Member& m, uint64_t nowMs) const;
    // The path down to m, carrying the audio of one of the senders among the others.
    Path Down(const Member& m, uint64_t nowMs) const;
    // A round trip of the path down to m (0: none) came at nowMs.
    static void TakeRoundTrip(Member& m, uint32_t rttMs, uint64_t nowMs);
    static bool Congested(const Path& p);
    static bool Clear(const Path& p);
    static void Move(Member& m, size_t level);

    std::map<uint64_t, Member> m_members;
};

}  // namespace vyx::server
