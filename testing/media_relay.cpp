/*
 * Passes packets between endpoints through one queue ordered by virtual due time. Send numbers and
 * caches a packet and has Route decide its fate for each receiver; Request puts cached packets on
 * the way again. Receivers are called only from Advance, so nothing arrives until the test moves
 * the time on. All random choices draw from m_rng in call order, so adding, removing or reordering
 * a draw changes what a given seed produces.
 */
#include "testing/media_relay.h"

#include <algorithm>

namespace vyx::testing {

MediaRelay::MediaRelay(uint64_t seed, RelayConditions conditions, size_t cachePerSender)
    : m_rng(seed), m_conditions(conditions), m_nCache(cachePerSender) {}

void MediaRelay::AddEndpoint(uint64_t memberId, Receiver fn) {
    m_endpoints.push_back(Endpoint{memberId, std::move(fn), false, false, {}});
}

// Certain outcomes use no random draw, so an effect set to 0 or 1 leaves the generator untouched.
bool MediaRelay::Chance(double p) {
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p;
}

uint32_t MediaRelay::Send(uint64_t memberId, std::span<const uint8_t> data, uint32_t tick, int64_t nowMs) {
    ++m_stats.sent;
    const uint32_t seq = m_nextSeq[memberId]++;
    auto& cache = m_cache[memberId];
    // Stores a copy, because data is only borrowed from the caller. Beyond m_nCache packets the
    // oldest are evicted.
    cache.push_back(Cached{seq, tick, std::vector<uint8_t>(data.begin(), data.end())});
    while (cache.size() > m_nCache) cache.pop_front();
    for (Endpoint& e : m_endpoints)
        if (e.id != memberId) Route(e, memberId, cache.back(), nowMs, false);
    return seq;
}

void MediaRelay::Request(uint64_t requesterId, uint64_t senderId, std::span<const uint32_t> netSeqs,
                         int64_t nowMs) {
    const auto to = std::find_if(m_endpoints.begin(), m_endpoints.end(),
                                 [&](const Endpoint& e) { return e.id == requesterId; });
    if (to == m_endpoints.end()) return;
    const auto& cache = m_cache[senderId];
    for (uint32_t seq : netSeqs) {
        // The engine keeps 16 bits of the number: match on those against the newest copy.
        const auto it = std::find_if(cache.rbegin(), cache.rend(), [seq](const Cached& c) {
            // With 65541 cached, a request for 5 finds it, as 65541 & 0xFFFF is 5; searching from
            // the back prefers it to an older packet 5.
            return (c.netSeq & 0xFFFF) == (seq & 0xFFFF);
        });
        if (it == cache.rend()) {
            ++m_stats.notCached;
            continue;
        }
        // Counts the attempt: Route may still lose the packet.
        ++m_stats.resent;
        if (m_conditions.lossOnResend) {
            Route(*to, senderId, *it, nowMs, true);
        } else {
            // Skips Route, so the packet gets the fixed delay only and neither releases a held
            // packet nor becomes one.
            Schedule(Pending{nowMs + m_conditions.delayMs, 0, to->id, senderId, it->tick, it->netSeq, true,
                             it->data});
        }
    }
}

void MediaRelay::Route(Endpoint& to, uint64_t sender, const Cached& packet, int64_t nowMs, bool resent) {
    // Burst state moves once per packet; a packet in a burst or hit by random loss is dropped.
    to.inBurst = to.inBurst ? !Chance(m_conditions.burstLeave) : Chance(m_conditions.burstEnter);
    // Drawn before the test below, so a burst does not skip this draw.
    const bool randomLoss = Chance(m_conditions.loss);
    // The state has already moved: the packet that enters a burst is lost, the one that leaves it
    // is not. With burstEnter and burstLeave both 1, packets are lost and kept in turn. A lost
    // packet does not release a held one.
    if (to.inBurst || randomLoss) {
        ++m_stats.lost;
        return;
    }
    const int jitter =
        m_conditions.jitterMs > 0 ? std::uniform_int_distribution<int>(0, m_conditions.jitterMs)(m_rng) : 0;
    Pending p{nowMs + m_conditions.delayMs + jitter,
              0,
              to.id,
              sender,
              packet.tick,
              packet.netSeq,
              resent,
              packet.data};
    // The copy is queued at once, so it can arrive ahead of an original that is then held back.
    const bool dup = Chance(m_conditions.duplicate);
    if (dup) {
        ++m_stats.duplicated;
        Schedule(p);
    }
    if (to.holding) {
        // The held packet leaves right after this one.
        Pending held = std::move(to.held);
        to.holding = false;
        // Held due 100 and new due 120 gives 120 for both, and the later order number puts the
        // held one second. A held due of 130 stays 130.
        held.due = std::max(held.due, p.due);
        Schedule(std::move(p));
        Schedule(std::move(held));
        return;
    }
    // Each endpoint holds one packet at most, and the next surviving packet from any sender
    // releases it.
    if (Chance(m_conditions.reorder)) {
        ++m_stats.reordered;
        to.held = std::move(p);
        to.holding = true;
        return;
    }
    Schedule(std::move(p));
}

void MediaRelay::Schedule(Pending p) {
    // The running number makes each key unique and delivers packets with equal due times in the
    // order they were scheduled.
    p.order = m_nOrder++;
    const auto key = std::make_pair(p.due, p.order);
    m_pending.emplace(key, std::move(p));
}

void MediaRelay::Advance(int64_t nowMs) {
    // A packet held back for reordering leaves on its own when no next packet came within 100 ms.
    for (Endpoint& e : m_endpoints) {
        if (e.holding && e.held.due + 100 <= nowMs) {
            e.holding = false;
            // Keeps its original due time, which has passed, so the loop below delivers it in this
            // same call.
            Schedule(std::move(e.held));
        }
    }
    while (!m_pending.empty() && m_pending.begin()->first.first <= nowMs) {
        // Taken out of the queue before the receiver runs, so a receiver may call Send or Request;
        // what it queues as already due goes out in this same loop.
        Pending p = std::move(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
        const auto to = std::find_if(m_endpoints.begin(), m_endpoints.end(),
                                     [&](const Endpoint& e) { return e.id == p.receiver; });
        if (to == m_endpoints.end()) continue;
        ++m_stats.delivered;
        // The packet's data points into p, which is gone after this round, so a receiver must copy
        // what it wants to keep.
        to->fn(RelayPacket{p.data, p.sender, p.tick, p.netSeq, p.resent});
    }
}

// Includes the release time of held packets: a queue due at 200 and a packet held since 50 give
// 150. Advancing to the result therefore always has something to deliver.
int64_t MediaRelay::NextDue() const {
    int64_t due = m_pending.empty() ? -1 : m_pending.begin()->first.first;
    for (const Endpoint& e : m_endpoints)
        if (e.holding && (due < 0 || e.held.due + 100 < due)) due = e.held.due + 100;
    return due;
}

}  // namespace vyx::testing
