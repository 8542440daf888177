#include "engine/facade/interface_families.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/facade/facade_test_util.h"
#include "engine/graph/test_nodes.h"

namespace TE {
namespace {

using testing::FakeTopo;
using testing::TestEngine;

constexpr int kPointer = static_cast<int>(0x80000001u);

template <class View>
View* Fetch(TestEngine& engine, const char* id) {
    void* out = nullptr;
    EXPECT_EQ(engine.GetInterface(id, &out), 0) << id;
    return static_cast<View*>(out);
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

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
    EXPECT_EQ(engine.InfoRecv(static_cast<EInfoType>(1), nullptr, 0), kPointer);
    EXPECT_EQ(engine.EnableZoftArq(true), kPointer);
    EXPECT_EQ(engine.SetZoftArqMode(1), kPointer);
    EXPECT_EQ(engine.GetZoftArqInfoSize(&size), 0);
    EXPECT_EQ(size, 5) << "nothing written";
    EXPECT_EQ(engine.call_method_name_noarg("PauseEngine"), -1);
    EXPECT_EQ(engine.call_method_id_noarg(0), -1);
    uint32_t lo[1] = {7}, hi[1] = {0};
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
    EXPECT_EQ(Fetch<CZOFTFecConfig>(engine, "zoft_fecconfig")->FecSetMergePacketMode(true), 7);
    EXPECT_EQ(Fetch<CZOFTEnergyReport>(engine, "zoft_energyreport")->GetFrameEnergy(), 42);
    uint32_t lo[2] = {1, 2}, hi[2] = {0, 0};
    EXPECT_EQ(Fetch<CZOFTEnableSpeakerByUid>(engine, "zoft_enable_speaker_by_id")
                  ->WhiteListClearAudioRecvState(lo, hi, 2),
              0);
    EXPECT_EQ(topo->Count("WhiteListClearAudioRecvState"), 1);
    EXPECT_EQ(Fetch<CZOFTSpatializer>(engine, "zoft_spatializer")->UpdateSpatializer(1, 0, 30, 0, 1), 0);
}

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
    capture.Take();
    EXPECT_TRUE(loopback->EnableLoopback(true));
    EXPECT_TRUE(Logged(capture.Take(), " Loopback is in this state On"));
    EXPECT_GT(loopback->GetLoopbackBufCapacity(), 0);
    EXPECT_GE(loopback->GetSystemIobufTimeByMs(), 0);
    EXPECT_TRUE(loopback->EnableLoopback(false));
    EXPECT_FALSE(loopback->IsEnableLoopback());
}

}  // namespace
}  // namespace TE
