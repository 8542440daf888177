#include "engine/nodes/aecm_aec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/graph/test_nodes.h"
#include "engine/nodes/node_test_util.h"
#include "engine/stat/engine_stat.h"

namespace {

using namespace TE;
using namespace TE::testing;

// An echo unit that records what it is handed and copies the near end to the output.
struct AecDouble : CEchoCanceller {
    static inline AecDouble* last = nullptr;
    AecDouble() { last = this; }
    int Init(int, int, int, int, int) override { return ++inits, 0; }
    int BufferFarend(const int16_t* far, int count) override {
        farSamples.assign(far, far + count);
        return farRc;
    }
    int Process(const int16_t* cap, int count, int16_t* out, int* outCount, int* echoFlag, bool,
                bool) override {
        std::copy(cap, cap + count, out);
        *outCount = count;
        *echoFlag = 7;
        return processRc;
    }
    void SetRnnMode(int) override {}
    void SetHeadsetOn(int) override {}
    void EnableKaraokMode(int) override {}
    int GetRnnState() override { return -1; }
    int GetDelay() override { return 0; }
    bool HasSuppressor() override { return true; }
    void SetSuppressionLevel(int l) override { level = l; }
    int GetSuppressionLevel() override { return level; }
    void SetNRpolicy(int p) override { policy = p; }
    int GetNRpolicy() override { return policy; }
    void ConfigureNearMix(int) override {}
    void MixNearEnd(const int16_t* l, const int16_t* r, const float g[2], int n, int16_t* out) override {
        for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>((l[i] * g[0] + r[i] * g[1]) / 2);
    }
    int inits = 0, farRc = 0, processRc = 0, level = 2, policy = 0;
    std::vector<int16_t> farSamples;
};

std::unique_ptr<CEchoCanceller> MakeDouble(int*, int) {
    return std::make_unique<AecDouble>();
}

// Starts the node with 16 kHz mono on the near end, the far end and the output.
::testing::AssertionResult StartAt16k(CAecmAec& aec) {
    if (aec.SetInputType(0, Pcm16(16000, 1)) != 0) return ::testing::AssertionFailure() << "near-end format";
    if (aec.SetInputType(1, Pcm16(16000, 1)) != 0) return ::testing::AssertionFailure() << "far-end format";
    if (aec.SetOutputType(0, Pcm16(16000, 1)) != 0) return ::testing::AssertionFailure() << "output format";
    if (aec.StartParser() != 0) return ::testing::AssertionFailure() << "start";
    return ::testing::AssertionSuccess();
}

struct AecFixture : ::testing::Test {
    void SetUp() override {
        previous = GetEchoCancellerFactory();
        SetEchoCancellerFactory(&MakeDouble);
        ASSERT_TRUE(StartAt16k(aec));
        unit = AecDouble::last;
    }
    void TearDown() override {
        aec.StopParser();
        SetEchoCancellerFactory(previous);
    }
    EchoCancellerFactory previous = nullptr;
    // One near-end frame through the node; the output's samples.
    int Run(const std::vector<int16_t>& near, CRefPtr<CDatBuf>* out, uint32_t flags = 0) {
        CRefPtr<CDatBuf> in = SampleBuf(near, flags);
        EXPECT_EQ(aec.ProcessInput(0, in), 0);
        *out = NewBuf(3840);
        return aec.ProcessOutput(0, *out);
    }
    ScopedDevUnit dev;
    CAecmAec aec;
    AecDouble* unit = nullptr;
};

// The render thread hands over far-end frames of 20 ms while the capture thread is held up: up to 2 s
// of them are all kept, so the first echo frame after the hold gets the oldest; of a longer backlog
// only the newest 2 s are kept. While the device is idle the queue is emptied.
TEST_F(AecFixture, FarEndQueueLosesNoBufferOfTwoSecondsAndEmptiesWhileIdle) {
    constexpr int kTwoSeconds = 2000 / 20;  // far-end frames
    const struct {
        const char* what;
        int frames;       // handed over before the next capture frame
        int firstHeard;   // index of the far-end frame the echo unit gets first
    } cases[] = {
        {"half a second", kTwoSeconds / 4, 0},
        {"2 s", kTwoSeconds, 0},
        {"2 s and 100 ms", kTwoSeconds + 5, 5},
    };
    std::vector<int16_t> far(320, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAecmAec node;
        ASSERT_TRUE(StartAt16k(node));
        AecDouble* echo = AecDouble::last;
        for (int16_t i = 0; i < c.frames; ++i) {
            far[0] = i;
            CRefPtr<CDatBuf> b = SampleBuf(far);
            EXPECT_EQ(node.ProcessInput(1, b), PARSER_INPUT_NO_PUSH);
        }
        EXPECT_EQ(node.FarendQueued(), c.frames - c.firstHeard);
        dev.unit.highQuality = true;
        node.SetAecSetting(1);
        CRefPtr<CDatBuf> in = SampleBuf(std::vector<int16_t>(320, 3));
        ASSERT_EQ(node.ProcessInput(0, in), 0);
        CRefPtr<CDatBuf> out = NewBuf(3840);
        EXPECT_EQ(node.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
        ASSERT_FALSE(echo->farSamples.empty());
        EXPECT_EQ(echo->farSamples[0], c.firstHeard);
        node.StopParser();
    }
    CRefPtr<CDatBuf> b = SampleBuf(far);
    for (int i = 0; i < 3; ++i) aec.ProcessInput(1, b);
    ASSERT_EQ(aec.FarendQueued(), 3);
    dev.unit.idle = true;
    aec.ProcessInput(1, b);
    EXPECT_EQ(aec.FarendQueued(), 0);
    dev.unit.idle = false;
    dev.unit.scene = 7;
    for (int i = 0; i < 3; ++i) aec.ProcessInput(1, b);
    EXPECT_EQ(aec.FarendQueued(), 0);
}

// Whether the own canceller runs, by device state and platform: it follows the setting wherever
// the system does not cancel echo itself, and stays off where the system does.
TEST_F(AecFixture, OwnCancellerRunsWhereTheSystemHasNoEchoControl) {
    struct Case {
        bool highQuality, systemEcho;
        int setting;
        bool on;
    };
    const Case cases[] = {
        {false, false, 1, true},   // voice chat on a platform without echo control (Linux)
        {false, false, 0, false},  // switched off by the application
        {true, false, 1, true},    // high-quality state
        {true, true, 1, true},     // high-quality state, the system's control bypassed there
        {false, true, 1, false},   // voice chat where the system cancels echo
    };
    for (const Case& c : cases) {
        dev.unit.highQuality = c.highQuality;
        dev.unit.systemEcho = c.systemEcho;
        aec.SetAecSetting(c.setting);
        std::vector<int16_t> far(320, 100);
        CRefPtr<CDatBuf> b = SampleBuf(far);
        aec.ProcessInput(1, b);
        unit->farSamples.clear();
        CRefPtr<CDatBuf> out;
        Run(std::vector<int16_t>(320, 3), &out);
        EXPECT_EQ(aec.IsAecOn(), c.on) << c.highQuality << c.systemEcho << c.setting;
        // The far end reaches the echo unit only while the canceller runs.
        EXPECT_EQ(!unit->farSamples.empty(), c.on) << c.highQuality << c.systemEcho << c.setting;
    }
}

TEST_F(AecFixture, StereoFarEndIsDownmixedWithoutTouchingTheSharedBlock) {
    ASSERT_EQ(aec.SetInputType(1, Pcm16(16000, 2)), 0);
    dev.unit.highQuality = true;
    aec.SetAecSetting(1);
    std::vector<int16_t> far(640);
    for (size_t i = 0; i < far.size(); i += 2) {
        far[i] = 1000;
        far[i + 1] = 3000;
    }
    CRefPtr<CDatBuf> shared = SampleBuf(far);
    aec.ProcessInput(1, shared);
    CRefPtr<CDatBuf> out;
    Run(std::vector<int16_t>(320, 1), &out);
    ASSERT_EQ(unit->farSamples.size(), 320u);
    EXPECT_EQ(unit->farSamples[0], 2000);
    EXPECT_EQ(SamplesOf(shared), far);  // the render side's block is as it was
}

TEST_F(AecFixture, TypesAreCheckedAndAnUnchangedInputDoesNotReinitialise) {
    EngineLogCapture log;
    EXPECT_EQ(aec.SetInputType(0, Pcm16(22050, 1)), -1);
    const auto lines = EngineLogCapture::Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("not supported") != l.npos; }));
    EXPECT_EQ(aec.SetInputType(0, nullptr), -1);
    EXPECT_EQ(aec.SetOutputType(0, Pcm16(32000, 1)), -1);  // not an output format
    const int before = unit->inits;
    EXPECT_EQ(aec.SetInputType(0, Pcm16(16000, 1)), 0);  // first after start: applied
    EXPECT_EQ(unit->inits, before + 1);
    EXPECT_EQ(aec.SetInputType(0, Pcm16(16000, 1)), 0);
    EXPECT_EQ(unit->inits, before + 1);
}

TEST_F(AecFixture, EndOfStreamPassesAndAllOffConvertsOnly) {
    CRefPtr<CDatBuf> out;
    EXPECT_EQ(Run({}, &out, DBF_EOS), 0);
    EXPECT_TRUE(out->m_nFlags & DBF_EOS);
    EXPECT_EQ(out->m_nLength, 0);

    // Everything off with a valid reference: converted to 48 kHz stereo, echo flag 0.
    aec.RequestOutputFormat(48000, 2);
    std::vector<int16_t> near(320, 500);
    EXPECT_EQ(Run(near, &out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(out->m_nLength, 3840);
    EXPECT_EQ(out->m_nAux4, 0u);
    EXPECT_TRUE(out->m_nFlags & DBF_TYPE_CHANGED);
    ASSERT_NE(out->m_pStrmType, nullptr);
    EXPECT_EQ(out->m_pStrmType->GetDetails()->nSampleRate, 48000);
    // With the suppressor on, the unit's mono result is widened to the stereo output.
    aec.EnableNS(true);
    EXPECT_EQ(Run(near, &out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(out->m_nAux4, 7u);
    const std::vector<int16_t> s = SamplesOf(out);
    ASSERT_EQ(s.size(), 640u);
    EXPECT_EQ(s[0], 500);
    EXPECT_EQ(s[639], 500);
    EXPECT_FALSE(out->m_nFlags & DBF_TYPE_CHANGED);
    // A failing unit: recorded in the error word, the frame still passes converted.
    unit->processRc = -5;
    EXPECT_EQ(Run(near, &out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(out->m_nLength, 3840);
    EXPECT_TRUE(aec.GetErrorWord() & AEC_ERR_LENGTH);
}

TEST_F(AecFixture, OptionsMapLevelsBothWays) {
    int32_t v = 4;
    EXPECT_EQ(aec.SetAecOption("OptAecLevel", &v, 4), -1);
    EXPECT_EQ(aec.SetAecOption("OptAecLevel", &v, 0), -1);
    EXPECT_EQ(aec.SetAecOption("Other", &v, 4), -1);
    for (int32_t level = 0; level <= 3; ++level) {
        v = level;
        ASSERT_EQ(aec.SetAecOption("OptAecLevel", &v, 4), 0);
        int32_t back = -1;
        ASSERT_EQ(aec.GetAecOption("OptAecLevel", &back, 4), 0);
        EXPECT_EQ(back, level);
        ASSERT_EQ(aec.SetAecOption("OptAnsLevel", &v, 4), 0);
        ASSERT_EQ(aec.GetAecOption("OptAnsLevel", &back, 4), 0);
        EXPECT_EQ(back, level);
    }
    EXPECT_EQ(unit->level, 0);  // user 3 is level 0
}

TEST_F(AecFixture, AntiPhaseStereoCaptureFlipsTheFirstChannelAtTheHundredthFrame) {
    for (const bool inverted : {true, false}) {
        aec.StopParser();
        ASSERT_EQ(aec.SetInputType(0, Pcm16(16000, 2)), 0);
        ASSERT_EQ(aec.StartParser(), 0);
        aec.EnableNS(true);
        std::vector<int16_t> near(640);
        for (size_t i = 0; i < 320; ++i) {
            const auto v = static_cast<int16_t>((i * 37) % 2000 - 1000);
            near[2 * i] = v;
            near[2 * i + 1] = static_cast<int16_t>(inverted ? -v : v);
        }
        CRefPtr<CDatBuf> out;
        for (int frame = 1; frame <= 100; ++frame) {
            Run(near, &out);
            EXPECT_EQ(aec.NearGain(0), inverted && frame == 100 ? -1.0f : 1.0f) << frame;
        }
        // Once flipped, the two channels add up (to the right channel) instead of cancelling.
        if (inverted) {
            EXPECT_EQ(SamplesOf(out)[1], near[3]);
        }
    }
}

TEST(AecmAec, WithoutAUnitStartFailsAndFramesStillPassConverted) {
    const EchoCancellerFactory previous = GetEchoCancellerFactory();
    SetEchoCancellerFactory(nullptr);
    CAecmAec aec;
    ASSERT_EQ(aec.SetInputType(0, Pcm16(16000, 1)), 0);
    ASSERT_EQ(aec.SetOutputType(0, Pcm16(16000, 1)), 0);
    EXPECT_EQ(aec.StartParser(), -1);
    EXPECT_TRUE(aec.GetErrorWord() & AEC_ERR_CREATE);
    int32_t v = 1;
    EXPECT_EQ(aec.SetAecOption("OptAecLevel", &v, 4), -1);
    aec.EnableNS(true);
    std::vector<int16_t> near(320, 9);
    CRefPtr<CDatBuf> in = SampleBuf(near);
    aec.ProcessInput(0, in);
    CRefPtr<CDatBuf> out = NewBuf(3840);
    EXPECT_EQ(aec.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(SamplesOf(out), near);
    EXPECT_TRUE(aec.GetErrorWord() & AEC_ERR_PROCESS_NULL);
    SetEchoCancellerFactory(previous);
}

}  // namespace

namespace {

// The library's echo unit behind the node: an echo of the far end is reduced and frames flow
// at the output format.
TEST(AecmAec, LibraryUnitRunsFramesAtTheOutputFormat) {
    ScopedDevUnit dev;
    dev.unit.highQuality = true;
    CAecmAec aec;
    ASSERT_TRUE(StartAt16k(aec));
    aec.SetAecSetting(1);
    aec.EnableNS(true);
    int32_t v = 2;
    EXPECT_EQ(aec.SetAecOption("OptAnsLevel", &v, 4), 0);
    int32_t back = -1;
    EXPECT_EQ(aec.GetAecOption("OptAnsLevel", &back, 4), 0);
    EXPECT_EQ(back, 2);
    uint32_t seed = 1;
    for (int frame = 0; frame < 50; ++frame) {
        std::vector<int16_t> far(320);
        for (int16_t& s : far) {
            seed = seed * 1103515245u + 12345u;
            s = static_cast<int16_t>((seed >> 16) % 8000 - 4000);
        }
        CRefPtr<CDatBuf> farBuf = SampleBuf(far);
        aec.ProcessInput(1, farBuf);
        std::vector<int16_t> near(far.size());
        for (size_t i = 0; i < near.size(); ++i) near[i] = static_cast<int16_t>(far[i] / 4);
        CRefPtr<CDatBuf> in = SampleBuf(near);
        const uint32_t stamp = 100000u + 20u * static_cast<uint32_t>(frame);
        in->m_nStamp = stamp;
        aec.ProcessInput(0, in);
        CRefPtr<CDatBuf> out = NewBuf(3840);
        ASSERT_EQ(aec.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
        EXPECT_EQ(out->m_nLength, 640) << frame;
        // The output keeps the frame's capture stamp; the send delay holds how much older its audio
        // is: 15 ms at 16000 Hz (the suppressor's overlap of 12 ms and the canceller's 3 ms).
        EXPECT_EQ(out->m_nStamp, stamp) << frame;
        EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_nCapDspDelayMs.Load(), 15);
    }
    EXPECT_TRUE(aec.IsAecOn());
    EXPECT_EQ(aec.GetErrorWord() & ~AEC_ERR_FAR_EMPTY, 0u);
    aec.StopParser();
}

}  // namespace

namespace {

// The render pull started six frames before the capture (as a sound server's first request for a
// full playback buffer does): the far-end queue holds six buffers from then on, and the reference
// the canceller gets is 120 ms older than the speaker's echo in the microphone (60 ms after it was
// played), where its delay search, which only looks back, cannot find it. The node passes the
// lasting backlog over, and the echo is cancelled.
TEST(AecmAec, AFarEndBacklogFromTheStartIsPassedOverAndTheEchoCancelled) {
    ScopedDevUnit dev;
    CAecmAec aec;
    ASSERT_TRUE(StartAt16k(aec));
    aec.SetAecSetting(1);
    // The far end: noise in bursts of 0.3 s with pauses of 0.1 s, played as it is pulled.
    std::vector<int16_t> far(16000 * 12);
    uint32_t seed = 7;
    for (size_t i = 0; i < far.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        far[i] = (i / 1600) % 4 == 3 ? 0 : static_cast<int16_t>(static_cast<int>((seed >> 16) % 8000) - 4000);
    }
    constexpr int kLead = 6, kFrame = 320, kEcho = 960;  // buffers pulled ahead; 60 ms
    auto pull = [&](int k) {
        CRefPtr<CDatBuf> b =
            SampleBuf(std::vector<int16_t>(far.begin() + k * kFrame, far.begin() + (k + 1) * kFrame));
        aec.ProcessInput(1, b);
    };
    for (int k = 0; k < kLead; ++k) pull(k);
    double nearEnergy = 0, outEnergy = 0;
    const int frames = static_cast<int>(far.size()) / kFrame - kLead;
    for (int n = 0; n < frames; ++n) {
        pull(n + kLead);
        // Captured while buffer n + kLead plays: its echo, 60 ms late and 6 dB down.
        std::vector<int16_t> near(kFrame);
        for (int i = 0; i < kFrame; ++i) {
            const int at = (n + kLead) * kFrame + i - kEcho;
            near[static_cast<size_t>(i)] =
                at >= 0 ? static_cast<int16_t>(far[static_cast<size_t>(at)] / 2) : 0;
        }
        CRefPtr<CDatBuf> in = SampleBuf(near);
        aec.ProcessInput(0, in);
        CRefPtr<CDatBuf> out = NewBuf(3840);
        ASSERT_EQ(aec.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
        if (n < frames - 150) continue;  // the last three seconds
        const auto* o = reinterpret_cast<const int16_t*>(out->Payload().data());
        for (int i = 0; i < kFrame; ++i) {
            nearEnergy += double(near[static_cast<size_t>(i)]) * near[static_cast<size_t>(i)];
            outEnergy += double(o[i]) * o[i];
        }
    }
    EXPECT_LE(aec.FarendQueued(), 1);
    const double reductionDb = 10 * std::log10((outEnergy + 1) / nearEnergy);
    std::printf("echo left over the last three seconds: %.1f dB\n", reductionDb);
    EXPECT_LT(reductionDb, -20.0);
    aec.StopParser();
}

}  // namespace

namespace {

// The far end keeps pace with the microphone, one buffer a frame: a frame that finds the queue empty
// gets the previous buffer again, and the buffer that comes late for it is passed over when the next
// frame's is there too; a buffer that never comes is owed nothing.
TEST_F(AecFixture, AFarEndBufferLateForItsFrameIsPassedOverAndAMissingOneIsNotOwed) {
    dev.unit.highQuality = true;
    aec.SetAecSetting(1);
    auto pull = [&](int16_t mark) {
        CRefPtr<CDatBuf> b = SampleBuf(std::vector<int16_t>(320, mark));
        aec.ProcessInput(1, b);
    };
    // The mark of the far-end buffer the unit got for one frame.
    auto frame = [&]() {
        CRefPtr<CDatBuf> out;
        Run(std::vector<int16_t>(320, 3), &out);
        return unit->farSamples.empty() ? -1 : unit->farSamples[0];
    };
    pull(0);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(frame(), 0);  // late: the previous one again
    pull(1);
    pull(2);
    EXPECT_EQ(frame(), 2);  // 1 came late for its frame
    EXPECT_EQ(frame(), 2);  // 3 never comes
    pull(4);
    EXPECT_EQ(frame(), 4);
    pull(5);
    pull(6);  // the capture runs a frame late: both are handed in turn
    EXPECT_EQ(frame(), 5);
    EXPECT_EQ(frame(), 6);
}

}  // namespace

namespace {

// A thread of the call held up mid-call by a starved machine for some frames, after which it
// catches up at once. The render thread: the frames captured meanwhile got the last far-end buffer
// again, and it then pulls every buffer it owes in one go (a sound server asks for every sample it
// skipped, and played silence where the late ones were due). The capture thread: the microphone's
// frames wait in the device's ring while the render pulls on (up to what the far-end queue holds),
// and are then run one after another. Either way each far-end buffer keeps its place against the microphone
// frame whose echo it is, so the converged canceller goes on cancelling. Had the node passed over only a few
// of the late buffers, the reference would have moved against the echo (until the backlog check a second or
// more later), and each move sends the canceller back to aligning and restarting its filter while the echo
// goes through. A capture thread held up for 900 ms (short of what its device ring holds) found the
// oldest far-end buffers dropped from a queue of 400 ms, and the echo left after it measured -16 dB; a
// render thread held up as long, with no more than 20 late buffers passed over, left -8 dB.
TEST(AecmAec, AThreadHeldUpMidCallLeavesTheReferenceOnTheEcho) {
    const struct {
        const char* what;
        bool render;  // the render thread, else the capture thread
        int frames;
    } cases[] = {{"render thread, 160 ms", true, 8},
                 {"capture thread, 300 ms", false, 15},
                 {"render thread, 900 ms", true, 45},
                 {"capture thread, 900 ms", false, 45}};
    // The far end: noise in bursts of 0.3 s with pauses of 0.1 s.
    std::vector<int16_t> far(16000 * 9);
    uint32_t seed = 11;
    for (size_t i = 0; i < far.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        far[i] = (i / 1600) % 4 == 3 ? 0 : static_cast<int16_t>(static_cast<int>((seed >> 16) % 8000) - 4000);
    }
    constexpr int kFrame = 320, kEcho = 960;  // 60 ms
    constexpr int kStallAt = 300;             // 6 s into the call
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDevUnit dev;
        CAecmAec aec;
        ASSERT_TRUE(StartAt16k(aec));
        aec.SetAecSetting(1);
        const int stallEnd = kStallAt + c.frames, frames = stallEnd + 100;  // and two seconds after
        auto held = [&](int t) { return t >= kStallAt && t < stallEnd; };
        // Samples of far-end buffers the render pulled too late were played as silence.
        auto played = [&](int at) { return at >= 0 && !(c.render && held(at / kFrame)); };
        int pulled = 0, captured = 0;
        double near[2] = {}, left[2] = {};  // before the hold-up, after it
        for (int t = 0; t < frames; ++t) {
            // The render pulls one buffer a frame.
            if (!c.render || !held(t)) {
                while (pulled <= t) {
                    CRefPtr<CDatBuf> b = SampleBuf(std::vector<int16_t>(far.begin() + pulled * kFrame,
                                                                        far.begin() + (pulled + 1) * kFrame));
                    aec.ProcessInput(1, b);
                    ++pulled;
                }
            }
            if (!c.render && held(t)) continue;
            // The capture runs every frame captured so far: the microphone hears the echo 60 ms late
            // and 6 dB down.
            for (; captured <= t; ++captured) {
                std::vector<int16_t> mic(kFrame);
                for (int i = 0; i < kFrame; ++i) {
                    const int at = captured * kFrame + i - kEcho;
                    mic[static_cast<size_t>(i)] =
                        played(at) ? static_cast<int16_t>(far[static_cast<size_t>(at)] / 2) : 0;
                }
                CRefPtr<CDatBuf> in = SampleBuf(mic);
                aec.ProcessInput(0, in);
                CRefPtr<CDatBuf> out = NewBuf(3840);
                ASSERT_EQ(aec.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
                const int part = captured >= kStallAt - 100 && captured < kStallAt ? 0
                                 : captured >= stallEnd                            ? 1
                                                                                   : -1;
                if (part < 0) continue;
                const auto* o = reinterpret_cast<const int16_t*>(out->Payload().data());
                for (int i = 0; i < kFrame; ++i) {
                    near[part] += double(mic[static_cast<size_t>(i)]) * mic[static_cast<size_t>(i)];
                    left[part] += double(o[i]) * o[i];
                }
            }
        }
        EXPECT_LE(aec.FarendQueued(), 1);
        const double beforeDb = 10 * std::log10((left[0] + 1) / near[0]);
        const double afterDb = 10 * std::log10((left[1] + 1) / near[1]);
        std::printf("%s held up: echo left %.1f dB over the two seconds before, %.1f dB over the two after\n",
                    c.what, beforeDb, afterDb);
        // Without the hold-up the echo is gone (-105 dB); with only three late buffers passed over, the
        // render thread's hold-up moved the reference and left -3.6 dB over the two seconds after it.
        EXPECT_LT(beforeDb, -40.0);
        EXPECT_LT(afterDb, -40.0);
        aec.StopParser();
    }
}

}  // namespace
