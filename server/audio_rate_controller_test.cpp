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
// reach each member over its path down, as pushes do, each acknowledged over its path up. Random numbers are seeded: each run is the same.
class Room {
public:
    static constexpr double kHeadBytes = 92;
    // Of those, what the server's socket does not hand it.
    static constexpr double kLinkIpUdpBytes = 14 + 20 + 8;
    static constexpr double kHelloBytes = 400, kHelloReplyBytes = 120, kPushBytes = 150, kAckBytes = 80;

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
        bool left = false;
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
                if (m->left) continue;
                if (m_nowMs >= m->nextSendMs) SendAudio(*m);
                if (m_nowMs >= m->nextHelloMs) SendHello(*m);
            }
            if (static_cast<uint64_t>(m_nowMs) % 100 == 0)
                Deliver(m_controller.Decide(static_cast<uint64_t>(m_nowMs)), m_nowMs);
        }
    }

    // The member leaves: it neither sends nor hears any more.
    void Leave(uint64_t id) {
        m_controller.Leave(id);
        Get(id).left = true;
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
            m_controller.OnMedia(m.id, seq, sendMs, static_cast<size_t>(bytes - kLinkIpUdpBytes),
                                 static_cast<uint64_t>(arrival));
            for (auto& r : m_members) {
                if (r->id == m.id || r->left) continue;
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
    // the server sends it (the controller hears of one that never arrived), unless a newer one to
    // the same member took its place.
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
        if (m == nullptr || m->pushed.empty() || !(m->pushed.back() == step)) return;
        if (std::optional<double> at = Cross(m->down, kPushBytes, nowMs)) {
            At(*at, [this, m, step, nowMs, tries, at] {
                m->step = step;
                // The acknowledgement goes up; a push sent again tells no round trip.
                std::optional<double> back = Cross(m->up, kAckBytes, *at);
                if (back && tries == 3)
                    At(*back, [this, m, nowMs, back] {
                        m_controller.OnPushRoundTrip(m->id, static_cast<uint32_t>(*back - nowMs));
                    });
            });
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

// The queue (ms) and the share of packets dropped on a link over a stretch of a room's run, with the
// bit rate the members sent at on average.
struct Stretch {
    double queueMs = 0;
    double dropped = 0;
    double bitRate = 0;
};
Stretch Measure(Room& room, Link& link, const std::vector<Room::Member*>& members, double untilMs) {
    link.offered = link.dropped = 0;
    double queueMsSum = 0, bitRateSum = 0;
    int samples = 0;
    for (double t = room.Now() + 100; t < untilMs; t += 100) {
        room.Run(t);
        queueMsSum += link.queuedBytes * 8000 / link.bitsPerS;
        for (const Room::Member* m : members) bitRateSum += m->step.bitRate;
        ++samples;
    }
    return {queueMsSum / samples, static_cast<double>(link.dropped) / static_cast<double>(link.offered),
            bitRateSum / samples / static_cast<double>(members.size())};
}

// A member alone in the room is heard by nobody: it is pushed the floor and held there, however
// clear its path. A clean call runs at its role's rate from the moment the two hear each other: the
// one that waited goes straight to its role's step, the one that entered is on it from its first
// push, and nothing else is pushed to either. Alone again, the one that stays goes back to the floor.
TEST(AudioRateControllerTest, AMemberNobodyHearsSitsAtTheFloorAndACleanCallAtItsRolesRate) {
    const Step floor{AudioRateController::kLadder.back().bitRate,
                     std::max(AudioRateController::kLadder.back().spanMs, kRole.spanMs)};
    Link wide = Wide();
    Room room(1);
    Room::Member& a = room.Add(kA, {&wide}, {&wide}, 0);
    room.Run(20000);
    EXPECT_EQ(a.pushed, std::vector<Step>{floor});
    EXPECT_EQ(a.step, floor);
    Room::Member& b = room.Add(kB, {&wide}, {&wide}, room.Now());
    EXPECT_EQ(a.pushed, (std::vector<Step>{floor, kRole})) << "pushed in the same decision that saw B";
    room.Run(60000);
    EXPECT_EQ(a.pushed, (std::vector<Step>{floor, kRole}));
    EXPECT_EQ(b.pushed, std::vector<Step>{kRole});
    room.Leave(kB);
    room.Run(61000);
    EXPECT_EQ(a.pushed, (std::vector<Step>{floor, kRole, floor}));
}

// A member that hears the room without asking for its own step (one whose client takes no pushed
// audio) is a listener all the same: the member it hears is on its role's step, not the floor.
TEST(AudioRateControllerTest, AListenerThatAsksNoStepHearsTheMemberAllTheSame) {
    AudioRateController controller;
    controller.Join(kA, kRole, 0);
    controller.Listen(kB);
    const std::vector<AudioRateController::Push> pushes = controller.Decide(0);
    ASSERT_EQ(pushes.size(), 1u) << "only A asks for a step";
    EXPECT_EQ(pushes[0].member, kA);
    EXPECT_EQ(pushes[0].step, kRole);
}

// Both members of a call share one bottleneck (their media and hellos both ways, as on one access
// link). Narrow from the start (80 kbit/s, a 4.6 KB buffer: four streams at the role's rate fill it
// from the first packets, so that no one-way delay the server sees is of the empty path), or
// narrowed after 20 s of a clean call: both step down until the queue drains and little is dropped,
// without sitting at the floor where the path has room for more. Cleared, both climb back to their
// role's rate.
TEST(AudioRateControllerTest, APathThatNarrowsStepsTheCallDownAndOneThatClearsStepsItBackUp) {
    for (const double narrowFromMs : {0.0, 20000.0}) {
        SCOPED_TRACE(narrowFromMs == 0 ? "narrow from the start" : "narrowed during the call");
        Link shared = Wide();
        Room room(2);
        const auto narrow = [&shared] {
            shared.bitsPerS = 80000;
            shared.bufferBytes = 4600;
        };
        if (narrowFromMs == 0) narrow();
        Room::Member& a = room.Add(kA, {&shared}, {&shared}, 0);
        Room::Member& b = room.Add(kB, {&shared}, {&shared}, 0);
        room.Run(narrowFromMs);
        if (narrowFromMs != 0) {
            ASSERT_EQ(a.step, kRole);
            ASSERT_EQ(b.step, kRole);
            narrow();
        }
        // The queue that stands tells what the path carries: within a few seconds both are on steps
        // whose four streams fit it, not a step at a time.
        room.Run(narrowFromMs + 6000);
        const auto onTheWire = [](const Step& s) {
            return (s.bitRate * s.spanMs / 8000.0 + Room::kHeadBytes) * 8000 / s.spanMs;
        };
        EXPECT_LE(2 * onTheWire(a.step) + 2 * onTheWire(b.step), shared.bitsPerS);
        room.Run(narrowFromMs + 15000);
        EXPECT_LT(a.step.bitRate, kRole.bitRate);
        EXPECT_LT(b.step.bitRate, kRole.bitRate);
        const Stretch settled = Measure(room, shared, {&a, &b}, narrowFromMs + 60000);
        EXPECT_LT(settled.queueMs, 150) << "a queue stood on the narrow path";
        EXPECT_LT(settled.dropped, 0.02);
        EXPECT_GT(settled.bitRate, AudioRateController::kLadder.back().bitRate);

        shared.bitsPerS = 10e6;
        shared.bufferBytes = 1e6;
        room.Run(narrowFromMs + 120000);
        EXPECT_EQ(a.step, kRole);
        EXPECT_EQ(b.step, kRole);
    }
}

// Random loss and jitter on a path with room to spare are not congestion: whatever share of the
// packets the paths lose at random (each way) and however they jitter, once both are in neither
// member is pushed anything: both stay on their role's step.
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
        // The jitter on each member's way up, as on a busy uplink.
        const Hop up{&wide, 30, c.jitterMs, c.lossShare}, down{&wide, 5, 0, c.lossShare};
        Room::Member& a = room.Add(kA, up, down, 0);
        Room::Member& b = room.Add(kB, up, down, 0);
        for (Room::Member* m : {&a, &b}) {
            ASSERT_EQ(m->pushed.back(), kRole);
            m->pushed.clear();
        }
        room.Run(120000);
        for (const Room::Member* m : {&a, &b}) {
            EXPECT_EQ(m->pushed, std::vector<Step>{});
            EXPECT_EQ(m->step, kRole);
        }
    }
}

// Only B's path down is narrow (48 kbit/s, a 4 KB buffer, 670 ms when full), from the start: A, whose
// audio takes it, steps down until it fits; B, whose audio takes only clear paths, keeps its role's
// rate. Only B's hellos show that path, one round trip every 2 s, so each step up A tries over it
// fills the buffer for a while before it is taken back: on average the queue stays below what a
// listener notices and the loss within what the loss protection hides.
TEST(AudioRateControllerTest, AnAsymmetricPathStepsDownOnlyTheMemberWhoseAudioTakesIt) {
    Link wide = Wide();
    Link narrowDown{48000, 4000};
    Room room(4);
    Room::Member& a = room.Add(kA, {&wide}, {&wide}, 0);
    Room::Member& b = room.Add(kB, {&wide}, {&narrowDown}, 0);
    room.Run(30000);
    const Stretch settled = Measure(room, narrowDown, {&a}, 90000);
    EXPECT_LT(a.step.bitRate, kRole.bitRate);
    EXPECT_EQ(b.pushed, std::vector<Step>{kRole});
    EXPECT_LT(settled.queueMs, 150) << "a queue stood on B's path down";
    EXPECT_LT(settled.dropped, 0.05);
}

}  // namespace
