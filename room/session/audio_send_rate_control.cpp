#include "room/session/audio_send_rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane::av {
namespace {
constexpr uint32_t kBucketMs = AudioSendRateControl::kBaseWindowMs / 8;
// A delay this far from a sender's first one means its clock restarted: it starts over.
constexpr int64_t kRestartMs = 60000;
// The recent window must reach back this far and hold this many packets to tell a queue.
constexpr uint32_t kRecentSpanMs = 250;
constexpr std::size_t kRecentPackets = 3;
// A loss window needs this many packets sent to count.
constexpr uint32_t kLossPackets = 10;
// A sequence number this far from the last one starts the loss window over.
constexpr int32_t kSeqJump = 10000;
// A fall of the empty path's delay by more than this is a draining queue, not a clear path (ms).
constexpr int64_t kBaseFallMs = 20;

bool Before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// The chance that random loss of loss (1/10000) loses at most lost of n packets.
double ChanceOfAtMost(uint32_t n, uint32_t lost, uint32_t loss) {
    if (lost >= n || loss == 0) return 1;
    if (loss >= 10000) return 0;
    const double p = loss / 10000.0;
    double term = std::pow(1 - p, n), sum = term;
    for (uint32_t i = 0; i < lost; ++i) {
        term *= static_cast<double>(n - i) / (i + 1) * p / (1 - p);
        sum += term;
    }
    return sum;
}
}  // namespace

void AudioSendRateControl::Reset() {
    *this = AudioSendRateControl{};
}

AudioSendRateControl::Sender& AudioSendRateControl::Find(uint64_t id, uint32_t nowMs) {
    Sender* slot = nullptr;
    for (Sender& s : m_senders) {
        if (s.used && s.id == id) return s;
        if (!s.used) {
            if (slot == nullptr || slot->used) slot = &s;
        } else if (slot == nullptr || (slot->used && Before(s.lastMs, slot->lastMs))) {
            slot = &s;
        }
    }
    *slot = Sender{};
    slot->id = id;
    slot->lastMs = nowMs;
    return *slot;
}

AudioSendRateControl::Delay AudioSendRateControl::Measure(Sender& s, int64_t d, uint32_t nowMs) {
    if (s.bucketsUsed == 0 || nowMs - s.bucketStart[s.bucket] >= kBucketMs) {
        s.bucket = s.bucketsUsed == 0 ? 0 : (s.bucket + 1) % kBuckets;
        s.bucketMin[s.bucket] = d;
        s.bucketStart[s.bucket] = nowMs;
        s.bucketsUsed = std::min(s.bucketsUsed + 1, kBuckets);
    } else {
        s.bucketMin[s.bucket] = std::min(s.bucketMin[s.bucket], d);
    }
    s.recent[s.recentNext] = d;
    s.recentMs[s.recentNext] = nowMs;
    s.recentNext = (s.recentNext + 1) % kRecent;
    s.recentCount = std::min(s.recentCount + 1, kRecent);

    int64_t base = d;
    for (std::size_t i = 0; i < s.bucketsUsed; ++i) {
        if (nowMs - s.bucketStart[i] < kBaseWindowMs + kBucketMs) base = std::min(base, s.bucketMin[i]);
    }
    Delay out;
    out.baseFell = s.baseKnown && base + kBaseFallMs < s.lastBase;
    if (!s.baseKnown || out.baseFell || base > s.lastBase) s.lastBase = base;
    s.baseKnown = true;
    // This packet's delay is in the window (age 0).
    const Recent recent = RecentOf(s, nowMs);
    out.recentMin = recent.least;
    if (recent.count >= kRecentPackets && recent.reach >= kRecentSpanMs) out.queue = out.recentMin - base;
    out.latest = d - base;
    return out;
}

AudioSendRateControl::Recent AudioSendRateControl::RecentOf(const Sender& s, uint32_t nowMs,
                                                            uint32_t windowMs) {
    Recent r;
    for (std::size_t i = 0; i < s.recentCount; ++i) {
        const uint32_t age = nowMs - s.recentMs[i];
        if (age >= windowMs) continue;
        r.least = r.count == 0 ? s.recent[i] : std::min(r.least, s.recent[i]);
        ++r.count;
        r.reach = std::max(r.reach, age);
    }
    return r;
}

AudioSendRateControl::LossWindow AudioSendRateControl::CountLoss(Sender& s, uint32_t seq, uint32_t nowMs) {
    if (s.received == 0 || std::abs(static_cast<int32_t>(seq - s.lastSeq)) > kSeqJump) {
        s.lossStartMs = nowMs;
        s.firstSeq = s.lastSeq = seq;
        s.received = 1;
        return {};
    }
    if (Before(s.lastSeq, seq)) s.lastSeq = seq;
    if (Before(seq, s.firstSeq)) s.firstSeq = seq;
    ++s.received;
    if (nowMs - s.lossStartMs < kLossWindowMs) return {};
    const uint32_t expected = s.lastSeq - s.firstSeq + 1;
    const uint32_t received = std::min(s.received, expected);
    s.received = 0;
    if (expected < kLossPackets) return {};
    return {s.lossStartMs, nowMs, expected, expected - received};
}

AudioSendRateControl::LossCount AudioSendRateControl::RecentLoss(uint32_t nowMs) const {
    LossCount count;
    for (const LossWindow& w : m_lossWindows) {
        if (w.expected == 0 || nowMs - w.endMs > kLossHistoryMs) continue;
        count.expected += w.expected;
        count.lost += w.lost;
        count.spanMs = std::max(count.spanMs, nowMs - w.startMs);
    }
    for (const Sender& s : m_senders) {
        if (!s.used || s.received == 0 || nowMs - s.lastMs > kLossHistoryMs) continue;
        const uint32_t range = s.lastSeq - s.firstSeq + 1;
        count.expected += range;
        count.lost += range - std::min(s.received, range);
        count.spanMs = std::max(count.spanMs, nowMs - s.lossStartMs);
    }
    return count;
}

bool AudioSendRateControl::ProbeCouldShow(uint32_t nowMs) const {
    // A queue of this member's own waits in each of its hellos, from the first one on when its stream
    // built it before anything came in: a hello that ever came back faster than the delay's fall a
    // probe looks for leaves no room for one that the media could not measure against the empty path.
    // Hellos lost while the ones that come back show no queue are lost at random.
    if (LossLooksRandom(nowMs)) return false;
    if (!m_helloMinKnown || m_helloMinMs >= kProbeDropMs) return true;
    const LossCount count = RecentLoss(nowMs);
    if (count.expected < kLossPackets || count.spanMs == 0) return false;
    const auto loss = static_cast<uint32_t>(uint64_t{count.lost} * 10000 / count.expected);
    const uint64_t packets = uint64_t{count.expected} * (kProbeMs - kProbeSettleMs) / count.spanMs;
    return packets >= kLossPackets &&
           ChanceOfAtMost(static_cast<uint32_t>(packets), 0, loss) * kProbeChance <= 1;
}

bool AudioSendRateControl::LossLooksRandom(uint32_t nowMs) const {
    // A queue this member's stream overfills delays the hellos that still pass it, or the media
    // behind it; one that was there from the start waits in the fastest round trip too. The enter's
    // answer, which no audio of this member's own preceded, counts among the round trips, and stands
    // for the hellos before any came back.
    if (m_lastQueueMs >= kClearQueueMs) return false;
    uint32_t fastest = m_helloMinKnown ? m_helloMinMs : UINT32_MAX;
    if (m_entered) fastest = std::min(fastest, m_enterAnswerRttMs);
    if (fastest >= kProbeDropMs) return false;
    // A hello gone unanswered while the media lose half their packets: the path filled since the last
    // round trip that came back, however fast that was (the room's streams can overfill a link from
    // the moment a member joins, after the enter and the hellos of a member alone crossed it at once).
    if (m_unansweredHellos > 0) {
        const LossCount count = RecentLoss(nowMs);
        if (count.expected >= kLossPackets &&
            uint64_t{count.lost} * 10000 >= uint64_t{kQueueLoss} * count.expected)
            return false;
    }
    if (m_helloSeen)
        return nowMs - m_lastHelloMs < kHelloLossClearMs && m_lastHelloRttMs < fastest + kHelloClearMs;
    return m_entered && nowMs - m_enterAnswerMs < kHelloLossClearMs;
}

bool AudioSendRateControl::HellosLostSince(uint32_t sinceMs) const {
    if (m_helloSeen && !Before(m_lastHelloMs, sinceMs)) return false;
    return m_helloPending && (m_unansweredHellos > 0 || Before(m_helloSentMs, sinceMs));
}

bool AudioSendRateControl::LossFell(uint32_t n, uint32_t lost) const {
    // To a third of the loss before the probe...
    if (uint64_t{lost} * 10000 * kProbeLossCut > uint64_t{m_probeLoss} * n) return false;
    // ...and further than random loss at that rate falls in so few packets but now and then.
    return ChanceOfAtMost(n, lost, m_probeLoss) * kProbeChance <= 1;
}

bool AudioSendRateControl::OnPacket(uint64_t sender, uint32_t seq, uint32_t sendMs, uint32_t nowMs) {
    Sender& s = Find(sender, nowMs);
    const uint32_t raw = nowMs - sendMs;
    if (!s.used) {
        s.used = true;
        s.offset = raw;
    }
    int64_t d = static_cast<int32_t>(raw - s.offset);
    if (d > kRestartMs || d < -kRestartMs) {
        s = Sender{};
        s.id = sender;
        s.used = true;
        s.offset = raw;
        d = 0;
    }
    s.lastMs = nowMs;
    const Delay delay = Measure(s, d, nowMs);
    const LossWindow window = CountLoss(s, seq, nowMs);
    const int64_t loss = window.expected == 0 ? -1 : int64_t{window.lost} * 10000 / window.expected;
    if (window.expected != 0) {
        m_lastLoss = static_cast<uint32_t>(loss);
        m_lossWindows[m_lossNext] = window;
        m_lossNext = (m_lossNext + 1) % m_lossWindows.size();
    }
    if (m_probe) return FollowProbe(s, delay, nowMs);
    if (OnTrial(nowMs)) {
        // A sender first heard during the trial is judged against its first recent least delay.
        if (!s.trialRefSet && delay.queue >= 0) {
            s.trialRef = delay.recentMin;
            s.trialRefSet = true;
        }
        // The queue the step builds shows in every packet behind it: the least of the last few
        // rises with it while jitter leaves it near the one before the step.
        const Recent recent = RecentOf(s, nowMs, kTrialWindowMs);
        if (s.trialRefSet && recent.count >= kRecentPackets && recent.least > s.trialRef + kTrialRiseMs) {
            FailTrial(nowMs, static_cast<uint32_t>(std::max<int64_t>(delay.latest, 0)));
            return true;
        }
    }
    // Heavy loss with no queue in sight: the queue may be one this member's stream built before
    // anything came in to measure it against, unless the hellos and the enter rule that out.
    if (loss >= kProbeLoss && m_level < kFloor && !m_congested && !OwnRoundTripClear(nowMs) &&
        !LossLooksRandom(nowMs))
        return StartProbe(nowMs, static_cast<uint32_t>(loss));
    if (delay.queue < 0) return false;
    m_lastQueueMs = static_cast<uint32_t>(delay.queue);
    if (delay.queue > kQueueMs) {
        m_fromEnter = false;
        if (OwnRoundTripClear(nowMs)) {
            m_clear = false;
            return false;
        }
        return Down(nowMs, static_cast<uint32_t>(delay.queue),
                    static_cast<uint32_t>(std::max(delay.latest, delay.queue)));
    }
    // A failed trial saw the queue over a window shorter than this one, which still holds packets
    // from before the queue grew: the path counts as clear again only once they have left it.
    if (delay.queue >= kClearQueueMs || (m_trialTakenBack && nowMs - m_lastDownMs < kRecentWindowMs)) {
        m_clear = false;
        return false;
    }
    m_trialTakenBack = false;
    // A queue that was there from the first packet looks like the empty path in the media; the
    // hello's round trip tells the two apart, when hellos come back at all. Without an answer lately
    // the climb waits for the next one but keeps the clear time it has: on a lossy path two hellos in
    // a row go unanswered every few tens of seconds, and a queue that dropped them delays the next
    // one, which then ends the clear time.
    const bool helloClear = !m_helloSeen || m_lastHelloExcess < kHelloClearMs;
    const bool helloFresh = !m_helloSeen || nowMs - m_lastHelloMs < kHelloFreshMs;
    if (!helloClear) {
        m_clear = false;
        return false;
    }
    // A queue that drains lowers the empty path's delay as it goes: clear only counts from
    // the moment the delay stopped falling.
    if (!m_clear || delay.baseFell) {
        m_clear = true;
        m_clearSinceMs = nowMs;
    }
    if (!helloFresh) return false;
    m_congested = false;
    if (m_probingUp && nowMs - m_lastUpMs >= kProbeFailMs) {
        // The step up held: the next one to that level needs only the ordinary wait.
        m_probingUp = false;
        m_upWaitMs[static_cast<std::size_t>(m_trialLevel)] = kClearMs;
    }
    return Up(nowMs);
}

bool AudioSendRateControl::StartProbe(uint32_t nowMs, uint32_t loss) {
    if (!m_probeAllowed && Before(nowMs, m_nextProbeMs)) return false;
    m_probe = true;
    m_probeHeld = false;
    m_probeStartMs = nowMs;
    m_probeSettled = false;
    const LossCount before = RecentLoss(nowMs);
    m_probeLoss = before.expected < kLossPackets
                      ? loss
                      : static_cast<uint32_t>(uint64_t{before.lost} * 10000 / before.expected);
    m_levelBeforeProbe = m_level;
    m_level = kFloor;
    m_clear = false;
    for (Sender& s : m_senders) {
        s.probeRefSet = false;
        s.received = 0;  // the loss during the probe is counted afresh
        if (!s.used) continue;
        // The recent least delay of each sender heard lately is what the probe must undercut.
        const Recent recent = RecentOf(s, nowMs);
        s.probeRef = recent.least;
        s.probeRefSet = recent.count > 0;
    }
    return true;
}

void AudioSendRateControl::Confirm(uint32_t nowMs, uint32_t queueMs) {
    // Part of the queue was this member's own: it stays at the floor until the path is clear.
    m_probe = false;
    m_congested = true;
    m_lastDownMs = nowMs;
    m_queueAtDown = queueMs;
    m_probeGapMs = kProbeGapMs;
    m_probeAllowed = false;
    m_nextProbeMs = nowMs + kProbeGapMs;
}

bool AudioSendRateControl::FollowProbe(Sender& s, const Delay& delay, uint32_t nowMs) {
    if (delay.queue >= 0 && !s.probeRefSet) {
        s.probeRef = delay.recentMin;
        s.probeRefSet = true;
    }
    if (delay.queue >= 0 && s.probeRefSet && delay.recentMin + kProbeDropMs <= s.probeRef) {
        Confirm(nowMs, static_cast<uint32_t>(s.probeRef - delay.recentMin));
        return false;
    }
    if (!m_probeSettled && nowMs - m_probeStartMs >= kProbeSettleMs) {
        m_probeSettled = true;
        for (Sender& t : m_senders) t.received = 0;
    }
    if (nowMs - m_probeStartMs < kProbeMs) return false;
    // A path that dropped what overfilled it drops far less once this member sends less; random
    // loss goes on as before.
    uint32_t expected = 0, received = 0;
    for (const Sender& t : m_senders) {
        if (!t.used || t.received == 0 || Before(t.lossStartMs, m_probeStartMs + kProbeSettleMs)) continue;
        const uint32_t range = t.lastSeq - t.firstSeq + 1;
        expected += range;
        received += std::min(t.received, range);
    }
    if (expected >= kLossPackets && LossFell(expected, expected - received)) {
        Confirm(nowMs, 0);
        return false;
    }
    // Heavy loss that takes every hello since the probe began is a full path, not random loss (which
    // lets a hello through every few seconds): one the rest of the room overfills even without this
    // member, as each member's stream alone does on a link a room of two shares. The probe holds the
    // floor until a hello comes back, so that the other members' own probes meet it there and the
    // path drains; back at the level before, each would take the queue for someone else's for good.
    // Once held, a loss that only starts to fall keeps the hold (a loss window that spans the fall
    // is part heavy), and a loss window just begun waits for the packets to judge by.
    if (HellosLostSince(m_probeStartMs) && nowMs - m_probeStartMs < kProbeHoldMs) {
        if (expected < kLossPackets) return false;
        if (m_probeHeld || uint64_t{expected - received} * 10000 >= uint64_t{kProbeLoss} * expected) {
            m_probeHeld = true;
            return false;
        }
    }
    m_probe = false;
    m_level = m_levelBeforeProbe;
    m_probeAllowed = false;
    m_nextProbeMs = nowMs + m_probeGapMs;
    m_probeGapMs = std::min(2 * m_probeGapMs, kMaxProbeGapMs);
    return true;
}

bool AudioSendRateControl::OwnRoundTripClear(uint32_t nowMs) const {
    if (!m_helloSeen || nowMs - m_lastHelloMs >= kHelloFreshMs || m_lastHelloExcess >= kHelloClearMs)
        return false;
    return !m_helloPending || nowMs - m_helloSentMs <= m_helloMinMs + kHelloClearMs;
}

bool AudioSendRateControl::OnHelloSent(uint32_t nowMs) {
    m_unansweredHellos = m_helloPending ? m_unansweredHellos + 1 : 0;
    if (m_unansweredHellos > 0) m_fromEnter = false;  // a path that drops hellos is no far server's
    m_helloPending = true;
    m_helloSentMs = nowMs;
    if (m_unansweredHellos < kProbeHellos || m_probe || m_congested || m_level >= kFloor ||
        !ProbeCouldShow(nowMs))
        return false;
    return StartProbe(nowMs, m_lastLoss);
}

bool AudioSendRateControl::OnHello(uint32_t rttMs, uint32_t nowMs) {
    // The hello before this one went unanswered when the answer is to the hello sent last and one
    // was outstanding as it went out; an unanswered hello waited at least as long as this one.
    const bool afterUnanswered = m_unansweredHellos > 0 && nowMs - m_helloSentMs <= rttMs + kHelloMatchMs;
    m_helloPending = false;
    m_unansweredHellos = 0;
    // A round trip this long is a queue on this member's own way, whatever the fastest one so far:
    // a member that enters behind a full queue must not take it for the empty path.
    const bool late = rttMs >= kHelloLateMs;
    if (!late && (!m_helloMinKnown || rttMs < m_helloMinMs)) {
        m_helloMinMs = rttMs;
        m_helloMinKnown = true;
    }
    m_helloSeen = true;
    m_lastHelloRttMs = rttMs;
    const uint32_t excess = m_helloMinKnown ? rttMs - m_helloMinMs : rttMs;
    const uint32_t before = afterUnanswered ? excess : m_lastHelloExcess;
    m_lastHelloMs = nowMs;
    m_lastHelloExcess = excess;
    if (OnTrial(nowMs) && excess >= kHelloClearMs && excess >= m_trialHelloExcess + kTrialRiseMs &&
        !m_probe) {
        // The step up being tried queues this member's own way; the hello waited behind the queue
        // both ways, as the media from another member do.
        FailTrial(nowMs, excess);
        return true;
    }
    if (m_fromEnter) {
        // A slow enter set the level: hellos that keep to the enter's round trip show the path's
        // length, not a queue, and hellos a near server answers on a clear path show that the enter
        // was held up on its way through this member (a busy machine, a game loading as it enters):
        // either way the role's rate comes back at once. One far off the enter's round trip and
        // slower than a near server's (the enter waited behind a queue that still drains, or one grew
        // since) keeps the level.
        // The hellos must agree on which it is: one of each says the path changed meanwhile. A far
        // server's hellos are as slow as an enter that starts at the floor: ones faster than that,
        // but not as fast as a near server's on a clear path, came through a narrow path the floor's
        // audio leaves nearly clear once the enter's queue has drained, which the role's rate would
        // refill.
        const uint32_t off = rttMs > m_enterRttMs ? rttMs - m_enterRttMs : m_enterRttMs - rttMs;
        const bool farServer = off < kEnterQueueMs && rttMs >= kEnterSlowMs;
        const EnterHello kind = farServer                                   ? EnterHello::kFar
                                : rttMs < kEnterClearMs && m_enterPathClear ? EnterHello::kClear
                                                                            : EnterHello::kNone;
        const bool kept = kind != EnterHello::kNone && (m_enterHellos == 0 || kind == m_enterHelloKind);
        m_enterHelloKind = kind;
        if (late || !kept || afterUnanswered || m_level != kFloor || m_probe) {
            m_fromEnter = false;
        } else if (++m_enterHellos >= kEnterHellos) {
            m_fromEnter = false;
            m_farServer = kind == EnterHello::kFar;
            m_level = 0;
            m_congested = false;
            return true;
        }
    }
    if (excess <= kHelloQueueMs) return false;
    m_clear = false;
    // One slow hello may be this member or the server held up for a moment (a game's long frame, a
    // paused process) rather than a queue: only a queue that holds for two hellos in a row sets a
    // level, by the lesser of the two. The hellos report it up to a round trip late, so it never
    // adds to a step the media took since.
    const uint32_t held = std::min(excess, before);
    if (held <= kHelloQueueMs) return false;
    const int level = std::min(static_cast<int>(held / kHelloStepMs), kFloor);
    FailedStepUp(nowMs);
    if (m_probe) {
        m_probe = false;
        m_congested = true;
        m_lastDownMs = nowMs;
        return false;
    }
    if (level <= m_level || (m_congested && nowMs - m_lastDownMs < rttMs)) return false;
    m_level = level;
    m_congested = true;
    m_lastDownMs = nowMs;
    m_queueAtDown = excess;
    return true;
}

bool AudioSendRateControl::OnEnter(uint32_t rttMs, uint32_t nowMs, uint32_t pathRttMs, uint32_t pathQueueMs,
                                   bool pathHandshakeResent) {
    if (!m_entered) {
        m_entered = true;
        m_enteredMs = nowMs;
    }
    m_enterAnswerMs = nowMs;
    m_enterAnswerRttMs = rttMs;
    // The connection counts only beside an enter that was not quick itself: the application server
    // may stand far from the room's (a quick enter over a slow connection is a clear path to the
    // room). Its round trip far above its own least is a queue on the way, whatever the distance.
    // A connection whose handshake went twice took the wait for the second sending into its round
    // trip: a slow one then shows loss rather than a queue (a fast one still shows a clear path).
    const bool quick = rttMs < kEnterClearMs;
    const bool pathSlowCounts = !quick && !pathHandshakeResent;
    const uint32_t slowest = pathSlowCounts ? std::max(rttMs, pathRttMs) : rttMs;
    const bool queued = pathSlowCounts && pathQueueMs >= kClearQueueMs;
    if ((slowest < kEnterSlowMs && !queued) || m_level != 0 || m_helloSeen) return false;
    m_level = kFloor;
    m_congested = true;
    m_lastDownMs = nowMs;
    m_queueAtDown = 0;
    m_clear = false;
    m_fromEnter = true;
    m_enterRttMs = rttMs;
    m_enterPathClear = pathRttMs > 0 && pathQueueMs <= kEnterPathClearMs;
    m_enterHellos = 0;
    m_slowEnter = true;
    return true;
}

bool AudioSendRateControl::HoldsBackground(uint32_t nowMs) const {
    if (!m_entered || m_farServer || nowMs - m_enteredMs >= kHoldBackgroundMs) return false;
    if (m_lastQueueMs >= kClearQueueMs) return true;
    if (!m_helloSeen) return m_slowEnter;
    if (m_helloPending && nowMs - m_helloSentMs >= kEnterSlowMs) return true;
    return m_lastHelloRttMs >= kEnterSlowMs;
}

void AudioSendRateControl::FailedStepUp(uint32_t nowMs) {
    if (OnTrial(nowMs)) {
        // The last step up filled the path again: the level it went to waits twice as long.
        uint32_t& wait = m_upWaitMs[static_cast<std::size_t>(m_trialLevel)];
        wait = std::min(2 * wait, kMaxClearMs);
    }
    m_probingUp = false;
}

void AudioSendRateControl::FailTrial(uint32_t nowMs, uint32_t queueMs) {
    FailedStepUp(nowMs);
    m_level = std::min(m_trialLevel + 1, kFloor);
    m_clear = false;
    m_fromEnter = false;
    // As after a step down: a further one only when the queue does not drain.
    m_congested = true;
    m_lastDownMs = nowMs;
    // The queue goes on growing until the level before reaches the encoder and the other members'
    // own trials, taken in step with this one, end too: by about the trial's bar.
    m_queueAtDown = std::max(queueMs + kTrialRiseMs, kQueueMs);
    m_trialTakenBack = true;
    m_lastQueueMs = std::max(m_lastQueueMs, queueMs);
}

bool AudioSendRateControl::Down(uint32_t nowMs, uint32_t queueMs, uint32_t latestMs) {
    m_clear = false;
    FailedStepUp(nowMs);
    if (m_congested) {
        // The queue is still there after a step: one more only when it has not started to drain.
        if (nowMs - m_lastDownMs < kStepHoldMs) return false;
        if (queueMs + kDrainMs <= m_queueAtDown) {
            m_lastDownMs = nowMs;
            m_queueAtDown = queueMs;
            return false;
        }
    }
    m_congested = true;
    m_lastDownMs = nowMs;
    m_queueAtDown = queueMs;
    if (m_level >= kFloor) return false;
    // One level per kQueueMs of the queue the last packet met: a path overfilled several times over
    // reaches a level that fits before the queue fills it.
    m_level = std::min(m_level + std::max(1, static_cast<int>(latestMs / kQueueMs)), kFloor);
    return true;
}

bool AudioSendRateControl::Up(uint32_t nowMs) {
    if (m_level == 0 || nowMs - m_clearSinceMs < m_upWaitMs[static_cast<std::size_t>(m_level - 1)])
        return false;
    --m_level;
    m_clearSinceMs = nowMs;
    m_lastUpMs = nowMs;
    m_probingUp = true;
    m_trialLevel = m_level;
    m_trialHelloExcess = m_lastHelloExcess;
    // Each sender's recent least delay now is what the trial's queue would rise above.
    for (Sender& s : m_senders) {
        const Recent recent = RecentOf(s, nowMs);
        s.trialRef = recent.least;
        s.trialRefSet = s.used && recent.count > 0;
    }
    return true;
}

}  // namespace korvane::av
