#pragma once
// AudioSendRateControl: steps a member's own audio down when the path overfills, and back up slowly
// once it is clear. The signal needs no reply from anyone: every received audio packet carries its
// sender's send time (ms, the sender's clock), so arrival minus send time is the one-way delay plus
// an unknown clock offset; its least value over the last 20 s stands for the empty path, and its
// least value over the last 500 ms above that is the queue every packet had to wait behind. Jitter
// and random loss leave the recent least value near the empty path; only a queue that holds for the
// whole window lifts it.
//
// A member whose own stream filled the path before the first packet came in sees the full queue in
// every packet and takes it for the empty path. Heavy loss of the incoming media, or hellos that go
// unanswered, are the hint there: the member then sends at the floor for a moment (a probe); when
// the incoming delay falls, or the loss drops to a third of the loss of the seconds before it,
// meanwhile, the queue was partly its own and it stays down, else it goes back to where it was and
// probes again only after a wait that doubles each time. A probe during which the media still lose
// heavily and no hello comes back holds the floor until one does: on a link a room of two shares,
// each member's stream alone can overfill it, so one member's probe shows nothing until the other's
// meets it there. The probe counts a second and a half of packets, few enough that random loss at
// the rate before shows a third of it now and then: the fall only counts when that rate would leave
// so few gaps in fewer than one probe in kProbeChance. Hellos that go unanswered start a probe only
// when it could show something: when the media lose so much that a probe without a single gap would
// count, or when this member's fastest round trip leaves room for a queue the delay's fall would
// show. Random loss too light for that (a tenth: the seventy-odd packets a probe counts of a stream
// in 20 ms packets come through whole in one probe in some three thousand) then costs nothing. Nor does heavier random loss, of hellos or media, while
// the hellos that do come back (or, before the first, the enter) come about as fast as the fastest
// one and the media show no queue: a queue this member's stream overfills delays the hellos that
// still pass it, or the media behind it, and a probe at the floor (seconds of speech at 5.6 kbit/s in
// 100 ms packets, each lost one a gap the listener hears, with a jitter buffer that grows for them
// and shrinks again) would spend the call's quality on a path with no queue to drain. Only when no
// hello has come back for kHelloLossClearMs, or one went unanswered while the media lose half their
// packets (more than random loss on a path fit for a call), does a probe look. The hello's round trip, far above
// the fastest one of the room, steps down too, and the path only counts as clear while hellos come
// back about as fast as the fastest one. A round trip longer than any voice path's is a queue by
// itself: it never stands for the fastest one, so a member whose first answered hellos already
// waited behind a full queue does not take that queue for the empty path (and, taking its own way
// for clear, leave the queue to the others); an unanswered hello counts as slow as the answered one
// after it.
//
// A queue or heavy loss on the media of another member while this member's own hellos come back as
// fast as ever lies on that member's way to the server, which this member's audio does not take:
// stepping down would not drain it and would only cost the room this member's detail, so it changes
// nothing here (that member's own hellos show it the queue).
//
// The room's enter is the first exchange on the member's way to the server, before any media: an
// answer later than a near server's on a clear path ever is starts the member at the floor, so that
// a path too narrow for the role's rate is not filled before a queue could show. The hellos tell a
// far server from a narrow path: the first two answered hellos both within kEnterQueueMs of the
// enter's round trip, and as slow as a slow enter themselves, show a far server, whose round trip the
// enter only took, and the level goes back to the role's rate, as it does when they come under
// kEnterClearMs while the HTTPS connection just before the enter met no queue (its round trip known
// and within kEnterPathClearMs of its least: a near server on a clear path, the enter held up on this
// member's side, a busy machine's late thread, which the kernel's round trip of the connection does
// not show). Hellos that fast after a queued or unmeasured connection say nothing: on a narrow link
// the floor's audio leaves the path clear, a hello passes at once, and the role's rate would overfill
// it again; the level then climbs as from any queue. A hello far faster but slower than that (the
// enter waited behind a queue that still drains, or the floor leaves a narrow path nearly clear), far
// slower (a queue grew since), unanswered, or a queue in the media keep the level, which then climbs
// as from any queue.
//
// A step up is a trial: a path the new level overfills fills fast (on a narrow link shared by a room
// of two, each step is four streams' worth), and the queue it builds is this member's own even when
// its hellos came back clear a moment before, or when the other member stepped up at the same time
// and the queue shows in the other's media first. The trial ends at the first rise of the recent
// delay (over a window shorter than the queue's, by a bar above any jitter the ladder rides out) or
// of a hello's round trip, back to the level before; random loss changes neither. The level a
// failed trial tried waits twice as long as before until it is tried again (up to kMaxClearMs),
// however often the levels below it step up meanwhile; a trial that holds brings the ordinary wait
// back for its level.
//
// A queue over the bar steps down as many levels at once as the last packet's queue holds kQueueMs:
// a path the role's rate overfills several times over, where the queue grows fast behind the one
// that held through the window, reaches the floor in one step instead of one level a hold time
// while the queue fills.
//
// Steps are bit rate and packet length below the role's ones: longer packets carry fewer packet
// heads, which on a narrow path cost more than the speech. Not thread-safe: its owner serialises the
// calls. Allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane::av {

class AudioSendRateControl {
public:
    // One level of the send ladder.
    struct Step {
        uint32_t bitRate = 0;  // bit/s
        uint32_t spanMs = 0;   // packet length, ms
        bool operator==(const Step&) const = default;
    };
    // The levels below the role's rate: the encoder takes the lower bit rate and the longer packet
    // of the step and the role.
    // Below 10 kbit/s the packet heads (some 95 bytes with the link's) outweigh the speech: the two
    // lowest steps go in 100 ms packets, which leave a path that four such streams and the hellos
    // would fill at 80 ms a tenth to a fifth free, so a step up from the floor does not refill it.
    // The floor keeps above the rate at which the speech codec still codes speech well in 100 ms
    // packets: it codes them as five 20 ms frames, each of which pays a head byte out of the rate,
    // and at 5 kbit/s what is left for the speech falls below its last usable quality (decoded
    // speech matched the spoken one at about 0.45, against some 0.75 from 5.6 kbit/s up), for a
    // saving of some 9 bytes a packet.
    static constexpr std::array<Step, 4> kSteps = {Step{16000, 40}, Step{10000, 60}, Step{6000, 100},
                                                   Step{5600, 100}};
    static constexpr int kFloor = static_cast<int>(kSteps.size());
    static constexpr uint32_t kBaseWindowMs = 20000;  // the empty path's delay: least over this
    static constexpr uint32_t kRecentWindowMs = 500;  // the queue: least delay over this, above the base
    static constexpr uint32_t kQueueMs = 200;         // a queue above this overfills the path
    static constexpr uint32_t kClearQueueMs = 80;     // a queue below this counts as clear
    static constexpr uint32_t kStepHoldMs = 600;      // between two down steps while the queue stays
    static constexpr uint32_t kDrainMs = 60;          // ...unless it fell by this much meanwhile
    static constexpr uint32_t kClearMs = 10000;       // clear time before the first step up
    static constexpr uint32_t kMaxClearMs = 80000;    // the longest wait a failed step up doubles to
    static constexpr uint32_t kProbeFailMs = 8000;    // a queue this soon after a step up fails it
    // A step up is a trial for kProbeFailMs: it fails at once when the least delay of a sender's
    // packets over the last kTrialWindowMs rises more than kTrialRiseMs above the one before the step,
    // or when a hello comes back kTrialRiseMs slower than the one before the step and kHelloClearMs
    // over the fastest. On a link the step overfills, the queue then holds a few hundred ms rather
    // than the full buffer it reaches by the time it stands kQueueMs through the recent window.
    static constexpr uint32_t kTrialWindowMs = 300;
    static constexpr uint32_t kTrialRiseMs = 100;
    static constexpr uint32_t kHelloQueueMs = 400;    // a hello this much slower than the fastest...
    static constexpr uint32_t kHelloStepMs = 250;     // ...steps down one level per this much excess
    static constexpr uint32_t kHelloLateMs = 800;     // a hello this slow shows a queue by itself
    static constexpr uint32_t kHelloMatchMs = 100;    // an answer is the last hello's within this of its age
    static constexpr uint32_t kHelloFreshMs = 5000;   // a step up needs a hello answered this lately...
    static constexpr uint32_t kHelloClearMs = 150;    // ...at most this much slower than the fastest
    static constexpr uint32_t kLossWindowMs = 2000;   // incoming loss is counted over this
    static constexpr uint32_t kProbeLoss = 4000;      // loss (1/10000) that starts a probe...
    static constexpr int kProbeHellos = 2;            // ...as do this many unanswered hellos in a row,
    static constexpr uint32_t kHelloLossClearMs = 20000;  // ...unless a clear hello came back this lately
    static constexpr uint32_t kProbeMs = 3000;            // a probe lasts this long...
    // ...unless the media still lose kProbeLoss and no hello has come back since it began: it then
    // holds the floor until one does, up to this long
    static constexpr uint32_t kProbeHoldMs = 30000;
    // Media that lose this much (1/10000) with a hello gone unanswered meet a full path, however fast
    // the last hello or the enter came back before
    static constexpr uint32_t kQueueLoss = 5000;
    // The loss a probe judges by is counted from this long after its start: the packets the full
    // queue dropped just before it show as gaps only when their successors arrive, a full queue's
    // delay later (a 4.6 KB bucket at 64 kbit/s holds 575 ms, passed twice), and say nothing of the
    // rate the probe sends at.
    static constexpr uint32_t kProbeSettleMs = 1500;
    static constexpr uint32_t kProbeDropMs = 120;     // the delay fall that shows the queue was ours...
    static constexpr uint32_t kProbeLossCut = 3;      // ...or the loss falling to a third during it...
    static constexpr uint32_t kProbeChance = 10000;   // ...by more than random loss shows once in this many
    static constexpr uint32_t kLossHistoryMs = 6000;  // the loss before a probe: loss windows this recent
    static constexpr uint32_t kProbeGapMs = 5000;     // wait after a probe that showed nothing
    static constexpr uint32_t kMaxProbeGapMs = 80000;
    static constexpr uint32_t kEnterSlowMs = 200;   // an enter answered this late starts at the floor...
    static constexpr uint32_t kEnterQueueMs = 100;  // ...until hellos keep within this of its round trip...
    static constexpr uint32_t kEnterClearMs = 100;  // ...or come faster than this...
    static constexpr int kEnterHellos = 2;          // ...this many in a row
    // ...the faster ones only after an HTTPS connection whose round trip stood at most this far above
    // its least (over a 64 kbit/s link shared by a room of two it stood 31-153 ms above)
    static constexpr uint32_t kEnterPathClearMs = 20;
    // After a slow enter the process's background exchanges (configuration, logs, reports) wait while
    // this member's own round trip shows a queue, at most this long after the enter (ms).
    static constexpr uint32_t kHoldBackgroundMs = 12000;
    // Below the role's rate the path is narrow, and the background exchanges go one at a time at this
    // pace on the link (bytes/s, see BackgroundPaceBytesPerS).
    static constexpr uint32_t kBackgroundPaceBytesPerS = 250;

    // One received audio packet of sender: its sequence number, its send time (ms, sender's
    // clock) and the local arrival time (ms). True when the level changed.
    bool OnPacket(uint64_t sender, uint32_t seq, uint32_t sendMs, uint32_t nowMs);
    // A hello goes out at nowMs. True when the level changed: the previous one and the one before
    // it went unanswered, as hellos do on a path that drops what overfills it, which starts a probe.
    bool OnHelloSent(uint32_t nowMs);
    // One answered hello: its round trip (ms) at nowMs. True when the level changed.
    bool OnHello(uint32_t rttMs, uint32_t nowMs);
    // The room's enter was answered at nowMs, rttMs after the try that was answered went out, before
    // any media; pathRttMs is the round trip the member's HTTPS connection met just before (its enter's
    // request to the application server), which crossed the same access link, and pathQueueMs how far
    // that stood above the least round trip the same connection met: either as slow as a slow enter, or
    // a connection queue of kClearQueueMs or more, starts at the floor (the enter's datagrams may slip
    // through a queue that the connection met a moment earlier, and in under kEnterSlowMs while a
    // narrow link only begins to fill), unless the enter itself came back within kEnterClearMs (the
    // application server may stand far from the room's). pathHandshakeResent: that connection's
    // handshake had to go again, and its round trip holds the retransmission's wait rather than a
    // queue (a lost handshake on a lossy link reads as a queue of most of a second): a slow one starts
    // nothing, a fast one still counts as clear. True when the level changed.
    bool OnEnter(uint32_t rttMs, uint32_t nowMs, uint32_t pathRttMs = 0, uint32_t pathQueueMs = 0,
                 bool pathHandshakeResent = false);
    // Back to the role's rate, forgetting every sender (a new room).
    void Reset();
    // Whether the background exchanges should wait at nowMs: until kHoldBackgroundMs after the enter,
    // on a path that is not a far server's, while this member's way shows a queue: after a slow enter
    // no hello back yet; the last hello took kEnterSlowMs or more, or the one outstanding has taken
    // that long already; or the media's last queue is kClearQueueMs or more. On a narrow path the
    // queue the enter met drains first, and each exchange then goes when the path has room for it,
    // rather than all of them onto the queue at once, which the floor's audio leaves only a few
    // hundred bytes a second to drain.
    bool HoldsBackground(uint32_t nowMs) const;
    // The pace (bytes/s on the link, TCP/IP heads and acknowledgements counted) of the background
    // exchanges that go, 0 when they need none: below the role's rate, kBackgroundPaceBytesPerS. At the
    // floor the two members of a call over a 64 kbit/s link, four streams in 100 ms packets and the
    // hellos, fill some 93 % of it: the 560 bytes a second left, halved between two members, are the
    // room their exchanges have. The configuration, log and report exchanges of a start, some 2 KB of
    // payload that cost about twice that on the link, then take some 16 s beside the audio, rather
    // than a queue of seconds in front of it.
    uint32_t BackgroundPaceBytesPerS() const { return m_level > 0 ? kBackgroundPaceBytesPerS : 0; }

    // 0 at the role's rate, up to kFloor.
    int Level() const { return m_level; }
    // The limit on the encoder now: {0, 0} at the role's rate.
    Step Limit() const { return m_level == 0 ? Step{} : kSteps[static_cast<std::size_t>(m_level - 1)]; }
    // The queue last seen on a sender's path (ms), 0 before one.
    uint32_t QueueMs() const { return m_lastQueueMs; }
    // Whether a probe runs.
    bool Probing() const { return m_probe; }

private:
    static constexpr std::size_t kSenders = 8;
    static constexpr std::size_t kRecent = 32;  // recent delay samples kept per sender
    static constexpr std::size_t kBuckets = 8;  // base-window buckets per sender
    struct Sender {
        uint64_t id = 0;
        bool used = false;
        uint32_t lastMs = 0;  // local time of its last packet
        uint32_t offset = 0;  // its first arrival minus send time: later ones are kept relative to it
        std::array<int64_t, kBuckets> bucketMin{};
        std::array<uint32_t, kBuckets> bucketStart{};
        std::size_t bucket = 0;
        std::size_t bucketsUsed = 0;
        std::array<int64_t, kRecent> recent{};
        std::array<uint32_t, kRecent> recentMs{};
        std::size_t recentNext = 0;
        std::size_t recentCount = 0;
        // Loss over the current window: sequence range and packets received.
        uint32_t lossStartMs = 0;
        uint32_t firstSeq = 0;
        uint32_t lastSeq = 0;
        uint32_t received = 0;
        int64_t lastBase = 0;  // the empty path's delay as last reported falling
        bool baseKnown = false;
        // The recent least delay when the probe started; whether it was known.
        int64_t probeRef = 0;
        bool probeRefSet = false;
        // The recent least delay when the step up being tried was taken; whether it was known.
        int64_t trialRef = 0;
        bool trialRefSet = false;
    };
    struct Delay {
        int64_t queue = -1;     // above the base (ms), -1 while the window is too thin to tell
        int64_t recentMin = 0;  // the recent least delay, relative to the first
        int64_t latest = 0;     // this packet's delay above the base (ms)
        bool baseFell = false;  // the empty path's delay fell with this packet
    };
    // A sender's delays of the recent window: the least, how many, the oldest one's age (ms).
    struct Recent {
        int64_t least = 0;
        std::size_t count = 0;
        uint32_t reach = 0;
    };
    static Recent RecentOf(const Sender& s, uint32_t nowMs, uint32_t windowMs = kRecentWindowMs);
    Sender& Find(uint64_t id, uint32_t nowMs);
    static Delay Measure(Sender& s, int64_t d, uint32_t nowMs);
    // A closed loss window: packets sent and lost, when it opened and closed.
    struct LossWindow {
        uint32_t startMs = 0;
        uint32_t endMs = 0;
        uint32_t expected = 0;
        uint32_t lost = 0;
    };
    // The sender's window when it closed with this packet, else one with expected 0.
    static LossWindow CountLoss(Sender& s, uint32_t seq, uint32_t nowMs);
    // The packets of the windows closed within kLossHistoryMs and of the ones still open: sent, lost,
    // and the time since the oldest one opened (ms).
    struct LossCount {
        uint32_t expected = 0;
        uint32_t lost = 0;
        uint32_t spanMs = 0;
    };
    LossCount RecentLoss(uint32_t nowMs) const;
    // Whether a probe that starts now could show a queue at all: by the loss falling (the media lose
    // enough that a probe's packets without a gap would count) or by the delay falling (this member's
    // fastest round trip leaves room for such a queue).
    bool ProbeCouldShow(uint32_t nowMs) const;
    // Whether the loss met lately is the path's random loss rather than a queue's: the hellos that
    // come back (the last one within kHelloLossClearMs) come about as fast as the fastest round trip
    // (the hellos' or the enter's), which left no room for a queue from the start, or, before any
    // hello came back, the enter did so lately; and the media show no queue, nor lose kQueueLoss with
    // a hello gone unanswered since. A probe's seconds at the floor would then spend the call's
    // quality on a path with no queue to drain.
    bool LossLooksRandom(uint32_t nowMs) const;
    // Whether n packets with lost of them gone show a fall from the loss before the probe.
    bool LossFell(uint32_t n, uint32_t lost) const;
    // Whether no hello has come back since sinceMs while one sent before it, or after one unanswered,
    // waits.
    bool HellosLostSince(uint32_t sinceMs) const;
    bool StartProbe(uint32_t nowMs, uint32_t loss);
    void Confirm(uint32_t nowMs, uint32_t queueMs);
    bool FollowProbe(Sender& s, const Delay& delay, uint32_t nowMs);
    // queueMs: the queue that held through the recent window; latestMs: the one the last packet met,
    // which sets how many levels the step takes.
    bool Down(uint32_t nowMs, uint32_t queueMs, uint32_t latestMs);
    bool Up(uint32_t nowMs);
    // Whether a step up is on trial at nowMs.
    bool OnTrial(uint32_t nowMs) const { return m_probingUp && nowMs - m_lastUpMs < kProbeFailMs; }
    // The trial showed a growing queue: back to the level before it. queueMs: the queue the last
    // packet or hello met, which the next step down must see drain.
    void FailTrial(uint32_t nowMs, uint32_t queueMs);
    void FailedStepUp(uint32_t nowMs);
    // Whether this member's own round trip shows no queue: a hello answered lately about as fast as
    // the fastest one, and none outstanding for longer than such a hello takes.
    bool OwnRoundTripClear(uint32_t nowMs) const;

    std::array<Sender, kSenders> m_senders{};
    int m_level = 0;
    bool m_congested = false;
    uint32_t m_lastDownMs = 0;
    uint32_t m_queueAtDown = 0;
    uint32_t m_clearSinceMs = 0;
    bool m_clear = false;
    uint32_t m_lastUpMs = 0;
    bool m_probingUp = false;
    int m_trialLevel = 0;             // the level the last step up went to
    uint32_t m_trialHelloExcess = 0;  // the last hello's excess when it went
    bool m_trialTakenBack = false;    // the last step down was a failed trial's, not yet clear since
    // The clear time a step up to each level waits for: doubled by each failed trial of the level.
    std::array<uint32_t, kFloor> m_upWaitMs = [] {
        std::array<uint32_t, kFloor> waits{};
        waits.fill(kClearMs);
        return waits;
    }();
    uint32_t m_lastQueueMs = 0;
    bool m_helloSeen = false;
    bool m_helloMinKnown = false;  // a hello came back in less than kHelloLateMs
    uint32_t m_helloMinMs = 0;     // the fastest such
    uint32_t m_lastHelloMs = 0;
    uint32_t m_lastHelloExcess = 0;
    bool m_helloPending = false;  // the last hello sent has no answer yet
    uint32_t m_helloSentMs = 0;   // when it went out
    int m_unansweredHellos = 0;   // in a row
    uint32_t m_lastLoss = 0;      // the last loss window's loss (1/10000)
    // The last closed loss windows, of every sender.
    std::array<LossWindow, 8> m_lossWindows{};
    std::size_t m_lossNext = 0;
    bool m_probe = false;
    int m_levelBeforeProbe = 0;
    uint32_t m_probeStartMs = 0;
    bool m_probeSettled = false;  // the probe's loss is being counted
    bool m_probeHeld = false;     // the probe holds the floor past kProbeMs for a hello back
    uint32_t m_probeLoss = 0;     // the loss (1/10000) of the seconds before it
    uint32_t m_nextProbeMs = 0;
    bool m_probeAllowed = true;  // false until m_nextProbeMs
    uint32_t m_probeGapMs = kProbeGapMs;
    bool m_fromEnter = false;  // the level is the slow enter's, no queue or hello has judged it yet
    uint32_t m_enterRttMs = 0;
    bool m_enterPathClear = false;  // the HTTPS connection before the enter was measured and clear
    int m_enterHellos = 0;  // answered hellos since that kept to the enter's round trip, or came fast
    // What such a hello showed: a far server (the enter's round trip) or a clear near one.
    enum class EnterHello { kNone, kFar, kClear };
    EnterHello m_enterHelloKind = EnterHello::kNone;
    bool m_entered = false;           // the room's enter was answered
    uint32_t m_enteredMs = 0;         // when
    uint32_t m_enterAnswerMs = 0;     // when the last enter was answered
    uint32_t m_enterAnswerRttMs = 0;  // its round trip
    bool m_slowEnter = false;         // the enter set the floor
    bool m_farServer = false;         // hellos since showed a far server's round trip
    uint32_t m_lastHelloRttMs = 0;
};

}  // namespace korvane::av
