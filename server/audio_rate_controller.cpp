#include "server/audio_rate_controller.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vyx::server {
namespace {

constexpr int32_t kNoDelay = std::numeric_limits<int32_t>::max();
// A one-way delay this far from the path's least one is a restarted clock, not a queue.
constexpr int32_t kClockJumpMs = 60000;
// A sequence number this far ahead restarts the loss count (the sender's sequence restarted).
constexpr int32_t kMaxSeqJump = 500;
// The link, IP and UDP heads of a packet the server received.
constexpr size_t kWireHeadBytes = 14 + 20 + 8;

uint32_t LossOf(uint32_t expected, uint32_t received) {
    received = std::min(received, expected);
    return expected == 0 ? 0 : static_cast<uint32_t>(uint64_t{expected - received} * 10000 / expected);
}

}  // namespace

void AudioRateController::Join(uint64_t member, Step role, uint64_t nowMs) {
    auto [it, joined] = m_members.try_emplace(member);
    Member& m = it->second;
    // A new sender starts at the floor; one taking a new role keeps what its step took at most.
    const uint32_t most = joined || m.ladder.empty() ? 0 : WireRate(m.ladder[m.level]);
    m.ladder.assign(1, role);
    for (const Step& s : kLadder) {
        const Step step{s.bitRate, std::max(s.spanMs, role.spanMs)};
        // Each step takes less on the wire than the one above it (a role without a rate of its own
        // takes the whole ladder).
        const bool belowRole = m.ladder.size() == 1;
        if ((!belowRole || role.bitRate != 0) && WireRate(step) >= WireRate(m.ladder.back())) continue;
        m.ladder.push_back(step);
    }
    size_t level = 0;
    while (level + 1 < m.ladder.size() && WireRate(m.ladder[level]) > most) ++level;
    Move(m, level);
    m.pushed = false;
    m.clearSinceMs = nowMs;
}

void AudioRateController::Listen(uint64_t member) {
    m_members.try_emplace(member);
}

void AudioRateController::Leave(uint64_t member) {
    m_members.erase(member);
}

void AudioRateController::PushLost(uint64_t member) {
    if (auto it = m_members.find(member); it != m_members.end()) it->second.pushed = false;
}

uint32_t AudioRateController::WireRate(const Step& step, uint32_t headBytes) {
    const uint32_t span = std::max<uint32_t>(step.spanMs, 1);
    return static_cast<uint32_t>((uint64_t{step.bitRate} * span / 8000 + headBytes) * 8000 / span);
}

void AudioRateController::OnMedia(uint64_t sender, uint32_t seq, uint32_t sendMs, size_t bytes, uint64_t nowMs) {
    auto it = m_members.find(sender);
    if (it == m_members.end() || it->second.ladder.empty()) return;
    Member& m = it->second;
    const auto delay = static_cast<int32_t>(static_cast<uint32_t>(nowMs) - sendMs);
    const uint64_t since = nowMs > kBaseWindowMs ? nowMs - kBaseWindowMs : 0;
    const uint64_t start = nowMs / kRecentMs * kRecentMs;
    if (!m.media || m.baseLeastBucketMs != start) {
        m.baseLeast = LeastDelay(m, nowMs, since);
        m.baseLeastBucketMs = start;
    }
    const int32_t least = m.baseLeast;
    if (!m.media || (least != kNoDelay && std::abs(int64_t{delay} - least) > kClockJumpMs)) {
        m.minDelay.fill(kNoDelay);
        m.wireBytes.fill(0);
        m.packets.fill(0);
        m.bucketMs.fill(0);
    }
    // The least delay shown, against the mark of its last fall.
    const int32_t shown = !m.media || least == kNoDelay ? delay : std::min(least, delay);
    if (!m.media || shown > m.upMarkMs) {
        m.upMarkMs = shown;
    } else if (shown + kDrainingMs <= m.upMarkMs) {
        m.upMarkMs = shown;
        m.upFellMs = nowMs;
    }
    const size_t at = (nowMs / kRecentMs) % kBuckets;
    if (m.bucketMs[at] != start) {
        // The bucket's place held the one a whole window ago (or was cleared): what it held leaves
        // the least.
        m.bucketMs[at] = start;
        m.minDelay[at] = delay;
        m.wireBytes[at] = 0;
        m.packets[at] = 0;
        m.baseLeast = LeastDelay(m, nowMs, since);
    } else {
        m.minDelay[at] = std::min(m.minDelay[at], delay);
        m.baseLeast = std::min(m.baseLeast, delay);
    }
    m.wireBytes[at] += static_cast<uint32_t>(bytes + kWireHeadBytes);
    ++m.packets[at];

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
        m.upLoss = LossOf(m.lossHighest - m.lossBase, m.lossReceived);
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
    TakeRoundTrip(m, report.rttMs, nowMs);
}

void AudioRateController::OnPushRoundTrip(uint64_t member, uint32_t rttMs, uint64_t nowMs) {
    if (auto it = m_members.find(member); it != m_members.end()) TakeRoundTrip(it->second, rttMs, nowMs);
}

void AudioRateController::TakeRoundTrip(Member& m, uint32_t rttMs, uint64_t nowMs) {
    if (rttMs == 0) return;
    m.previousRttMs = m.lastRttMs;
    m.lastRttMs = rttMs;
    m.rttAtMs = nowMs;
    if (m.leastRttMs == 0 || rttMs < m.leastRttMs) m.leastRttMs = rttMs;
    // The least round trip shown, against the mark of its last fall.
    if (m.downMarkMs == 0) {
        m.downMarkMs = m.leastRttMs;
    } else if (m.leastRttMs + kDrainingMs <= m.downMarkMs) {
        m.downMarkMs = m.leastRttMs;
        m.downFellMs = nowMs;
    }
}

int32_t AudioRateController::LeastDelay(const Member& m, uint64_t nowMs, uint64_t sinceMs) {
    int32_t least = kNoDelay;
    for (size_t i = 0; i < kBuckets; ++i)
        if (m.minDelay[i] != kNoDelay && m.bucketMs[i] + kRecentMs > sinceMs && m.bucketMs[i] <= nowMs)
            least = std::min(least, m.minDelay[i]);
    return least;
}

int32_t AudioRateController::RecentDelay(const Member& m, uint64_t nowMs) {
    int32_t least = kNoDelay;
    uint32_t packets = 0;
    uint64_t start = nowMs / kRecentMs * kRecentMs;
    for (size_t n = 0; n < kLossWindowMs / kRecentMs; ++n, start -= kRecentMs) {
        const size_t at = (start / kRecentMs) % kBuckets;
        if (m.bucketMs[at] == start && m.minDelay[at] != kNoDelay) {
            least = std::min(least, m.minDelay[at]);
            packets += m.packets[at];
        }
        if ((n >= 1 && packets >= kRecentPackets) || start < kRecentMs) break;
    }
    return least;
}

AudioRateController::Path AudioRateController::Up(const Member& m, uint64_t nowMs) const {
    Path p;
    if (!m.media || nowMs - m.lastMediaMs >= kLossWindowMs) return p;
    const uint64_t current = nowMs / kRecentMs * kRecentMs;
    const int32_t base = LeastDelay(m, nowMs, nowMs > kBaseWindowMs ? nowMs - kBaseWindowMs : 0);
    const int32_t recent = RecentDelay(m, nowMs);
    if (recent == kNoDelay || base == kNoDelay) return p;
    p.known = true;
    p.draining = m.upFellMs != 0 && nowMs - m.upFellMs < kStartStepMs;
    p.queueMs = recent - base;
    p.loss = m.upLoss;
    // What arrived over the last kRateWindowMs: the buckets that started in it, the current one too.
    const uint64_t since = current + kRecentMs > kRateWindowMs ? current + kRecentMs - kRateWindowMs : 0;
    uint64_t bytes = 0, packets = 0, first = current;
    for (size_t i = 0; i < kBuckets; ++i) {
        if (m.bucketMs[i] >= since && m.bucketMs[i] <= nowMs && m.minDelay[i] != kNoDelay) {
            bytes += m.wireBytes[i];
            packets += m.packets[i];
            first = std::min(first, m.bucketMs[i]);
        }
    }
    // Only a full window tells a rate: a member that just began sending has not shown one.
    if (first == since && nowMs > first) p.carriedBps = static_cast<uint32_t>(bytes * 8000 / (nowMs - first));
    // Its packets' heads: what they carry beyond the audio of the step it sends at.
    if (packets != 0) {
        const Step& step = m.ladder[m.level];
        const uint64_t audio = uint64_t{step.bitRate} * step.spanMs / 8000;
        p.headBytes = static_cast<uint32_t>(std::max<uint64_t>(bytes / packets, audio + kWireHeadBytes) - audio);
    }
    return p;
}

AudioRateController::Path AudioRateController::Down(const Member& m, uint64_t nowMs) const {
    const size_t senders = m_members.size() > 1 ? m_members.size() - 1 : 1;
    Path p;
    if (m.lastRttMs == 0 || nowMs - std::max(m.helloMs, m.rttAtMs) >= kHelloFreshMs) return p;
    p.known = true;
    p.draining = m.downFellMs != 0 && nowMs - m.downFellMs < kStartStepMs;
    const Path up = Up(m, nowMs);
    const auto rtt = static_cast<int32_t>(m.previousRttMs == 0 ? m.lastRttMs : std::min(m.lastRttMs, m.previousRttMs));
    const int32_t above = static_cast<int32_t>(m.leastRttMs) + (up.known ? up.queueMs : 0);
    p.queueMs = std::max<int32_t>(0, rtt - above);
    // The latest round trip alone counts when the listener saw the same period's audio lost or
    // delayed more and more: a full queue that it and the estimator both show is no jitter.
    const int32_t latest = static_cast<int32_t>(m.lastRttMs) - above;
    if (latest >= kQueueMs && m.hello.usage == 2) p.queueMs = std::max(p.queueMs, latest);
    // One round trip a period is too few to tell a queue of half kQueueMs from jitter: loss and
    // over-use count on this path only with a full queue, the path up's least of many packets
    // shows the shorter one.
    p.loss = 0;
    p.overuse = false;
    p.carriedBps = m.hello.bandwidthBps / static_cast<uint32_t>(senders);
    return p;
}

bool AudioRateController::Congested(const Path& p) {
    return p.known && (p.queueMs >= kQueueMs || p.loss >= kOverflowLoss ||
                       (p.queueMs >= kQueueMs / 2 && (p.loss >= kCongestedLoss || p.overuse)));
}

bool AudioRateController::Clear(const Path& p) {
    return p.known && p.queueMs < kQueueMs / 2;
}

void AudioRateController::Move(Member& m, size_t level) {
    if (level != m.level) m.pushed = false;
    m.level = level;
}

std::vector<AudioRateController::Push> AudioRateController::Decide(uint64_t nowMs) {
    std::vector<Push> pushes;
    for (auto& [id, m] : m_members) {
        if (m.ladder.empty()) continue;
        const size_t floor = m.ladder.size() - 1;
        // Nobody hears it: no path carries its audio. Heard again: it climbs from the floor, the
        // paths down it now takes measured from there.
        const bool heard = std::any_of(m_members.begin(), m_members.end(),
                                       [self = id](const auto& other) { return other.first != self; });
        if (!heard) {
            Move(m, floor);
            m.unheard = true;
            m.clearSinceMs = nowMs;
        } else if (m.unheard) {
            m.unheard = false;
            m.clearSinceMs = nowMs;
        }
        // The paths its audio takes: up to the server (nothing sent lately: nothing to hold it), and
        // down to every other member. Of the congested ones, the least any carries; one that does not
        // tell carries no more than it is offered.
        const Path up = Up(m, nowMs);
        const uint32_t head = up.headBytes != 0 ? up.headBytes : kHeadBytes;
        const uint32_t offered = WireRate(m.ladder[m.level], head);
        bool congested = false, clear = true;
        uint32_t carried = offered;
        int32_t deepest = 0;
        const bool starting = m.starting;
        const auto take = [&](const Path& p) {
            clear = clear && (!p.known || Clear(p)) && !(starting && p.draining);
            deepest = std::max(deepest, p.queueMs);
            if (!Congested(p)) return;
            congested = true;
            if (p.carriedBps != 0) carried = std::min(carried, p.carriedBps);
        };
        take(up);
        for (const auto& [otherId, other] : m_members) {
            if (otherId == id) continue;
            const Path down = Down(other, nowMs);
            // A path down nothing is known of holds the member where it is.
            clear = clear && down.known;
            take(down);
        }
        if (!heard) {
            // Held at the floor: neither a decrease nor a step up.
        } else if (congested) {
            m.starting = false;
            if (!m.decreased || nowMs - m.lastDecreaseMs >= kHoldMs) {
                // A member already sending less than its share of what the path carries waits for
                // the queue to drain.
                const uint64_t target = uint64_t{carried} * kShare / 100;
                size_t level = m.level;
                while (level < floor && WireRate(m.ladder[level], head) > target) ++level;
                if (level != m.level) {
                    Move(m, level);
                    m.lastDecreaseMs = nowMs;
                    m.decreased = true;
                }
            }
            m.clearSinceMs = nowMs;
        } else if (!clear) {
            m.clearSinceMs = nowMs;
        } else if (const uint64_t due = m.starting ? kStartStepMs : kClearMs;
                   m.level > 0 && nowMs - m.clearSinceMs >= due) {
            Move(m, m.level - 1);
            m.clearSinceMs = nowMs;
        }
        if (!m.pushed) {
            m.pushed = true;
            pushes.push_back(Push{id, m.ladder[m.level], deepest});
        }
    }
    return pushes;
}

}  // namespace vyx::server
