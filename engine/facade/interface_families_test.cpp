/*
 * Checks the small views the facade gives out by string id, mostly against a fake graph. A view is
 * fetched through GetInterface, which also leaves the engine with a graph, so the tests that need
 * the graph fetch first and call GetTopo afterwards. The test without a graph never fetches and
 * calls the facade object directly. The remaining tests set up data or methods in the fake graph,
 * call through a view, and compare the result with what the graph holds, how often it was called,
 * or what was logged.
 */
#include "engine/facade/interface_families.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/facade/facade_test_util.h"
#include "engine/graph/test_nodes.h"

namespace TE {
namespace {

using testing::FakeTopo;
using testing::TestEngine;

// 0x80000001 does not fit a signed int, so the cast turns it into -2147483647, the value the
// int-returning methods give back. Without the cast the comparisons would mix signed and unsigned.
constexpr int kPointer = static_cast<int>(0x80000001u);

// The cast from void* adjusts nothing, so View must be exactly the type whose address the engine
// stored for this id. A failed lookup is recorded but does not stop the test: out is then returned
// as it stands, null if nothing was written.
template <class View>
View* Fetch(TestEngine& engine, const char* id) {
    void* out = nullptr;
    EXPECT_EQ(engine.GetInterface(id, &out), 0) << id;
    return static_cast<View*>(out);
}

// Matches text anywhere within a single line, so callers can leave out prefixes and variable
// parts; text spread over two lines is not found.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Each static_cast from &engine yields the address of that base within the engine, and the bases
// lie at different addresses. Storing the engine's own address, or another view's, for an id would
// fail here, where a mere null check would pass.
TEST(InterfaceFamiliesTest, EveryIdAnswersItsOwnView) {
    TestEngine engine;
    EXPECT_EQ(Fetch<CZOFTHookSystemVolume>(engine, "zoft_apv"), static_cast<CZOFTHookSystemVolume*>(&engine));
    EXPECT_EQ(Fetch<CZOFTModuleReport>(engine, "zoft_ModuleReport"),
              static_cast<CZOFTModuleReport*>(&engine));
    EXPECT_EQ(Fetch<CZOFTCodecConfig>(engine, "zoft_codec_config"), static_cast<CZOFTCodecConfig*>(&engine));
    EXPECT_EQ(Fetch<CZOFTJitterCtrl>(engine, "zoft_JitterInfo"), static_cast<CZOFTJitterCtrl*>(&engine));
    EXPECT_EQ(Fetch<CZOFTInfoRecv>(engine, "zoft_InfoRecv"), static_cast<CZOFTInfoRecv*>(&engine));
    EXPECT_EQ(Fetch<CZOFTAecCtrl>(engine, "zoft_AecInfo"), static_cast<CZOFTAecCtrl*>(&engine));
    EXPECT_EQ(Fetch<CZOFTDSPCtrl>(engine, "zoft_DSPctrl"), static_cast<CZOFTDSPCtrl*>(&engine));
    EXPECT_EQ(Fetch<CZOFTFecConfig>(engine, "zoft_fecconfig"), static_cast<CZOFTFecConfig*>(&engine));
    EXPECT_EQ(Fetch<CZOFTEnableSpeakerByUid>(engine, "zoft_enable_speaker_by_id"),
              static_cast<CZOFTEnableSpeakerByUid*>(&engine));
    EXPECT_EQ(Fetch<CZOFTLoopback>(engine, "zoft_loopback"), static_cast<CZOFTLoopback*>(&engine));
    EXPECT_EQ(Fetch<CZOFTMethods>(engine, "zoft_methods"), static_cast<CZOFTMethods*>(&engine));
    EXPECT_EQ(Fetch<CZOFTSpatializer>(engine, "zoft_spatializer"), static_cast<CZOFTSpatializer*>(&engine));
    EXPECT_EQ(Fetch<CZOFTArq>(engine, "zoft_arq"), static_cast<CZOFTArq*>(&engine));
    EXPECT_EQ(Fetch<CZOFTEnergyReport>(engine, "zoft_energyreport"),
              static_cast<CZOFTEnergyReport*>(&engine));
    EXPECT_EQ(Fetch<CZOFTRsFEC>(engine, "zoft_rsfec"), static_cast<CZOFTRsFEC*>(&engine));
    EXPECT_EQ(Fetch<CZOFTiOSAudioRoute>(engine, "zoft_ios_audio_route"),
              static_cast<CZOFTiOSAudioRoute*>(&engine));
    EXPECT_EQ(Fetch<CZOFTSpeechBreakDetect>(engine, "zoft_SpeechBreakDetect"),
              static_cast<CZOFTSpeechBreakDetect*>(&engine));
}

// Views called on a facade whose graph was never built (reached through the facade's own type).
TEST(InterfaceFamiliesTest, WithoutAGraphEachViewAnswersItsOwnWay) {
    testing::EngineLogCapture capture;
    TestEngine engine;
    uint32_t level = 0;
    int size = 5;
    uint32_t* report = &level;
    EXPECT_EQ(engine.GetLevel(&level), kPointer);
    EXPECT_EQ(engine.SetComplexity(1, true), kPointer);
    EXPECT_EQ(engine.GetModuleReportInfo(&report), kPointer);
    EXPECT_EQ(engine.SetJitterMinDelay(60), kPointer);
    EXPECT_EQ(engine.FecSetMergePacketMode(true), 0) << "not an error without a graph";
    EXPECT_EQ(engine.SetDSPOption("ns", nullptr, 0), kPointer);
    EXPECT_EQ(engine.EnableSpeakerByUid(true, 1, 0), kPointer);
    EXPECT_EQ(engine.GetAecOption("x", nullptr, 0), kPointer);
    EXPECT_EQ(engine.EnableSpatializer(true), -1);
    EXPECT_EQ(engine.UpdateSpatializer_xyz(1, 0, 1, 0, 0), -1);
    EXPECT_FALSE(engine.IsEnableSpatializer());
    EXPECT_EQ(engine.EnableEnergyReport(true), kPointer);
    EXPECT_EQ(engine.GetFrameEnergy(), kPointer) << "a missing graph is answered, never touched";
    // An engine without a graph answers kPointer here; the -1 belongs to an engine that was
    // stopped while its graph still exists.
    EXPECT_EQ(engine.InfoRecv(static_cast<EInfoType>(1), nullptr, 0), kPointer);
    EXPECT_EQ(engine.EnableZoftArq(true), kPointer);
    EXPECT_EQ(engine.SetZoftArqMode(1), kPointer);
    EXPECT_EQ(engine.GetZoftArqInfoSize(&size), 0);
    EXPECT_EQ(size, 5) << "nothing written";
    ArqReport_t arq{};
    // A marker value: 9 must survive the call, which proves that the 0 returned comes with an
    // untouched record.
    arq.common.ulUidLo = 9;
    EXPECT_EQ(engine.GetZoftArqStat(&arq, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(arq.common.ulUidLo, 9u) << "nothing written";
    RSFECReport_t fec{};
    EXPECT_EQ(engine.GetFECStatisticsSize(&size), kPointer);
    EXPECT_EQ(engine.GetFECStatistics(&fec, &size, &level), kPointer);
    EXPECT_EQ(engine.GetFECStatisticsUID(1, 0, &fec, &size), kPointer);
    char route[16] = {};
    EXPECT_EQ(engine.SetAudioRoute(static_cast<ZoftiOSAudioRoute>(1)), kPointer);
    EXPECT_EQ(engine.GetAudioRoute(route, sizeof(route)), kPointer);
    QTSTSpeechBreakStat breaks[2] = {};
    // Buffer and room are both valid, so the refusal can only come from the missing graph and not
    // from the null-argument check.
    size = 2;
    EXPECT_EQ(engine.GetSpeechBreakInfo_Multi(breaks, &size), kPointer);
    EXPECT_EQ(engine.call_method_name_noarg("PauseEngine"), -1);
    EXPECT_EQ(engine.call_method_id_noarg(0), -1);
    uint32_t lo[1] = {7}, hi[1] = {0};
    // The member list is logged as (7,0) even though no graph can act on it. A null list on the
    // next line gives 0 instead of kPointer, so the null check has to come before the graph check.
    EXPECT_EQ(engine.WhiteListClearAudioRecvState(lo, hi, 1), kPointer);
    EXPECT_EQ(engine.WhiteListClearAudioRecvState(nullptr, hi, 1), 0);
    EXPECT_EQ(engine.GetTopo(), nullptr);
    const auto lines = capture.Take();
    EXPECT_TRUE(Logged(lines, "[ERROR]  call_method_name m_pTopo:"));
    EXPECT_TRUE(Logged(lines, "WhiteListClearAudioRecvState, (7,0)"));
    EXPECT_TRUE(Logged(lines, "WhiteListClearAudioRecvState, uUIDLo == NULL || uUIDHi == NULL"));
}

TEST(InterfaceFamiliesTest, WithAGraphViewsForward) {
    TestEngine engine;
    // This fetch must precede GetTopo, which returns null on an engine that has handed out no
    // interface.
    auto* arq = Fetch<CZOFTArq>(engine, "zoft_arq");
    FakeTopo* topo = engine.GetTopo();
    ASSERT_NE(topo, nullptr);
    int size = 0;
    EXPECT_EQ(arq->GetZoftArqInfoSize(&size), 3);
    EXPECT_EQ(arq->SetZoftArqMode(2), 0);
    EXPECT_EQ(arq->EnableZoftArq(true), 0);
    EXPECT_EQ(topo->Count("EnableZoftArq"), 1);
    uint32_t* report = nullptr;
    EXPECT_EQ(Fetch<CZOFTModuleReport>(engine, "zoft_ModuleReport")->GetModuleReportInfo(&report), 0)
        << "the array is handed out whatever the graph answers";
    EXPECT_EQ(report, topo->moduleReport);
    // 7 can only be the graph's own answer, since the view gives 0 without a graph; the result is
    // passed on and not flattened to success.
    EXPECT_EQ(Fetch<CZOFTFecConfig>(engine, "zoft_fecconfig")->FecSetMergePacketMode(true), 7);
    EXPECT_EQ(Fetch<CZOFTEnergyReport>(engine, "zoft_energyreport")->GetFrameEnergy(), 42);
    uint32_t lo[2] = {1, 2}, hi[2] = {0, 0};
    EXPECT_EQ(Fetch<CZOFTEnableSpeakerByUid>(engine, "zoft_enable_speaker_by_id")
                  ->WhiteListClearAudioRecvState(lo, hi, 2),
              0);
    // Two members, one call: the list is handed to the graph whole, not member by member.
    EXPECT_EQ(topo->Count("WhiteListClearAudioRecvState"), 1);
    EXPECT_EQ(Fetch<CZOFTSpatializer>(engine, "zoft_spatializer")->UpdateSpatializer(1, 0, 30, 0, 1), 0);
}

// Each graph result becomes six words: the two ratios packed, the mean peak as weight, then the
// identity, FEC figure and rate unchanged; never more entries than the caller has room for.
TEST(InterfaceFamiliesTest, SpeechBreaksAreCondensedIntoTheCallersRoom) {
    TestEngine engine;
    auto* detect = Fetch<CZOFTSpeechBreakDetect>(engine, "zoft_SpeechBreakDetect");
    FakeTopo* topo = engine.GetTopo();
    for (uint32_t i = 0; i < 3; ++i) {
        SpeechBreakResult_t r{};
        r.nBreakRatio = static_cast<uint8_t>(10 + i);
        r.nSuspectRatio = static_cast<uint8_t>(20 + i);
        r.nMeanPeak = static_cast<int32_t>(1000 + i);
        r.nUidLo = 100 + i;
        r.nUidHi = 7;
        r.nFecFigure = 3;
        r.nInternalFs = 16000;
        topo->breaks.push_back(r);
    }
    QTSTSpeechBreakStat out[3] = {};
    // Marks the slot after the stated room. The graph holds three results and out has three slots,
    // but count says 2, so a copy that ignores count would overwrite this marker.
    out[2].ulUidLo = 0xdead;
    int count = 2;
    ASSERT_EQ(detect->GetSpeechBreakInfo_Multi(out, &count), 0);
    EXPECT_EQ(count, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The break ratio sits in bits 16 to 23 and the suspect ratio in bits 8 to 15, with the
        // low byte zero. Entry 0 has 10 and 20, giving 0x0A1400; entry 1 has 11 and 21, giving
        // 0x0B1500.
        EXPECT_EQ(out[i].ulBreaks, ((10 + i) << 16) | ((20 + i) << 8));
        EXPECT_EQ(out[i].nWeight, static_cast<int32_t>(1000 + i));
        EXPECT_EQ(out[i].ulUidLo, 100 + i);
        EXPECT_EQ(out[i].ulUidHi, 7u);
        EXPECT_EQ(out[i].ulFecFigure, 3u);
        EXPECT_EQ(out[i].ulSampleRate, 16000u);
    }
    EXPECT_EQ(out[2].ulUidLo, 0xdeadu) << "beyond the caller's room";
    // No room is not an error: the call succeeds and reports zero entries, unlike the null
    // arguments below.
    count = 0;
    EXPECT_EQ(detect->GetSpeechBreakInfo_Multi(out, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(detect->GetSpeechBreakInfo_Multi(nullptr, &count), kPointer);
    EXPECT_EQ(detect->GetSpeechBreakInfo_Multi(out, nullptr), kPointer);
}

// The jitter record is the graph's record read as 32-bit words; a count the record cannot hold
// is cut to the entries there are.
TEST(InterfaceFamiliesTest, JitterStatCopiesWordsValueCountAndEntries) {
    TestEngine engine;
    void* out = nullptr;
    ASSERT_EQ(engine.GetInterface("zoft_qt", &out), 0);
    auto* qt = static_cast<CSpeechEngine*>(out);
    FakeTopo* topo = engine.GetTopo();
    // Every word gets its own value, so a word copied from the wrong position shows up: word 4 is
    // 54 and the first entry, word 6, is 56. Word 5 holds the count and is overwritten for each
    // case.
    for (uint32_t i = 0; i < topo->jitterWords.size(); ++i) topo->jitterWords[i] = 50 + i;
    const struct {
        uint32_t count;
        int32_t copied;
    } cases[] = {{0, 0}, {3, 3}, {20, 20}, {21, 20}, {0x80000000u, 0}};
    // 21 is cut to the 20 entries there are. 0x80000000 is negative when read as a signed count
    // and must copy nothing; a purely unsigned limit would have copied 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        topo->jitterWords[5] = c.count;
        SEJitterStat_t stat{};
        ASSERT_EQ(qt->GetJitterStat(&stat), 0);
        EXPECT_EQ(stat.ulWords[0], 50u);
        EXPECT_EQ(stat.ulWords[3], 53u);
        EXPECT_EQ(stat.ulValue, 54u);
        EXPECT_EQ(stat.nCount, c.copied);
        for (int i = 0; i < SEJitterStat_t::kMaxEntries; ++i)
            EXPECT_EQ(stat.ulEntries[i], i < c.copied ? 56u + i : 0u) << i;
    }
    EXPECT_EQ(qt->GetJitterStat(nullptr), kPointer);
}

// Shows which arguments arrived: a non-null arg must point to an int and comes back doubled, while
// a null one gives 100 plus the length. The no-argument calls therefore return exactly 100 only if
// they pass null and length 0.
int Twice(void*, void* arg, int len) {
    return arg != nullptr ? *static_cast<int*>(arg) * 2 : 100 + len;
}

TEST(InterfaceFamiliesTest, MethodsByNameGoThroughTheGraphContext) {
    testing::EngineLogCapture capture;
    TestEngine engine;
    auto* methods = Fetch<CZOFTMethods>(engine, "zoft_methods");
    engine.GetTopo()->GetCtx().add_methods(nullptr, "Twice", &Twice);
    int value = 21;
    EXPECT_EQ(methods->call_method_name("Twice", &value, sizeof(value)), 42);
    EXPECT_EQ(methods->call_method_name_noarg("Twice"), 100);
    // Index 0 must reach Twice, the one method this test registers; another method holding that
    // index would break this line.
    EXPECT_EQ(methods->call_method_id_noarg(0), 100);
    EXPECT_EQ(methods->call_method_name_noarg("Nope"), -1);
    EXPECT_TRUE(Logged(capture.Take(), "[ERROR] call_method_name method:Nope not exist"));
}

TEST(InterfaceFamiliesTest, InfoIsRefusedOnceTheEngineIsUninitialised) {
    testing::EngineLogCapture capture;
    TestEngine engine;
    auto* info = Fetch<CZOFTInfoRecv>(engine, "zoft_InfoRecv");
    ASSERT_EQ(engine.StartEngine(), 0);
    EXPECT_EQ(info->InfoRecv(static_cast<EInfoType>(1), nullptr, 0), 0);
    EXPECT_EQ(engine.GetTopo()->Count("InfoRecv"), 1);
    engine.StopEngine();
    // The graph still exists after StopEngine, as the next line reads its counter, so -1 comes
    // from the engine's state. The counter staying at 1 shows that the refused call never reached
    // the graph.
    EXPECT_EQ(info->InfoRecv(static_cast<EInfoType>(1), nullptr, 0), -1);
    EXPECT_EQ(engine.GetTopo()->Count("InfoRecv"), 1);
    EXPECT_TRUE(Logged(capture.Take(), "Engine is Uninit\n"));
}

TEST(InterfaceFamiliesTest, LoopbackSwitchesTheObserverPointOnceAndReportsIt) {
    testing::EngineLogCapture capture;
    TestEngine engine;
    engine.AttachSingletons();
    auto* loopback = Fetch<CZOFTLoopback>(engine, "zoft_loopback");
    EXPECT_FALSE(loopback->IsEnableLoopback());
    EXPECT_TRUE(loopback->EnableLoopback(true));
    EXPECT_TRUE(loopback->IsEnableLoopback());
    EXPECT_TRUE(CZOFTEngineStat::GetEngineStatInstance()->m_bLoopbackState);
    // Takes out the lines logged so far, so that the message checked next stems from the repeated
    // switch-on.
    capture.Take();
    // Asking for the state already in force still returns true and only adds a log line; callers
    // need not check the state first.
    EXPECT_TRUE(loopback->EnableLoopback(true));
    EXPECT_TRUE(Logged(capture.Take(), " Loopback is in this state On"));
    EXPECT_GT(loopback->GetLoopbackBufCapacity(), 0);
    EXPECT_GE(loopback->GetSystemIobufTimeByMs(), 0);
    // True here means that the switch succeeded, not that loopback is on; the state has to be
    // asked for separately.
    EXPECT_TRUE(loopback->EnableLoopback(false));
    EXPECT_FALSE(loopback->IsEnableLoopback());
}

}  // namespace
}  // namespace TE
