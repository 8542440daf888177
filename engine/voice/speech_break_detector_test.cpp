/*
 * Drives the detector with synthetic ticks and checks the per-sender figures it publishes when a
 * window ends. Small helpers build a snapshot, run a whole window on channel 0 and read the
 * results back; tests that need special snapshots or a second channel feed the ticks themselves.
 * Channel 0 acts as the clock: results appear with its twentieth tick, whatever the other channels
 * have delivered by then.
 */
#include "engine/voice/speech_break_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace TE;

// Fields not set here keep their zero defaults, so the gap count alone sways the verdict unless a
// test changes more.
SpeechBreakSnapshot Sender(uint64_t uid, int gaps, int peak = 0) {
    SpeechBreakSnapshot s;
    s.bHasAutoDec = true;
    s.llUid = uid;
    s.nGapCount = gaps;
    s.nPeak = peak;
    s.nInternalFs = 16000;
    return s;
}

// n goes in as the capacity and comes back as the count copied. Reading does not use the results
// up, so a test may call this repeatedly.
std::vector<SpeechBreakResult_t> Results(CSpeechBreakDetector& d, int capacity = 40) {
    std::vector<SpeechBreakResult_t> out(static_cast<size_t>(capacity));
    int n = capacity;
    EXPECT_EQ(d.GetResults(out.data(), &n), 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Runs one 20-tick window on channel 0 with the gap count of each tick.
std::vector<SpeechBreakResult_t> Window(const std::vector<int>& gaps) {
    CSpeechBreakDetector d;
    for (int t = 0; t < CSpeechBreakDetector::kWindowTicks; ++t) {
        // Ticks beyond the list are gap-free: {0, 4} means one clean tick, one with four gaps,
        // then 18 clean ones.
        const int g = t < static_cast<int>(gaps.size()) ? gaps[static_cast<size_t>(t)] : 0;
        // The two halves of the uid differ (low 1, high 2), so swapping them would fail the
        // checks.
        d.TickChannel(0, Sender(0x200000001ull, g, 1000 + t));
    }
    return Results(d);
}

TEST(SpeechBreakDetector, VerdictsPerTickBecomeRatiosPerWindow) {
    struct Case {
        const char* name;
        std::vector<int> gaps;
        int breakRatio, suspectRatio;
    };
    // Five gaps are a break at once. Four are a suspect on their own but a break right after
    // another such tick, so {0, 4, 4} gives one of each.
    const Case cases[] = {
        {"clean", {}, 0, 0},
        {"five gaps every tick", std::vector<int>(20, 5), 20, 0},
        {"one marginal tick after a clean one", {0, 4}, 0, 1},
        {"two marginal ticks in a row", {0, 4, 4}, 1, 1},
        {"small gaps are suspects", {1, 0, 2, 0, 3}, 0, 3},
        {"a clean tick ends the marginal run", {4, 0, 4}, 0, 2},
    };
    for (const Case& c : cases) {
        const auto r = Window(c.gaps);
        // Leaves the test here on a mismatch, since r[0] below must not index an empty vector.
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].nBreakRatio, c.breakRatio) << c.name;
        EXPECT_EQ(r[0].nSuspectRatio, c.suspectRatio) << c.name;
        EXPECT_EQ(r[0].nUidLo, 1u) << c.name;
        EXPECT_EQ(r[0].nUidHi, 2u) << c.name;
        // The sum 20190 over 20 is 1009.5; the mean drops the fraction.
        EXPECT_EQ(r[0].nMeanPeak, 1009) << c.name;  // (1000 + ... + 1019) / 20
        EXPECT_EQ(r[0].nInternalFs, 16000u) << c.name;
    }
}

TEST(SpeechBreakDetector, DecoderCountersDecideMarginalTicks) {
    CSpeechBreakDetector d;
    SpeechBreakSnapshot s = Sender(7, 1);
    s.nContiPlc = 2;  // the decoder concealed in a row: a break, not a suspect
    d.TickChannel(0, s);
    SpeechBreakSnapshot both = Sender(7, 1);
    both.nContiPlc = -1;
    both.nLongPlcRuns = -1;  // untrustworthy counters: no verdict
    d.TickChannel(0, both);
    SpeechBreakSnapshot stretched = Sender(7, 0);
    stretched.fAccelerate = 20.0;  // heavy time stretching alone is a break
    d.TickChannel(0, stretched);
    SpeechBreakSnapshot plc = Sender(7, 0);
    // Ten 10 ms blocks are half of the 200 ms tick, enough for a break without a gap.
    plc.nPlcBlocks = 10;
    d.TickChannel(0, plc);
    // Four ticks are already in, so sixteen clean ones complete the window.
    for (int t = 4; t < 20; ++t) d.TickChannel(0, Sender(7, 0));
    const auto r = Results(d);
    ASSERT_EQ(r.size(), 1u);
    // Ticks 0, 2 and 3 count; tick 1 adds to neither ratio despite its gap.
    EXPECT_EQ(r[0].nBreakRatio, 3);
    EXPECT_EQ(r[0].nSuspectRatio, 0);
}

TEST(SpeechBreakDetector, WindowKeepsFortyMostRecentSendersAndCallerCapacity) {
    CSpeechBreakDetector d;
    // Channel 1 brings 45 different senders before channel 0 closes the window.
    for (uint64_t uid = 1; uid <= 45; ++uid) d.TickChannel(1, Sender(uid, 0));
    for (int t = 0; t < 19; ++t) d.TickChannel(0, Sender(1000, 0));
    EXPECT_TRUE(Results(d).empty());
    d.TickChannel(0, Sender(1000, 0));
    const auto all = Results(d);
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(all[0].nUidLo, 1000u);  // most recently added first
    EXPECT_EQ(all[1].nUidLo, 45u);
    // Of 46 senders, entry i from 1 on holds uid 46 - i, so entry 39 is 7 and uids 1 to 6 were
    // dropped.
    EXPECT_EQ(all[39].nUidLo, 7u);
    // The caller's capacity bounds the copy.
    const auto some = Results(d, 32);
    EXPECT_EQ(some.size(), 32u);
    // Ending the window emptied the sender list, while its results stay readable.
    EXPECT_EQ(d.RecordCount(), 0);
    int n = 5;
    EXPECT_EQ(d.GetResults(nullptr, &n), -1);
}

TEST(SpeechBreakDetector, SenderlessChannelsAndResetLeaveNoResults) {
    CSpeechBreakDetector d;
    for (int t = 0; t < 20; ++t) d.TickChannel(0, Sender(0, 9));
    EXPECT_TRUE(Results(d).empty());
    for (int t = 0; t < 20; ++t) d.TickChannel(0, Sender(3, 9));
    EXPECT_EQ(Results(d).size(), 1u);
    d.ResetCounters();
    EXPECT_TRUE(Results(d).empty());
    // Without a decoder node the channel never completes a window.
    SpeechBreakSnapshot noDec = Sender(3, 9);
    noDec.bHasAutoDec = false;
    // Thirty ticks are more than a window needs, so an empty result is not just a window still
    // open.
    for (int t = 0; t < 30; ++t) d.TickChannel(0, noDec);
    EXPECT_TRUE(Results(d).empty());
}

}  // namespace
