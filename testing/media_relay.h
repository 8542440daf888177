#pragma once
// An in-process media relay for tests of the engine's network edge. Each packet a sender hands in
// is delivered to every other registered endpoint with the sender's member id, a per-sender network
// sequence number and the sender's tick, after emulated network effects: random loss, burst loss
// (a two-state good/bad chain), duplication, reordering, a fixed delay and uniform jitter. The relay
// caches what each sender sent and answers retransmission requests by delivering the cached
// packets again as ordinary packets (same network sequence number). Everything runs on virtual
// time that the test advances, and every random choice comes from one seeded generator, so a run
// repeats exactly for a seed. Not thread-safe: drive it from one thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <vector>

namespace vyx::testing {

// The network effects, applied to each delivery (per receiver) independently.
struct RelayConditions {
    double loss = 0.0;         // probability that a packet is lost at random
    double burstEnter = 0.0;   // probability per packet of entering a loss burst
    double burstLeave = 1.0;   // probability per packet of leaving a burst (packets in a burst are lost)
    double duplicate = 0.0;    // probability that a delivered packet arrives twice
    double reorder = 0.0;      // probability that a packet is held back behind the next one (at most
                               // 100 ms past its due time when no next packet comes)
    int delayMs = 0;           // fixed one-way delay
    int jitterMs = 0;          // extra delay, uniform in 0..jitterMs
    bool lossOnResend = true;  // retransmitted packets go through the same effects
};

// One packet as a receiver gets it.
struct RelayPacket {
    std::span<const uint8_t> data;
    uint64_t senderId;  // member id of the sender
    uint32_t tick;      // the sender's tick, passed through
    uint32_t netSeq;    // per-sender network sequence number, from 0
    bool resent;        // delivered in answer to a retransmission request
};

// What the relay did so far.
struct RelayStats {
    uint64_t sent = 0;        // packets handed in by senders
    uint64_t lost = 0;        // deliveries dropped by loss or bursts
    uint64_t duplicated = 0;  // extra copies
    uint64_t reordered = 0;   // packets held back behind the next one
    uint64_t delivered = 0;   // deliveries made
    uint64_t resent = 0;      // cached packets sent again on request
    uint64_t notCached = 0;   // requested packets the cache no longer held
};

class MediaRelay {
public:
    using Receiver = std::function<void(const RelayPacket&)>;

    explicit MediaRelay(uint64_t seed, RelayConditions conditions = {}, size_t cachePerSender = 1000);

    // Registers an endpoint with its member id; packets of other senders reach fn.
    void AddEndpoint(uint64_t memberId, Receiver fn);
    void SetConditions(const RelayConditions& c) { m_conditions = c; }

    // A packet sent by memberId at virtual time nowMs (ms); returns its network sequence number.
    uint32_t Send(uint64_t memberId, std::span<const uint8_t> data, uint32_t tick, int64_t nowMs);
    // A retransmission request of requesterId for packets of senderId: every cached one is sent
    // again to the requester only, as of nowMs.
    void Request(uint64_t requesterId, uint64_t senderId, std::span<const uint32_t> netSeqs, int64_t nowMs);
    // Delivers every packet due at or before nowMs, in due-time order (ties in sending order).
    void Advance(int64_t nowMs);
    // Time of the next pending delivery, or -1 when none waits.
    int64_t NextDue() const;

    const RelayStats& Stats() const { return m_stats; }

private:
    struct Cached {
        uint32_t netSeq;
        uint32_t tick;
        std::vector<uint8_t> data;
    };
    struct Pending {
        int64_t due;
        uint64_t order;
        uint64_t receiver;
        uint64_t sender;
        uint32_t tick;
        uint32_t netSeq;
        bool resent;
        std::vector<uint8_t> data;
    };
    struct Endpoint {
        uint64_t id;
        Receiver fn;
        bool inBurst = false;
        bool holding = false;  // a reordered packet waits for the next one
        Pending held;
    };

    void Route(Endpoint& to, uint64_t sender, const Cached& packet, int64_t nowMs, bool resent);
    void Schedule(Pending p);
    bool Chance(double p);

    std::mt19937_64 m_rng;
    RelayConditions m_conditions;
    size_t m_nCache;
    std::vector<Endpoint> m_endpoints;
    std::map<uint64_t, uint32_t> m_nextSeq;
    std::map<uint64_t, std::deque<Cached>> m_cache;
    std::multimap<std::pair<int64_t, uint64_t>, Pending> m_pending;
    uint64_t m_nOrder = 0;
    RelayStats m_stats;
};

}  // namespace vyx::testing
