#include "room/session/audio_send_rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/codec/opus_dec.h"
#include "engine/codec/opus_enc.h"
#include "testing/spoken_text.h"

namespace korvane::av {
namespace {

// One member's view of a shared path, as a fluid queue: this member's audio at the rate its level
// gives, plus the rest of the room's traffic, drain through a link of fixed capacity; the queue the
// surplus builds is what every packet of the other member waits behind, and a full queue drops what
// does not fit. The other member sends a packet every 40 ms; the path may also lose packets at
// random and delay them by random jitter (released in order).
struct PathCase {
    const char* name;
    double capacityKbps;      // the link
    double othersKbps;        // everything on the link but this member's own audio
    double randomLoss;        // share of packets lost at random
    double jitterMs;          // extra delay drawn evenly from [0, jitterMs]
    double startQueueMs;      // the queue when the first packet comes in
    double laterAtS;          // from here (0: never)...
    double othersLaterKbps;   // ...the rest of the room sends this much
    bool othersOnly = false;  // the queue lies on the other member's way alone: neither this
                              // member's audio nor its hellos pass it
    double helloLoss = 0;     // share of hellos (or their answers) lost at random
    // Streams of the rest of the room that follow this member's level (kbit/s: this many times its
    // own), as the other member's and the server's forwards do in a room of two whose members climb
    // the ladder in step.
    double mirrored = 0;
};

// This member's audio on the wire at each level (kbit/s): the role's 30 kbit/s in 40 ms packets,
// then the ladder's steps with about 100 bytes of packet heads each.
double WireKbps(int level) {
    // The floor codes to some 72 bytes of speech a packet, 9 more than at 5 kbit/s.
    static constexpr double kWire[] = {50, 36, 23, 14, 13.2};
    return kWire[level];
}

struct Outcome {
    std::vector<int> levelBySecond;  // the level at the end of each second
    std::vector<double> queueBySecond;
    std::vector<double> peakBySecond;          // the longest queue within each second
    double floorShare = 0;                     // share of the time at the floor
    int longestFloorMs = 0;                    // the longest stretch at the floor
    int firstStepMs = -1;                      // when the level first left 0
    int unansweredPairs = 0;                   // hellos that went unanswered right after an unanswered one
    std::vector<std::pair<int, int>> changes;  // every change of the level: when (ms), to which
};

Outcome Simulate(const PathCase& c, double seconds, uint32_t seed = 7) {
    AudioSendRateControl control;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    constexpr uint32_t kStart = 4000000000u;  // the local clock wraps during the call
    constexpr uint32_t kOffset = 123456789u;  // the sender's clock is elsewhere
    constexpr double kMaxQueueMs = 1000;
    double queueMs = c.startQueueMs;
    double lastArrival = 0;
    uint32_t seq = 100;
    Outcome out;
    int floorTicks = 0, ticks = 0, floorRunMs = 0;
    double peak = 0;
    int helloRtt = 0, helloAnswerAt = -1;
    bool helloPending = false;
    // The enter, answered after a round trip that waits behind the queue, comes before any audio.
    control.OnEnter(static_cast<uint32_t>((c.othersOnly ? 0 : 2 * queueMs) + 5), kStart);
    for (int t = 0; t < seconds * 1000; t += 10) {
        const bool later = c.laterAtS > 0 && t >= c.laterAtS * 1000;
        const double inflow = (c.othersOnly ? 0 : WireKbps(control.Level())) +
                              (later ? c.othersLaterKbps : c.othersKbps) +
                              c.mirrored * WireKbps(control.Level());
        queueMs = std::clamp(queueMs + 10.0 * (inflow - c.capacityKbps) / c.capacityKbps, 0.0, kMaxQueueMs);
        if (t % 40 == 0) {
            ++seq;
            bool lost = unit(random) < c.randomLoss;
            // A full queue drops the share of the inflow the link cannot take.
            if (queueMs >= kMaxQueueMs && unit(random) < 1 - c.capacityKbps / inflow) lost = true;
            const double arrival = std::max(lastArrival, t + 20 + queueMs + c.jitterMs * unit(random));
            if (!lost) {
                lastArrival = arrival;
                const uint32_t now = kStart + static_cast<uint32_t>(arrival);
                const uint32_t sent = kOffset + static_cast<uint32_t>(t);
                control.OnPacket(1002, seq, sent, now);
            }
        }
        // A hello every 2 s, answered after a round trip that waits behind the queue on this
        // member's way (when it lies there).
        if (t % 2000 == 0) {
            control.OnHelloSent(kStart + static_cast<uint32_t>(t));
            helloRtt = static_cast<int>((c.othersOnly ? 0 : 2 * queueMs) + 5);
            const bool lostHello = c.helloLoss > 0 && unit(random) < c.helloLoss;
            if (lostHello && helloPending) ++out.unansweredPairs;
            helloPending = true;
            helloAnswerAt = lostHello ? -1 : t + helloRtt;
        }
        if (helloAnswerAt >= 0 && t >= helloAnswerAt) {
            control.OnHello(static_cast<uint32_t>(helloRtt), kStart + static_cast<uint32_t>(t));
            helloAnswerAt = -1;
            helloPending = false;
        }
        if (control.Level() != 0 && out.firstStepMs < 0) out.firstStepMs = t;
        if (control.Level() != (out.changes.empty() ? 0 : out.changes.back().second))
            out.changes.emplace_back(t, control.Level());
        ++ticks;
        if (control.Level() == AudioSendRateControl::kFloor) ++floorTicks;
        floorRunMs = control.Level() == AudioSendRateControl::kFloor ? floorRunMs + 10 : 0;
        out.longestFloorMs = std::max(out.longestFloorMs, floorRunMs);
        peak = std::max(peak, queueMs);
        if ((t + 10) % 1000 == 0) {
            out.levelBySecond.push_back(control.Level());
            out.queueBySecond.push_back(queueMs);
            out.peakBySecond.push_back(peak);
            peak = 0;
        }
    }
    out.floorShare = static_cast<double>(floorTicks) / ticks;
    return out;
}

std::string Trace(const Outcome& o) {
    std::string s;
    for (const auto& [ms, level] : o.changes) s += std::to_string(ms) + "ms:L" + std::to_string(level) + " ";
    s += "| ";
    for (size_t i = 0; i < o.levelBySecond.size(); ++i)
        s += std::to_string(i + 1) + "s:L" + std::to_string(o.levelBySecond[i]) + "/q" +
             std::to_string(static_cast<int>(o.queueBySecond[i])) + " ";
    return s;
}

// Paths with no queue keep the role's rate: jitter up to 100 ms, random loss up to 30 % (15 % on
// each of two hops) with it, never drive the rate to the floor; a probe or two at most.
TEST(AudioSendRateControlTest, PathsWithoutQueueKeepTheRolesRate) {
    const PathCase cases[] = {
        {"clear", 64, 0, 0, 0, 0, 0, 0},
        {"jitter", 64, 0, 0, 100, 0, 0, 0},
        {"loss5", 1000, 0, 0.10, 100, 0, 0, 0},
        {"loss15", 1000, 0, 0.28, 100, 0, 0, 0},
    };
    for (const PathCase& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const Outcome o = Simulate(c, 60, seed);
            EXPECT_LT(o.floorShare, 0.1) << Trace(o);
            EXPECT_EQ(o.levelBySecond.back(), 0) << Trace(o);
            const int seconds =
                static_cast<int>(std::count(o.levelBySecond.begin(), o.levelBySecond.end(), 0));
            EXPECT_GE(seconds, c.randomLoss > 0 ? 54 : 60) << Trace(o);
        }
    }
}

// Random loss takes hellos as well as media: now and then two hellos in a row go unanswered, and
// now and then two seconds of media lose far more than the path's average. While the hellos that
// do come back come as fast as ever and the media show no queue, neither starts a probe: the
// floor's seconds would only cost the call its quality. Over many calls no member leaves the
// role's rate.
TEST(AudioSendRateControlTest, RandomLossOfHellosAndMediaKeepsTheRolesRate) {
    PathCase cases[] = {
        {"loss5", 1000, 0, 0.10, 100, 0, 0, 0},
        {"loss15", 1000, 0, 0.28, 100, 0, 0, 0},
        {"loss20", 1000, 0, 0.36, 100, 0, 0, 0},
    };
    for (PathCase& c : cases) {
        c.helloLoss = c.randomLoss;
        int pairs = 0;
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const Outcome o = Simulate(c, 30, seed);
            EXPECT_EQ(o.firstStepMs, -1) << Trace(o);
            pairs += o.unansweredPairs;
        }
        // The calls do meet hellos unanswered twice in a row: the rule is put to the test.
        if (c.randomLoss > 0.2) EXPECT_GT(pairs, 50) << c.name;
    }
}

// Two unanswered hellos in a row start a probe only where it could show a queue: no hello has come
// back faster than the delay's fall the probe looks for, so a queue could wait in every one; or the
// media lose enough that a probe's packets without a gap would count as a fall, and something shows
// a queue of this member's own may stand: the last hello back came slower than the fastest one, the
// media meet a queue, or no hello has come back for a long while. Hellos back as fast as ever with
// media that meet no queue are random loss, however heavy: a tenth, a quarter or a third of the
// media lost, or none, start nothing.
TEST(AudioSendRateControlTest, UnansweredHellosStartAProbeOnlyWhereItCouldShowAQueue) {
    struct Case {
        const char* name;
        uint32_t loss;              // of the media, 1/10000, spread evenly
        std::vector<int> answered;  // the round trips of the hellos before, -1: unanswered too
        uint32_t mediaQueueMs;      // the media's delay grows by this after the first hello
        int unanswered;             // hellos sent after those, each finding its predecessor unanswered
        bool probe;
        int enterMs = -1;  // the enter's round trip, -1: no enter
    } cases[] = {
        {"a tenth lost, a fast round trip", 1000, {60}, 0, 3, false},
        {"none lost, a fast round trip", 0, {60}, 0, 3, false},
        {"a quarter lost, a fast round trip", 2500, {60}, 0, 3, false},
        {"a third lost, fast round trips", 3300, {60, 70}, 0, 3, false},
        {"a quarter lost, fast round trips, four hellos unanswered", 2500, {60, 70}, 0, 5, false},
        {"a quarter lost, the last hello back slower by a queue", 2500, {60, 260}, 0, 3, true},
        {"a quarter lost, a fast round trip, a queue in the media", 2500, {60}, 120, 3, true},
        {"a quarter lost, no hello back for over twenty seconds", 2500, {60}, 0, 11, true},
        {"a tenth lost, a round trip with room for a queue", 1000, {300}, 0, 3, true},
        {"a tenth lost, no hello answered", 1000, {-1}, 0, 3, true},
        // The enter's round trip counts among the fastest: a hello back no faster than the uplink's
        // jitter lets it is no queue after a fast enter, while one far slower than the enter is.
        {"a quarter lost, a fast enter, a hello back a jitter slower", 2500, {-1, 135}, 0, 3, false, 56},
        {"a quarter lost, a fast enter, a hello back far slower", 2500, {-1, 300}, 0, 3, true, 56},
        {"a quarter lost, a fast enter, no hello back", 2500, {}, 0, 3, false, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0, spread = 0, delay = 50;
        if (c.enterMs >= 0) control.OnEnter(static_cast<uint32_t>(c.enterMs), now);
        auto media = [&](uint32_t untilMs) {
            for (; now < untilMs; now += 20) {
                ++seq;
                spread += c.loss;
                if (spread >= 10000) {
                    spread -= 10000;
                    continue;
                }
                control.OnPacket(7, seq, now - delay, now);
            }
        };
        for (int rtt : c.answered) {
            media(now + 2000);
            control.OnHelloSent(now);
            if (rtt >= 0) {
                const uint32_t sent = now;
                media(sent + static_cast<uint32_t>(rtt));
                control.OnHello(static_cast<uint32_t>(rtt), now);
            }
            delay = 50 + c.mediaQueueMs;
        }
        // The probe, if any, starts at the floor as a hello goes out with the two before it unanswered.
        bool probed = false;
        for (int hello = 0; hello < c.unanswered && !probed; ++hello) {
            media(now + 2000);
            control.OnHelloSent(now);
            probed = control.Probing();
        }
        EXPECT_EQ(probed, c.probe);
        EXPECT_EQ(control.Level(), c.probe ? AudioSendRateControl::kFloor : 0);
    }
}

// The other member overfills its own way to the server, with a standing queue and heavy loss on
// its media, while this member's hellos come back as fast as ever: this member's audio does not
// take that way, so it keeps the role's rate.
TEST(AudioSendRateControlTest, AQueueOnlyOnAnotherMembersWayKeepsTheRolesRate) {
    PathCase c{"the other member's uplink", 64, 90, 0, 30, 0, 0, 0};
    c.othersOnly = true;
    const Outcome o = Simulate(c, 40);
    EXPECT_GT(*std::max_element(o.queueBySecond.begin(), o.queueBySecond.end()), 500) << Trace(o);
    EXPECT_EQ(o.firstStepMs, -1) << Trace(o);
}

// A path this member's audio overfills: the queue the media show steps the audio down as soon as
// this member's own hellos show it too, to a level the link carries within a second or two; the
// queue then drains and stays short, the level steps up again only after clear seconds and comes
// back down when the step refills the path.
TEST(AudioSendRateControlTest, APathThatFillsStepsDownSoonAndDrains) {
    const PathCase cases[] = {
        // The rest of the room leaves room for this member's floor or the step above it.
        {"fills", 64, 48, 0, 0, 0, 0, 0},
        {"fills with jitter", 64, 48, 0, 60, 0, 0, 0},
        // Only the floor fits; the other member's stream steps down too after a while.
        {"narrow", 64, 60, 0, 0, 0, 3, 48},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Simulate(c, 40);
        ASSERT_GE(o.firstStepMs, 0) << Trace(o);
        // The queue passes 200 ms after about 0.4 s at the role's rate; the first hello (at 0 s)
        // showed a clear round trip, so the step waits for the next one to be overdue (2 s on).
        EXPECT_LT(o.firstStepMs, 2500) << Trace(o);
        EXPECT_GE(o.levelBySecond[3], 3) << Trace(o);
        // Drained well before the end (the narrow link has little room to drain), and a step up
        // that refills the path is taken back before the queue grows long.
        EXPECT_LT(o.queueBySecond[24], 100) << Trace(o);
        EXPECT_LT(*std::max_element(o.queueBySecond.begin() + 24, o.queueBySecond.end()), 400) << Trace(o);
        // The role's rate never fits this path: no step up goes that far.
        EXPECT_GE(*std::min_element(o.levelBySecond.begin() + 3, o.levelBySecond.end()), 2) << Trace(o);
    }
}

// A room of two over one narrow link, both members on the same ladder: each step up is four streams'
// worth. The step the link cannot carry is taken back within a fraction of a second of the queue
// starting to grow, to the level before rather than further down, even while this member's last
// hello came back clear; after each failed try that level waits longer before the next one.
TEST(AudioSendRateControlTest, AStepUpTheLinkCannotCarryComesBackBeforeAQueueGrows) {
    PathCase cases[] = {
        // Level 3 (four streams and the hellos at 60 kbit/s) fits the 64 kbit/s link, level 2 does
        // not by half.
        {"a room of two", 64, 4, 0, 0, 0, 0, 0},
        {"a room of two with jitter", 64, 4, 0, 40, 0, 0, 0},
        // Level 2 overfills by a tenth: the queue grows slowly.
        {"a room of two, a little wider", 80, 4, 0, 0, 0, 0, 0},
    };
    for (PathCase& c : cases) {
        c.mirrored = 3;
        SCOPED_TRACE(c.name);
        const Outcome o = Simulate(c, 150);
        // Down to a level that fits within seconds of the start, and drained.
        EXPECT_GE(o.levelBySecond[4], 3) << Trace(o);
        ASSERT_LT(o.queueBySecond[14], 100) << Trace(o);
        std::vector<int> tries;  // when level 2 was tried after the start's queue had drained
        for (const auto& [ms, level] : o.changes)
            if (ms >= 15000 && level == 2) tries.push_back(ms);
        ASSERT_FALSE(tries.empty()) << Trace(o);
        // The queue a try builds stays short (the full buffer holds 1000 ms), and a failed one goes
        // back to level 3, not further.
        EXPECT_LT(*std::max_element(o.peakBySecond.begin() + 15, o.peakBySecond.end()), 300) << Trace(o);
        EXPECT_LE(*std::max_element(o.levelBySecond.begin() + tries[0] / 1000, o.levelBySecond.end()), 3)
            << Trace(o);
        // Each try after a failed one waits longer than the one before: 10, 20, 40, 80 s clear.
        for (size_t i = 2; i < tries.size(); ++i)
            EXPECT_GT(tries[i] - tries[i - 1], tries[i - 1] - tries[i - 2]) << Trace(o);
        EXPECT_LE(tries.size(), 4u) << Trace(o);
    }
}

// While the other member is silent only the hellos show a queue: one that comes back well over the
// fastest during a step up's trial takes the step back, and that level is tried again only after
// twice the clear time; one within the clear margin keeps the step.
TEST(AudioSendRateControlTest, AHelloSlowedDuringAStepUpsTrialTakesItBack) {
    struct Case {
        const char* name;
        uint32_t helloRttMs;  // the hello answered during the trial (the fastest took 20 ms)
        bool takenBack;
    };
    const Case cases[] = {
        {"a queue of 250 ms", 270, true},
        {"a full queue", 900, true},
        {"within the clear margin", 140, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        constexpr uint32_t kStart = 4294900000u;  // the clock wraps during the call
        uint32_t seq = 1;
        // A clear path: the other member's packets every 40 ms, 30 ms on the way, and a hello every
        // 2 s answered in 20 ms.
        auto clearMs = [&](uint32_t from, uint32_t to) {
            for (uint32_t t = from; t < to; t += 40) {
                control.OnPacket(7, seq++, 5000 + t, kStart + t + 30);
                if (t % 2000 == 0) {
                    control.OnHelloSent(kStart + t);
                    control.OnHello(20, kStart + t + 20);
                }
            }
        };
        auto untilLevel = [&](uint32_t from, int level) {
            uint32_t t = from;
            for (; t < from + 60000 && control.Level() != level; t += 40) clearMs(t, t + 40);
            return t;
        };
        // A slow enter starts at the floor; the level climbs one step per clear stretch.
        control.OnEnter(300, kStart);
        ASSERT_EQ(control.Level(), AudioSendRateControl::kFloor);
        const uint32_t upMs = untilLevel(0, 3);
        ASSERT_EQ(control.Level(), 3);
        // The other member goes silent; a hello goes out a second into the trial.
        const uint32_t helloMs = upMs + 1000 - upMs % 40;
        control.OnHelloSent(kStart + helloMs);
        const bool changed = control.OnHello(c.helloRttMs, kStart + helloMs + c.helloRttMs);
        EXPECT_EQ(changed, c.takenBack);
        EXPECT_EQ(control.Level(), c.takenBack ? 4 : 3);
        if (!c.takenBack) continue;
        // The path clears at once: the next try of level 3 waits twice the clear time.
        const uint32_t againMs = untilLevel(helloMs + 2000, 3);
        EXPECT_GE(againMs - helloMs, 2 * AudioSendRateControl::kClearMs);
        EXPECT_LT(againMs - helloMs, 2 * AudioSendRateControl::kClearMs + 5000);
    }
}

// A member whose stream filled the path before anything came in sees the full queue in its first
// packet and takes it for the empty path: the heavy loss of a full queue makes it probe, the loss
// stops while it sends at the floor (the other member stepped down already), and it stays down
// while the queue drains; with hellos that wait behind the queue it does not step up meanwhile.
TEST(AudioSendRateControlTest, AQueueThatWasThereFromTheStartIsFoundByAProbe) {
    const PathCase c{"full from the start", 64, 75, 0, 0, 1000, 2, 48};
    const Outcome o = Simulate(c, 40);
    ASSERT_GE(o.firstStepMs, 0) << Trace(o);
    EXPECT_LT(o.firstStepMs, 5000) << Trace(o);
    EXPECT_GE(*std::min_element(o.levelBySecond.begin() + 5, o.levelBySecond.begin() + 25), 3) << Trace(o);
    EXPECT_LT(o.queueBySecond[25], 200) << Trace(o);
}

// Once the rest of the room goes quiet, the audio climbs back one step per clear stretch to the
// role's rate.
TEST(AudioSendRateControlTest, APathThatClearsStepsBackUpSlowly) {
    const PathCase c{"clears", 64, 48, 0, 0, 0, 10, 0};
    const Outcome o = Simulate(c, 90);
    EXPECT_GE(o.levelBySecond[5], 3) << Trace(o);
    // Not at once: the first step up needs ten clear seconds.
    EXPECT_GE(o.levelBySecond[15], 1) << Trace(o);
    EXPECT_EQ(o.levelBySecond.back(), 0) << Trace(o);
}

// On a lossy path too: jitter up to 100 ms and random loss of a quarter or more of the media and
// the hellos, where two hellos in a row go unanswered every few tens of seconds. Each unanswered pair
// holds the climb until the next hello comes back; it does not start the clear stretch over, so the
// member reaches the role's rate about as soon as on a clean path.
TEST(AudioSendRateControlTest, APathThatClearsStepsBackUpThroughRandomLoss) {
    PathCase cases[] = {
        {"clears", 64, 48, 0, 0, 0, 10, 0},
        {"clears, then loss5 and jitter", 64, 48, 0.10, 100, 0, 10, 0},
        {"clears, then loss15 and jitter", 64, 48, 0.28, 100, 0, 10, 0},
    };
    for (PathCase& c : cases) {
        c.helloLoss = c.randomLoss;
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const Outcome o = Simulate(c, 90, seed);
            EXPECT_GE(o.levelBySecond[5], 3) << Trace(o);
            // Four steps of ten clear seconds each, and the trials, from about 12 s on.
            EXPECT_EQ(o.levelBySecond[65], 0) << Trace(o);
            EXPECT_EQ(o.levelBySecond.back(), 0) << Trace(o);
        }
    }
}

// The hello's round trip against the fastest one: two slow hellos in a row set a level by the
// lesser queue they show; one within the margin, faster than any before, or slow alone (a member or
// server held up for a moment) changes nothing.
TEST(AudioSendRateControlTest, HelloRoundTripSetsALevelByItsExcess) {
    struct Case {
        std::vector<uint32_t> rtts;
        int level;
    } cases[] = {
        {{20, 20, 20}, 0},
        {{20, 400, 400}, 0},
        {{20, 700}, 0},
        {{20, 5000, 20, 1200, 20}, 0},
        {{20, 700, 700}, 2},
        {{20, 1200, 1300}, AudioSendRateControl::kFloor},
        {{600, 20, 500, 500}, 1},
        {{20, 700, 1300, 560}, 2},  // a less slow hello keeps the level
        // Entered behind a full queue: no hello has come back fast yet, and one that slow is a
        // queue by itself; alone it still changes nothing.
        {{1100, 1050}, AudioSendRateControl::kFloor},
        {{1100}, 0},
        {{1100, 20, 20}, 0},
        {{1100, 20, 700, 700}, 2},
    };
    for (const Case& c : cases) {
        AudioSendRateControl control;
        uint32_t now = 1000;
        for (uint32_t rtt : c.rtts) {
            control.OnHello(rtt, now);
            now += 2000;
        }
        EXPECT_EQ(control.Level(), c.level) << ::testing::PrintToString(c.rtts);
        const AudioSendRateControl::Step limit = control.Limit();
        if (c.level == 0)
            EXPECT_EQ(limit, AudioSendRateControl::Step{});
        else
            EXPECT_EQ(limit, AudioSendRateControl::kSteps[static_cast<size_t>(c.level - 1)]);
    }
}

// A member that enters a room whose path is full already: every packet of the other member waits
// behind the same queue and half of them are dropped, so the media show no queue, and the first
// hellos come back over a second late or not at all. Two such hellos in a row, answered or not,
// step it down to the floor; while its hellos come back fast, the loss lies on the other member's
// way and changes nothing.
TEST(AudioSendRateControlTest, AMemberEnteringBehindAFullQueueStepsDownByItsHellos) {
    struct Case {
        const char* name;
        std::vector<int> rtts;  // each hello's round trip, -1: unanswered
        int level;
    } cases[] = {
        {"late twice", {1100, 1050, 1080}, AudioSendRateControl::kFloor},
        {"late, unanswered, late", {1100, -1, 1050}, AudioSendRateControl::kFloor},
        {"unanswered, late", {-1, 1100, 1050}, AudioSendRateControl::kFloor},
        {"fast", {20, 25, 20}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0;
        // Every packet a full queue's wait late (the same for all), one in two dropped.
        auto media = [&](uint32_t untilMs) {
            for (; now < untilMs; now += 40)
                if (++seq % 2 == 0) control.OnPacket(7, seq, now - 1150, now);
        };
        media(1500);
        for (int rtt : c.rtts) {
            const uint32_t sent = now;
            control.OnHelloSent(sent);
            media(sent + static_cast<uint32_t>(rtt < 0 ? 1990 : rtt));
            if (rtt >= 0) control.OnHello(static_cast<uint32_t>(rtt), now);
            media(sent + 2000);
        }
        EXPECT_EQ(control.Level(), c.level);
    }
}

// Hellos that go unanswered twice in a row start a probe at the floor; the probe ends at its time
// and the level goes back when the media show neither a falling delay nor falling loss, and the
// next probe waits. Answered hellos start nothing.
TEST(AudioSendRateControlTest, UnansweredHellosStartAProbeThatEndsWhenNothingChanges) {
    struct Case {
        const char* name;
        bool answered;
        int levelAfterHellos;
    } cases[] = {{"answered", true, 0}, {"unanswered", false, AudioSendRateControl::kFloor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0;
        // A steady path with a fifth of the packets lost at random.
        auto media = [&](uint32_t untilMs) {
            for (; now < untilMs; now += 40) {
                if (++seq % 5 != 0) control.OnPacket(7, seq, now - 50, now);
            }
        };
        media(3000);
        for (int hello = 0; hello < 3; ++hello) {
            control.OnHelloSent(now);
            if (c.answered) control.OnHello(20, now + 20);
            media(now + 20);
        }
        EXPECT_EQ(control.Level(), c.levelAfterHellos);
        EXPECT_EQ(control.Probing(), !c.answered);
        media(now + AudioSendRateControl::kProbeMs + 100);
        EXPECT_EQ(control.Level(), 0);
        EXPECT_FALSE(control.Probing());
        // Not again at once.
        control.OnHelloSent(now);
        EXPECT_EQ(control.Level(), 0);
    }
}

// The loss a probe judges by is what the path drops once the probe runs: the gaps of packets the
// full queue dropped before it, which show only a queue's delay later, do not send it back up.
TEST(AudioSendRateControlTest, AProbeJudgesTheLossAfterTheQueueBeforeItPassed) {
    struct Case {
        const char* name;
        uint32_t lossyMs;  // after the probe's start, the gaps go on this long
        bool helloBack;    // a hello comes back a second into the probe
        bool stays;        // the probe keeps the floor
    } cases[] = {{"gaps of the queue before the probe", 1400, false, true},
                 {"the loss goes on, a hello back", AudioSendRateControl::kProbeMs, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0;
        // Half the packets lost, one at 40 ms steady delay.
        auto media = [&](uint32_t untilMs, bool lossy) {
            for (; now < untilMs; now += 40) {
                ++seq;
                if (!lossy || seq % 2 == 0) control.OnPacket(7, seq, now - 50, now);
            }
        };
        media(3000, true);
        for (int hello = 0; hello < 3 && !control.Probing(); ++hello) {
            control.OnHelloSent(now);
            media(now + 20, true);
        }
        ASSERT_TRUE(control.Probing());
        const uint32_t start = now;
        media(start + 1000, true);
        if (c.helloBack) control.OnHello(60, now);
        media(start + c.lossyMs, true);
        media(start + AudioSendRateControl::kProbeMs + 100, false);
        EXPECT_FALSE(control.Probing());
        EXPECT_EQ(control.Level(), c.stays ? AudioSendRateControl::kFloor : 0);
    }
}

// A probe whose media still lose heavily, and during which no hello comes back, holds the floor: the
// path is full, and on a link a room of two shares the other member's stream alone may overfill it,
// so the probe shows nothing until the other member's own probe meets it there. The first hello
// back ends the hold with the probe's verdict; media that come through whole again keep the floor;
// after kProbeHoldMs without a hello the level before comes back.
TEST(AudioSendRateControlTest, AProbeHoldsTheFloorWhileHeavyLossTakesEveryHello) {
    enum class End { kHelloBack, kLossStops, kNoHelloEver };
    struct Case {
        const char* name;
        End end;
        int level;  // after the end
    } cases[] = {{"a hello comes back", End::kHelloBack, 0},
                 {"the other member's probe meets it", End::kLossStops, AudioSendRateControl::kFloor},
                 {"no hello back for the longest hold", End::kNoHelloEver, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0, nextHello = 3000;
        // Half the packets lost, at a steady delay; a hello every 2 s, none answered.
        auto media = [&](uint32_t untilMs, bool lossy) {
            for (; now < untilMs; now += 20) {
                ++seq;
                if (!lossy || seq % 2 == 0) control.OnPacket(7, seq, now - 50, now);
                if (now >= nextHello) {
                    control.OnHelloSent(now);
                    nextHello += 2000;
                }
            }
        };
        while (!control.Probing() && now < 30000) media(now + 20, true);
        ASSERT_TRUE(control.Probing());
        const uint32_t start = now;
        media(start + AudioSendRateControl::kProbeMs + 4000, true);
        EXPECT_TRUE(control.Probing());
        EXPECT_EQ(control.Level(), AudioSendRateControl::kFloor);
        switch (c.end) {
            case End::kHelloBack:
                control.OnHello(60, now);
                media(now + 100, true);
                break;
            case End::kLossStops:
                media(now + 2500, false);
                break;
            case End::kNoHelloEver:
                media(start + AudioSendRateControl::kProbeHoldMs + 100, true);
                break;
        }
        EXPECT_FALSE(control.Probing());
        EXPECT_EQ(control.Level(), c.level);
    }
}

// A probe that unanswered hellos started keeps the floor only when the media's loss fell during it
// further than random loss at the rate of the seconds before shows in the probe's packets but once
// in a long while: a lull of steady random loss, or media as clean as before, send the level back,
// while loss that stops, or falls to a tenth, keeps the floor.
TEST(AudioSendRateControlTest, AProbeKeepsTheFloorOnlyForALossFallRandomLossRarelyShows) {
    struct Case {
        const char* name;
        uint32_t lossBefore;  // 1/10000, spread evenly, up to the probe's last second and a half
        uint32_t lossDuring;  // over that second and a half
        bool floor;           // the probe keeps the floor
    } cases[] = {
        {"random loss, a lull in the probe", 1000, 270, false},
        {"random loss throughout", 1000, 1000, false},
        {"clean media throughout", 0, 0, false},
        {"random loss, not one gap in the probe", 1000, 0, false},
        {"loss that stops", 1500, 0, true},
        {"heavy loss that stops", 3500, 0, true},
        {"loss that falls to a tenth", 3000, 270, true},
        {"loss that falls to a half", 3000, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0, spread = 0;
        // A packet every 20 ms at a steady delay; loss lost of every 10000 sent.
        auto media = [&](uint32_t untilMs, uint32_t loss) {
            for (; now < untilMs; now += 20) {
                ++seq;
                spread += loss;
                if (spread >= 10000) {
                    spread -= 10000;
                    continue;
                }
                control.OnPacket(7, seq, now - 50, now);
            }
        };
        // The first hello waits for no answer before it; the next two find their predecessor unanswered.
        for (int hello = 0; hello < 3; ++hello) {
            media(now + 2000, c.lossBefore);
            control.OnHelloSent(now);
        }
        ASSERT_TRUE(control.Probing());
        const uint32_t start = now;
        media(start + AudioSendRateControl::kProbeSettleMs, c.lossBefore);
        media(start + AudioSendRateControl::kProbeMs + 100, c.lossDuring);
        EXPECT_FALSE(control.Probing());
        EXPECT_EQ(control.Level(), c.floor ? AudioSendRateControl::kFloor : 0);
    }
}

// A room of two on one narrow link, each member's controller driven by the other's packets: every
// stream passes the link twice (up to the server and down to the listener), and either member's
// audio at the role's rate overfills it alone. B has been in the room a while, alone on a clear path
// (its hellos came back at once); A's enter, before any audio of the two reached the other, came
// back at once too. Both members' first packets meet the full queue, so neither sees one in the
// media; a full queue drops a share of the small media packets and every hello (a larger packet
// finds no room in it). Each member's probe alone shows nothing while the other sends at the role's
// rate, so both must reach the floor together: within a few seconds of the call the link drains
// and stays drained.
TEST(AudioSendRateControlTest, ARoomOfTwoThatOverfillsItsLinkFromTheStartDrainsIt) {
    constexpr double kCapacityKbps = 64, kMaxQueueMs = 575;
    constexpr uint32_t kStart = 4000000000u;  // the local clock wraps during the call
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        struct Member {
            AudioSendRateControl control;
            uint64_t id;
            int helloPhaseMs;
            int helloAnswerAt = -1;
            int helloRtt = 0;
            uint32_t seq = 0;
            double lastArrival = 0;
        };
        Member a{{}, 1001, 700}, b{{}, 1002, 1700};
        const auto at = [&](int t) { return kStart + static_cast<uint32_t>(t); };
        // B alone: a fast enter and hellos straight back.
        b.control.OnEnter(5, at(-10000));
        for (int t = -8000; t < 0; t += 2000) {
            b.control.OnHelloSent(at(t + b.helloPhaseMs));
            b.control.OnHello(5, at(t + b.helloPhaseMs + 5));
        }
        a.control.OnEnter(5, at(0));
        double queueMs = 0;
        std::vector<double> queueBySecond;
        std::string trace;
        for (int t = 0; t < 40000; t += 10) {
            const double inflow = 2 * (WireKbps(a.control.Level()) + WireKbps(b.control.Level()));
            queueMs = std::clamp(queueMs + 10.0 * (inflow - kCapacityKbps) / kCapacityKbps, 0.0, kMaxQueueMs);
            const bool full = queueMs >= kMaxQueueMs - 10;
            const double drop = full ? 1 - kCapacityKbps / inflow : 0;
            // Audio from 600 ms on (the engines start), every 40 ms each way, through the queue twice.
            if (t >= 600 && t % 40 == 0) {
                for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                    ++from->seq;
                    if (unit(random) < drop || unit(random) < drop) continue;
                    const double arrival = std::max(to->lastArrival, t + 2 * queueMs + 5 * unit(random));
                    to->lastArrival = arrival;
                    to->control.OnPacket(from->id, from->seq, 123456u + static_cast<uint32_t>(t),
                                         at(static_cast<int>(arrival)));
                }
            }
            for (Member* m : {&a, &b}) {
                if (t % 2000 == m->helloPhaseMs) {
                    m->control.OnHelloSent(at(t));
                    m->helloRtt = static_cast<int>(2 * queueMs) + 5;
                    m->helloAnswerAt = full ? -1 : t + m->helloRtt;
                }
                if (m->helloAnswerAt >= 0 && t >= m->helloAnswerAt) {
                    m->control.OnHello(static_cast<uint32_t>(m->helloRtt), at(t));
                    m->helloAnswerAt = -1;
                }
            }
            if ((t + 10) % 1000 == 0) {
                queueBySecond.push_back(queueMs);
                trace += std::to_string((t + 10) / 1000) + "s:A" + std::to_string(a.control.Level()) + "B" +
                         std::to_string(b.control.Level()) + "/q" +
                         std::to_string(static_cast<int>(queueMs)) + " ";
            }
        }
        // Drained by 10 s into the call, and never full again.
        EXPECT_LT(*std::max_element(queueBySecond.begin() + 10, queueBySecond.end()), kMaxQueueMs - 10)
            << trace;
        EXPECT_LT(queueBySecond[10], 200) << trace;
    }
}

// A queue far over the bar steps down a level per kQueueMs it holds, all at once: the path the role's
// rate overfills threefold, with the queue growing behind every packet, reaches the floor with the
// first step; a queue just over the bar takes one level.
TEST(AudioSendRateControlTest, AQueueFarOverTheBarStepsDownSeveralLevelsAtOnce) {
    struct Case {
        const char* name;
        uint32_t growthPerPacket;  // ms the queue grows by with each 40 ms packet, up to the cap
        uint32_t capMs;            // the queue it holds at most
        int firstLevel;            // the level the first step down goes to
    } cases[] = {
        {"just over the bar", 20, 250, 1},
        {"two bars", 40, 450, 2},
        {"threefold", 80, 1150, AudioSendRateControl::kFloor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        uint32_t now = 1000, seq = 0, queue = 0;
        // A clear stretch first: the empty path's delay is known.
        for (; now < 3000; now += 40) control.OnPacket(7, ++seq, now - 30, now);
        int first = -1;
        for (; now < 8000 && first < 0; now += 40) {
            queue = std::min(queue + c.growthPerPacket, c.capMs);
            if (control.OnPacket(7, ++seq, now - 30 - queue, now)) first = control.Level();
        }
        EXPECT_EQ(first, c.firstLevel);
    }
}

// The room's enter, answered before any media: a round trip a near server on a clear path never
// takes starts the member at the floor, one it does changes nothing. The hellos then tell a far
// server (the first two keep to the enter's round trip) and a member held up as it entered (the
// first two as fast as a near server's on a clear path), both back to the role's rate, from a queue
// (a hello far faster but still slow: the enter waited behind a queue that drains; far slower: it
// grew since; unanswered: the path drops), which keeps the floor, as do hellos near the enter's
// round trip but faster than a slow enter's (a narrow path the floor leaves nearly clear).
TEST(AudioSendRateControlTest, ASlowEnterStartsAtTheFloorUntilHellosShowAFarServer) {
    constexpr int kFloor = AudioSendRateControl::kFloor;
    struct Case {
        const char* name;
        uint32_t enterMs;
        int startLevel;
        std::vector<int> hellos;  // the answered hellos' round trips, -1: unanswered
        int levelAfter;
        uint32_t pathMs = 0;               // the HTTPS connection's round trip just before the enter
        uint32_t pathQueueMs = 0;          // how far that stood above the connection's least
        bool pathHandshakeResent = false;  // that connection's handshake had to go again
    } cases[] = {
        {"near and clear", 3, 0, {3, 3}, 0},
        {"jittery uplink", 150, 0, {120, 40}, 0},
        {"narrow", 260, kFloor, {900, 1000, 260, 260}, kFloor},
        {"narrow, the queue draining", 700, kFloor, {300, 250, 700}, kFloor},
        {"held up at the enter, near server", 260, kFloor, {5, 4}, 0, 2, 0},
        {"held up at the enter, a connection a little above its least", 260, kFloor, {5, 4}, 0, 20, 18},
        {"held up at the enter, then a queue", 260, kFloor, {5, 600}, kFloor, 2, 0},
        {"held up at the enter, then as slow as it", 260, kFloor, {5, 260}, kFloor, 2, 0},
        // A narrow link the floor's audio leaves clear passes hellos at once: after a queued or
        // unmeasured connection they keep the floor.
        {"narrow, clear at the floor, the connection queued", 680, kFloor, {2, 2}, kFloor, 107, 107},
        {"narrow, clear at the floor, the connection a little queued", 705, kFloor, {2, 3}, kFloor, 31, 31},
        {"narrow, clear at the floor, no connection measured", 513, kFloor, {3, 2}, kFloor},
        {"narrow, first hello queued as long as the enter", 450, kFloor, {420, 30, 450}, kFloor},
        {"queue grows after the enter", 560, kFloor, {750, 560, 560}, kFloor},
        {"far server", 260, kFloor, {240, 250}, 0},
        {"narrow, the enter's queue drained at the floor", 260, kFloor, {170, 175}, kFloor},
        {"narrow, drained, near the far server's bar", 290, kFloor, {199, 205}, kFloor},
        {"far server at the bar", 230, kFloor, {200, 210}, 0},
        {"far server, jitter", 300, kFloor, {380, 240}, 0},
        {"far server, one hello so far", 300, kFloor, {300}, kFloor},
        {"unanswered, then far-like", 300, kFloor, {-1, 300, 300}, kFloor},
        {"full queue, hello late", 400, kFloor, {1100, 400, 400}, kFloor},
        {"no hello yet", 400, kFloor, {}, kFloor},
        {"narrow, the enter's datagrams slipped through", 170, kFloor, {700, 900}, kFloor, 330},
        {"near and clear, a clear connection", 3, 0, {3, 3}, 0, 1},
        {"jittery uplink, a connection a little slow", 150, 0, {120, 40}, 0, 120},
        {"a far application server, the room near and clear", 20, 0, {20, 20}, 0, 300},
        {"narrow, the enter slipped through as the link began to fill",
         194,
         kFloor,
         {900, 1000},
         kFloor,
         104,
         93},
        {"narrow, the enter's datagrams faster still, the connection queued",
         120,
         kFloor,
         {700, 500},
         kFloor,
         90,
         80},
        {"a queued connection beside a quick enter", 40, 0, {40, 40}, 0, 300, 250},
        {"jittery uplink, the connection's round trip a little above its least",
         150,
         0,
         {120, 40},
         0,
         120,
         60},
        {"a far room server, a queue-free connection", 180, 0, {180, 185}, 0, 150, 10},
        // A lossy link: the connection's handshake lost its first segment, and its round trip keeps
        // most of the second the kernel waited to send it again.
        {"lossy link, a lost handshake's wait in the connection's round trip",
         103,
         0,
         {60, 110},
         0,
         690,
         690,
         true},
        {"lossy link, the enter slow as well", 240, kFloor, {60, 110}, kFloor, 690, 690, true},
        {"held up at the enter, a clear connection whose handshake went again",
         260,
         kFloor,
         {5, 4},
         0,
         2,
         0,
         true},
        {"narrow, clear at the floor, the connection queued, its handshake sent again",
         680,
         kFloor,
         {2, 2},
         kFloor,
         107,
         107,
         true},
        // Segments of the exchange itself lost on a narrow link do not count: its handshake went once,
        // and its round trip shows the queue.
        {"narrow, the enter slipped through, the connection queued",
         150,
         kFloor,
         {900, 1000},
         kFloor,
         300,
         280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        EXPECT_EQ(control.OnEnter(c.enterMs, 1000, c.pathMs, c.pathQueueMs, c.pathHandshakeResent),
                  c.startLevel != 0);
        EXPECT_EQ(control.Level(), c.startLevel);
        if (c.startLevel != 0)
            EXPECT_EQ(control.Limit(), AudioSendRateControl::kSteps[static_cast<size_t>(c.startLevel - 1)]);
        uint32_t now = 3000;
        for (int rtt : c.hellos) {
            control.OnHelloSent(now);
            if (rtt >= 0) control.OnHello(static_cast<uint32_t>(rtt), now + static_cast<uint32_t>(rtt));
            now += 2000;
        }
        EXPECT_EQ(control.Level(), c.levelAfter);
    }
}

// After a slow enter the background exchanges wait while this member's round trip shows a queue: no
// hello back yet, the last one as slow as a slow enter, or the one outstanding slower than that
// already; they go once a hello comes back faster, wait again when the queue returns, and never wait
// for a far server (whose hellos keep to the enter's round trip), or past the hold's limit. After a
// fast enter they wait only once a hello is that slow. Each case: the enter's round trip, then hellos sent
// every 2 s (round trip, -1: unanswered), whether the background waits half a second after each hello
// went out (while it is outstanding or just answered) and 1.5 s after (answered, unless unanswered),
// and whether, past the hold, the exchanges are paced at the end: while the level stays below the role's
// rate the path is narrow, and they go one at a time.
TEST(AudioSendRateControlTest, ABackgroundHoldFollowsTheRoundTripAfterASlowEnter) {
    struct Case {
        const char* name;
        uint32_t enterMs;
        bool heldAtEnter;
        std::vector<int> hellos;
        std::vector<bool> heldAfter;  // per hello, 1.5 s after it went out
        bool pacedAtEnd;
    } cases[] = {
        {"fast enter", 20, false, {20, 20}, {false, false}, false},
        {"narrow: the queue drains, then an exchange refills it",
         700,
         true,
         {900, 150, 120, 600, 100},
         {true, false, false, true, false},
         true},
        {"narrow, the hellos unanswered", 700, true, {-1, -1}, {true, true}, true},
        {"far server", 300, true, {300, 310, 320}, {true, false, false}, false},
        {"held up at the enter, near server", 260, true, {5, 4}, {false, false}, false},
        {"fast enter, then the queue another member's exchanges left",
         150,
         false,
         {700, 90},
         {true, false},
         false},
        {"narrow, the queue never drains before the limit",
         700,
         true,
         {900, 900, 900, 900, 900, 900, 900},
         {true, true, true, true, true, false, false},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSendRateControl control;
        control.OnEnter(c.enterMs, 1000, 2, 0);
        EXPECT_EQ(control.HoldsBackground(1000), c.heldAtEnter);
        // Paced from a slow enter on, the hellos tell whether that stays.
        EXPECT_EQ(control.BackgroundPaceBytesPerS() != 0, c.heldAtEnter);
        ASSERT_EQ(c.hellos.size(), c.heldAfter.size());
        uint32_t now = 2000;
        for (size_t i = 0; i < c.hellos.size(); ++i) {
            control.OnHelloSent(now);
            const int rtt = c.hellos[i];
            // An outstanding hello past a slow enter's round trip shows a queue by itself.
            if (rtt < 0 || rtt > 500) {
                const bool limitPassed = now + 500 - 1000 >= AudioSendRateControl::kHoldBackgroundMs;
                const bool shown = c.heldAtEnter || i > 0;
                EXPECT_EQ(control.HoldsBackground(now + 500), shown && !limitPassed) << "hello " << i;
            }
            if (rtt >= 0) control.OnHello(static_cast<uint32_t>(rtt), now + static_cast<uint32_t>(rtt));
            EXPECT_EQ(control.HoldsBackground(now + 1500), c.heldAfter[i]) << "hello " << i;
            now += 2000;
        }
        EXPECT_EQ(control.BackgroundPaceBytesPerS(),
                  c.pacedAtEnd ? AudioSendRateControl::kBackgroundPaceBytesPerS : 0u);
    }
}

// A queue in the media after a fast enter holds the background back too, until the media run clear.
TEST(AudioSendRateControlTest, AQueueInTheMediaHoldsTheBackgroundBack) {
    AudioSendRateControl control;
    EXPECT_FALSE(control.OnEnter(20, 1000));
    uint32_t now = 1000, seq = 0;
    for (; now < 2000; now += 40) control.OnPacket(7, ++seq, now - 30, now);
    EXPECT_FALSE(control.HoldsBackground(now)) << "an empty path";
    for (; now < 3000; now += 40) control.OnPacket(7, ++seq, now - 30 - 300, now);
    EXPECT_TRUE(control.HoldsBackground(now)) << "300 ms of queue";
    for (; now < 4000; now += 40) control.OnPacket(7, ++seq, now - 30, now);
    EXPECT_FALSE(control.HoldsBackground(now)) << "drained";
}

// After a slow enter, the media's own queue judges the level before any hello does: a hello as slow
// as the enter then no longer sends the level back up.
TEST(AudioSendRateControlTest, AQueueInTheMediaAfterASlowEnterKeepsTheFloor) {
    AudioSendRateControl control;
    ASSERT_TRUE(control.OnEnter(300, 1000));
    uint32_t now = 1000, seq = 0, queue = 0;
    for (; now < 2000; now += 40) control.OnPacket(7, ++seq, now - 30, now);
    for (; now < 3000; now += 40) {
        queue = std::min(queue + 40, 600u);
        control.OnPacket(7, ++seq, now - 30 - queue, now);
    }
    control.OnHelloSent(now);
    control.OnHello(300, now + 300);
    EXPECT_EQ(control.Level(), AudioSendRateControl::kFloor);
}

// Each sender's path is judged on its own delays: a second sender with a clock far from the first
// one's, or one whose clock restarts, is no queue.
TEST(AudioSendRateControlTest, SendersClocksAreTheirOwn) {
    AudioSendRateControl control;
    uint32_t now = 50;
    for (int i = 0; i < 500; ++i, now += 20) {
        const uint32_t sendA = now - 30, sendB = now + 2000000000u;
        EXPECT_FALSE(control.OnPacket(1, static_cast<uint32_t>(i), sendA, now));
        EXPECT_FALSE(control.OnPacket(2, static_cast<uint32_t>(i), i < 250 ? sendB : now - 90000, now));
    }
    EXPECT_EQ(control.Level(), 0);
}

// Every step of the ladder is one at which the role's speech codec (Opus, 16 kHz mono, voice) still
// codes speech a listener can follow: spoken sentences through the engine's encoder at the step's bit
// rate in the step's packets, and back through its decoder, match the spoken ones second by second.
// In 100 ms packets the codec spends a head byte per 20 ms frame out of the rate; at 5 kbit/s these
// seconds matched at about 0.4 (their median), at 5.4 kbit/s 0.6, from 5.6 kbit/s up 0.73.
TEST(AudioSendRateControlTest, EveryStepCodesSpeechTheListenerCanFollow) {
    constexpr int kRate = 16000, kFrame = kRate / 50;  // 20 ms
    std::vector<int16_t> speech = vyx::testing::SpokenText(
        "Meet me behind the red barn when the bell rings at noon. Every player gets two lives and one "
        "extra shield, so keep your head down and watch the river bank.",
        "en-us", kRate);
    if (speech.empty()) GTEST_SKIP() << "espeak-ng cannot be run here";
    for (const AudioSendRateControl::Step& step : AudioSendRateControl::kSteps) {
        SCOPED_TRACE(std::to_string(step.bitRate) + " bit/s in " + std::to_string(step.spanMs) + " ms");
        TE::COPUSEnc enc;
        enc.CreateEnc(kRate, 1, static_cast<int>(step.bitRate));
        enc.SetBitRate(static_cast<int>(step.bitRate));
        enc.SetPacketSizeInband(static_cast<int>(step.spanMs) / 20);
        TE::COPUSDec dec;
        dec.CreateDec(kRate, 1);
        std::vector<int16_t> decoded;
        for (size_t pos = 0; pos + kFrame <= speech.size(); pos += kFrame) {
            TE::CRefPtr<TE::CDatBuf> pcm = TE::MakeRefObj<TE::CDatBuf>();
            TE::CRefPtr<TE::CDatBlk> pcmBlk = TE::MakeRefObj<TE::CDatBlk>();
            pcmBlk->Alloc(kFrame * 2);
            std::memcpy(pcmBlk->GetData(), speech.data() + pos, kFrame * 2);
            pcm->m_pBlk = pcmBlk;
            pcm->m_nLength = kFrame * 2;
            enc.EncodeFrame(pcm);
            std::vector<uint8_t> packet(1500);
            const int n = enc.GetEncoded(packet.data(), static_cast<int>(packet.size()), nullptr);
            if (n <= 0) continue;
            TE::CRefPtr<TE::CDatBuf> in = TE::MakeRefObj<TE::CDatBuf>();
            TE::CRefPtr<TE::CDatBlk> inBlk = TE::MakeRefObj<TE::CDatBlk>();
            inBlk->Alloc(n);
            std::memcpy(inBlk->GetData(), packet.data(), static_cast<size_t>(n));
            in->m_pBlk = inBlk;
            in->m_nLength = n;
            in->m_nAux2 = 1;
            dec.Decode(in);
            for (int frame = 0; frame < static_cast<int>(step.spanMs) / 20; ++frame) {
                std::vector<int16_t> out(kFrame);
                TE::StatSyncData_t sync{};
                ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(out.data()), kFrame * 2, &sync),
                          kFrame * 2);
                decoded.insert(decoded.end(), out.begin(), out.end());
            }
        }
        // The codec's delay: the lag at which the whole decoded speech matches best.
        auto correlation = [&](size_t from, size_t n, size_t lag) {
            double xy = 0, xx = 0, yy = 0;
            for (size_t i = from; i < from + n && i + lag < decoded.size(); ++i) {
                const double x = speech[i], y = decoded[i + lag];
                xy += x * y, xx += x * x, yy += y * y;
            }
            return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
        };
        size_t lag = 0;
        double best = -1;
        for (size_t l = 0; l <= kRate / 1000 * 40; ++l) {
            const double c = correlation(0, speech.size(), l);
            if (c > best) best = c, lag = l;
        }
        std::vector<double> seconds;
        for (size_t from = 0; from + kRate + lag <= decoded.size(); from += kRate)
            seconds.push_back(correlation(from, kRate, lag));
        ASSERT_GE(seconds.size(), 4u);
        std::sort(seconds.begin(), seconds.end());
        EXPECT_GE(seconds[seconds.size() / 2], 0.65) << "the median second";
    }
}

}  // namespace
}  // namespace korvane::av
