#pragma once
// AudioRateController: the audio bit rate and packet length the room server asks of each member of
// one room, pushed with the select-ability push.
//
// The model. A member's audio takes one path up to the server and, relayed, one path down to each
// other member. Every path has a queue estimate (ms above the least delay it has shown) and a loss
// rate:
// - a member's path up: the server's own view of its audio. Each packet carries its send time (ms,
//   the sender's clock), so arrival minus send time is the one-way delay plus a fixed clock offset;
//   its least value over kBaseWindowMs stands for the empty path, its least value over the last
//   kRecentMs (at most twice that) above it is the queue every packet lately waited behind. Loss is
//   counted from the sequence numbers over kLossWindowMs.
// - a member's path down: its hellos. The round trip of its last hello above the least one it has
//   shown, less what its own path up queues, is the queue in front of it on the way down; the lesser
//   of its last two hellos' is the queue that stands (a burst rarely lifts both). The hello's counts
//   give the loss, and the member's bandwidth estimator reports whether the delay of what it
//   receives grows (over-use) and what that path carries (bit/s).
// A path's loss counts by how far it rises above the path's usual loss (which follows each period's
// loss over some five periods): random loss stays near its usual share, while a queue that overfills
// drops what finds it full on top of it. A path is congested while its queue stands above kQueueMs,
// or while its latest queue is above kClearQueueMs (or no round trip has shown it yet: a path that
// holds every hello's answer past its time-out) with kCongestedLoss more loss than usual or an
// over-use reported: loss and over-use count only together with a queue, so random loss on a path
// that does not fill, and jitter, change nothing. A path is clear while its queue stays under
// kClearQueueMs, or under kQueueMs with neither that loss nor over-use (a path down only while its
// hellos are fresh); in between it holds.
//
// A member's audio is congested when its path up or the path down of any other member is, and clear
// when all of them are. Congested, it steps down its ladder (role's rate first, then lower bit rates
// in longer packets, whose heads cost less of a narrow path): one level plus one per kQueueMs of the
// deepest queue, and at least to the level whose bit rate fits the share of a congested path down
// its estimate allows; again after kHoldMs (kDownHoldMs when only a path down is congested: its
// hellos show a decrease two periods later) while the queue does not drain by kDrainMs. Clear for
// the level's wait (kClearMs at first), it steps up one level. A step up is a trial: congestion
// within kTrialMs sends it back and doubles the wait of the level it tried (up to kMaxClearMs). A
// member alone in the room sends at the floor (nobody hears it, and a member entering has the path
// to itself). A member joining, or first heard by another, stays at the floor until its paths have
// been clear for the level's wait: four streams that start above it may overfill a narrow path from
// the first packet, so that the least delay it shows already holds a queue and no queue ever shows
// above it. Its first step up then goes at once to the highest level at or under kStartBitRate,
// unless a path of its audio was congested after its first kClearMs (before its first push arrives
// it sends at its role's rate, which may fill a path by itself); from then on it climbs one level at
// a time.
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
    };

    // Bit rates (bit/s) and shortest packet lengths (ms) of the levels below a role's own rate.
    static constexpr std::array<Step, 7> kLadder = {Step{48000, 20}, Step{32000, 20}, Step{24000, 20},
                                                    Step{16000, 40}, Step{12000, 60}, Step{8000, 80},
                                                    Step{6000, 80}};
    static constexpr uint32_t kStartBitRate = 16000;
    static constexpr uint32_t kBaseWindowMs = 60000;
    static constexpr uint32_t kRecentMs = 250;
    static constexpr uint32_t kLossWindowMs = 2000;
    static constexpr uint32_t kHelloFreshMs = 5000;  // two hello periods and a margin
    static constexpr int32_t kQueueMs = 150;
    static constexpr int32_t kClearQueueMs = 60;
    static constexpr uint32_t kCongestedLoss = 1000;  // 1/10000
    static constexpr uint32_t kHoldMs = 600;
    static constexpr uint32_t kDownHoldMs = 4500;  // two hello periods and a margin
    static constexpr int32_t kDrainMs = 60;
    static constexpr uint32_t kClearMs = 5000;  // over two hello periods: a path down shows in them
    static constexpr uint32_t kMaxClearMs = 48000;
    static constexpr uint32_t kTrialMs = 10000;
    static constexpr uint32_t kEstimateShare = 85;  // % of a path's estimate its senders may fill

    // A member whose role asks for role (bit rate and packet length) joins at nowMs, or one here
    // takes a new role, keeping its bit rate at most; its step comes with the next Decide.
    void Join(uint64_t member, Step role, uint64_t nowMs);
    // The member left: it neither sends nor receives here any more.
    void Leave(uint64_t member);
    // One audio packet of sender reached the server at nowMs: its sequence number and its send time
    // (ms, the sender's clock).
    void OnMedia(uint64_t sender, uint32_t seq, uint32_t sendMs, uint64_t nowMs);
    // member's hello arrived at nowMs.
    void OnHello(uint64_t member, const HelloReport& report, uint64_t nowMs);
    // The push of member's step was never acknowledged: the next Decide pushes its step again.
    void PushLost(uint64_t member);
    // The members whose step changed since it was last pushed, with the step to push.
    std::vector<Push> Decide(uint64_t nowMs);

private:
    static constexpr size_t kBuckets = kBaseWindowMs / kRecentMs;
    static constexpr uint32_t kNoLoss = UINT32_MAX;  // no usual loss known yet
    struct Path {
        int32_t queueMs = 0;        // above the path's least delay, as it stands
        int32_t latestQueueMs = 0;  // as the latest sample shows it
        bool queueKnown = true;     // false: no sample has shown the queue yet
        uint32_t loss = 0;     // above the path's usual loss, 1/10000
        bool overuse = false;  // the receiving estimator reports the delay growing
        uint32_t estimateBps = 0;
        bool known = false;  // measured lately
    };
    struct Member {
        std::vector<Step> ladder;  // the role's own step first
        size_t level = 0;
        bool alone = false;  // nobody else was in the room at the last decision
        bool starting = false;  // at the floor since it joined or was first heard, not yet stepped up
        uint64_t startingSinceMs = 0;
        bool pushed = false;  // the current level went out
        uint64_t changedMs = 0;
        uint64_t trialUntilMs = 0;  // a step up is on trial until then
        std::vector<uint32_t> waitMs;  // per level, the clear time before it is tried
        uint64_t unclearMs = 0;  // when a path of its audio was last seen not clear
        uint64_t lastDecreaseMs = 0;
        int32_t queueAtDecrease = 0;
        // Path up: per kRecentMs bucket the least one-way delay, with the bucket's start.
        std::array<int32_t, kBuckets> minDelay{};
        std::array<uint64_t, kBuckets> bucketMs{};
        bool media = false;
        uint64_t lastMediaMs = 0;
        uint32_t lossBase = 0, lossHighest = 0, lossReceived = 0;
        uint64_t lossSinceMs = 0;
        uint32_t upLoss = 0, upLossUsual = kNoLoss;
        // Path down, from the hellos.
        uint32_t leastRttMs = 0;
        uint32_t lastRttMs = 0, previousRttMs = 0;  // of its last two hellos (0: none)
        uint64_t helloMs = 0;
        HelloReport hello;
        uint32_t downLossUsual = kNoLoss;
    };

    // The least one-way delay of m's audio in the buckets from sinceMs to nowMs, or over the whole
    // window (kNoDelay-like INT32_MAX when none).
    static int32_t LeastDelay(const Member& m, uint64_t nowMs, uint64_t sinceMs);
    static int32_t LeastDelay(const Member& m, uint64_t nowMs);
    Path Up(const Member& m, uint64_t nowMs) const;
    Path Down(const Member& m, uint64_t nowMs) const;
    // The loss (1/10000) of the period a hello reports.
    static uint32_t LossOf(const HelloReport& r);
    // A path's usual loss after a period that lost loss (1/10000).
    static uint32_t Usual(uint32_t usual, uint32_t loss);
    // How far loss lies above usual (0 before a usual loss is known).
    static uint32_t Excess(uint32_t loss, uint32_t usual);
    static bool Congested(const Path& p);
    static bool Clear(const Path& p);
    // The highest level of m's ladder at or under bitRate (bit/s), the floor when none is.
    static size_t LevelAtMost(const Member& m, uint32_t bitRate);
    // Moves m to level, noting when and why.
    void Move(Member& m, size_t level, uint64_t nowMs);

    std::map<uint64_t, Member> m_members;
};

}  // namespace vyx::server
