#include "server/audio_rate_controller.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vyx::server {
namespace {

constexpr int32_t kNoDelay = std::numeric_limits<int32_t>::max();
// A one-way delay this far from the path's least one is a restarted clock, not a queue.
constexpr int32_t kClockJumpMs = 60000;
// A sequence number this far ahead restarts the loss count (the sender's sequence restarted).
constexpr int32_t kMaxSeqJump = 500;

}  // namespace

void AudioRateController::Join(uint64_t member, Step role, uint64_t nowMs) {
    auto [it, joined] = m_members.try_emplace(member);
    Member& m = it->second;
    const uint32_t most = joined ? 0 : m.ladder[m.level].bitRate;
    m.ladder.assign(1, role);
    for (const Step& s : kLadder)
        if (role.bitRate == 0 || s.bitRate < role.bitRate)
            m.ladder.push_back(Step{s.bitRate, std::max(s.spanMs, role.spanMs)});
    m.waitMs.assign(m.ladder.size(), kClearMs);
    m.trialUntilMs = 0;
    if (joined) {
        m.starting = true;
        m.startingSinceMs = nowMs;
    }
    Move(m, LevelAtMost(m, most), nowMs);
}

size_t AudioRateController::LevelAtMost(const Member& m, uint32_t bitRate) {
    size_t level = 0;
    while (level + 1 < m.ladder.size() && m.ladder[level].bitRate > bitRate) ++level;
    return level;
}

void AudioRateController::Leave(uint64_t member) {
    m_members.erase(member);
}

void AudioRateController::PushLost(uint64_t member) {
    if (auto it = m_members.find(member); it != m_members.end()) it->second.pushed = false;
}

void AudioRateController::OnMedia(uint64_t sender, uint32_t seq, uint32_t sendMs, uint64_t nowMs) {
    auto it = m_members.find(sender);
    if (it == m_members.end()) return;
    Member& m = it->second;
    const auto delay = static_cast<int32_t>(static_cast<uint32_t>(nowMs) - sendMs);
    const int32_t least = LeastDelay(m, nowMs);
    if (!m.media || (least != kNoDelay && std::abs(int64_t{delay} - least) > kClockJumpMs)) {
        m.minDelay.fill(kNoDelay);
        m.bucketMs.fill(0);
    }
    const uint64_t start = nowMs / kRecentMs * kRecentMs;
    const size_t at = (nowMs / kRecentMs) % kBuckets;
    if (m.bucketMs[at] != start) {
        m.bucketMs[at] = start;
        m.minDelay[at] = delay;
    } else {
        m.minDelay[at] = std::min(m.minDelay[at], delay);
    }

    const auto ahead = static_cast<int32_t>(seq - m.lossHighest);
    if (!m.media || ahead > kMaxSeqJump || ahead < -kMaxSeqJump) {
        m.lossBase = seq - 1;
        m.lossHighest = seq - 1;
        m.lossReceived = 0;
        m.lossSinceMs = nowMs;
    }
    if (static_cast<int32_t>(seq - m.lossHighest) > 0) m.lossHighest = seq;
    ++m.lossReceived;
    if (nowMs - m.lossSinceMs >= kLossWindowMs) {
        const uint32_t expected = m.lossHighest - m.lossBase;
        const uint32_t received = std::min(m.lossReceived, expected);
        m.upLoss = expected == 0 ? 0 : static_cast<uint32_t>(uint64_t{expected - received} * 10000 / expected);
        m.upLossUsual = Usual(m.upLossUsual, m.upLoss);
        m.lossBase = m.lossHighest;
        m.lossReceived = 0;
        m.lossSinceMs = nowMs;
    }
    m.media = true;
    m.lastMediaMs = nowMs;
}

void AudioRateController::OnHello(uint64_t member, const HelloReport& report, uint64_t nowMs) {
    auto it = m_members.find(member);
    if (it == m_members.end()) return;
    Member& m = it->second;
    m.hello = report;
    m.helloMs = nowMs;
    m.previousRttMs = std::exchange(m.lastRttMs, report.rttMs);
    m.downLossUsual = Usual(m.downLossUsual, LossOf(report));
    if (report.rttMs != 0 && (m.leastRttMs == 0 || report.rttMs < m.leastRttMs)) m.leastRttMs = report.rttMs;
}

int32_t AudioRateController::LeastDelay(const Member& m, uint64_t nowMs, uint64_t sinceMs) {
    int32_t least = kNoDelay;
    for (size_t i = 0; i < kBuckets; ++i)
        if (m.minDelay[i] != kNoDelay && m.bucketMs[i] + kRecentMs > sinceMs && m.bucketMs[i] <= nowMs)
            least = std::min(least, m.minDelay[i]);
    return least;
}

int32_t AudioRateController::LeastDelay(const Member& m, uint64_t nowMs) {
    return LeastDelay(m, nowMs, nowMs > kBaseWindowMs ? nowMs - kBaseWindowMs : 0);
}

AudioRateController::Path AudioRateController::Up(const Member& m, uint64_t nowMs) const {
    Path p;
    if (!m.media || nowMs - m.lastMediaMs >= kLossWindowMs) return p;
    // The current bucket and the one before it: the last kRecentMs at least.
    const uint64_t current = nowMs / kRecentMs * kRecentMs;
    const int32_t base = LeastDelay(m, nowMs);
    const int32_t recent = LeastDelay(m, nowMs, current >= kRecentMs ? current - kRecentMs : 0);
    if (recent == kNoDelay || base == kNoDelay) return p;
    p.known = true;
    p.queueMs = recent - base;
    p.latestQueueMs = p.queueMs;
    p.loss = Excess(m.upLoss, m.upLossUsual);
    return p;
}

AudioRateController::Path AudioRateController::Down(const Member& m, uint64_t nowMs) const {
    Path p;
    if (m.helloMs == 0 || nowMs - m.helloMs >= kHelloFreshMs) return p;
    p.known = true;
    // A single round trip may have met a burst; a queue that stands holds through two hello periods.
    const Path up = Up(m, nowMs);
    auto queue = [&](uint32_t rtt) {
        if (rtt == 0) return 0;
        return std::max<int32_t>(0, static_cast<int32_t>(rtt - m.leastRttMs) - (up.known ? up.queueMs : 0));
    };
    p.queueMs = queue(std::min(m.lastRttMs, m.previousRttMs));
    p.latestQueueMs = queue(m.lastRttMs);
    // A member whose hellos have never come back (each answer later than its time-out) shows no round trip.
    p.queueKnown = m.leastRttMs != 0;
    const uint32_t loss = LossOf(m.hello);
    p.loss = Excess(loss, m.downLossUsual);
    p.overuse = m.hello.usage == 2;
    p.estimateBps = m.hello.bandwidthBps;
    return p;
}

uint32_t AudioRateController::LossOf(const HelloReport& r) {
    const uint32_t received = std::min(r.received, r.expected);
    return r.expected == 0 ? 0 : static_cast<uint32_t>(uint64_t{r.expected - received} * 10000 / r.expected);
}

uint32_t AudioRateController::Usual(uint32_t usual, uint32_t loss) {
    // A fifth of the way to each new period's loss: the usual loss follows over some five periods.
    // The first period's loss is the usual one to begin with.
    return usual == kNoLoss ? loss : static_cast<uint32_t>((uint64_t{usual} * 4 + loss) / 5);
}

uint32_t AudioRateController::Excess(uint32_t loss, uint32_t usual) {
    return usual != kNoLoss && loss > usual ? loss - usual : 0;
}

bool AudioRateController::Congested(const Path& p) {
    return p.known && (p.queueMs > kQueueMs ||
                       ((p.latestQueueMs > kClearQueueMs || !p.queueKnown) &&
                        (p.loss >= kCongestedLoss || p.overuse)));
}

bool AudioRateController::Clear(const Path& p) {
    return p.queueMs < kClearQueueMs ||
           (p.queueMs <= kQueueMs && p.loss < kCongestedLoss && !p.overuse);
}

void AudioRateController::Move(Member& m, size_t level, uint64_t nowMs) {
    m.level = level;
    m.changedMs = nowMs;
    m.pushed = false;
}

std::vector<AudioRateController::Push> AudioRateController::Decide(uint64_t nowMs) {
    std::vector<Push> pushes;
    const size_t senders = m_members.size();
    for (auto& [id, m] : m_members) {
        const Path up = Up(m, nowMs);
        const bool upCongested = Congested(up);
        bool congested = upCongested;
        bool clear = !up.known || Clear(up);
        int32_t deepest = congested ? up.queueMs : 0;
        uint64_t capBps = std::numeric_limits<uint64_t>::max();
        for (const auto& [otherId, other] : m_members) {
            if (otherId == id) continue;
            const Path down = Down(other, nowMs);
            clear = clear && down.known && Clear(down);
            if (!Congested(down)) continue;
            congested = true;
            deepest = std::max(deepest, down.queueMs);
            if (down.estimateBps != 0)
                capBps = std::min<uint64_t>(capBps, uint64_t{down.estimateBps} * kEstimateShare / 100 / (senders - 1));
        }
        const size_t floor = m.ladder.size() - 1;
        if (senders == 1) {
            // Nobody hears a member alone: it sends at the floor, leaving the path to those who enter.
            if (m.level != floor) Move(m, floor, nowMs);
            m.alone = true;
        } else if (m.alone) {
            // Heard at last: it stays at the floor until its paths have shown their empty queue.
            m.alone = false;
            m.starting = true;
            m.startingSinceMs = nowMs;
            m.changedMs = nowMs;
        } else if (congested) {
            // What it sent before its first push arrived (its role's rate) may fill a path at first.
            if (nowMs - m.startingSinceMs >= kClearMs) m.starting = false;
            if (m.trialUntilMs > nowMs) m.waitMs[m.level] = std::min(m.waitMs[m.level] * 2, kMaxClearMs);
            m.trialUntilMs = 0;
            // A path down shows a decrease only in the hellos after it.
            const uint64_t hold = upCongested ? kHoldMs : kDownHoldMs;
            const bool draining = deepest <= m.queueAtDecrease - kDrainMs;
            const bool due = m.lastDecreaseMs == 0 ||
                             (nowMs - m.lastDecreaseMs >= hold && (!draining || nowMs - m.lastDecreaseMs >= 3 * hold));
            if (due && m.level < floor) {
                size_t target = std::min(floor, m.level + 1 + static_cast<size_t>(deepest / kQueueMs));
                while (target < floor && m.ladder[target].bitRate > capBps) ++target;
                Move(m, target, nowMs);
                m.lastDecreaseMs = nowMs;
                m.queueAtDecrease = deepest;
            }
        } else if (clear) {
            if (m.trialUntilMs != 0 && m.trialUntilMs <= nowMs) {
                m.waitMs[m.level] = kClearMs;
                m.trialUntilMs = 0;
            }
            const uint64_t clearSince = std::max(m.changedMs, m.unclearMs);
            if (m.level > 0 && nowMs - clearSince >= m.waitMs[m.level - 1]) {
                // The first step up of a call goes to the start level at once.
                const size_t start = LevelAtMost(m, kStartBitRate);
                Move(m, m.starting && start < m.level ? start : m.level - 1, nowMs);
                m.starting = false;
                m.trialUntilMs = nowMs + kTrialMs;
            }
        }
        if (!clear) m.unclearMs = nowMs;
        if (!m.pushed) {
            m.pushed = true;
            pushes.push_back(Push{id, m.ladder[m.level]});
        }
    }
    return pushes;
}

}  // namespace vyx::server
