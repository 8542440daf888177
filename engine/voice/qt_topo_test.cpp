/*
 * Exercises a whole voice graph in one process, with its capture and render nodes replaced by
 * doubles that the creator lists hand out. The fixture loads the default statistics and fills
 * those lists first, because a graph fixes its channel count when constructed and asks for its
 * devices in Init. Many setting tests use a graph that was never initialised, which works because
 * the channels, mixer and setting stores exist from construction. The streaming tests go through
 * Init, Start and Stop, and feed packets either at the network entry or straight into one
 * channel's jitter buffer, then read the state of the nodes behind it.
 */
#include "engine/voice/qt_topo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_ids.h"
#include "engine/fec/fec_test_util.h"
#include "engine/graph/test_nodes.h"
#include "engine/nodes/mix.h"
#include "engine/nodes/node_test_util.h"
#include "engine/observer/data_observer.h"
#include "engine/observer/volume_table.h"
#include "engine/os/qt_result.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/voice_test_doubles.h"

namespace {

using namespace TE;

using TE::testing::CapDouble;
using TE::testing::RndDouble;

std::unique_ptr<CAudCapBase> MakeCap() {
    return std::make_unique<CapDouble>();
}
std::unique_ptr<CAudRndBase> MakeRnd() {
    return std::make_unique<RndDouble>();
}
// Stands for a creator that was registered but has no device to offer: the factory gets null from
// it and not a missing entry.
std::unique_ptr<CAudCapBase> NoCap() {
    return nullptr;
}

// A sender's (uin 42) first 20 ms packet of silent 8 kHz PCM as it leaves the network entry; null when
// its stream type cannot be made.
CRefPtr<CDatBuf> SilentPcmPacket() {
    CRefPtr<CDatBuf> packet = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    // 20 ms of 8 kHz mono at 16 bits is 8000 / 50 = 160 samples, so 320 bytes. The block is filled
    // by hand below so that the content is silence and not whatever the allocation held.
    blk->Alloc(320);
    std::fill_n(blk->GetData(), 320, uint8_t{0});
    packet->m_pBlk = blk;
    packet->m_nLength = 320;
    CParStrmType* type = nullptr;
    // The type repeats the shape of the block: PCM, 8000 Hz, one channel, 16 bits. On failure the
    // half-built packet is dropped and an empty pointer returned, so callers assert on Get()
    // before they use it.
    if (CParStrmType::CreateAudio(&type, CODEC_ID_PCM, 8000, 1, 16, 200000, 0) != 0)
        return CRefPtr<CDatBuf>();
    packet->m_pStrmType.Attach(type);
    // The same 160 samples that the 320 bytes hold.
    packet->m_llAux9 = 160;
    packet->m_nPktSeq = 1;
    packet->m_nAux2 = 1;
    packet->m_nUidLo = 42;
    // Marks the packet as coming from the network entry, since the tests put it into a jitter
    // buffer without passing the nodes that lie before it.
    packet->m_nFlags = DBF_NET_ENTRY;
    return packet;
}

// The statistics object and both creator lists are shared by the whole process, so they are reset
// on both sides of a test. A test that needs other devices clears the lists and adds its own
// creators before it calls Init.
class QTTopoTest : public ::testing::Test {
protected:
    void SetUp() override {
        CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        CAudCapFactory::Add(&MakeCap);
        CAudRndFactory::Add(&MakeRnd);
    }
    void TearDown() override {
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        // Undoes what a test changed in the shared statistics, such as the channel count or the
        // engine state, before the next test builds a graph.
        CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    }
    static int Count(CParser* node, bool outputs) {
        // A getter that fails and leaves n alone shows up as -1, which no expected count equals.
        int n = -1;
        if (outputs) {
            node->GetOutputCount(&n);
        } else {
            node->GetInputCount(&n);
        }
        return n;
    }
    // Runs a graph method the way outside callers reach it, by name: the name is turned into an id
    // and the id is called with a raw argument and its length in bytes. An unknown name gives
    // -1000, which keeps it apart from the -1 that the methods return for a bad argument.
    static int Call(CQTTopo& g, const char* name, void* arg, int len) {
        // Held to the end of the function, so the id found by the unlocked lookup is still the
        // right one when it is called.
        CSysAutoLock lock(&g.GetCtx().GetMethodLock());
        unsigned id = 0;
        if (g.GetCtx()._unsafe_get_methods_id(name, id) != 0) return -1000;
        return g.GetCtx().call_method_id(id, arg, len);
    }
    // Holds the engine's log lines. Tests call Take before an action to drop older lines, so that
    // what they read afterwards belongs to that action.
    TE::testing::EngineLogCapture log;
};

TEST_F(QTTopoTest, ChannelCountComesFromTheStatisticsBeforeTheGraphExists) {
    // Six is the default, so that round sets nothing; the round for 2 shows that the count is read
    // from the statistics. The graph is local to the loop body, so the first one is gone before
    // the second count is set.
    for (int want : {6, 2}) {
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        stat->LoadDefaultConfig();
        if (want != 6) {
            ASSERT_EQ(stat->setRecvMixStrmCnt(want), 0);
        }
        CQTTopo g;
        EXPECT_EQ(g.GetChannelCount(), want);
        EXPECT_EQ(Count(g.Dmx(), true), want);
        EXPECT_EQ(Count(g.Mix(), false), want);
        // Once the graph exists the count is fixed.
        EXPECT_EQ(stat->setRecvMixStrmCnt(3), -1);
        ASSERT_EQ(g.Init(), 0);
        EXPECT_TRUE(g.IsInited());
        // A repeated Init on an initialised graph succeeds and leaves it initialised.
        EXPECT_EQ(g.Init(), 0);
        EXPECT_EQ(g.Uninit(), 0);
        EXPECT_FALSE(g.IsInited());
    }
}

TEST_F(QTTopoTest, ThePreprocessingVoiceSignalReachesTheObserverOnce) {
    // The observer is created before the graph, whose Init connects a signal to it, and destroyed
    // only after the inner block has ended the graph.
    CZOFTDataObserver::CreateInstance();
    {
        CQTTopo g;
        ASSERT_EQ(g.Init(), 0);
        // Counted after Init alone: a second connection would hand the same frame to the observer
        // twice.
        EXPECT_EQ(g.Prep()->m_sigVoiceDispose.connected_count(), 1u) << "one delivery per captured frame";
        g.Uninit();
    }
    CZOFTDataObserver::DestroyInstance();
}

// Init creates the receive entry first, then capture, then render, then the remaining nodes, and
// stops at the first failure. The getters therefore tell how far it came: without capture there is
// no render node either, although its creator is registered.
TEST_F(QTTopoTest, MissingCaptureOrRenderNodeMakesEveryInitFail) {
    struct Case {
        bool cap, rnd;
        int rc;
    };
    for (const Case c : {Case{false, true, QT_E_CREATE_CAPTURE}, Case{true, false, QT_E_CREATE_RENDERER}}) {
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        // It stays first in the list in both cases. In the second case MakeCap follows it and
        // Cap() is not null, which shows that the factory goes on to the next creator when one
        // returns null.
        CAudCapFactory::Add(&NoCap);  // a creator that finds no device
        if (c.cap) CAudCapFactory::Add(&MakeCap);
        if (c.rnd) CAudRndFactory::Add(&MakeRnd);
        CQTTopo g;
        EXPECT_EQ(g.Init(), c.rc);
        // A failed Init must not count as done: the second call meets the same missing device and
        // returns the same code, not 0.
        EXPECT_EQ(g.Init(), c.rc);
        EXPECT_FALSE(g.IsInited());
        EXPECT_EQ(g.Cap() != nullptr, c.cap);
        EXPECT_EQ(g.Rnd(), nullptr);
        EXPECT_EQ(g.Prep(), nullptr);
        EXPECT_EQ(g.AutoEnc(), nullptr);
        EXPECT_EQ(g.Aec(), nullptr);
        // The receive entry was created before the devices.
        EXPECT_NE(g.NetSrc(), nullptr);
        EXPECT_NE(g.Channel(5).m_pJitter, nullptr);
    }
}

TEST_F(QTTopoTest, StartPacketisesByCodecAndSpan) {
    struct Case {
        int codec, span, encFrames, packetFrames;
    };
    // The span alone does not decide the split. At 60 ms codec 4106 puts 2 frames into one encoder
    // output, 4129 puts 3, and 4097 encodes single frames and lets the packet carry 3 of them. At
    // 80 ms codec 4106 goes to 4 frames, while 4108 stays at 1 and 1.
    const Case cases[] = {{4106, 60, 2, 1}, {4106, 80, 4, 1}, {4097, 60, 1, 3}, {4129, 60, 3, 1},
                          {4102, 40, 2, 1}, {4108, 80, 1, 1}, {4107, 20, 2, 1}};
    // One graph serves all rows, so every Start has to replace the packet layout that the row
    // before left behind.
    CQTTopo g;
    ASSERT_EQ(g.Init(), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(g.SetCodec(c.codec, true), 0);
        ASSERT_EQ(g.SetPacketSpan(c.span), 0);
        // The span alone does not packetise the codec chosen since the last start.
        ASSERT_EQ(g.Start(), 0) << c.codec;
        EXPECT_TRUE(g.IsStarted());
        EXPECT_EQ(g.Start(), 0);
        EXPECT_EQ(g.AutoEnc()->GetPacketSizeInband(), c.encFrames) << c.codec << " " << c.span;
        EXPECT_EQ(g.QTEnc()->GetFramePerPacket(), c.packetFrames) << c.codec << " " << c.span;
        // Drops the lines of the start, so that the count below covers the stop alone.
        log.Take();
        EXPECT_EQ(g.Stop(), 0);
        EXPECT_FALSE(g.IsStarted());
        // The stop waited for the speech-break detector's thread, timed under "TimerAbort".
        const std::vector<std::string> lines = log.Take();
        // Exactly one such line is expected: none would mean the stop did not wait for the thread,
        // two that it waited twice.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("[Target - TimerAbort]") != std::string::npos;
                                }),
                  1);
    }
    // A stop of a running graph clears the stored format so the next one applies again.
    int rate = -1, ch = -1;
    // The seeds of -1 make sure that the zeros were written by the call.
    EXPECT_EQ(g.GetAudioFormat(&rate, &ch), 0);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(ch, 0);
}

TEST_F(QTTopoTest, CodecSpanAndRedundancySettings) {
    CQTTopo g;
    int codec = -1;
    EXPECT_EQ(g.GetCodec(&codec), 0);
    EXPECT_EQ(codec, 0);
    // 4103 and 4099 are both replaced by 4107, the unknown 5000 falls back to 4129, and 4097 is
    // kept. The setter returns 0 in all four cases, so a caller learns of a replacement only by
    // reading the codec back.
    for (const auto& [given, used] : {std::pair{4103, 4107}, {4099, 4107}, {5000, 4129}, {4097, 4097}}) {
        EXPECT_EQ(g.SetCodec(given, true), 0);
        g.GetCodec(&codec);
        EXPECT_EQ(codec, used) << given;
    }
    // Spans go to the nearest multiple of 20, halves upwards, and stay within 20 to 80. So 29
    // becomes 20, 30 becomes 40 and 50 becomes 60, while -5 and 0 are raised to 20 and 100 is
    // lowered to 80.
    for (const auto& [given, stored] :
         {std::pair{0, 20}, {100, 80}, {50, 60}, {-5, 20}, {29, 20}, {30, 40}}) {
        EXPECT_EQ(g.SetPacketSpan(given), 0);
        EXPECT_EQ(g.GetPacketSpan(), stored) << given;
    }
    // Refused values are still stored.
    int rate = 0;
    EXPECT_EQ(g.SetBitRate(0, true), -1);
    g.GetBitRate(&rate);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(g.SetComplexity(3, true), -1);
    EXPECT_EQ(g.SetComplexity(2, true), 0);

    struct Rs {
        int n, m;
        bool on;
    };
    // RS is on for 10,20 and 4,8, where m is exactly twice n, and off for 4,9, which is one beyond
    // that. It is also off for n = 11 and for a negative n or m. The setter still returns 0 and
    // the pair reads back unchanged, so only IsRSEnabled tells the difference. The row that
    // switches RS on comes last, because the packet redundancy check further down needs it on.
    for (const Rs c : {Rs{10, 20, true}, Rs{4, 9, false}, Rs{3, -1, false}, Rs{11, 2, false},
                       Rs{-1, 1, false}, Rs{4, 8, true}}) {
        EXPECT_EQ(g.SetRSPacketRedundance(c.n, c.m, false), 0);
        int n = 0, m = 0;
        EXPECT_EQ(g.GetRSPacketRedundance(&n, &m), 0);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(g.FecEnc()->IsRSEnabled(), c.on) << c.n << "," << c.m;
    }
    EXPECT_EQ(g.GetRSPacketRedundance(nullptr, nullptr), QT_E_POINTER);
    // Packet redundancy switches RS off.
    EXPECT_EQ(g.SetPacketRedundance(150, false), 0);
    EXPECT_FALSE(g.FecEnc()->IsRSEnabled());
    int r = 0;
    g.GetPacketRedundance(&r);
    EXPECT_EQ(r, 150);
}

TEST_F(QTTopoTest, JitterSettingsReachEveryChannel) {
    CQTTopo g;
    struct Case {
        int a, b, c;
        int want[3];
    };
    // The triple 0, 1, 1 is not used as given: the jitter buffers end up with 1600, 2000 and 100.
    // The second triple is passed on unchanged. No Init is needed, since the channels exist from
    // construction.
    for (const Case& c : {Case{0, 1, 1, {1600, 2000, 100}}, Case{800, 900, 50, {800, 900, 50}}}) {
        EXPECT_EQ(g.SetJitterMaxDelayThreshold(c.a, c.b, c.c), 0);
        for (int i = 0; i < g.GetChannelCount(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(g.Channel(i).m_pJitter->MaxDelayThreshold(k), c.want[k]);
    }
    // 80 ms is the floor: 79 is raised to it and 120 is kept.
    for (const auto& [given, used] : {std::pair{0, 80}, {50, 80}, {79, 80}, {120, 120}}) {
        EXPECT_EQ(g.SetJitterMinDelay(given), 0);
        for (int i = 0; i < g.GetChannelCount(); ++i) EXPECT_EQ(g.Channel(i).m_pJitter->MinDelayMs(), used);
    }
    // A member whose volume was never set reads as 100. The value set for 42 is the one
    // JitterUpdateVolume finds for that member, and 43 is not touched by it.
    EXPECT_EQ(g.GetSpeakerVolumeByOpenID(42), 100);
    EXPECT_EQ(g.SetSpeakerVolumeByOpenID(42, 35), 0);
    EXPECT_EQ(g.GetSpeakerVolumeByOpenID(42), 35);
    EXPECT_EQ(g.JitterUpdateVolume(42), 35);
    EXPECT_EQ(g.JitterUpdateVolume(43), 100);
}

TEST_F(QTTopoTest, SpeakerVolumeAndMixCount) {
    CQTTopo g;
    struct Case {
        uint32_t v, level;
    };
    // The 16-bit volume is scaled to 0..100 and rounded to the nearest level. 327 * 100 / 65535 is
    // 0.499 and gives 0, 328 gives 0.5005 and so 1, and 32767 gives 49.999 and so 50.
    for (const Case c : {Case{65535, 100}, Case{327, 0}, Case{328, 1}, Case{32767, 50}}) {
        ASSERT_EQ(g.SetDigtalOutDevVol(c.v), 0);
        uint32_t level = 999;
        g.Rnd()->GetDevVol(&level);
        EXPECT_EQ(level, c.level) << c.v;
    }
    uint32_t back = 0;
    EXPECT_EQ(g.GetDigtalOutDevVol(&back), 0);
    EXPECT_EQ(back, 32767u);
    // The graph has the default six channels: 6 is accepted, 7 and -1 are refused.
    for (const auto& [n, rc] : {std::pair{-1, QT_E_INVALID_ARG}, {7, QT_E_INVALID_ARG}, {3, 0}, {6, 0}})
        EXPECT_EQ(g.SetSpeechMixCount(n), rc) << n;
    EXPECT_EQ(g.EnableSpeaker(true), 0);
    EXPECT_TRUE(g.IsSpeakerEnabled());
}

TEST_F(QTTopoTest, SpatializerPositionAndResource) {
    struct Case {
        float x, y, z, azimuth, elevation, distance;
    };
    // The azimuth is measured from the positive y axis towards positive x: (1,1,0) gives 45 and
    // (-1,0,0) gives -90. A point straight above or below has no direction in the plane and gets
    // 180, while the origin gives zero for all three values.
    const Case cases[] = {{0, 0, 0, 0, 0, 0},         {1, 0, 0, 90, 0, 1},    {0, -1, 0, 180, 0, 1},
                          {0, 1, 0, 0, 0, 1},         {0, 0, 1, 180, 90, 1},  {-1, 0, 0, -90, 0, 1},
                          {1, 1, 0, 45, 0, 1.41421f}, {0, 0, -2, 180, -90, 2}};
    for (const Case& c : cases) {
        float a = -1, e = -1, d = -1;
        CQTTopo::SpatialFromXyz(c.x, c.y, c.z, &a, &e, &d);
        EXPECT_NEAR(a, c.azimuth, 1e-3) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(e, c.elevation, 1e-3) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(d, c.distance, 1e-4) << c.x << "," << c.y << "," << c.z;
    }

    CQTTopo g;
    // Without loaded taps the spatializer refuses to go on with -5, and it reads as off
    // afterwards.
    EXPECT_EQ(g.EnableSpatializer(true), -5);
    EXPECT_FALSE(g.IsEnableSpatializer());
    const auto dir = std::filesystem::temp_directory_path() / ("vyx_voice_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Makes a file of the given number of zero bytes and returns its path; an existing file of
    // that name is replaced.
    const auto write = [&](const char* name, size_t bytes) {
        const std::string path = (dir / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<char> zeros(bytes, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
        return path;
    };
    // The resource must be exactly 233600 bytes, which is 29200 doubles. One byte less gives 252,
    // the code for unusable content, and a file that cannot be found gives 253.
    const std::string shortFile = write("short.bin", 233599);
    const std::string goodFile = write("good.bin", 233600);
    const std::string missing = (dir / "missing.bin").string();
    EXPECT_EQ(g.SetSpatializerResourcePath(shortFile.c_str(), static_cast<int>(shortFile.size())), 252);
    EXPECT_EQ(g.SetSpatializerResourcePath(missing.c_str(), static_cast<int>(missing.size())), 253);
    // The path is good but its length is given as 0, so the call fails on its arguments with -1
    // before the file matters.
    EXPECT_EQ(g.SetSpatializerResourcePath(goodFile.c_str(), 0), -1);
    // A file of the right length whose taps are not numbers, or absurdly large, is refused.
    for (const double bad : {std::nan(""), 1e30}) {
        // Written anew in each round, so that the only bad tap is the one placed below.
        const std::string path = write("bad.bin", 233600);
        FILE* f = std::fopen(path.c_str(), "r+b");
        // Tap 1234 starts at byte 8 * 1234 = 9872. The file was opened for update, so its length
        // stays right and only the value can be the cause of the refusal.
        std::fseek(f, 8 * 1234, SEEK_SET);
        std::fwrite(&bad, 8, 1, f);
        std::fclose(f);
        EXPECT_EQ(g.SetSpatializerResourcePath(path.c_str(), static_cast<int>(path.size())), 252) << bad;
        EXPECT_EQ(g.EnableSpatializer(true), -5) << "nothing usable was loaded";
    }
    EXPECT_EQ(g.SetSpatializerResourcePath(nullptr, 5), -1);
    EXPECT_EQ(g.EnableSpatializer(true), -5);
    // Taps that are all zero are finite numbers and are accepted. From here on the switch works in
    // both directions.
    EXPECT_EQ(g.SetSpatializerResourcePath(goodFile.c_str(), static_cast<int>(goodFile.size())), 0);
    EXPECT_EQ(g.EnableSpatializer(true), 0);
    EXPECT_TRUE(g.IsEnableSpatializer());
    EXPECT_EQ(g.EnableSpatializer(false), 0);
    EXPECT_FALSE(g.IsEnableSpatializer());
    std::filesystem::remove_all(dir);
}

TEST_F(QTTopoTest, ByNameMethodsCheckTheirArguments) {
    CZOFTDataObserver::CreateInstance();
    CQTTopo g;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    int scene = 2;
    // The argument is an int of 4 bytes, but its length is given as 2. The call is refused, and
    // the log line carries both the given length and the 4.
    EXPECT_EQ(Call(g, "SetScene", &scene, 2), -1);
    const auto lines = log.Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("SetScene") != l.npos && l.find(",2) 4") != l.npos;
    }));
    scene = 9;
    // Now the length is right and the value is refused; the next call has the right length but no
    // argument at all.
    EXPECT_EQ(Call(g, "SetScene", &scene, 4), -1);
    EXPECT_EQ(Call(g, "SetScene", nullptr, 4), -1);
    EXPECT_EQ(Call(g, "ENABLE_WWise", &scene, 3), -1);
    EXPECT_EQ(Call(g, "ENABLE_WWise", &scene, 4), 0);
    EXPECT_TRUE(stat->m_bWWise);

    stat->m_eEngineState = E_INIT;
    // A pause is accepted only from the started state; in E_INIT it fails. The state is set by
    // hand because this graph is never started.
    EXPECT_EQ(Call(g, "PauseEngine", nullptr, 0), -1);
    stat->m_eEngineState = E_START;
    EXPECT_EQ(Call(g, "PauseEngine", nullptr, 0), 0);
    EXPECT_EQ(stat->m_eEngineState.load(), E_PAUSE);
    // Paused: the network source drops what it receives until the stop.
    EXPECT_TRUE(g.NetSrc()->IsPaused());
    EXPECT_TRUE(CZOFTDataObserver::GetDataObServerInstance()->IsEnginePaused());
    // The stop lifts the pause of the network source even though the graph itself was not running,
    // so a later start does not begin by dropping packets.
    g.Stop();
    EXPECT_FALSE(g.NetSrc()->IsPaused());
    // Not started: nothing to clear, reset or play.
    EXPECT_EQ(Call(g, "ClearAudioRecvState", nullptr, 0), 0);
    EXPECT_EQ(Call(g, "ResetJitterBuffer", nullptr, 0), 0);
    EXPECT_EQ(Call(g, "GetBufSizeToPlay", nullptr, 0), 0);
    EXPECT_EQ(Call(g, "Nonexistent", nullptr, 0), -1000);
    CZOFTDataObserver::DestroyInstance();
}

TEST_F(QTTopoTest, CaptureVolumeFollowsTheVolumeTable) {
    CQTTopo g;
    struct Case {
        uint32_t set, get;
    };
    // 65535 is 0 dB (table entry 100); twice that reaches the top of the table.
    for (const Case c : {Case{0, 0}, Case{65535, 65535}, Case{32767, 32767}, Case{655, 655},
                         Case{131070, 131070}, Case{200000, 131070}}) {
        // The volume maps to a table entry by v * 100 / 65535, so 131070 is entry 200, the last
        // one in reach. 200000 lies beyond it and reads back as 131070.
        ASSERT_EQ(g.SetDigtalCapDevVol(c.set), 0);
        uint32_t v = 1;
        ASSERT_EQ(g.GetDigtalCapDevVol(&v), 0);
        EXPECT_EQ(v, c.get) << c.set;
    }
    // The last row asked for 200000, so the gain in use is that of the top entry.
    EXPECT_FLOAT_EQ(g.Prep()->GetSendGain(), Myvolumes[200]);
    EXPECT_EQ(g.GetCapDeviceManager(), -1);
    EXPECT_EQ(g.GetRndDeviceManager(), -1);
    int n = 0;
    EXPECT_EQ(g.GetCapDevCnt(&n), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(QTTopoTest, StreamAbilityBlockLayout) {
    CQTTopo g;
    int n = 0;
    EXPECT_EQ(g.GetSEAbilityPropertySize(&n), 0);
    // Six head bytes, eight rows of 12 bytes and four closing bytes: 6 + 96 + 4 = 106.
    ASSERT_EQ(n, 106);
    // Larger than the block and filled with 0xEE, so that a zero behind the block proves the call
    // cleared it.
    std::vector<uint8_t> b(120, 0xEE);
    EXPECT_EQ(g.GetSEAbilityProperty(b.data(), static_cast<int>(b.size())), 0);
    const uint8_t head[] = {0x87, 0x65, 0x43, 0x21, 0x00, 0x02};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), b.begin()));
    // First row: id 41, 800, 4000, 3000, flag words 0x0070 and 0x00A0, big-endian.
    const uint8_t row0[] = {0, 41, 0x03, 0x20, 0x0F, 0xA0, 0x0B, 0xB8, 0x00, 0x70, 0x00, 0xA0};
    EXPECT_TRUE(std::equal(std::begin(row0), std::end(row0), b.begin() + 6));
    // Last row: id 81, 4800, 4000, 1500.
    const uint8_t row7[] = {0, 81, 0x12, 0xC0, 0x0F, 0xA0, 0x05, 0xDC, 0x00, 0x70, 0x00, 0xA0};
    EXPECT_TRUE(std::equal(std::begin(row7), std::end(row7), b.begin() + 6 + 7 * 12));
    const uint8_t tail[] = {0x12, 0x34, 0x56, 0x78};
    // The closing bytes follow the eighth row, at 6 + 8 * 12 = 102.
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), b.begin() + 102));
    EXPECT_EQ(b[106], 0);  // the rest of the caller's buffer is cleared
    EXPECT_EQ(g.GetSEAbilityProperty(nullptr, 10), -1);
    EXPECT_EQ(g.GetSEAbilityPropertySizeDec(&n), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(QTTopoTest, RoundTripIsSmoothedPerChannel) {
    CQTTopo g;
    // Empty delay rings: the estimate is the smoothed round trip itself.
    struct Step {
        uint32_t rtt, want;
    };
    // Each new value counts for a quarter, in whole numbers: (3 * 0 + 400) / 4 = 100, then (3 *
    // 100 + 400) / 4 = 175, then (3 * 175 + 0) / 4 = 131. The first value is thus averaged with a
    // start of 0 and not taken over whole.
    for (const Step s : {Step{400, 100}, Step{400, 175}, Step{0, 131}}) {
        EXPECT_EQ(g.SetRttValue(s.rtt), 0);
        for (int i = 0; i < g.GetChannelCount(); ++i)
            EXPECT_EQ(g.Channel(i).m_pFecDec->Core().Arq()->Rtt(), s.want) << s.rtt;
    }
    // Small measured delays pull the estimate towards them.
    ARQNotify* arq = g.Channel(0).m_pFecDec->Core().Arq();
    // Only channel 0 gets measured delays, a longer one in ring A than in ring B. The expected
    // value below builds on the 30 of ring A.
    for (int i = 0; i < 100; ++i) {
        arq->RingA().RecvPacket(30);
        arq->RingB().RecvPacket(20);
    }
    EXPECT_EQ(g.SetRttValue(131), 0);  // smoothed stays 131
    // The measured delay is limited to half of the configured maximum. Where that limit does not
    // bind, d is 30 and the estimate becomes (131 + 90) / 3 + 1 = 74.
    const uint32_t d = std::min<uint32_t>(30, arq->Param().ulMaxArqDelayTh / 2);
    EXPECT_EQ(arq->Rtt(), (131 + 3 * d) / 3 + 1);
    // The rings of channel 1 are still empty, so it keeps the plain smoothed value.
    EXPECT_EQ(g.Channel(1).m_pFecDec->Core().Arq()->Rtt(), 131u);
}

// A packet played on a channel goes to the retransmission state of the channel it arrived on, even
// where an idle channel still names the same sender from before; a channel's callback for a sender
// it does not name goes to the channel that names it.
TEST_F(QTTopoTest, PlayedPacketsReachTheirOwnChannelsRetransmissionState) {
    CQTTopo g;
    ASSERT_GE(g.GetChannelCount(), 3);
    ASSERT_EQ(g.EnableZoftArq(true), 0);
    // Makes a channel name a sender by giving its FEC decoder a voice packet directly, past the
    // demultiplexer. That is how two channels can come to name sender 66 at once. The valid flag
    // goes with the sender id set here.
    const auto name = [&g](int ch, uint32_t uidLo) {
        CRefPtr<CDatBuf> b = fectest::VoiceBuf(1);
        b->m_nFlags |= DBF_UID_VALID;
        b->m_nUidHi = 0;
        b->m_nUidLo = uidLo;
        g.Channel(ch).m_pFecDec->Core().Receive(b.Get());
    };
    name(0, 66);  // sender 66 on channel 0, then again on channel 1 with channel 0 idle
    name(1, 66);
    name(2, 77);
    // The same request for packet 9 is put into all three channels, so the received mark shows
    // which channel's state a callback reached.
    const ZoftARQ::MultiArqItem asked{9, 1, 0, 0, 1000};
    for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(g.Channel(ch).m_pFecDec->Core().Arq()->Requests().CacheMultiARQList(9, &asked), 0);
    const auto received = [&g](int ch) {
        ZoftARQ::MultiArqItem item{};
        EXPECT_EQ(g.Channel(ch).m_pFecDec->Core().Arq()->Requests().GetMultiARQItem(9, &item), 0);
        return item.bReceived != 0;
    };
    g.UpdateLastDecodedPacketCallBack(1, 9, 960u * 9 + 1, 0, 66);
    EXPECT_FALSE(received(0));
    EXPECT_TRUE(received(1));
    EXPECT_FALSE(received(2));
    // Channel 2 was still unmarked after the first callback, so its mark can only come from this
    // one.
    g.UpdateLastDecodedPacketCallBack(0, 9, 960u * 9 + 1, 0, 77);  // channel 0 does not name 77
    EXPECT_FALSE(received(0));
    EXPECT_TRUE(received(2));
}

TEST_F(QTTopoTest, WhiteListLongerThanTheChannelsOnlyLogs) {
    CQTTopo g;
    // One entry more than the six default channels.
    std::vector<uint32_t> lo(7, 1), hi(7, 0);
    log.Take();
    EXPECT_EQ(g.WhiteListClearAudioRecvState(lo.data(), hi.data(), 7), 0);
    const auto lines = log.Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("nListNum: 7 > nStrmCnt: 6") != l.npos;
    }));
    // Not started: nothing to clear.
    EXPECT_EQ(g.WhiteListClearAudioRecvState(lo.data(), hi.data(), 1), 0);
}

// The mixer leaves out the channels without a sender: it asks each channel's decoder, which asks its
// jitter buffer, as the graph links them. A packet makes its channel pulled again at once; once the
// links are gone no channel is taken for idle.
TEST_F(QTTopoTest, IdleChannelsAreKnownIdleThroughTheirDecoders) {
    // Set before the graph is built and started, as in the other tests here that send a stream
    // through it.
    CZOFTEngineStat::GetEngineStatInstance()->m_bRouteChangeRecvNetStream = true;
    CQTTopo g;
    ASSERT_EQ(g.Init(), 0);
    ASSERT_EQ(g.Start(), 0);
    for (int c = 0; c < g.GetChannelCount(); ++c)
        EXPECT_TRUE(g.Channel(c).m_pAutoDec->PullGivesNothing()) << c;
    // A 20 ms PCM packet of a sender straight into channel 1's jitter buffer.
    CRefPtr<CDatBuf> packet = SilentPcmPacket();
    ASSERT_NE(packet.Get(), nullptr);
    // Goes past the demultiplexer, so the sender is on channel 1 and nowhere else. The graph must
    // already be started, because a stopped jitter buffer counts as empty.
    ASSERT_EQ(g.Channel(1).m_pJitter->ProcessInput(0, packet), 0);
    EXPECT_FALSE(g.Channel(1).m_pAutoDec->PullGivesNothing());
    EXPECT_TRUE(g.Channel(0).m_pAutoDec->PullGivesNothing());
    g.Stop();
    EXPECT_TRUE(g.Channel(1).m_pAutoDec->PullGivesNothing()) << "a stopped jitter buffer gives nothing";
    g.Uninit();
    for (int c = 0; c < g.GetChannelCount(); ++c)
        EXPECT_FALSE(g.Channel(c).m_pAutoDec->PullGivesNothing()) << c;
}

// A received packet goes through the receive graph on the network source's own thread: its sender
// gets a channel without the speaker being pulled.
TEST_F(QTTopoTest, AReceivedPacketGoesThroughOnTheNetworkSourcesThread) {
    CZOFTEngineStat::GetEngineStatInstance()->m_bRouteChangeRecvNetStream = true;
    CQTTopo g;
    ASSERT_EQ(g.Init(), 0);
    ASSERT_EQ(g.Start(), 0);
    // Looks for an active slot of the demultiplexer that carries the sender, whichever channel it
    // was given.
    const auto routed = [&g](uint32_t sender) {
        const auto& slots = g.Dmx()->Slots();
        return std::any_of(slots.begin(), slots.end(), [&](const CDmx::Slot& s) {
            return s.nState == CDmx::SLOT_ACTIVE && s.llUid == sender;
        });
    };
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        const fectest::Bytes p = fectest::VoicePacket(seq);
        int delay = 0;
        ASSERT_EQ(g.ReceiveNetPacket(p.data(), static_cast<int>(p.size()), 11, 0, &delay, 7, seq), 0);
    }
    // The packets are handled on another thread, so this polls for up to 200 * 10 ms = 2 s and
    // ends as soon as all three are counted. The speaker is not pulled meanwhile, so nothing else
    // drives the graph.
    for (int i = 0; i < 200 && g.NetSrc()->GetTotalAudCnt() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g.NetSrc()->GetTotalAudCnt(), 3);
    EXPECT_TRUE(routed(11));
    g.Stop();
    g.Uninit();
}

// The render device changes its format while a sender's stream is mixed: the render node's signal
// makes the mixer produce the device's new rate and channels, each time it fires.
TEST_F(QTTopoTest, ARenderFormatChangeSetsTheMixerToTheDeviceFormat) {
    // Declared before the graph and so destroyed after it, since the format handler reads the
    // device's rate and channels from this unit.
    TE::testing::ScopedDevUnit device;
    CZOFTEngineStat::GetEngineStatInstance()->m_bRouteChangeRecvNetStream = true;
    CQTTopo g;
    ASSERT_EQ(g.Init(), 0);
    ASSERT_EQ(g.Start(), 0);
    CRefPtr<CDatBuf> packet = SilentPcmPacket();
    ASSERT_NE(packet.Get(), nullptr);
    ASSERT_EQ(g.Channel(1).m_pJitter->ProcessInput(0, packet), 0);
    ASSERT_FALSE(g.Channel(1).m_pAutoDec->PullGivesNothing()) << "a stream is mixed";

    struct Format {
        int rate, channels;
    };
    // Each row differs from the one before in rate and in channels, so a mixer that kept its old
    // format would fail. The unit gets its new values before the signal fires, because the signal
    // itself carries none.
    for (const Format f : {Format{44100, 1}, Format{16000, 2}, Format{48000, 2}}) {
        device.unit.rndSr = f.rate;
        device.unit.rndCh = f.channels;
        g.Rnd()->m_sigRndFmtChange.emit();
        EXPECT_EQ(g.Mix()->OutRate(), f.rate);
        EXPECT_EQ(g.Mix()->OutChannels(), f.channels);
    }
    g.Stop();
}

TEST_F(QTTopoTest, EchoControlStatisticsAndLevelsGoToTheEchoNode) {
    tagAECInfo_t info{};
    int32_t level = 1;
    {
        // A graph whose capture device is missing has no echo node.
        CAudCapFactory::Clear();
        // Init stops at the missing capture device, before the echo node is made. The three calls
        // must then return an error and not use a null node.
        CAudCapFactory::Add(&NoCap);
        CQTTopo g;
        EXPECT_NE(g.Init(), 0);
        ASSERT_EQ(g.Aec(), nullptr);
        EXPECT_EQ(g.GetAecInfoStatistic(&info), QT_E_POINTER);
        EXPECT_EQ(g.SetAecOption("OptAecLevel", &level, 4), QT_E_POINTER);
        EXPECT_EQ(g.GetAecOption("OptAecLevel", &level, 4), QT_E_POINTER);
        // The graph below needs a working capture node, so the usual creator goes back in. The
        // render creator was never removed.
        CAudCapFactory::Clear();
        CAudCapFactory::Add(&MakeCap);
    }
    CQTTopo g;
    ASSERT_EQ(g.Init(), 0);
    ASSERT_EQ(g.Start(), 0);
    // Neither expected state is 0, so the checks pass only if the call filled these fields in.
    info.nAecState = 0;
    info.nNsState = 0;
    ASSERT_EQ(g.GetAecInfoStatistic(&info), 0);
    EXPECT_TRUE(info.nAecState == 1 || info.nAecState == 2) << info.nAecState;
    EXPECT_TRUE(info.nNsState == 1 || info.nNsState == 2) << info.nNsState;
    level = 4;
    // Levels run from 0 to 3; 4 is the first value refused.
    EXPECT_EQ(g.SetAecOption("OptAecLevel", &level, 4), -1);
    for (int32_t want = 0; want <= 3; ++want) {
        level = want;
        ASSERT_EQ(g.SetAecOption("OptAecLevel", &level, 4), 0);
        int32_t back = -1;
        EXPECT_EQ(g.GetAecOption("OptAecLevel", &back, 4), 0);
        EXPECT_EQ(back, want);
    }
    g.Stop();
}

TEST_F(QTTopoTest, NamedDspParametersAndOptions) {
    CQTTopo g;
    struct Case {
        const char* option;
        const char* name;
        float value;
        int flag;
        int rc;
    };
    // Both the group and the name must match: "weights" is accepted under DSP1.0 and refused under
    // DSP1.1. The flag matters too: the 20 for preAGCvvolmax comes with -1 and is accepted, yet
    // the maximum gain read below is still 29. The fraction of 7.9 is cut off, which leaves 7.
    const Case cases[] = {{"DSP1.0", "preAGCvvolmin", 1, 0, 0}, {"DSP1.0", "preVADkind", 2, 0, 0},
                          {"DSP1.0", "preAGCvvolfst", 6, 0, 0}, {"DSP1.0", "preAGCvvolmax", 20, -1, 0},
                          {"DSP1.0", "preAGCdy", 7.9f, 0, 0},   {"DSP1.0", "weights", 6, 0, 0},
                          {"DSP1.0", "postAGCmoddB", -3, 1, 0}, {"DSP1.0", "grcng", -60, 0, 0},
                          {"DSP1.0", "dtxcng", -50, 0, 0},      {"DSP1.0", "howlingOn", 1, 0, 0},
                          {"DSP1.1", "weights", 6, 0, -1},      {"DSP1.0", "unknown", 0, 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(g.SetDSPParameter(c.option, c.name, c.value, c.flag), c.rc) << c.name;
    EXPECT_FLOAT_EQ(g.Prep()->GetAgcStartGain(), 6.0f);
    EXPECT_FLOAT_EQ(g.Prep()->GetAgcMaxGain(), 29.0f);  // a negative flag keeps the value
    EXPECT_EQ(g.Prep()->GetAgcDy(), 7);
    EXPECT_TRUE(g.Prep()->IsHowlingOn());
    EXPECT_TRUE(CZOFTEngineStat::GetEngineStatInstance()->m_bHowling);

    int32_t out[8] = {-1, -1};
    EXPECT_EQ(g.GetDSPParameter("howlinginfo", out, 4), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(g.GetDSPParameter("antiDTX_CNGinfo", out, 8), 0);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(g.GetDSPParameter("VADinfo", out, 8), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 9);  // VAD off and nothing counted
    // The VAD answer takes two words, so a buffer of 4 bytes is refused with 1, the same code an
    // unknown name gets.
    EXPECT_EQ(g.GetDSPParameter("VADinfo", out, 4), 1);
    // Nothing measured yet and the gain control off: state 7, with the gain settings in word 0.
    EXPECT_EQ(g.GetDSPParameter("AGCinfo", out, 32), 0);
    EXPECT_EQ(out[7], 7);
    EXPECT_EQ(out[4], 6);
    EXPECT_EQ(out[5], 29);
    // State 7 in the top byte, start gain 6 in the next and maximum gain 29 at the bottom:
    // 0x0706001D.
    EXPECT_EQ(static_cast<uint32_t>(out[0]), (7u << 24) | (6u << 16) | 29u);
    char option[8] = {}, version[4] = {};
    float pesv[14] = {};
    // The size of 4 limits both texts, although the option buffer has room for 8: three characters
    // and the terminator.
    EXPECT_EQ(g.GetPESVinfo(option, version, 4, pesv), 0);
    EXPECT_STREQ(option, "DSP");  // at most size bytes, terminated
    EXPECT_STREQ(version, "PES");
    EXPECT_EQ(g.GetDSPParameter("nothing", out, 8), 1);

    // Two id words and three floats make the 20 bytes the option expects; the call with 16 is
    // refused for its length.
    struct Weight {
        uint32_t lo, hi;
        float w, up, down;
    } rec{5, 0, 1.5f, 100, 200};
    EXPECT_EQ(g.SetDSPOption("TrackWeightOption", &rec, 20), -1);  // no input carries sender 5
    EXPECT_EQ(g.SetDSPOption("TrackWeightOption", &rec, 16), -1);
    EXPECT_EQ(g.SetDSPOption("Other", &rec, 20), -1);
    rec.w = 21;
    EXPECT_EQ(g.SetDSPOption("TrackWeightOption", &rec, 20), -1);
    uint32_t* words = nullptr;
    EXPECT_EQ(g.GetModuleReportInfo(&words), 0);
    ASSERT_NE(words, nullptr);
    // Only the low 15 bits of the word are compared, so the bits above them may hold anything.
    EXPECT_EQ(words[2] & 0x7FFFu, 0u);  // nothing has failed in a graph that never ran
    EXPECT_EQ(g.SetFB(3), 3);
    EXPECT_EQ(g.SetDY(4), 4);
    // SetDY writes the same setting as the named parameter preAGCdy, so the earlier 7 is replaced.
    EXPECT_EQ(g.Prep()->GetAgcDy(), 4);
}

}  // namespace
