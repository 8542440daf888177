#include "server/audio_rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vyx::server::AudioRateController;
using Step = AudioRateController::Step;

constexpr Step kRole{30000, 20};
constexpr uint64_t kA = 1001, kB = 1002;

// A first-in first-out bottleneck: a rate (bit/s) and a buffer (bytes); what finds the buffer full is
// dropped, as a token bucket on a link does.
struct Link {
    double bitsPerS = 0;
    double bufferBytes = 0;
    double queuedBytes = 0;
    double lastMs = 0;
    uint64_t offered = 0, dropped = 0;

    // The queue's delay (ms) a packet of bytes offered at nowMs meets, or nothing when it is dropped.
    std::optional<double> Offer(double bytes, double nowMs) {
        queuedBytes = std::max(0.0, queuedBytes - (nowMs - lastMs) * bitsPerS / 8000);
        lastMs = nowMs;
        ++offered;
        if (queuedBytes + bytes > bufferBytes) {
            ++dropped;
            return std::nullopt;
        }
        queuedBytes += bytes;
        return queuedBytes * 8000 / bitsPerS;
    }
};

// What one path of a member adds besides its bottleneck: a fixed delay, jitter drawn evenly (what
// it holds leaves in order, media and signalling alike) and random loss.
struct Hop {
    Link* link = nullptr;
    double fixedMs = 5;
    double jitterMs = 0;
    double lossShare = 0;
    double lastArrivalMs = 0;
};

// A room of members around the controller, simulated ms by ms: each member sends audio at the step
// the server last pushed to it (its packets carry link, IP, UDP, room and engine heads), the server
// relays each packet to the others, every member sends a hello every 2 s telling what it received
// (its round trip, counts, its estimator's usage state and estimate), and the server's decisions
// reach each member over its path down, as pushes do. Random numbers are seeded: each run is the same.
class Room {
public:
    static constexpr double kHeadBytes = 92;
    static constexpr double kHelloBytes = 400, kHelloReplyBytes = 120, kPushBytes = 150;

    struct Member {
        uint64_t id = 0;
        Hop up, down;
        Step step;                  // what its encoder runs at
        std::vector<Step> pushed;   // what the server pushed, in order
        uint32_t seq = 0;
        double nextSendMs = 0;
        // Its receive side over the current hello period.
        uint32_t expected = 0, received = 0;
        std::map<uint64_t, uint32_t> lastSeqFrom;
        double downDelaySum = 0, lastPeriodDownDelay = 0;
        uint32_t downDelays = 0;
        double receivedBits = 0;
        uint32_t lastRttMs = 0;
        double nextHelloMs = 0;
    };

    explicit Room(uint32_t seed) : m_random(seed) {}

    Member& Add(uint64_t id, Hop up, Hop down, double nowMs) {
        auto m = std::make_unique<Member>();
        m->id = id;
        m->up = up;
        m->down = down;
        m->step = kRole;
        m->nextSendMs = nowMs;
        m->nextHelloMs = nowMs + 2000 - 300 * static_cast<double>(m_members.size());
        Member& added = *m_members.emplace_back(std::move(m));
        m_controller.Join(id, kRole, static_cast<uint64_t>(nowMs));
        Deliver(m_controller.Decide(static_cast<uint64_t>(nowMs)), nowMs);
        return added;
    }

    // Runs the room until untilMs.
    void Run(double untilMs) {
        for (; m_nowMs < untilMs; m_nowMs += 1) {
            while (!m_events.empty() && m_events.top().atMs <= m_nowMs) {
                Event e = m_events.top();
                m_events.pop();
                e.what();
            }
            for (auto& m : m_members) {
                if (m_nowMs >= m->nextSendMs) SendAudio(*m);
                if (m_nowMs >= m->nextHelloMs) SendHello(*m);
            }
            if (static_cast<uint64_t>(m_nowMs) % 100 == 0)
                Deliver(m_controller.Decide(static_cast<uint64_t>(m_nowMs)), m_nowMs);
        }
    }

    Member& Get(uint64_t id) {
        for (auto& m : m_members)
            if (m->id == id) return *m;
        throw std::out_of_range("no such member");
    }
    double Now() const { return m_nowMs; }

private:
    struct Event {
        double atMs;
        uint64_t order;
        std::function<void()> what;
        bool operator<(const Event& o) const { return atMs != o.atMs ? atMs > o.atMs : order > o.order; }
    };
    void At(double atMs, std::function<void()> what) { m_events.push(Event{atMs, m_order++, std::move(what)}); }

    // The arrival time of bytes sent over hop at nowMs, or nothing when it is lost.
    std::optional<double> Cross(Hop& hop, double bytes, double nowMs) {
        std::uniform_real_distribution<double> share(0, 1);
        if (share(m_random) < hop.lossShare) return std::nullopt;
        const std::optional<double> queued = hop.link->Offer(bytes, nowMs);
        if (!queued) return std::nullopt;
        hop.lastArrivalMs = std::max(hop.lastArrivalMs, nowMs + hop.fixedMs + *queued + share(m_random) * hop.jitterMs);
        return hop.lastArrivalMs;
    }

    void SendAudio(Member& m) {
        m.nextSendMs += m.step.spanMs;
        const uint32_t seq = ++m.seq;
        const auto sendMs = static_cast<uint32_t>(m_nowMs) + 7000;  // the member's own clock
        const double bytes = kHeadBytes + m.step.bitRate * m.step.spanMs / 8000.0;
        std::optional<double> atServer = Cross(m.up, bytes, m_nowMs);
        if (!atServer) return;
        const double arrival = *atServer;
        At(arrival, [this, &m, seq, sendMs, bytes, arrival] {
            m_controller.OnMedia(m.id, seq, sendMs, static_cast<uint64_t>(arrival));
            for (auto& r : m_members) {
                if (r->id == m.id) continue;
                const double queueBefore = r->down.link->queuedBytes;
                std::optional<double> atReceiver = Cross(r->down, bytes, arrival);
                Member& to = *r;
                const uint64_t from = m.id;
                const double downDelay = queueBefore * 8000 / r->down.link->bitsPerS;
                if (atReceiver) {
                    At(*atReceiver, [&to, from, seq, bytes, downDelay] {
                        uint32_t& last = to.lastSeqFrom[from];
                        if (last != 0 && seq > last) to.expected += seq - last;
                        if (last == 0) to.expected += 1;
                        last = std::max(last, seq);
                        ++to.received;
                        to.downDelaySum += downDelay;
                        ++to.downDelays;
                        to.receivedBits += (bytes - kHeadBytes + 20) * 8;
                    });
                }
            }
        });
    }

    void SendHello(Member& m) {
        m.nextHelloMs += 2000;
        const double meanDown = m.downDelays == 0 ? 0 : m.downDelaySum / m.downDelays;
        AudioRateController::HelloReport report;
        report.rttMs = m.lastRttMs;
        report.expected = m.expected;
        report.received = std::min(m.received, m.expected);
        // The estimator: over-use while the delay of what arrives grows, with an estimate near
        // what arrives; else an estimate above it.
        const double incoming = m.receivedBits / 2;
        report.usage = meanDown > m.lastPeriodDownDelay + 20 ? 2 : 0;
        report.bandwidthBps = static_cast<uint32_t>(report.usage == 2 ? 0.9 * incoming : 1.5 * incoming);
        m.lastPeriodDownDelay = meanDown;
        m.expected = m.received = m.downDelays = 0;
        m.downDelaySum = m.receivedBits = 0;
        const double sentMs = m_nowMs;
        std::optional<double> atServer = Cross(m.up, kHelloBytes, m_nowMs);
        if (!atServer) return;
        At(*atServer, [this, &m, report, sentMs, atServer] {
            m_controller.OnHello(m.id, report, static_cast<uint64_t>(*atServer));
            Deliver(m_controller.Decide(static_cast<uint64_t>(*atServer)), *atServer);
            std::optional<double> back = Cross(m.down, kHelloReplyBytes, *atServer);
            if (back) At(*back, [&m, sentMs, back] { m.lastRttMs = static_cast<uint32_t>(*back - sentMs); });
        });
    }

    // The pushes go down each member's path; a lost one goes again a second later, twice at most, as
    // the server sends it (the controller hears of one that never arrived).
    void Deliver(const std::vector<AudioRateController::Push>& pushes, double nowMs) {
        for (const AudioRateController::Push& p : pushes) {
            for (auto& m : m_members)
                if (m->id == p.member) m->pushed.push_back(p.step);
            Send(p.member, p.step, nowMs, 3);
        }
    }
    void Send(uint64_t id, Step step, double nowMs, int tries) {
        Member* m = nullptr;
        for (auto& each : m_members)
            if (each->id == id) m = each.get();
        if (m == nullptr) return;
        if (std::optional<double> at = Cross(m->down, kPushBytes, nowMs)) {
            At(*at, [m, step] { m->step = step; });
        } else if (tries > 1) {
            At(nowMs + 1000, [this, id, step, nowMs, tries] { Send(id, step, nowMs + 1000, tries - 1); });
        } else {
            m_controller.PushLost(id);
        }
    }

    AudioRateController m_controller;
    std::vector<std::unique_ptr<Member>> m_members;
    std::priority_queue<Event> m_events;
    uint64_t m_order = 0;
    double m_nowMs = 0;
    std::mt19937 m_random;
};

Link Wide() {
    return Link{10e6, 1e6};
}

// The lowest bit rate pushed to m at or after the push that first gave it its role's rate.
uint32_t LowestAfterRole(const Room::Member& m) {
    auto at = std::find(m.pushed.begin(), m.pushed.end(), kRole);
    uint32_t lowest = UINT32_MAX;
    for (; at != m.pushed.end(); ++at) lowest = std::min(lowest, at->bitRate);
    return lowest;
}

// A member alone in the room sends at the floor, whatever its path; once another member is there to
// hear it, both stay at the floor until their paths have shown clear, then climb to their role's rate.
TEST(AudioRateControllerTest, AMemberAloneSendsAtTheFloorAndClimbsOnceHeardOverAClearPath) {
    Link wide = Wide();
    Room room(1);
    Room::Member& a = room.Add(kA, {&wide}, {&wide}, 0);
    room.Run(20000);
    EXPECT_EQ(a.pushed, std::vector<Step>{AudioRateController::kLadder.back()});
    Room::Member& b = room.Add(kB, {&wide}, {&wide}, room.Now());
    room.Run(21000);
    for (const Room::Member* m : {&a, &b}) EXPECT_EQ(m->step, AudioRateController::kLadder.back());
    room.Run(45000);
    EXPECT_EQ(a.step, kRole);
    EXPECT_EQ(b.step, kRole);
}

// Both members of a call share one bottleneck (their media and hellos both ways, as on one
// access link); it narrows to 80 kbit/s with a 4.6 KB buffer after 20 s and clears again after 60 s.
// Narrowed, both step down until the buffer's queue drains and little is dropped; cleared, both
// climb back to their role's rate.
TEST(AudioRateControllerTest, APathThatNarrowsStepsTheCallDownAndOneThatClearsStepsItBackUp) {
    Link shared = Wide();
    Room room(2);
    Room::Member& a = room.Add(kA, {&shared}, {&shared}, 0);
    Room::Member& b = room.Add(kB, {&shared}, {&shared}, 0);
    room.Run(20000);
    ASSERT_EQ(a.step, kRole);
    ASSERT_EQ(b.step, kRole);

    shared.bitsPerS = 80000;
    shared.bufferBytes = 4600;
    room.Run(30000);
    EXPECT_LT(a.step.bitRate, kRole.bitRate);
    EXPECT_LT(b.step.bitRate, kRole.bitRate);
    // Settled: over the last 25 s of the narrow path the queue stays short and little is lost, and
    // the call does not sit at the floor where the path has room for more.
    shared.offered = shared.dropped = 0;
    double queueMsSum = 0, bitRateSum = 0;
    int samples = 0;
    for (double t = 35000; t < 60000; t += 100) {
        room.Run(t);
        queueMsSum += shared.queuedBytes * 8000 / shared.bitsPerS;
        bitRateSum += a.step.bitRate + b.step.bitRate;
        ++samples;
    }
    EXPECT_LT(queueMsSum / samples, 150) << "a queue stood on the narrow path";
    EXPECT_LT(static_cast<double>(shared.dropped) / static_cast<double>(shared.offered), 0.02);
    EXPECT_GT(bitRateSum / samples, 2 * AudioRateController::kLadder.back().bitRate);

    shared.bitsPerS = 10e6;
    shared.bufferBytes = 1e6;
    room.Run(120000);
    EXPECT_EQ(a.step, kRole);
    EXPECT_EQ(b.step, kRole);
}

// Random loss and jitter on a path with room to spare are not congestion: whatever share of the
// packets the paths lose at random (each way) and however they jitter, both members climb to their
// role's rate and are never stepped down from it.
TEST(AudioRateControllerTest, RandomLossAndJitterOnAPathWithRoomStepNothingDown) {
    struct Case {
        const char* what;
        double lossShare;
        double jitterMs;
    };
    for (const Case& c : {Case{"5 % loss", 0.05, 100}, Case{"15 % loss", 0.15, 100}, Case{"30 % loss", 0.3, 0},
                          Case{"jitter only", 0, 100}}) {
        SCOPED_TRACE(c.what);
        Link wide = Wide();
        Room room(3);
        const Hop hop{&wide, 30, c.jitterMs, c.lossShare};
        Room::Member& a = room.Add(kA, hop, hop, 0);
        Room::Member& b = room.Add(kB, hop, hop, 0);
        room.Run(60000);
        for (const Room::Member* m : {&a, &b}) {
            EXPECT_EQ(m->step, kRole);
            EXPECT_EQ(LowestAfterRole(*m), kRole.bitRate);
        }
    }
}

// Only B's path down is narrow (48 kbit/s, a 4 KB buffer): A, whose audio takes it, steps down until
// it fits; B, whose audio takes only clear paths, keeps its role's rate.
TEST(AudioRateControllerTest, AnAsymmetricPathStepsDownOnlyTheMemberWhoseAudioTakesIt) {
    Link wide = Wide();
    Link narrowDown{48000, 4000};
    Room room(4);
    Room::Member& a = room.Add(kA, {&wide}, {&wide}, 0);
    Room::Member& b = room.Add(kB, {&wide}, {&narrowDown}, 0);
    room.Run(40000);
    narrowDown.offered = narrowDown.dropped = 0;
    double queueMsSum = 0;
    int samples = 0;
    for (double t = 40000; t < 90000; t += 100) {
        room.Run(t);
        queueMsSum += narrowDown.queuedBytes * 8000 / narrowDown.bitsPerS;
        ++samples;
    }
    EXPECT_LT(a.step.bitRate, kRole.bitRate);
    EXPECT_EQ(b.step, kRole);
    EXPECT_LT(queueMsSum / samples, 150) << "a queue stood on B's path down";
    EXPECT_LT(static_cast<double>(narrowDown.dropped) / static_cast<double>(narrowDown.offered), 0.02);
}

}  // namespace
