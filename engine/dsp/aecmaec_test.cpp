#include "engine/dsp/aecmaec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/dsp/echo_rate.h"
#include "engine/dsp/noise_suppressor.h"
#include "engine/dsp/rnn_fft.h"
#include "engine/dsp/rnn_ns.h"
#include "engine/os/zoft_log.h"
#include "testing/echo_path.h"
#include "testing/signals.h"
#include "testing/tone_level.h"

namespace {

struct UnitDeleter {
    void operator()(AecmaecState* s) const { Aecmaec_Free(s); }
};
using UnitPtr = std::unique_ptr<AecmaecState, UnitDeleter>;

UnitPtr Make(int mode = 0) {
    int32_t err = 1;
    UnitPtr s(Aecmaec_Creat(&err, mode));
    EXPECT_EQ(err, 0);
    return s;
}

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

void Capture(int, const char*, const char* text) {
    Lines().emplace_back(text);
}

TEST(Aecmaec, RatesAndQualityModes) {
    struct Case {
        int rnd, cap, out, quality;
        int Fa, Fn, mode;
    } cases[] = {{48000, 48000, 48000, 1, 16000, 32000, 1}, {44100, 16000, 16000, 1, 16000, 16000, 0},
                 {48000, 48000, 48000, 0, 16000, 16000, 0}, {8000, 48000, 48000, 1, 8000, 8000, 0},
                 {48000, 24000, 48000, 1, 16000, 16000, 0}, {48000, 48000, 48000, 2, 16000, 32000, 2}};
    for (const Case& c : cases) {
        UnitPtr s = Make();
        ASSERT_EQ(Aecmaec_Init(s.get(), c.rnd, c.cap, c.out, c.quality, 0), 0);
        EXPECT_EQ(s->aecRate, c.Fa) << c.rnd << " " << c.cap;
        EXPECT_EQ(s->nearRate, c.Fn) << c.rnd << " " << c.cap;
        EXPECT_EQ(s->qualityMode, c.mode) << c.rnd << " " << c.cap;
        // The output comes back at the output rate.
        std::vector<int16_t> cap = vyx::testing::SpeechLike(c.cap, c.cap / 50, 4), out(4000);
        int32_t n = 0, flag = 0;
        ASSERT_EQ(Aecmaec_Process(s.get(), cap.data(), static_cast<int32_t>(cap.size()), out.data(), &n,
                                  &flag, 1, 1),
                  0);
        EXPECT_EQ(n, c.out / 50);
    }
    // Same rates again: nothing is re-initialised, whatever the other arguments.
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 0), 0);
    s->core->blockCount = 77;
    EXPECT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 2, 1), 0);
    EXPECT_EQ(s->core->blockCount, 77);
    EXPECT_EQ(s->delayMode, 0);
}

TEST(Aecmaec, QualityModeRules) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 48000, 48000, 48000, 1, 0), 0);
    Aecmaec_set_HighQualityEC(s.get(), 2);
    EXPECT_EQ(s->qualityMode, 2);
    EXPECT_EQ(s->filter->frame_size, 128);
    EXPECT_NE(s->instance->aecmCore->farHistory32, nullptr);
    // After a failed resource only a fall from 2 to 1 happens.
    s->qualityFailed = 1;
    Aecmaec_set_HighQualityEC(s.get(), 1);
    EXPECT_EQ(s->qualityMode, 1);
    EXPECT_EQ(s->filter->frame_size, 64);
    Aecmaec_set_HighQualityEC(s.get(), 2);
    EXPECT_EQ(s->qualityMode, 1);
    // Headset without karaoke: attenuation mode 2; karaoke without headset asks for mode 2.
    UnitPtr h = Make();
    ASSERT_EQ(Aecmaec_Init(h.get(), 48000, 48000, 48000, 1, 0), 0);
    Aecmaec_set_HeadsetOn(h.get(), 1);
    EXPECT_EQ(h->attenuationMode, 2);
    EXPECT_EQ(h->core->headsetOn, 1);
    Aecmaec_set_HeadsetOn(h.get(), 0);
    Aecmaec_EnableKaraokMode(h.get(), 1);
    EXPECT_EQ(h->attenuationMode, 0);
    EXPECT_EQ(h->qualityMode, 2);
    // A neural mode attaches the model once.
    Aecmaec_Set_RnnMode(h.get(), 3);
    auto* ns = static_cast<VYX_ZOFT_Ns_memory*>(h->ns);
    EXPECT_EQ(ns->neuralMode, 3);
    EXPECT_NE(ns->model, nullptr);
    Aecmaec_Set_RnnMode(h.get(), -1);
    EXPECT_EQ(ns->neuralMode, 0);
    // Quality 2 with a capture below 32000 Hz switches quality off.
    UnitPtr l = Make();
    ASSERT_EQ(Aecmaec_Init(l.get(), 16000, 16000, 16000, 2, 0), 0);
    EXPECT_EQ(l->qualityMode, 0);
}

TEST(Aecmaec, ArgumentAndRateErrors) {
    TE::CZOFTExtLog::SetLogMethodEx(&Capture);
    Lines().clear();
    UnitPtr s = Make();
    int16_t cap[160] = {}, out[960];
    int32_t n = 0;
    EXPECT_EQ(Aecmaec_Process(s.get(), cap, 160, out, &n, nullptr, 1, 1), -2);  // before any Init
    EXPECT_EQ(Aecmaec_Init(s.get(), 11025, 16000, 16000, 0, 0), -2);
    EXPECT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 22050, 0, 0), -2);
    EXPECT_EQ(Aecmaec_Init(nullptr, 16000, 16000, 16000, 0, 0), -3);
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 0), 0);
    EXPECT_EQ(Aecmaec_Process(s.get(), cap, 0, out, &n, nullptr, 1, 1), -5);
    EXPECT_EQ(Aecmaec_Process(s.get(), nullptr, 160, out, &n, nullptr, 1, 1), -3);
    EXPECT_EQ(Aecmaec_BufferFarend(s.get(), cap, 100), -5);
    EXPECT_EQ(Aecmaec_BufferFarend(s.get(), cap, 0), -5);
    EXPECT_EQ(Aecmaec_BufferFarend(s.get(), cap, 160), 0);
    TE::CZOFTExtLog::SetLogMethodEx(nullptr);
    int found = 0;
    for (const std::string& l : Lines()) {
        if (l.find("Wrong sample-rate of rnd@Aecmaec_Process\n") != std::string::npos) ++found;
        if (l.find("Wrong sample-rate of rnd@Aecmaec_Init\n") != std::string::npos) ++found;
        if (l.find("Wrong sample-rate of out@Aecmaec_Init\n") != std::string::npos) ++found;
    }
    EXPECT_EQ(found, 3);
    int32_t err = 0;
    EXPECT_EQ(Aecmaec_Creat(nullptr, 0), nullptr);
    UnitPtr ok(Aecmaec_Creat(&err, 1));
    EXPECT_EQ(ok->core->historyLength, 500);
}

// Runs one 80-sample frame of far and near through the core.
void Frame(AecmaecState* s, const int16_t* far, const int16_t* near, int16_t* out) {
    int16_t echo[160], aligned[80];
    Aecmaec_ProcessFrame(s, far, nullptr, near, nullptr, out, echo, aligned);
}

TEST(AecmCore, SilenceGivesSilence) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 0), 0);
    int16_t zeros[80] = {}, out[80], echo[80], aligned[80];
    for (int f = 0; f < 100; ++f) {
        Aecmaec_ProcessFrame(s.get(), zeros, nullptr, zeros, nullptr, out, echo, aligned);
        for (int i = 0; i < 80; ++i) {
            ASSERT_EQ(out[i], 0);
            ASSERT_EQ(echo[i], 0);
        }
    }
}

TEST(AecmCore, AppliedDelayHysteresisResetAndHeadset) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 1), 0);
    AecmCoreState* c = s->core;
    std::vector<int16_t> x = vyx::testing::SpeechLike(16000, 16000, 6);
    int16_t out[80];
    int pos = 0;
    auto run = [&](int frames) {
        for (int f = 0; f < frames; ++f, pos = (pos + 80) % 15920) Frame(s.get(), &x[pos], &x[pos], out);
    };
    // A forced delay of 36 blocks is candidate 35, applied 35 - 5 = 30.
    c->fixedDelay = 36;
    run(10);
    EXPECT_EQ(c->appliedDelay, 30);
    // Candidates 27..33 stay within the hysteresis either way: the converged filter is kept.
    for (const int fixed : {34, 33, 39, 37}) {
        c->fixedDelay = static_cast<int16_t>(fixed);
        s->filter->W[5] = 123.0f;
        run(1);
        EXPECT_EQ(c->appliedDelay, 30) << fixed;
        EXPECT_NE(s->filter->W[5], 0.0f) << fixed;
    }
    s->filter->W[5] = 123.0f;
    c->fixedDelay = 40;  // candidate 34: taken, and the filter restarts
    run(1);
    EXPECT_EQ(c->appliedDelay, 34);
    EXPECT_EQ(s->filter->W[5], 0.0f);
    EXPECT_EQ(static_cast<VYX_ZOFT_Ns_memory*>(s->ns)->pathChangeCountdown, 50);
    // With a headset an applied delay of 8 reads 2 blocks back, one of 30 reads the newest block.
    Aecmaec_set_HeadsetOn(s.get(), 1);
    struct Case {
        int fixed, applied, readBack;
    } cases[] = {{14, 8, 2}, {36, 30, 0}};
    for (const Case& k : cases) {
        c->appliedDelay = 0;
        c->fixedDelay = static_cast<int16_t>(k.fixed);
        run(1);
        const int back = (c->historyWritePos - c->historyReadPos + c->historyLength) % c->historyLength;
        EXPECT_EQ(back, k.readBack) << k.fixed;
    }
}

double ErleDb(double in, double out) {
    return 10.0 * std::log10(in / std::max(out, 1.0));
}

TEST(AecmCore, CancelsTheEchoOfARoom) {
    // The core alone: the delay estimator finds the path and the filter converges.
    const int rate = 16000;
    vyx::testing::EchoScene e = vyx::testing::MakeEchoScene(rate, 12);
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), rate, rate, rate, 0, 0), 0);
    s->filter->startup = 0;
    double inE = 0.0, outE = 0.0;
    int16_t out[80], echo[80], aligned[80];
    for (size_t i = 0; i + 80 <= e.far.size(); i += 80) {
        Aecmaec_ProcessFrame(s.get(), &e.far[i], nullptr, &e.mic[i], nullptr, out, echo, aligned);
        if (i < e.far.size() / 2) continue;
        for (int k = 0; k < 80; ++k) {
            inE += static_cast<double>(e.mic[i + k]) * e.mic[i + k];
            outE += static_cast<double>(out[k]) * out[k];
        }
    }
    EXPECT_GT(ErleDb(inE, outE), 20.0);
    EXPECT_EQ(s->core->noDelayYet, 0);
}

TEST(Aecmaec, RemovesEchoOfARoomWithTheSuppressor) {
    const int rate = 16000;
    vyx::testing::EchoScene e = vyx::testing::MakeEchoScene(rate, 12);
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), rate, rate, rate, 0, 0), 0);
    const int frame = rate / 50;
    std::vector<int16_t> out(frame);
    double inE = 0.0, outE = 0.0;
    for (size_t i = 0; i + frame <= e.far.size(); i += frame) {
        ASSERT_EQ(Aecmaec_BufferFarend(s.get(), &e.far[i], frame), 0);
        int32_t n = 0, flag = 0;
        ASSERT_EQ(Aecmaec_Process(s.get(), &e.mic[i], frame, out.data(), &n, &flag, 1, 1), 0);
        ASSERT_EQ(n, frame);
        if (i < e.far.size() / 2) continue;
        for (int k = 0; k < frame; ++k) {
            inE += static_cast<double>(e.mic[i + k]) * e.mic[i + k];
            outE += static_cast<double>(out[k]) * out[k];
        }
    }
    EXPECT_GT(ErleDb(inE, outE), 20.0);
    EXPECT_EQ(s->filter->muteStartup, 0);  // far talk was established and the start-up mute ended
}

// The latency the unit reports is how much later its output holds the capture, for each pair of
// rates and switch: a voice goes in at the capture rate, the same voice at the output rate is the
// reference, and the lag of the best match is the truth (to a twentieth of a ms at 16000 Hz).
struct LatencyCase {
    int cap, out;
    int aecOn, nsOn;
};

TEST(Aecmaec, TheReportedLatencyIsTheLagOfTheOutput) {
    for (const LatencyCase& c : {LatencyCase{48000, 16000, 0, 1}, LatencyCase{48000, 16000, 0, 0},
                                 LatencyCase{16000, 16000, 0, 1}, LatencyCase{16000, 16000, 0, 0},
                                 LatencyCase{48000, 48000, 0, 1}, LatencyCase{44100, 16000, 0, 1},
                                 LatencyCase{48000, 16000, 1, 1}, LatencyCase{16000, 16000, 1, 0},
                                 LatencyCase{8000, 8000, 1, 1}, LatencyCase{8000, 16000, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.cap) + " to " + std::to_string(c.out) + " aec " + std::to_string(c.aecOn) +
                     " ns " + std::to_string(c.nsOn));
        UnitPtr s = Make();
        ASSERT_EQ(Aecmaec_Init(s.get(), 16000, c.cap, c.out, 0, 0), 0);
        const size_t seconds = 2;
        const std::vector<int16_t> voice = vyx::testing::SwayingVoice(c.cap, c.cap * seconds);
        const std::vector<int16_t> reference = vyx::testing::SwayingVoice(c.out, c.out * seconds);
        const std::vector<int16_t> silence(320, 0);
        std::vector<int16_t> heard;
        const size_t frame = static_cast<size_t>(c.cap / 50);
        for (size_t i = 0; i + frame <= voice.size(); i += frame) {
            if (c.aecOn) ASSERT_EQ(Aecmaec_BufferFarend(s.get(), silence.data(), 320), 0);
            std::vector<int16_t> out(static_cast<size_t>(c.out / 50) + 1);
            int32_t n = 0, flag = 0;
            ASSERT_EQ(Aecmaec_Process(s.get(), &voice[i], static_cast<int32_t>(frame), out.data(), &n, &flag,
                                      c.aecOn, c.nsOn),
                      0);
            heard.insert(heard.end(), out.begin(), out.begin() + n);
        }
        // After the first second, so that the suppressor has settled.
        const size_t skip = static_cast<size_t>(c.out);
        const size_t lag = vyx::testing::FindDelay(std::span(reference).subspan(skip),
                                                   std::span(heard).subspan(skip), static_cast<size_t>(c.out / 25));
        const double measuredMs = lag * 1000.0 / c.out;
        const double reportedMs = Aecmaec_LatencyUs(s.get(), c.aecOn, c.nsOn) / 1000.0;
        std::printf("%d to %d Hz, aec %d ns %d: output %.2f ms late, reported %.2f ms\n", c.cap, c.out, c.aecOn,
                    c.nsOn, measuredMs, reportedMs);
        EXPECT_NEAR(reportedMs, measuredMs, 0.5);
    }
}

TEST(Aecmaec, BandSplitJoinsTheBandsAgain) {
    // 48000 Hz with quality 1: the canceller works on the lower band at 16000 Hz and the bands are
    // joined again at 32000 Hz. Without any far end, tones in both bands come back at their level
    // and a tone in the upper band leaves no alias in the lower one.
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 48000, 48000, 48000, 1, 0), 0);
    ASSERT_EQ(s->qualityMode, 1);
    const double tones[] = {500.0, 3000.0, 10000.0};
    std::vector<int16_t> cap(48000 * 2, 0), out(cap.size());
    for (double hz : tones) {
        std::vector<int16_t> t = vyx::testing::Tone(48000, hz, cap.size(), 4000.0);
        for (size_t i = 0; i < cap.size(); ++i) cap[i] = static_cast<int16_t>(cap[i] + t[i]);
    }
    for (size_t i = 0; i + 960 <= cap.size(); i += 960) {
        int32_t n = 0;
        ASSERT_EQ(Aecmaec_Process(s.get(), &cap[i], 960, &out[i], &n, nullptr, 1, 0), 0);
        ASSERT_EQ(n, 960);
    }
    std::vector<int16_t> tail(out.begin() + 48000, out.end());
    for (double hz : tones) {
        EXPECT_NEAR(20 * std::log10(vyx::testing::ToneAmplitude(tail, 48000, hz) / 4000.0), 0.0, 2.0) << hz;
    }
    EXPECT_LT(vyx::testing::ToneAmplitude(tail, 48000, 6000.0), 4000.0 * 0.03);  // the alias of 10 kHz
}

TEST(Aecmaec, HighQualityRunsTheFilterAtThirtyTwoKilohertz) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 48000, 48000, 48000, 2, 0), 0);
    ASSERT_EQ(s->qualityMode, 2);
    vyx::testing::EchoScene e = vyx::testing::MakeEchoScene(48000, 2);
    std::vector<int16_t> out(960);
    for (size_t i = 0; i + 960 <= e.far.size(); i += 960) {
        ASSERT_EQ(Aecmaec_BufferFarend(s.get(), &e.far[i], 960), 0);
        int32_t n = 0;
        ASSERT_EQ(Aecmaec_Process(s.get(), &e.mic[i], 960, out.data(), &n, nullptr, 1, 1), 0);
        ASSERT_EQ(n, 960);
    }
    EXPECT_EQ(s->filter->frame_size, 128);
    EXPECT_GT(s->filter->cancel_count, 400);  // one 128-sample block per 4 ms
    int nonZero = 0;
    for (int i = 0; i < kAecmHistoryMax * 128; ++i) nonZero += s->core->farHistory32[i] != 0;
    EXPECT_GT(nonZero, 1000);
}

TEST(TdVad, SpeechBurstOverItsFloorSwitchesOnThenOff) {
    TdVAD v{0.999f, 0.9961f, 0.999908f, 2.0f, 1.414f, 104.854f, 0.0f, 3276.7f, 3276.7f, 0.0f, 0};
    // A steady quiet floor first: the peak and floor settle near it, the state stays off.
    int on = 0;
    for (int i = 0; i < 16000 * 3; ++i) on += TdVAD_ProcessOneFloat(&v, i % 2 ? 50.0f : -50.0f);
    EXPECT_EQ(on, 0);
    EXPECT_LT(v.floor, 200.0f);
    // A loud burst well above twice the floor plus the offset: on.
    for (int i = 0; i < 800; ++i) TdVAD_ProcessOneFloat(&v, i % 2 ? 8000.0f : -8000.0f);
    EXPECT_EQ(v.state, 1);
    EXPECT_FLOAT_EQ(v.maxEnvelope, 8000.0f);
    // Back to the floor: the envelope decays and the state falls off.
    for (int i = 0; i < 16000; ++i) TdVAD_ProcessOneFloat(&v, i % 2 ? 50.0f : -50.0f);
    EXPECT_EQ(v.state, 0);
}

// Every call tells the suppressor whether its neural bins may serve: not while the canceller runs.
TEST(Aecmaec, NeuralBinsAreAllowedOnlyWithTheCancellerOff) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 0), 0);
    std::vector<int16_t> cap = vyx::testing::SpeechLike(16000, 320, 2), out(320);
    auto* ns = static_cast<VYX_ZOFT_Ns_memory*>(s->ns);
    for (const auto& [aec, allowed] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 0}}) {
        int32_t n = 0;
        ASSERT_EQ(Aecmaec_Process(s.get(), cap.data(), 320, out.data(), &n, nullptr, aec, 1), 0);
        EXPECT_EQ(ns->neuralBinsAllowed, allowed) << "echo cancellation " << aec;
    }
}

// The canceller's own copy of the near end is the microphone at the canceller's rate, frame after
// frame, whether the suppressor runs at that rate too (a call's 48 kHz microphone sent at 16 kHz)
// or at another (32 kHz with the band split): a converter of its own from the capture rate is the
// truth.
TEST(Aecmaec, TheCancellerHearsTheMicrophoneAtItsOwnRate) {
    struct Case {
        int cap, out, quality;
    } cases[] = {{48000, 16000, 0}, {48000, 48000, 1}, {16000, 16000, 0}, {32000, 16000, 0}};
    for (const Case& c : cases) {
        UnitPtr s = Make();
        ASSERT_EQ(Aecmaec_Init(s.get(), 48000, c.cap, c.out, c.quality, 1), 0);
        const int frame = c.cap / 50, aecFrame = s->aecRate / 50;
        auto truth = std::make_unique<EchoRateConv>();
        ASSERT_TRUE(EchoRateInit(truth.get(), c.cap, s->aecRate));
        const std::vector<int16_t> mic = vyx::testing::SpeechLike(c.cap, static_cast<size_t>(frame) * 10, 3);
        const std::vector<int16_t> far = vyx::testing::SpeechLike(48000, 960, 4);
        std::vector<int16_t> out(4000), want(static_cast<size_t>(aecFrame) + 1);
        for (int f = 0; f < 10; ++f) {
            const int16_t* frameIn = &mic[static_cast<size_t>(f * frame)];
            ASSERT_EQ(Aecmaec_BufferFarend(s.get(), far.data(), 960), 0);
            int32_t n = 0, flag = 0;
            ASSERT_EQ(Aecmaec_Process(s.get(), frameIn, frame, out.data(), &n, &flag, 1, 1), 0);
            ASSERT_EQ(EchoRateProcess(truth.get(), frameIn, frame, want.data()), aecFrame);
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + aecFrame, s->nearAtAecRate))
                << "capture " << c.cap << " Hz, output " << c.out << " Hz, frame " << f;
        }
        EchoRateFree(truth.get());
    }
}

TEST(Aecmaec, PassThroughWithBothStagesOff) {
    UnitPtr s = Make();
    ASSERT_EQ(Aecmaec_Init(s.get(), 16000, 16000, 16000, 0, 0), 0);
    std::vector<int16_t> cap = vyx::testing::SpeechLike(16000, 320, 2), out(320);
    int32_t n = 0;
    ASSERT_EQ(Aecmaec_Process(s.get(), cap.data(), 320, out.data(), &n, nullptr, 0, 0), 0);
    EXPECT_EQ(n, 320);
    EXPECT_EQ(out, cap);
}

}  // namespace
