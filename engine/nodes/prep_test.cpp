#include "engine/nodes/prep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/dsp/qdsp_dump.h"
#include "engine/graph/test_nodes.h"
#include "engine/nodes/howling_detector.h"
#include "engine/nodes/node_test_util.h"
#include "engine/observer/data_observer.h"
#include "engine/stat/engine_stat.h"
#include "testing/signals.h"
#include "testing/tone_level.h"

namespace {

using namespace TE;
using namespace TE::testing;

uint32_t FrozenClock() {
    return 1000;
}

// What left the gate for one frame.
enum class Sent { Audio, Zeroed, Eos, Nothing };

struct PrepFixture : ::testing::Test {
    void SetUp() override {
        obs = CZOFTDataObserver::CreateInstance();
        obs->SetClock(FrozenClock);
        ASSERT_EQ(obs->StartTickThread(), 0);
        stat = CZOFTEngineStat::GetEngineStatInstance();
        stat->m_nScene = 0;
        speech = vyx::testing::SpeechLike(16000, 16000 * 4, 3);
    }
    void TearDown() override {
        stat->m_nScene = 8;
        obs->StopTickThread();
        CZOFTDataObserver::DestroyInstance();
    }
    // Builds, types and starts a node with the given switches.
    std::unique_ptr<CPrep> Make(bool vad, bool agc, bool output = true) {
        auto prep = std::make_unique<CPrep>();
        prep->EnableVAD(vad);
        prep->EnableAGC(agc);
        prep->EnableOutput(output);
        EXPECT_EQ(prep->SetInputType(0, Pcm16(16000, 1)), 0);
        EXPECT_EQ(prep->StartParser(), 0);
        return prep;
    }
    // One frame through the node (speech when talking, else silence).
    Sent Step(CPrep& prep, bool talking) {
        // A faint hiss when not talking, so a frame sent as it is can be told from a zeroed one.
        std::vector<int16_t> pcm(320);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i % 2 ? 12 : -12);
        if (talking) {
            std::copy(speech.begin() + (pos % 150) * 320, speech.begin() + (pos % 150) * 320 + 320,
                      pcm.begin());
        }
        ++pos;
        CRefPtr<CDatBuf> in = SampleBuf(pcm);
        EXPECT_EQ(prep.ProcessInput(0, in), 0);
        CRefPtr<CDatBuf> out = NewBuf(640);
        const int rc = prep.ProcessOutput(0, out);
        if (rc == QT_S_NEED_INPUT) return Sent::Nothing;
        if (out->m_nFlags & DBF_EOS) return Sent::Eos;
        const std::vector<int16_t> s = SamplesOf(out);
        return std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; }) ? Sent::Zeroed : Sent::Audio;
    }
    // After the talker stops: frames still sent, zeroed frames, end-of-stream count, then silence.
    struct Tail {
        int audio = 0, zeroed = 0, eos = 0, nothingAfter = 0;
    };
    Tail AfterSpeech(CPrep& prep) {
        for (int i = 0; i < 100; ++i) Step(prep, true);
        Tail t;
        for (int i = 0; i < 400; ++i) {
            switch (Step(prep, false)) {
                case Sent::Audio:
                    ++t.audio;
                    break;
                case Sent::Zeroed:
                    ++t.zeroed;
                    break;
                case Sent::Eos:
                    ++t.eos;
                    break;
                case Sent::Nothing:
                    ++t.nothingAfter;
                    break;
            }
        }
        return t;
    }
    CZOFTDataObserver* obs = nullptr;
    CZOFTEngineStat* stat = nullptr;
    std::vector<int16_t> speech;
    int pos = 0;
};

TEST_F(PrepFixture, SilenceGateKeepsSendingForTheHangoverThenTwelveZeroedFramesAndOneEnd) {
    const struct {
        bool agc;
        int scene;
        int hangover;
    } cases[] = {{false, 0, 300}, {true, 0, 50}, {false, 8, 50}};
    for (const auto& c : cases) {
        stat->m_nScene = c.scene;
        auto prep = Make(true, c.agc);
        const Tail t = AfterSpeech(*prep);
        // The detector holds its speech decision a few frames of its own before the hangover runs
        // (or drops it on the last talking frame).
        EXPECT_GE(t.audio, c.hangover - 2) << c.agc << "/" << c.scene;
        EXPECT_LE(t.audio, c.hangover + 8) << c.agc << "/" << c.scene;
        EXPECT_EQ(t.zeroed, 12);
        EXPECT_EQ(t.eos, 1);
        EXPECT_EQ(t.audio + t.zeroed + t.eos + t.nothingAfter, 400);
        EXPECT_EQ(prep->SpeechState(), 0);
        // Speech brings the frames back.
        int back = 0;
        for (int i = 0; i < 20; ++i) back += Step(*prep, true) == Sent::Audio;
        EXPECT_GT(back, 10);
        prep->StopParser();
    }
}

TEST_F(PrepFixture, SpeechLevelFiguresReadDuringCaptureAreAlwaysOneWholeFrame) {
    // With gain control on, every frame is measured before and after it: a reader on another thread
    // must never see the one count without the other, nor counts going back.
    auto prep = Make(true, true);
    constexpr uint32_t kFrames = 600;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (uint32_t i = 0; i < kFrames; ++i) Step(*prep, true);
        done = true;
    });
    int uneven = 0, backwards = 0, reads = 0;
    uint32_t last = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();
        const CPrep::PesvSnapshot p = prep->GetPesvSnapshot();
        uneven += p.inFrames != p.outFrames;
        backwards += p.inFrames < last;
        last = p.inFrames;
        ++reads;
        const uint32_t voiced = prep->SpeechFrames();  // voiced frames are counted after judged ones
        EXPECT_LE(voiced, prep->VadFrames());
    }
    capture.join();
    EXPECT_EQ(uneven, 0) << "of " << reads << " reads";
    EXPECT_EQ(backwards, 0);
    const CPrep::PesvSnapshot p = prep->GetPesvSnapshot();
    EXPECT_EQ(p.inFrames, kFrames);
    EXPECT_EQ(p.outFrames, kFrames);
    EXPECT_TRUE(p.agcOn);
    // Speech was measured: a level in dB, not the estimator's "no data" marks.
    EXPECT_LT(p.in[0], 0.0f);
    EXPECT_GT(p.in[0], -90.0f);
    EXPECT_EQ(prep->VadFrames(), kFrames);
    prep->StopParser();
}

TEST_F(PrepFixture, WithoutVadEveryFrameIsSentAndDisabledOutputEndsOnce) {
    auto prep = Make(false, false);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Step(*prep, i < 10), Sent::Audio) << i;
    EXPECT_EQ(prep->SpeechState(), 1);
    prep->StopParser();
    auto off = Make(false, false, false);
    EXPECT_EQ(Step(*off, true), Sent::Eos);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Step(*off, true), Sent::Nothing);
    off->StopParser();
}

TEST_F(PrepFixture, HowlingDetectorRunsOnlyInTheGameSceneWithItsSwitch) {
    auto prep = Make(false, false);
    prep->SetHowlingOn(true);
    Step(*prep, true);
    EXPECT_EQ(prep->Howling(), nullptr);  // scene 0
    stat->m_nScene = 8;
    stat->m_nHowlingHB = -1;
    Step(*prep, true);
    ASSERT_NE(prep->Howling(), nullptr);
    EXPECT_EQ(stat->m_nHowlingHB, 3);  // running, not suppressing
    prep->StopParser();
}

TEST_F(PrepFixture, FirstFrameCarriesTheTypeAndAMisSizedFramePassesUntouched) {
    EngineLogCapture log;
    auto prep = std::make_unique<CPrep>();
    prep->EnableOutput(true);
    ASSERT_EQ(prep->SetInputType(0, Pcm16(48000, 2)), 0);
    ASSERT_EQ(prep->StartParser(), 0);
    std::vector<int16_t> odd(479, 1234);
    CRefPtr<CDatBuf> in = SampleBuf(odd);
    ASSERT_EQ(in->m_nLength, 958);
    prep->ProcessInput(0, in);
    const auto lines = EngineLogCapture::Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("len 958 is may be wrong") != l.npos;
    }));
    CRefPtr<CDatBuf> out = NewBuf(3840);
    EXPECT_EQ(prep->ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(SamplesOf(out), odd);
    EXPECT_TRUE(out->m_nFlags & DBF_TYPE_CHANGED);
    ASSERT_NE(out->m_pStrmType, nullptr);
    CRefPtr<CDatBuf> again = SampleBuf(odd);
    prep->ProcessInput(0, again);
    out = NewBuf(3840);
    prep->ProcessOutput(0, out);
    EXPECT_FALSE(out->m_nFlags & DBF_TYPE_CHANGED);
    // The statistics read the node while it runs.
    prep->EnableAGC(true);
    EXPECT_TRUE(prep->IsAGCOn());
    prep->StopParser();
}

TEST_F(PrepFixture, SwitchFileForcesTheGainControlOnOnlyWithDumpsOn) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vyx_prep_" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    VYX_CloseDumps_QDSP();
    VYX_SetDebugDirectory_QDSP();
    std::ofstream(std::string(VYX_gappfilepath_QDSP) + "agcon").put('x');
    auto prep = Make(false, false);
    ::setenv("VYX_DEBUG_DUMPS", "0", 1);
    Step(*prep, true);
    EXPECT_FALSE(prep->IsAGCOn());
    ::setenv("VYX_DEBUG_DUMPS", "1", 1);
    Step(*prep, true);
    EXPECT_TRUE(prep->IsAGCOn());
    prep->StopParser();
    VYX_CloseDumps_QDSP();
    ::unsetenv("VYX_DEBUG_DUMPS");
    fs::remove_all(root);
}

}  // namespace

namespace {

// Output that comes back into the microphone 180 ms later (a signal repeating every 180 ms) is
// howling; noise that never repeats is not.
TEST(HowlingDetector, RepeatingOutputIsDetectedAndSwitchesToTheSecondSet) {
    for (const bool repeating : {true, false}) {
        CHowlingDetector det;
        ASSERT_TRUE(det.Valid());
        det.Prepare(16000);
        EXPECT_EQ(det.Window(), 45);
        EXPECT_EQ(det.Search(), 121);
        EXPECT_EQ(det.Threshold(), 552);
        // White noise: 2880 samples repeated, or a stream that never repeats.
        auto noise = [](size_t n, uint32_t seed) {
            std::vector<int16_t> v(n);
            for (int16_t& x : v) {
                seed = seed * 1664525u + 1013904223u;
                x = static_cast<int16_t>(static_cast<int>(seed >> 16) % 16000 - 8000);
            }
            return v;
        };
        const std::vector<int16_t> period = noise(2880, 21);
        const std::vector<int16_t> longNoise = noise(16000 * 8, 22);
        int firstDetection = -1;
        for (int f = 0; f < 300 && firstDetection < 0; ++f) {
            std::vector<int16_t> frame(320);
            for (int i = 0; i < 320; ++i) {
                const size_t t = static_cast<size_t>(f * 320 + i);
                frame[static_cast<size_t>(i)] =
                    repeating ? period[t % period.size()] : longNoise[t % longNoise.size()];
            }
            if (det.Process(frame.data(), 320)) firstDetection = f;
        }
        if (repeating) {
            EXPECT_GE(firstDetection, 90);  // the histories must fill first (about 1.9 s)
            EXPECT_TRUE(det.Detected());
            EXPECT_EQ(det.Window(), 25);
            EXPECT_EQ(det.Search(), 147);
            EXPECT_EQ(det.Threshold(), 319);
        } else {
            EXPECT_EQ(firstDetection, -1) << "distance " << det.LastDistance();
            EXPECT_FALSE(det.Detected());
        }
    }
}

// A feedback loop that howls at 1 kHz: the microphone hears the node's output again (noise that
// repeats) with a loud tone. Once the howling is detected the tone is notched out of the output
// within a second; after the tone stops the notch is released.
TEST(HowlingDetector, FeedbackToneIsNotchedWhileItLastsAndReleasedAfter) {
    constexpr int kRate = 16000, kN = 320;
    CHowlingDetector det;
    ASSERT_TRUE(det.Valid());
    det.Prepare(kRate);
    std::vector<int16_t> period(2880);
    uint32_t seed = 5;
    for (int16_t& x : period) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int16_t>(static_cast<int>(seed >> 16) % 8000 - 4000);
    }
    const std::vector<int16_t> tone = vyx::testing::Tone(kRate, 1000.0, kRate * 20, 9000.0);
    auto frameAt = [&](int f, bool withTone) {
        std::vector<int16_t> frame(kN);
        for (int i = 0; i < kN; ++i) {
            const size_t t = static_cast<size_t>(f * kN + i);
            const int v = period[t % period.size()] + (withTone ? tone[t % tone.size()] : 0);
            frame[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
        return frame;
    };
    int f = 0, detectedAt = -1;
    for (; f < 400 && detectedAt < 0; ++f) {
        std::vector<int16_t> frame = frameAt(f, true);
        if (det.Process(frame.data(), kN)) detectedAt = f;
    }
    ASSERT_GE(detectedAt, 0) << "distance " << det.LastDistance();
    // Within a second (50 frames) of the detection the output's tone is 20 dB down.
    double toneIn = 0, toneOut = 0;
    for (int k = 0; k < 50; ++k, ++f) {
        std::vector<int16_t> frame = frameAt(f, true);
        const std::vector<int16_t> in = frame;
        det.Process(frame.data(), kN);
        if (k >= 40) {
            toneIn += vyx::testing::ToneAmplitude(in, kRate, 1000.0);
            toneOut += vyx::testing::ToneAmplitude(frame, kRate, 1000.0);
        }
    }
    EXPECT_GE(det.ActiveNotches(), 1);
    EXPECT_LT(toneOut, toneIn * 0.1) << "tone in " << toneIn << " out " << toneOut;
    // The tone stops: the notch widens away and is released within about two seconds.
    int released = -1;
    for (int k = 0; k < 150 && released < 0; ++k, ++f) {
        std::vector<int16_t> frame = frameAt(f, false);
        det.Process(frame.data(), kN);
        if (det.ActiveNotches() == 0) released = k;
    }
    EXPECT_GE(released, 0) << "the notch was never released";
}

}  // namespace

namespace {

// A one-byte property record (536 bytes) gets its reply byte cleared; other sizes and the rest of
// the record are left as they were.
TEST(PrepProperty, ClearsTheReplyByteOfOneByteRecordsOnly) {
    CPrep prep;
    const struct {
        uint32_t size;
        bool reply;
    } cases[] = {{536, false}, {608, true}, {532, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CPropertyParam p{};
        p.nSize = c.size;
        std::snprintf(p.szNodeName, sizeof(p.szNodeName), "prep");
        std::snprintf(p.szPropertyName, sizeof(p.szPropertyName), "EnableInputDump");
        p.value.bValue = true;
        EXPECT_EQ(prep.HandleProperty(&p), 0);
        EXPECT_EQ(p.value.bValue, c.reply);
        EXPECT_STREQ(p.szNodeName, "prep");
        EXPECT_STREQ(p.szPropertyName, "EnableInputDump");
    }
    EXPECT_EQ(prep.HandleProperty(nullptr), 0);
}

}  // namespace
