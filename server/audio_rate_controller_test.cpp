#include "server/audio_rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyx::server {
void PrintTo(const AudioRateController::Step& s, std::ostream* os) {
    *os << s.bitRate << " bit/s in " << s.spanMs << " ms";
}
}  // namespace vyx::server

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
        std::vector<double> pushedAtMs;  // when it decided each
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
        // Talks in utterances of talkMs, each followed by a pause of pauseMs in which its voice detection
        // sends nothing (0: talks without a pause), its first utterance starting at phaseMs.
        double talkMs = 0, pauseMs = 0, phaseMs = 0;
        bool Pausing(double nowMs) const {
            return pauseMs > 0 && (nowMs < phaseMs || std::fmod(nowMs - phaseMs, talkMs + pauseMs) >= talkMs);
        }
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
        if (m.Pausing(m_nowMs)) return;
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
                if (m->id == p.member) {
                    m->pushed.push_back(p.step);
                    m->pushedAtMs.push_back(nowMs);
                }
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
                        m_controller.OnPushRoundTrip(m->id, static_cast<uint32_t>(*back - nowMs),
                                                     static_cast<uint64_t>(*back));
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

// The lowest step a member of kRole is asked for.
Step Floor() {
    return Step{AudioRateController::kLadder.back().bitRate,
                std::max(AudioRateController::kLadder.back().spanMs, kRole.spanMs)};
}

// What a step takes on the wire (bit/s) with the room's heads.
double OnTheWire(const Step& s) {
    return (s.bitRate * s.spanMs / 8000.0 + Room::kHeadBytes) * 8000 / s.spanMs;
}

// Whether step b is the one right above step a: it takes more on the wire, and no step of the ladder
// (in packets no shorter than the role's) takes an amount in between.
bool OneStepUp(const Step& a, const Step& b) {
    if (OnTheWire(b) <= OnTheWire(a)) return false;
    return std::none_of(AudioRateController::kLadder.begin(), AudioRateController::kLadder.end(), [&](Step s) {
        s.spanMs = std::max(s.spanMs, kRole.spanMs);
        return OnTheWire(s) > OnTheWire(a) && OnTheWire(s) < OnTheWire(b);
    });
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
    const Stretch s{queueMsSum / samples, static_cast<double>(link.dropped) / static_cast<double>(link.offered),
                    bitRateSum / samples / static_cast<double>(members.size())};
    std::printf("settled: queue %.0f ms on average, %.1f %% dropped, members at %.0f bit/s on average\n",
                s.queueMs, 100 * s.dropped, s.bitRate);
    return s;
}

// The member was pushed the floor first, then each step above the one before up to its role's
// step, and nothing else (a push lost on the way goes again). No step takes more than 1.5 times the
// one below it on the wire, and each packet length is one the engine's graph takes (20 to 80 ms).
void ExpectClimbedStepByStep(const Room::Member& m) {
    ASSERT_FALSE(m.pushed.empty());
    EXPECT_EQ(m.pushed.front(), Floor());
    EXPECT_EQ(m.pushed.back(), kRole);
    for (size_t i = 0; i < m.pushed.size(); ++i) {
        const Step& s = m.pushed[i];
        EXPECT_TRUE(s.spanMs == 20 || s.spanMs == 40 || s.spanMs == 60 || s.spanMs == 80)
            << ::testing::PrintToString(s);
        if (i == 0) continue;
        EXPECT_TRUE(s == m.pushed[i - 1] || OneStepUp(m.pushed[i - 1], s))
            << "pushed " << ::testing::PrintToString(s) << " after " << ::testing::PrintToString(m.pushed[i - 1])
            << " at " << m.pushedAtMs[i] << " ms";
        EXPECT_LE(OnTheWire(s), 1.5 * OnTheWire(m.pushed[i - 1]))
            << ::testing::PrintToString(s) << " after " << ::testing::PrintToString(m.pushed[i - 1]);
    }
}

// A member alone in the room is heard by nobody: it is pushed the floor and held there, however
// clear its path. A clean call starts at the floor too and climbs one step at a time, and nothing
// else is pushed to either (the one that waited climbs once the newcomer acknowledges its first
// push, which tells the round trip of its path down). Whether the members talk in utterances with
// pauses between them or without a pause, each step goes when it is due (the encoder takes a new
// packet length losing nothing), and both are on their role's step within 10 s of the second one's
// entry. Alone again, the one that stays goes back to the floor.
TEST(AudioRateControllerTest, AMemberNobodyHearsSitsAtTheFloorAndACleanCallClimbsToItsRolesRate) {
    struct Case {
        const char* what;
        double talkMs, pauseMs;
    };
    for (const Case& c : {Case{"utterances", 2500, 700}, Case{"no pause", 0, 0}}) {
        SCOPED_TRACE(c.what);
        Link wide = Wide();
        Room room(1);
        Room::Member& a = room.Add(kA, {&wide}, {&wide}, 0);
        room.Run(20000);
        EXPECT_EQ(a.pushed, std::vector<Step>{Floor()});
        EXPECT_EQ(a.step, Floor());
        const double bEntersMs = room.Now();
        Room::Member& b = room.Add(kB, {&wide}, {&wide}, bEntersMs);
        EXPECT_EQ(a.pushed, std::vector<Step>{Floor()}) << "heard, it still starts at the floor";
        EXPECT_EQ(b.pushed, std::vector<Step>{Floor()});
        a.talkMs = b.talkMs = c.talkMs;
        a.pauseMs = b.pauseMs = c.pauseMs;
        a.phaseMs = bEntersMs;
        b.phaseMs = bEntersMs + 1300;
        room.Run(60000);
        for (const Room::Member* m : {&a, &b}) {
            SCOPED_TRACE(m->id);
            ExpectClimbedStepByStep(*m);
            EXPECT_LE(m->pushedAtMs.back() - bEntersMs, 10000) << "on its role's step too late";
            EXPECT_EQ(m->step, kRole);
        }
        room.Leave(kB);
        room.Run(61000);
        EXPECT_EQ(a.pushed.back(), Floor());
    }
}

TEST(AudioRateControllerTest, AListenerThatAsksNoStepHearsTheMemberAllTheSame) {
    for (const bool listener : {true, false}) {
        SCOPED_TRACE(listener ? "a listener" : "nobody");
        AudioRateController controller;
        controller.Join(kA, kRole, 0);
        if (listener) controller.Listen(kB);
        std::vector<Step> pushed;
        for (uint64_t nowMs = 0; nowMs <= 30000; nowMs += 100) {
            if (nowMs % 2000 == 1000) controller.OnHello(kB, {.rttMs = 40}, nowMs);
            for (const AudioRateController::Push& p : controller.Decide(nowMs)) {
                EXPECT_EQ(p.member, kA) << "only A asks for a step";
                pushed.push_back(p.step);
            }
        }
        ASSERT_FALSE(pushed.empty());
        EXPECT_EQ(pushed.front(), Floor());
        EXPECT_EQ(pushed.back(), listener ? kRole : Floor());
    }
}

// Both members of a call share one bottleneck (their media and hellos both ways, as on one access
// link) of 80 kbit/s with a 4.6 KB buffer. Narrow from the start, both climb from the floor until a
// step's four streams overfill it; narrowed after 20 s of a clean call, within a few seconds both are
// on steps whose four streams fit it (the queue that stands tells what the path carries, not a step
// at a time). Either way the queue drains and little is dropped (a step up tried overfills the path by
// half a step's rate at most for the moment it takes to come back down), without sitting at the
// floor where
// the path has room for more. Cleared, both climb back to their role's rate.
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
        room.Run(narrowFromMs + (narrowFromMs == 0 ? 15000 : 6000));
        EXPECT_LE(2 * OnTheWire(a.step) + 2 * OnTheWire(b.step), shared.bitsPerS);
        room.Run(narrowFromMs + 15000);
        EXPECT_LT(a.step.bitRate, kRole.bitRate);
        EXPECT_LT(b.step.bitRate, kRole.bitRate);
        const Stretch settled = Measure(room, shared, {&a, &b}, narrowFromMs + 60000);
        EXPECT_LT(settled.queueMs, 150) << "a queue stood on the narrow path";
        EXPECT_LT(settled.dropped, 0.05);
        EXPECT_GT(settled.bitRate, AudioRateController::kLadder.back().bitRate);

        shared.bitsPerS = 10e6;
        shared.bufferBytes = 1e6;
        room.Run(narrowFromMs + 120000);
        EXPECT_EQ(a.step, kRole);
        EXPECT_EQ(b.step, kRole);
    }
}

// A path whose buffer the four floor streams of a call leave room in, but the next step's four overfill
// (68 kbit/s with a 4.6 KB buffer): in its start phase each member climbs one step at a time no
// more than two steps above the floor (the second overfills the path by far, while the first's few
// kbit/s have not yet built a queue), the queue it builds steps it back to the floor at once, and
// that ends the start phase: from then on a step up comes no sooner than a clear interval after the
// push before. The queue stays short on average and little is dropped.
TEST(AudioRateControllerTest, ANarrowPathsFirstStepUpEndsTheStartPhase) {
    Link shared{68000, 4600};
    ASSERT_LT(4 * OnTheWire(Floor()), shared.bitsPerS);
    Room room(5);
    Room::Member& a = room.Add(kA, {&shared}, {&shared}, 0);
    Room::Member& b = room.Add(kB, {&shared}, {&shared}, 0);
    room.Run(10000);
    const Stretch settled = Measure(room, shared, {&a, &b}, 60000);
    for (const Room::Member* m : {&a, &b}) {
        SCOPED_TRACE(m->id);
        const std::string pushed = ::testing::PrintToString(m->pushed);
        EXPECT_EQ(m->pushed[0], Floor());
        // The start phase: one step at a time, up to the first step down.
        size_t down = 1;
        while (down < m->pushed.size() && OneStepUp(m->pushed[down - 1], m->pushed[down])) ++down;
        ASSERT_LT(down, m->pushed.size()) << "never stepped back: " << pushed;
        EXPECT_GE(down, 2u) << "never tried the step above the floor: " << pushed;
        EXPECT_LE(down, 3u) << "climbed more than two steps above the floor: " << pushed;
        EXPECT_EQ(m->pushed[down], Floor()) << "the step back did not go to what the path carries: " << pushed;
        for (size_t i = down + 1; i < m->pushed.size(); ++i)
            if (m->pushed[i].bitRate > m->pushed[i - 1].bitRate)
                EXPECT_GE(m->pushedAtMs[i] - m->pushedAtMs[i - 1], AudioRateController::kClearMs)
                    << "a step up at " << m->pushedAtMs[i] << " ms: still in its start phase";
    }
    EXPECT_LT(settled.queueMs, 150) << "a queue stood on the narrow path";
    EXPECT_LT(settled.dropped, 0.05);
}

// A path like the one above (72 kbit/s), with a full buffer at the members' entry (as what they exchanged before the call
// leaves it): the four floor streams leave it room, so the queue drains, slowly. Its least delay
// then includes the queue, which reads as none, but neither member steps above the floor until the
// queue has drained; from there the start phase goes on as on an empty path, and the queue stays
// short on average and little is dropped.
TEST(AudioRateControllerTest, AQueueThatStandsFromTheStartIsLetDrainBeforeTheFirstStepUp) {
    Link shared{72000, 4600};
    shared.queuedBytes = shared.bufferBytes;
    Room room(6);
    Room::Member& a = room.Add(kA, {&shared}, {&shared}, 0);
    Room::Member& b = room.Add(kB, {&shared}, {&shared}, 0);
    double drainedMs = -1;
    for (double t = 100; t <= 10000 && drainedMs < 0; t += 100) {
        room.Run(t);
        if (shared.queuedBytes * 8000 / shared.bitsPerS < AudioRateController::kQueueMs / 2) drainedMs = t;
    }
    ASSERT_GT(drainedMs, 0) << "the queue never drained";
    room.Run(10000);
    const Stretch settled = Measure(room, shared, {&a, &b}, 60000);
    for (const Room::Member* m : {&a, &b}) {
        SCOPED_TRACE(m->id);
        for (size_t i = 0; i < m->pushed.size(); ++i)
            if (!(m->pushed[i] == Floor()))
                EXPECT_GE(m->pushedAtMs[i], drainedMs) << ::testing::PrintToString(m->pushed[i])
                                                       << " before the queue drained at " << drainedMs << " ms";
    }
    EXPECT_LT(settled.queueMs, 150) << "a queue stood on the narrow path";
    EXPECT_LT(settled.dropped, 0.05);
}

// Random loss and jitter on a path with room to spare are not congestion: whatever share of the
// packets the paths lose at random (each way) and however they jitter, both members climb from the
// floor one step at a time to their role's step, and nothing else is pushed to either.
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
        room.Run(120000);
        for (const Room::Member* m : {&a, &b}) {
            SCOPED_TRACE(m->id);
            ExpectClimbedStepByStep(*m);
            EXPECT_EQ(m->step, kRole);
        }
    }
}

// Only B's path down is narrow (48 kbit/s, a 4 KB buffer, 670 ms when full), from the start: A, whose
// audio takes it, steps down until it fits; B, whose audio takes only clear paths, climbs to its
// role's rate and stays there. Only B's hellos show that path, one round trip every 2 s, so each step up A tries over it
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
    ExpectClimbedStepByStep(b);
    EXPECT_LT(settled.queueMs, 150) << "a queue stood on B's path down";
    EXPECT_LT(settled.dropped, 0.05);
}

}  // namespace
