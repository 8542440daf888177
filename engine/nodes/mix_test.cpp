#include "engine/nodes/mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/test_nodes.h"
#include "engine/nodes/auto_dec.h"
#include "engine/nodes/node_test_util.h"
#include "testing/own_data_dir.h"

namespace {

using namespace TE;
using namespace TE::testing;

// What each input pin delivers: a constant per pin, optionally a type announcement or failure.
struct Sender {
    int16_t value = 0;
    bool fail = false;
    bool eos = false;
    int rate = 48000, channels = 2;
    bool announce = false;
    uint64_t uid = 0;
};
Sender g_senders[CMix::kMaxInputs];
int g_pulls[CMix::kMaxInputs];

int PullSender(int pin, CDatBuf* buf) {
    ++g_pulls[pin];
    Sender& s = g_senders[pin];
    if (s.fail) return -1;
    if (s.eos) {
        buf->m_nFlags = DBF_EOS;
        buf->m_nLength = 0;
        return 0;
    }
    const int samples = s.rate * s.channels / 50;
    auto* d = reinterpret_cast<int16_t*>(buf->m_pBlk->GetData());
    std::fill(d, d + samples, s.value);
    buf->m_nLength = samples * 2;
    buf->m_nFlags = 0;
    if (s.uid != 0) {
        buf->m_nFlags |= DBF_UID_VALID;
        buf->m_nUidHi = static_cast<uint32_t>(s.uid >> 32);
        buf->m_nUidLo = static_cast<uint32_t>(s.uid);
    }
    if (s.announce) {
        buf->m_nFlags |= DBF_TYPE_CHANGED;
        buf->m_pStrmType = static_cast<CPCMStrmType*>(Pcm16(s.rate, s.channels));
    }
    return 0;
}

struct MixFixture : ::testing::Test {
    void SetUp() override {
        for (Sender& s : g_senders) s = {};
        std::fill(std::begin(g_pulls), std::end(g_pulls), 0);
        Start(mix, notify);
    }
    // Starts a mixer with its speaker on, pulling the table's senders through notify.
    static void Start(CMix& m, RecordingNotify& n) {
        n.m_pull = &PullSender;
        m.SetParserNotify(&n);
        m.SetSpeakerOff(false);
        ASSERT_EQ(m.StartParser(), 0);
    }
    // One output frame's samples.
    std::vector<int16_t> Frame(int* rc = nullptr) {
        CRefPtr<CDatBuf> out = NewBuf(CMix::kPostBytes);
        const int r = mix.MixProcess(out);
        if (rc != nullptr) *rc = r;
        last = out;
        return SamplesOf(out);
    }
    RecordingNotify notify{19200};
    CMix mix;
    CRefPtr<CDatBuf> last;
};

// out[1000] of the fifth frame of a fresh mixer whose senders deliver per the table (0 fails).
int Steady(const std::vector<int>& values, int limit, int eosPin = -1) {
    for (Sender& s : g_senders) s = {};
    for (size_t i = 0; i < CMix::kMaxInputs; ++i) {
        g_senders[i].fail = i >= values.size() || values[i] == 0;
        if (i < values.size()) g_senders[i].value = static_cast<int16_t>(values[i]);
    }
    if (eosPin >= 0) g_senders[eosPin].eos = true;
    RecordingNotify notify(19200);
    notify.m_pull = &PullSender;
    CMix mix;
    mix.SetParserNotify(&notify);
    mix.SetSpeakerOff(false);
    mix.StartParser();
    mix.SetMixLimit(limit);
    std::vector<int16_t> out;
    for (int f = 0; f < 5; ++f) {
        CRefPtr<CDatBuf> buf = NewBuf(CMix::kPostBytes);
        mix.MixProcess(buf);
        out = SamplesOf(buf);
    }
    return out.at(1000);
}

TEST(Mix, MixLimitSumsOnlyTheFirstFullFrames) {
    const std::vector<int> six = {100, 200, 300, 400, 500, 600};
    const int limited = Steady(six, 2);
    EXPECT_GT(limited, 150);
    EXPECT_EQ(limited, Steady({100, 200}, 6));
    EXPECT_NE(limited, Steady(six, 6));
    // An input that ends its stream makes room for the next one in order.
    EXPECT_EQ(Steady(six, 2, 0), Steady({0, 200, 300}, 6));
}

TEST_F(MixFixture, TrackWeightRampsOverItsTime) {
    g_senders[0].value = 1000;
    g_senders[0].uid = 77;
    Frame();
    const struct {
        float rampMs;
        int frames;
    } cases[] = {{1000.0f, 50}, {500.0f, 25}, {0.0f, 1}, {10000.0f, 1}};
    for (const auto& c : cases) {
        mix.SetTrackWeight(0, 1.0f, c.rampMs, c.rampMs);
        for (int i = 0; i < 60; ++i) Frame();
        ASSERT_FLOAT_EQ(mix.CurrentWeight(0), 1.0f);
        mix.SetTrackWeight(0, 0.0f, c.rampMs, c.rampMs);
        int frames = 0;
        while (mix.CurrentWeight(0) > 0.0f && frames < 100) {
            Frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << c.rampMs;
    }
    // A new sender on the input gets unit weight again.
    g_senders[0].uid = 78;
    Frame();
    EXPECT_FLOAT_EQ(mix.CurrentWeight(0), 1.0f);
    EXPECT_EQ(mix.InputUid(0), 78u);
}

TEST_F(MixFixture, UnsupportedAnnouncementIsRefusedAndTheInputStaysSilent) {
    EngineLogCapture log;
    g_senders[0].value = 1000;
    g_senders[1].value = 50;
    Frame();
    g_senders[0].rate = 22050;
    g_senders[0].announce = true;
    std::vector<int16_t> out;
    // The size warning is logged on the first, eleventh and 21st odd frame of the process.
    for (int f = 0; f < 25; ++f) out = Frame();
    const auto lines = EngineLogCapture::Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("PullNextFrame wrong!!") != l.npos; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("is not equal to the expected size") != l.npos;
    }));
    const int alone = out[1000];
    EXPECT_NEAR(alone, Steady({0, 50}, 6), 2);  // only the second sender is heard
    // Frames of 8 kHz mono are welcome and converted.
    g_senders[0] = {};
    g_senders[0].value = 1000;
    g_senders[1].value = 50;
    g_senders[0].rate = 8000;
    g_senders[0].channels = 1;
    g_senders[0].announce = true;
    for (int f = 0; f < 5; ++f) out = Frame();
    EXPECT_GT(out[1000], alone + 300);
}

TEST_F(MixFixture, SilenceWithNoSendersAndComfortNoiseWhenSet) {
    for (Sender& s : g_senders) s.fail = true;
    std::vector<int16_t> out = Frame();
    ASSERT_EQ(out.size(), 1920u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
    mix.SetComfortNoise(-40);
    out = Frame();
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; }));
    // The speaker switch silences the mix before the comfort noise.
    mix.SetComfortNoise(0);
    g_senders[0] = {1000};
    mix.SetSpeakerOff(true);
    out = Frame();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(MixFixture, OutputFollowsTheBestDownstreamFormat) {
    const struct {
        std::vector<std::pair<int, int>> downstream;
        int rate, channels;
    } cases[] = {
        {{}, 48000, 2},
        {{{16000, 1}, {48000, 2}}, 48000, 2},
        {{{44100, 2}, {16000, 1}}, 44100, 2},
        {{{96000, 1}, {192000, 2}, {96000, 2}}, 96000, 2},
        {{{96000, 1}, {192000, 1}}, 96000, 1},
        {{{16000, 1}, {32000, 1}}, 32000, 1},
    };
    g_senders[0].value = 100;
    for (const auto& c : cases) {
        notify.m_downstream.assign(1, {});
        for (auto [r, ch] : c.downstream) notify.m_downstream[0].push_back(PcmType(r, ch));
        ASSERT_EQ(mix.StartParser(), 0);
        const std::vector<int16_t> out = Frame();
        EXPECT_EQ(mix.OutRate(), c.rate);
        EXPECT_EQ(mix.OutChannels(), c.channels);
        EXPECT_EQ(static_cast<int>(out.size()), c.rate * c.channels / 50);
        EXPECT_TRUE(last->m_nFlags & DBF_TYPE_CHANGED);
        ASSERT_NE(last->m_pStrmType, nullptr);
        EXPECT_EQ(last->m_pStrmType->GetDetails()->nSampleRate, c.rate);
        Frame();
        EXPECT_FALSE(last->m_nFlags & DBF_TYPE_CHANGED) << "announced once";
    }
}

// The graph side of the mixer that records what it passes on downstream.
class NotifyRecorder : public RecordingNotify {
public:
    using RecordingNotify::RecordingNotify;
    int SendNotifyDownstream(int pin, int id, SysGenericType_t a, SysGenericType_t) override {
        passed.push_back({pin, id, a});
        return 0;
    }
    struct Passed {
        int pin, id;
        SysGenericType_t value;
    };
    std::vector<Passed> passed;
};

TEST(Mix, KeepsTheSendersLevelsAndPassesOtherNotificationsOn) {
    NotifyRecorder notify(19200);
    CMix mix;
    mix.SetParserNotify(&notify);
    ASSERT_EQ(mix.StartParser(), 0);
    EXPECT_EQ(mix.InputLevel(2), 0);
    EXPECT_EQ(mix.HandleUpstreamNotify(2, AUTODEC_NOTIFY_LEVEL, 12345, 0), 0);
    EXPECT_EQ(mix.HandleUpstreamNotify(0, AUTODEC_NOTIFY_LEVEL, 7, 0), 0);
    EXPECT_EQ(mix.HandleUpstreamNotify(2, AUTODEC_NOTIFY_LEVEL, 678, 0), 0);
    EXPECT_EQ(mix.InputLevel(2), 678);
    EXPECT_EQ(mix.InputLevel(0), 7);
    EXPECT_EQ(mix.InputLevel(1), 0);
    EXPECT_TRUE(notify.passed.empty());
    // Any other notification goes on to the one output, as from any node.
    EXPECT_EQ(mix.HandleUpstreamNotify(1, 2, 99, 0), 0);
    ASSERT_EQ(notify.passed.size(), 1u);
    EXPECT_EQ(notify.passed[0].pin, 0);
    EXPECT_EQ(notify.passed[0].id, 2);
    EXPECT_EQ(notify.passed[0].value, 99);
    EXPECT_EQ(mix.HandleUpstreamNotify(CMix::kMaxInputs, AUTODEC_NOTIFY_LEVEL, 1, 0), QT_E_INVALID_ARG);
}

// A probe whose answer the test sets.
struct SetProbe : CPullProbe {
    bool PullGivesNothing() const override { return nothing; }
    bool nothing = false;
};

TEST_F(MixFixture, AnInputWhoseProbeSaysNothingIsNotPulledAndCountsAsFailed) {
    for (int pin = 0; pin < 3; ++pin) g_senders[pin].value = static_cast<int16_t>(1000 * (pin + 1));
    SetProbe probes[2];
    mix.SetInputProbe(1, &probes[0]);
    mix.SetInputProbe(2, &probes[1]);
    // Beside it, a mixer without probes whose input 2 fails its pulls while the probe says nothing.
    RecordingNotify refNotify(19200);
    CMix ref;
    Start(ref, refNotify);
    auto frames = [&](int n) {
        for (int f = 0; f < n; ++f) {
            const std::vector<int16_t> got = Frame();
            const int pulls[3] = {g_pulls[0], g_pulls[1], g_pulls[2]};
            g_senders[2].fail = probes[1].nothing;
            CRefPtr<CDatBuf> out = NewBuf(CMix::kPostBytes);
            ref.MixProcess(out);
            g_senders[2].fail = false;
            std::copy(pulls, pulls + 3, g_pulls);
            ASSERT_EQ(got, SamplesOf(out)) << "frame " << f;
        }
    };
    // Probes that say a pull may give something change nothing.
    frames(5);
    EXPECT_EQ(g_pulls[1], 5);
    EXPECT_EQ(g_pulls[2], 5);
    // Input 2 says nothing: it is left out, as an input failing its pulls is.
    probes[1].nothing = true;
    frames(5);
    EXPECT_EQ(g_pulls[0], 10);
    EXPECT_EQ(g_pulls[1], 10);
    EXPECT_EQ(g_pulls[2], 5);
    // It speaks again: pulled from the next frame on.
    probes[1].nothing = false;
    frames(5);
    EXPECT_EQ(g_pulls[2], 10);
    // A new stream count forgets the probes: every input is pulled.
    probes[1].nothing = probes[0].nothing = true;
    ASSERT_EQ(mix.SetStrmCnt(4), 0);
    Frame();
    EXPECT_EQ(g_pulls[1], 16);
    EXPECT_EQ(g_pulls[2], 11);
}

TEST_F(MixFixture, SpatialPositionsAreStoredPerSender) {
    g_senders[2].uid = (uint64_t{5} << 32) | 9;
    g_senders[2].value = 1;
    Frame();
    EXPECT_EQ(mix.UpdateSpatializer(9, 5, -90.0f, 0.0f, 10.0f), static_cast<int>(0xFFFFFFFF));
    mix.EnableSpatializer(true);
    EXPECT_EQ(mix.UpdateSpatializer(9, 5, -90.0f, 0.0f, 10.0f), 0);
    EXPECT_FLOAT_EQ(mix.Distance(2), 40.0f);
    EXPECT_FLOAT_EQ(mix.Azimuth(2), -90.0f);
    EXPECT_FLOAT_EQ(mix.Distance(0), 40.0f);
    EXPECT_EQ(mix.UpdateSpatializer(9, 5, 0.0f, 0.0f, 100.0f), 0);
    EXPECT_FLOAT_EQ(mix.Distance(2), 100.0f);
}

// A spatializer of the mix's rate whose every azimuth passes the voice to both ears scaled by tap.
std::unique_ptr<CSpatializer> FlatSpatializer(const std::string& name, double tap) {
    const std::string path = vyx::testing::OwnTestFile(name);
    std::vector<double> taps(CSpatializer::kEntries * CSpatializer::kTaps * 2, 0.0);
    for (int e = 0; e < CSpatializer::kEntries; ++e)
        taps[static_cast<size_t>(e * 2 * CSpatializer::kTaps)] =
            taps[static_cast<size_t>(e * 2 * CSpatializer::kTaps + CSpatializer::kTaps)] = tap;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return nullptr;
    std::fwrite(taps.data(), 8, taps.size(), f);
    std::fclose(f);
    auto sp = std::make_unique<CSpatializer>(48000);
    EXPECT_EQ(sp->LoadResource(path.c_str()), 0);
    std::filesystem::remove(path);
    return sp;
}

// A sender's spatializer replaced while it talks (a new resource file): the replacement carries on
// from the running one, so the voice neither drops out for the renderer's first hop nor fades back in
// through a shut output gate (whose release takes about 90 ms); the new taps are heard from the
// frame after. Replaced again and again, once a frame, the voice stays at the taps' level.
TEST_F(MixFixture, AReplacedSpatializerCarriesOnWithoutAGap) {
    g_senders[0].value = 8000;
    g_senders[0].uid = 7;
    mix.EnableSpatializer(true);
    mix.SetSpatializer(0, FlatSpatializer("weak.bin", 0.5));
    auto range = [](const std::vector<int16_t>& s) {
        const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
        return std::pair<int, int>(*lo, *hi);
    };
    std::vector<int16_t> out;
    for (int f = 0; f < 40; ++f) out = Frame();
    const int weak = range(out).first;
    ASSERT_GT(weak, 2000) << "the gate never opened";
    EXPECT_LT(range(out).second - weak, weak / 50) << "not steady after 800 ms";

    mix.SetSpatializer(0, FlatSpatializer("strong.bin", 0.8));
    out = Frame();
    EXPECT_GT(range(out).first, weak * 9 / 10) << "the voice dipped at the replacement";
    for (int f = 0; f < 3; ++f) out = Frame();
    EXPECT_NEAR(range(out).first, weak * 8 / 5, weak / 10) << "the new taps are not heard";

    const int strong = range(out).first;
    for (int f = 0; f < 10; ++f) {
        mix.SetSpatializer(0, FlatSpatializer("strong.bin", 0.8));
        out = Frame();
        EXPECT_GT(range(out).first, strong * 9 / 10) << "frame " << f << " after replacements";
    }
}

// Speech-like senders for the mono/stereo comparison: pin p plays a tone of its own pitch and
// loudness (loud enough together to drive the mixer's limiter), as mono or as two equal channels, at
// g_waveRate.
struct WaveSender {
    bool active = false;
    bool stereo = false;
    bool announce = false;
};
WaveSender g_wavesA[CMix::kMaxInputs], g_wavesB[CMix::kMaxInputs];
int g_waveFrame = 0;
int g_waveRate = 48000;

int PullWave(const WaveSender& s, int pin, CDatBuf* buf) {
    if (!s.active) return -1;
    const int channels = s.stereo ? 2 : 1;
    const int samples = g_waveRate / 50;
    auto* d = reinterpret_cast<int16_t*>(buf->m_pBlk->GetData());
    for (int i = 0; i < samples; ++i) {
        const double t = (g_waveFrame * samples + i) / static_cast<double>(g_waveRate);
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t + pin);
        const auto v = static_cast<int16_t>(9000 * swell * std::sin(2 * M_PI * (180.0 + 55.0 * pin) * t));
        for (int c = 0; c < channels; ++c) d[i * channels + c] = v;
    }
    buf->m_nLength = samples * channels * 2;
    buf->m_nFlags = DBF_UID_VALID;
    buf->m_nUidHi = 0;
    buf->m_nUidLo = static_cast<uint32_t>(100 + pin);
    if (s.announce) {
        buf->m_nFlags |= DBF_TYPE_CHANGED;
        buf->m_pStrmType = static_cast<CPCMStrmType*>(Pcm16(g_waveRate, channels));
    }
    return 0;
}
int PullWaveA(int pin, CDatBuf* buf) {
    return PullWave(g_wavesA[pin], pin, buf);
}
int PullWaveB(int pin, CDatBuf* buf) {
    return PullWave(g_wavesB[pin], pin, buf);
}

// Mono senders are summed as one channel and the mix widened: the samples must be those of the
// same senders delivered as two equal channels, through the limiter, track-weight ramps, a sender
// that turns stereo for a while (the mix runs in stereo meanwhile; it turns mono in the stereo mix's
// senders) and a single remaining sender.
// Senders at the mix's 48 kHz are summed from their buffers, senders at 16 kHz (a call's codec
// rate) after resampling each as one channel; the stereo path resamples both channels.
TEST(Mix, MonoSendersMixAsTheSameSendersInStereo) {
    for (const int rate : {48000, 16000}) {
        SCOPED_TRACE(rate);
        g_waveRate = rate;
        for (int p = 0; p < CMix::kMaxInputs; ++p) g_wavesA[p] = g_wavesB[p] = {};
        RecordingNotify notifyA(19200), notifyB(19200);
        notifyA.m_pull = &PullWaveA;
        notifyB.m_pull = &PullWaveB;
        CMix a, b;
        for (CMix* m : {&a, &b}) m->SetSpeakerOff(false);
        a.SetParserNotify(&notifyA);
        b.SetParserNotify(&notifyB);
        ASSERT_EQ(a.StartParser(), 0);
        ASSERT_EQ(b.StartParser(), 0);
        for (int p = 0; p < 6; ++p) {
            g_wavesA[p] = {true, false, true};
            g_wavesB[p] = {true, true, true};
        }
        int limited = 0;
        for (g_waveFrame = 0; g_waveFrame < 120; ++g_waveFrame) {
            const int f = g_waveFrame;
            if (f == 1)
                for (int p = 0; p < 6; ++p) g_wavesA[p].announce = g_wavesB[p].announce = false;
            if (f == 10)
                for (CMix* m : {&a, &b}) m->SetTrackWeight(1, 0.3f, 100.0f, 100.0f);
            if (f == 30 || f == 45) {
                // Turned round in B, so that a sender's change of format restarts its resampler
                // on both sides.
                g_wavesA[2] = {true, f == 30, true};
                g_wavesB[2] = {true, f != 30, true};
            }
            if (f == 31 || f == 46) g_wavesA[2].announce = g_wavesB[2].announce = false;
            if (f == 70)
                for (int p = 1; p < 6; ++p) g_wavesA[p].active = g_wavesB[p].active = false;
            CRefPtr<CDatBuf> outA = NewBuf(CMix::kPostBytes), outB = NewBuf(CMix::kPostBytes);
            ASSERT_EQ(a.MixProcess(outA), 0);
            ASSERT_EQ(b.MixProcess(outB), 0);
            const std::vector<int16_t> sa = SamplesOf(outA), sb = SamplesOf(outB);
            ASSERT_EQ(sa.size(), 1920u) << f;
            ASSERT_EQ(sa, sb) << "frame " << f;
            if (f < 70 && *std::max_element(sa.begin(), sa.end()) < 32767 &&
                *std::max_element(sa.begin(), sa.end()) > 25000)
                ++limited;
        }
        EXPECT_GT(limited, 10) << "the limiter shaped the loud mix";
        EXPECT_FLOAT_EQ(a.CurrentWeight(1), 0.3f);
    }
    g_waveRate = 48000;
}

TEST(Spatializer, AzimuthRoundingAndDistanceGain) {
    const struct {
        float azimuth;
        int rounded;
    } az[] = {{0, 0}, {2, 0}, {3, 5}, {357, 355}, {358, 360}, {-90 + 360, 270}};
    for (const auto& a : az) EXPECT_EQ(CSpatializer::RoundAzimuth(a.azimuth), a.rounded) << a.azimuth;
    EXPECT_FLOAT_EQ(CSpatializer::DistanceGain(40), 1.0f);
    EXPECT_FLOAT_EQ(CSpatializer::DistanceGain(80), 0.5f);
    EXPECT_FLOAT_EQ(CSpatializer::DistanceGain(400), 0.1f);
}

TEST(Spatializer, RendersTheEarsOfTheLoadedAzimuth) {
    // Entry 54 (270 degrees): left ear passes the voice, right ear halves it; every other entry
    // is silent.
    const std::string path = vyx::testing::OwnTestFile("hrir.bin");
    {
        std::vector<double> taps(CSpatializer::kEntries * CSpatializer::kTaps * 2, 0.0);
        taps[54 * 400] = 1.0;
        taps[54 * 400 + 200] = 0.5;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(taps.data(), 8, taps.size(), f);
        std::fclose(f);
    }
    CSpatializer sp(48000);
    ASSERT_EQ(sp.LoadResource(path.c_str()), 0);
    EXPECT_EQ(sp.LoadResource("/nonexistent/hrir.bin"), -1);
    sp.SetPosition(40.0f, 0.0f, -90.0f);
    std::vector<int16_t> frame(1920);
    // The output gate opens slowly (release over about 90 ms) after the silent start.
    for (int f = 0; f < 30; ++f) {
        for (size_t i = 0; i < 960; ++i) frame[2 * i] = frame[2 * i + 1] = 8000;
        sp.Process(frame.data());
    }
    EXPECT_EQ(sp.LoadedAzimuth(), 270);
    EXPECT_NEAR(frame[1000], 8000, 80);
    EXPECT_NEAR(frame[1001], 4000, 40);
    // Far away the voice is a tenth as loud; the gain follows the distance at once.
    sp.SetPosition(1000.0f, 0.0f, 270.0f);
    for (size_t i = 0; i < 960; ++i) frame[2 * i] = frame[2 * i + 1] = 8000;
    sp.Process(frame.data());
    sp.SetPosition(1000.0f, 0.0f, 270.0f);
    for (size_t i = 0; i < 960; ++i) frame[2 * i] = frame[2 * i + 1] = 8000;
    sp.Process(frame.data());
    EXPECT_NEAR(frame[1000], 800, 20);
    std::filesystem::remove(path);
}

}  // namespace
