/*
 * Drives the engine facade with a FakeTopo in place of a real voice graph and checks what reaches
 * the graph, what result comes back and what the user's sink hears. A bare TestEngine stands for
 * the state before a graph exists; Realised builds the graph first and then installs the sink, an
 * order the engine needs. Graph and device events are injected by calling HandleEngineEvent or
 * OnEngineEvent directly. The statistics singleton, the data observer, the device unit and the
 * dump slots are shared by the whole process, so a case that depends on one of them has to set it
 * up itself.
 */
#include "engine/facade/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/facade_test_util.h"
#include "engine/graph/test_nodes.h"

namespace TE {
namespace {

using testing::FakeTopo;
using testing::RecordingNotify;
using testing::TestEngine;

// Results are plain int, so the unsigned code is cast once here; as an int it is negative,
// -2147483647.
constexpr int kPointer = static_cast<int>(0x80000001u);

// The initialiser registers the environment before main runs, so its SetUp comes ahead of the
// first test. Googletest owns the object and deletes it; nothing here may.
const ::testing::Environment* const kDevices =
    ::testing::AddGlobalTestEnvironment(new testing::VirtualDevices);

// Counts lines, not occurrences: a line that holds the text twice adds one. An empty text would
// match every line.
int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// An engine with its graph built and a recording sink installed.
struct Realised {
    // The order is fixed: asking for zoft_qt builds the graph, GetTopo is null before that, and a
    // sink set earlier would not be kept.
    Realised() {
        void* qt = nullptr;
        engine.GetInterface("zoft_qt", &qt);
        topo = engine.GetTopo();
        engine.SetNotify(&notify);
    }
    TestEngine engine;
    // Borrowed from the engine; the fixture never deletes it.
    FakeTopo* topo = nullptr;
    RecordingNotify notify;
};

TEST(EngineTest, GetInterfaceChecksArgumentsAndBuildsTheGraphOnlyForGraphIds) {
    testing::EngineLogCapture capture;
    TestEngine engine;
    EXPECT_EQ(engine.GetInterface("zoft_qt", nullptr), kPointer);
    // Starts as a non-null address, so the null check after the call proves that the failing call
    // itself cleared it.
    void* out = &engine;
    EXPECT_EQ(engine.GetInterface(nullptr, &out), kPointer);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(engine.GetInterface("zoft_config", &out), 0);
    // The result travels through a void*, so the address has to be that of the exact base
    // subobject. With several bases the cast pointer and &engine can differ, and a caller casting
    // back from void* would get a wrong object.
    EXPECT_EQ(out, static_cast<CZOFTConfigImpl*>(&engine));
    EXPECT_EQ(engine.GetInterface("zoft_engine_stat_interface_id", &out), 0);
    EXPECT_EQ(out, static_cast<CZOFTEngieStatInterface*>(CZOFTEngineStat::GetEngineStatInstance()));
    EXPECT_EQ(engine.GetTopo(), nullptr) << "configuration and statistics ids never build the graph";

    EXPECT_EQ(engine.GetInterface("zoft_qt", &out), 0);
    EXPECT_EQ(out, static_cast<CSpeechEngine*>(&engine));
    FakeTopo* topo = engine.GetTopo();
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(engine.GetInterface("zoft_qt", &out), 0);
    EXPECT_EQ(engine.GetTopo(), topo) << "the graph is built once";
    EXPECT_EQ(CountLines(capture.Take(), "MakeSureConfigurationDeterminedAndTopoCreated"), 1);

    // A second realisation is refused with -1 and must leave the graph alone, since pointers to it
    // are already in use.
    EXPECT_EQ(engine.ConfigRealise(), -1);
    EXPECT_EQ(engine.GetTopo(), topo);
    EXPECT_EQ(CountLines(capture.Take(), "Configuration Already Realised"), 1);

    out = &engine;
    // Ids are compared with case: the same letters in capitals are an unknown id, and the preset
    // address in out is replaced by null.
    EXPECT_EQ(engine.GetInterface("ZOFT_QT", &out), static_cast<int>(0x80000006u));
    EXPECT_EQ(out, nullptr);
    // This id is served by the statistics singleton, not by the engine that was asked.
    EXPECT_EQ(engine.GetInterface("zoft_RecvNetStream", &out), 0);
    EXPECT_EQ(out, static_cast<CZOFTRecvNetStream*>(CZOFTEngineStat::GetEngineStatInstance()));
}

TEST(EngineTest, ConfigRealiseThroughTheConfigIdBuildsTheGraphWithTheChosenFeatures) {
    TestEngine engine;
    void* out = nullptr;
    ASSERT_EQ(engine.GetInterface("zoft_config", &out), 0);
    auto* config = static_cast<CZOFTConfigImpl*>(out);
    char aec[] = "zoft_feature_aecmaec";
    config->ConfigIncludeFeature(aec);
    EXPECT_EQ(config->ConfigRealise(), 0);
    EXPECT_NE(engine.GetTopo(), nullptr);
    // The mask is compared as a whole: the one included feature shows as the single bit 0x0400,
    // and a feature switched on unasked would appear as an extra bit.
    EXPECT_EQ(engine.GetRealisedFeatures(), 0x0400u);
    // The engine puts itself between the graph and the user: graph events arrive at the engine,
    // which decides what the user's sink is told.
    EXPECT_EQ(engine.GetTopo()->GetCtx().GetNotify(), static_cast<CEngineEventSink*>(&engine));
}

TEST(EngineTest, ReadyEventsInAnyOrderAnnounceReadyExactlyOncePerStart) {
    // Kept in ascending order because next_permutation stops after the last ordering; only from
    // the sorted start does the loop visit all 3! = 6 orders.
    std::array<uint32_t, 3> order = {1003, 1004, 1005};
    do {
        // A fresh engine for each order, so that no readiness state from the previous one carries
        // over.
        Realised r;
        ASSERT_EQ(r.engine.StartEngine(), 0);
        EXPECT_EQ(r.notify.Count(7), 1) << "the start itself is announced";
        for (uint32_t e : order) r.engine.HandleEngineEvent(e, 0, 9);
        ASSERT_EQ(r.notify.Count(6), 1) << order[0] << order[1] << order[2];
        const auto ready = *std::find_if(r.notify.events.begin(), r.notify.events.end(),
                                         [](const auto& e) { return e.code == 6; });
        // All three events carry 9 as their second value, so this holds whichever of them
        // completes the set.
        EXPECT_EQ(ready.b, 9u);
        // The difference is unsigned: a start time taken later than the ready event would wrap to
        // a value near 2^32 and fail this bound.
        EXPECT_LT(ready.a, 10000u) << "ms since the start";
        for (uint32_t e : order) r.engine.HandleEngineEvent(e, 0, 9);
        EXPECT_EQ(r.notify.Count(6), 1) << "a second round stays silent until the stop";
        EXPECT_EQ(r.engine.StartEngine(), 0);
        EXPECT_EQ(r.topo->Count("Start"), 1) << "a ready engine is not started again";

        // The stop rearms the announcement. The first run gave one and the second gives one more,
        // hence 2 below; if readiness survived the stop, the graph would not be started again and
        // the count would stay at 1.
        EXPECT_EQ(r.engine.StopEngine(), 0);
        ASSERT_EQ(r.engine.StartEngine(), 0);
        for (uint32_t e : order) r.engine.HandleEngineEvent(e, 0, 9);
        EXPECT_EQ(r.notify.Count(6), 2);
    } while (std::next_permutation(order.begin(), order.end()));
}

// The threads raise only 1004 and 1005, and FakeTopo sends no events of its own, so the remaining
// condition has to come out of StartEngine. Whichever of the three threads completes the set must
// be the only one to announce it.
TEST(EngineTest, ReadyIsAnnouncedOnceWhenCaptureRenderAndStartRace) {
    // A race may not show in one run, so it is repeated with a new engine each time.
    for (int round = 0; round < 20; ++round) {
        Realised r;
        std::atomic<bool> go{false};
        // Both threads spin until go is set, which brings their events close to the start. Fifty
        // repeats each let events fall before, during and after StartEngine.
        auto raise = [&](uint32_t event) {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) r.engine.HandleEngineEvent(event, 0, 0);
        };
        std::thread capture(raise, 1004u);
        std::thread render(raise, 1005u);
        go = true;
        r.engine.StartEngine();
        // Both threads are joined before the count is read, because the recorder's list has no
        // lock.
        capture.join();
        render.join();
        EXPECT_EQ(r.notify.Count(6), 1) << "round " << round;
    }
}

TEST(EngineTest, ASinkSetAfterTheEngineGotReadyIsToldOnTheNextTickOnce) {
    // The shared engine starts with no sink; fast devices make it ready before its user sets one.
    Realised r;
    // Takes away the sink the fixture installed, giving the state of an engine whose user has not
    // registered yet.
    r.engine.SetNotify(nullptr);
    ASSERT_EQ(r.engine.StartEngine(), 0);
    for (uint32_t e : {1003u, 1004u, 1005u}) r.engine.HandleEngineEvent(e, 0, 0);
    // A tick without a sink must not use up the announcement; otherwise the sink set on the next
    // line would never hear of it.
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    r.engine.SetNotify(&r.notify);
    EXPECT_EQ(r.notify.Count(6), 0) << "told on the graph's thread, not inside SetNotify";
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    ASSERT_EQ(r.notify.Count(6), 1);
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    // Setting the sink that is already installed does not count as a new one, so the following
    // tick stays silent and the count stays at 1.
    r.engine.SetNotify(&r.notify);
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    EXPECT_EQ(r.notify.Count(6), 1) << "once per sink";

    RecordingNotify next;
    r.engine.SetNotify(&next);
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    EXPECT_EQ(next.Count(6), 1) << "a new sink is told too";

    // After a restart the tick says nothing until the devices are ready, which tells the sink once.
    ASSERT_EQ(r.engine.StopEngine(), 0);
    ASSERT_EQ(r.engine.StartEngine(), 0);
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    EXPECT_EQ(next.Count(6), 1);
    for (uint32_t e : {1003u, 1004u, 1005u}) r.engine.HandleEngineEvent(e, 0, 0);
    // The third ready event has already told the sink directly, taking the count from 1 to 2. This
    // tick must see that and not raise it to 3.
    r.engine.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    EXPECT_EQ(next.Count(6), 2);
}

TEST(EngineTest, ReadyNeedsAStartedGraph) {
    Realised r;
    // The fixture's graph is built but not started, so even the full set of ready events announces
    // nothing.
    for (uint32_t e : {1003u, 1004u, 1005u}) r.engine.HandleEngineEvent(e, 0, 0);
    EXPECT_EQ(r.notify.Count(6), 0);
    TestEngine bare;
    EXPECT_EQ(bare.OnEngineEvent(1004, 0, 0), kPointer) << "no graph: dropped";
}

TEST(EngineTest, InternalEventsMapToPublicCodes) {
    Realised r;
    // Events 1003 to 1005 are absent because they announce only as a set. Event 1008 maps to 7,
    // the same code the sink gets when StartEngine runs.
    const struct {
        uint32_t event;
        int code;  // -1: nothing
    } cases[] = {{1000, 3}, {1001, -1}, {1002, -1}, {1006, 4}, {1007, 5},
                 {1008, 7}, {2000, -1}, {3000, 1},  {3001, 2}};
    for (const auto& c : cases) {
        // Cleared for each case, so the size check below counts this event alone.
        r.notify.events.clear();
        const int result = r.engine.OnEngineEvent(c.event, 11, 22);
        if (c.code < 0) {
            // An event with no public code still answers 0; it is dropped on purpose and is not an
            // error, unlike an event that finds no sink.
            EXPECT_EQ(result, 0) << c.event;
            EXPECT_TRUE(r.notify.events.empty()) << c.event;
        } else {
            ASSERT_EQ(r.notify.events.size(), 1u) << c.event;
            EXPECT_EQ(r.notify.events[0].code, static_cast<uint32_t>(c.code));
            EXPECT_EQ(r.notify.events[0].a, 11u);
            EXPECT_EQ(r.notify.events[0].b, 22u);
        }
    }
    r.engine.SetNotify(nullptr);
    EXPECT_EQ(r.engine.OnEngineEvent(1000, 1, 0), kPointer) << "a cleared sink drops events";
}

TEST(EngineTest, SetNotifyBeforeTheGraphStoresNothing) {
    TestEngine engine;
    RecordingNotify notify;
    // The call answers 0 although nothing is kept, so the result does not tell a caller whether
    // the sink is in place; it has to be set again once the graph exists.
    EXPECT_EQ(engine.SetNotify(&notify), 0);
    void* out = nullptr;
    engine.GetInterface("zoft_qt", &out);
    engine.OnEngineEvent(3000, 1, 1);
    EXPECT_TRUE(notify.events.empty());
    engine.SetNotify(&notify);
    engine.OnEngineEvent(3000, 1, 1);
    EXPECT_EQ(notify.Count(1), 1);
}

// The gate opens when the graph has started, before the devices report ready: packets that come
// while the speaker is still starting are the start of a stream and must reach the jitter buffers.
TEST(EngineTest, NetworkInputReachesTheGraphFromTheStartOnUntilTheStop) {
    Realised r;
    uint8_t packet[8] = {};
    int delay = 0;
    // A result the facade does not produce itself: 5 can only come from the graph, while a closed
    // gate answers 0.
    r.topo->packetResult = 5;
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8, 1, 0, &delay, 0), 0) << "no started graph yet";
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket6"), 0);
    ASSERT_EQ(r.engine.StartEngine(), 0);
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8, 1, 0, &delay, 0), 5)
        << "capture and render not ready yet: the packet still reaches the graph";
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8), 5);
    EXPECT_EQ(r.engine.ReceiveEOS(1, 0), 0);
    EXPECT_EQ(r.engine.ReceiveEOS(1), 0);
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket6"), 1);
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket2"), 1);
    EXPECT_EQ(r.topo->Count("ReceiveEOS2"), 1);
    EXPECT_EQ(r.topo->Count("ReceiveEOS1"), 1);
    r.engine.HandleEngineEvent(1004, 0, 0);
    r.engine.HandleEngineEvent(1005, 0, 0);
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8, 1, 0, &delay, 0), 5)
        << "the graph's result is passed back";
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8, 1, 0, &delay, 0, 3), 5);
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket6"), 2);
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket7"), 1);
    r.engine.StopEngine();
    EXPECT_EQ(r.engine.ReceiveNetPacket(packet, 8, 1, 0, &delay, 0), 0) << "the stop closes the gate";
    EXPECT_EQ(r.engine.ReceiveEOS(1, 0), 0);
    // The counts have not moved since before the stop: two packets, from before and after the
    // devices were ready, and one end of stream. The zeros above therefore came from the engine
    // without a graph call.
    EXPECT_EQ(r.topo->Count("ReceiveNetPacket6"), 2);
    EXPECT_EQ(r.topo->Count("ReceiveEOS2"), 1);
}

// The stop leaves the shared device unit at its defaults (here: the chosen output device), whatever
// the run before set; without a graph it is not touched.
TEST(EngineTest, StopEngineReturnsTheDeviceUnitToItsDefaults) {
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    {
        TestEngine bare;
        // The unit is shared by the process, so 7 is a mark that survives unless the stop resets
        // the unit.
        ASSERT_EQ(unit->SetPlaybackAudioDeviceID(7), 0);
        EXPECT_EQ(bare.StopEngine(), 0);
        EXPECT_EQ(unit->GetPlaybackAudioDeviceID(), 7u) << "no graph: the unit keeps its state";
    }
    Realised r;
    ASSERT_EQ(r.engine.StartEngine(), 0);
    // Set after the start and different from the 7 left by the block above, so the 0 read below
    // can only be the work of the stop.
    ASSERT_EQ(unit->SetPlaybackAudioDeviceID(9), 0);
    EXPECT_EQ(r.engine.StopEngine(), 0);
    EXPECT_EQ(unit->GetPlaybackAudioDeviceID(), 0u);
}

TEST(EngineTest, WithoutAGraphOperationsAnswerWithoutTouchingIt) {
    TestEngine engine;
    uint8_t packet[4] = {};
    int delay = 0;
    // Init, uninit and stop have nothing to do without a graph and succeed; only the start reports
    // the missing graph.
    EXPECT_EQ(engine.InitEngine(), 0);
    EXPECT_EQ(engine.UninitEngine(), 0);
    EXPECT_EQ(engine.StopEngine(), 0);
    EXPECT_EQ(engine.StartEngine(), kPointer);
    // The overloads differ here: the ones with the longer argument lists sit behind the gate and
    // answer 0 when it is closed, while the short ones report the missing graph as an error.
    EXPECT_EQ(engine.ReceiveNetPacket(packet, 4, 1, 0, &delay, 0), 0);
    EXPECT_EQ(engine.ReceiveEOS(1u, 0u), 0);
    EXPECT_EQ(engine.ReceiveNetPacket(packet, 4), kPointer);
    EXPECT_EQ(engine.ReceiveEOS(1u), kPointer);
    EXPECT_EQ(engine.SetProperty(packet), kPointer);
    EXPECT_EQ(engine.EnableMic(true), kPointer);
    EXPECT_EQ(engine.SetCodec(1, true), kPointer);
    EXPECT_EQ(engine.SetNetworkSink(nullptr), kPointer);
    EXPECT_EQ(engine.GetFrameEnergy(), kPointer);
    EXPECT_EQ(engine.EnableEnergyReport(true), kPointer);
    EXPECT_EQ(engine.FecSetMergePacketMode(true), 0);
    // 3 is the same answer a built but unstarted graph gives, so a caller cannot tell the two
    // apart by it.
    EXPECT_EQ(engine.GetInDevState(), 3);
    EXPECT_EQ(engine.GetOutDevState(), 3);
    EXPECT_FALSE(engine.IsMicEnabled());
    EXPECT_FALSE(engine.IsVADEnabled());
    EXPECT_FALSE(engine.IsDTXEnabled());
    EXPECT_TRUE(engine.IsVADreported()) << "the one yes-or-no query that answers yes without a graph";
    EXPECT_EQ(engine.ReceiveNetPacket(packet, 4, 1, 0, &delay, 0, 1), 0);
    EXPECT_EQ(engine.EnableDumpInputWave(true), kPointer);
    EXPECT_EQ(engine.SetupOutputDump("a", "b", "c"), kPointer);
    EXPECT_EQ(engine.RegisterDeviceEvent(nullptr), kPointer);
    EXPECT_EQ(engine.SetJitterDelay(1, 2, 3), kPointer);
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_FALSE(engine.IsHLSEnabled());
    EXPECT_FALSE(engine.IsAGCWEnabled());
    // A marker value: if it is still -7 after the failed call, the output was not written.
    int codec = -7;
    EXPECT_EQ(engine.GetCodec(&codec), kPointer);
    EXPECT_EQ(codec, -7);
    CSpeakerControl* spk = nullptr;
    EXPECT_EQ(engine.GetSpeakerControl(nullptr), kPointer);
    EXPECT_EQ(engine.GetSpeakerControl(&spk), 0) << "the controls exist before the graph";
    EXPECT_NE(spk, nullptr);
    // None of the calls above may build a graph as a side effect; only the graph ids and
    // ConfigRealise do so.
    EXPECT_EQ(engine.GetTopo(), nullptr);
}

TEST(EngineTest, StopEmptiesTheDumpSlotsSoTheNextStopClosesNothingTwice) {
    TestEngine engine;
    // Dump slots are global, so the stop has to close and empty them even for an engine without a
    // graph. If the pointer stayed in the slot, the second stop would close the same FILE twice,
    // which is undefined behaviour.
    VYX_gQDSPfile[3] = std::tmpfile();
    ASSERT_NE(VYX_gQDSPfile[3], nullptr);
    std::snprintf(VYX_gQDSPfname[3], sizeof(VYX_gQDSPfname[3]), "%s", "dump.pcm");
    EXPECT_EQ(engine.StopEngine(), 0);
    EXPECT_EQ(VYX_gQDSPfile[3], nullptr);
    EXPECT_EQ(VYX_gQDSPfname[3][0], '\0');
    EXPECT_EQ(engine.StopEngine(), 0);
}

TEST(EngineTest, StartAndStopRunTheGraphAndCombineTheirResults) {
    Realised r;
    r.topo->initResult = 9;
    EXPECT_EQ(r.engine.StartEngine(), 9);
    EXPECT_EQ(r.topo->Count("Start"), 0) << "a failed init stops the start";
    EXPECT_EQ(r.notify.Count(7), 0);

    r.topo->initResult = 0;
    // Init now succeeds and the graph start fails. The caller gets the 4, yet the start is
    // announced and the statistics are left at E_START, so a stop is needed to leave that state.
    r.topo->startResult = 4;
    EXPECT_EQ(r.engine.StartEngine(), 4);
    EXPECT_EQ(r.notify.Count(7), 1) << "a failed graph start still announces the start";
    EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_eEngineState.load(), E_START);

    // A failing Stop does not prevent Uninit. FakeTopo's Uninit answers 0, so the combined result
    // is just the 0x10.
    r.topo->stopResult = 0x10;
    EXPECT_EQ(r.engine.StopEngine(), 0x10);
    EXPECT_EQ(r.topo->Count("Uninit"), 1);
    EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_eEngineState.load(), E_UNINIT);
}

TEST(EngineTest, SetPropertyChecksTheRecordSize) {
    Realised r;
    // The size is the first 32-bit word of the record, hence the alignment. The buffer is as long
    // as the largest size claimed below, and its remaining bytes stay zero, which leaves the names
    // empty.
    alignas(4) uint8_t record[608] = {};
    // The cases bracket the limit: 531 is one byte short and refused, 532 is the smallest size
    // accepted, and a longer record passes too.
    const struct {
        uint32_t size;
        int result;
    } cases[] = {
        {0, static_cast<int>(0x80000002u)}, {531, static_cast<int>(0x80000002u)}, {532, 0}, {608, 0}};
    for (const auto& c : cases) {
        std::memcpy(record, &c.size, sizeof(c.size));
        EXPECT_EQ(r.engine.SetProperty(record), c.result) << c.size;
    }
    EXPECT_EQ(r.engine.SetProperty(nullptr), kPointer);
}

// A node that keeps the property names it was handed.
class PropertyNode : public testing::FakeXform {
public:
    using testing::FakeXform::FakeXform;
    // The non-zero answer is deliberate: the engine has to return 0 all the same, which shows that
    // it ignores what nodes answer.
    int HandleProperty(CPropertyParam* p) override {
        seen.emplace_back(p->szPropertyName);
        return 5;
    }
    std::vector<std::string> seen;
};

// The record goes to every node of its name, or only the one of its id; other names get nothing.
TEST(EngineTest, SetPropertyReachesTheNamedNodesOnly) {
    Realised r;
    CParCtx& ctx = r.topo->GetCtx();
    PropertyNode prep0("prep", nullptr), mix("mix", nullptr), prep1("prep", nullptr);
    // SetCtx enters each node in the graph's context, which is where the engine looks nodes up; no
    // links between nodes are needed. The id asked for below exists only after this.
    for (PropertyNode* n : {&prep0, &mix, &prep1}) n->SetCtx(&ctx);
    const int prep1Id = ctx.FindParserId(&prep1);
    EXPECT_EQ(r.engine.EnableDumpInputWave(true), 0) << "the nodes' results are not collected";
    EXPECT_EQ(prep0.seen, std::vector<std::string>{"EnableInputDump"});
    EXPECT_EQ(prep1.seen, std::vector<std::string>{"EnableInputDump"});
    EXPECT_TRUE(mix.seen.empty());
    CPropertyRecord record{};
    record.nSize = kPropertyRecordBoolSize;
    std::snprintf(record.szNodeName, sizeof(record.szNodeName), "prep");
    // Two nodes are called prep, so the id is what singles out the second; the first must still
    // have just one name afterwards.
    record.nNodeId = prep1Id;
    std::snprintf(record.szPropertyName, sizeof(record.szPropertyName), "Only");
    EXPECT_EQ(r.engine.SetProperty(&record), 0);
    EXPECT_EQ(prep0.seen.size(), 1u);
    EXPECT_EQ(prep1.seen.back(), "Only");
    std::snprintf(record.szNodeName, sizeof(record.szNodeName), "nobody");
    record.nNodeId = -1;
    EXPECT_EQ(r.engine.SetProperty(&record), 0) << "an unknown node name is not an error";
    // One name in the first prep, two in the second and none in mix make 3; the unknown node name
    // added nothing.
    EXPECT_EQ(prep0.seen.size() + prep1.seen.size() + mix.seen.size(), 3u);
    EXPECT_EQ(r.engine.SetupOutputDump("a", "b", "c"), 0);
    EXPECT_EQ(mix.seen, std::vector<std::string>{"SetupOutputDump"});
}

// Each condition met lowers the code by one: 3 without a started graph, 2 with the device not
// running, 1 with the switch off, 0 when sound can flow. The earliest unmet condition decides.
TEST(EngineTest, DeviceStatesFollowGraphDeviceAndSwitch) {
    Realised r;
    EXPECT_EQ(r.engine.GetInDevState(), 3) << "graph not started";
    r.engine.StartEngine();
    EXPECT_EQ(r.engine.GetInDevState(), 2) << "started, capture device not running";
    // FakeTopo's Start does not set these, so the device state is moved by hand, apart from the
    // graph state.
    r.topo->inDev = true;
    r.topo->outDev = true;
    EXPECT_EQ(r.engine.GetInDevState(), 1) << "running, microphone off";
    r.engine.EnableMic(true);
    r.engine.EnableSpeaker(true);
    EXPECT_EQ(r.engine.GetInDevState(), 0);
    EXPECT_EQ(r.engine.GetOutDevState(), 0);
    EXPECT_TRUE(r.engine.IsRunning());
}

TEST(EngineTest, ForwardedOperationsReachTheGraph) {
    Realised r;
    EXPECT_EQ(r.engine.EnableEnergyReport(true), 0);
    EXPECT_EQ(r.engine.GetFrameEnergy(), 42);
    // 7 is FakeTopo's fixed answer; an engine without a graph gives 0 here, so the value proves
    // the call was forwarded.
    EXPECT_EQ(r.engine.FecSetMergePacketMode(true), 7);
    EXPECT_EQ(r.engine.SetDebugOutputPath("/tmp/x"), 0);
    EXPECT_EQ(r.topo->GetCtx().m_strDebugOutputPath, "/tmp/x");
    EXPECT_EQ(r.engine.EnableVAD(true), 0);
    EXPECT_TRUE(r.engine.IsVADEnabled());
    EXPECT_FALSE(r.engine.IsVADreported()) << "with a graph the graph answers";
    EXPECT_EQ(r.engine.EnableDumpInputWave(true), 0);
    EXPECT_EQ(r.engine.EnableDumpOutputWave(false), 0);
    EXPECT_EQ(r.engine.SetupOutputDump("a", "b", "c"), 0);
    EXPECT_EQ(r.engine.RegisterDeviceEvent(nullptr), 0);
    EXPECT_EQ(r.topo->Count("RegisterAudioDeviceNotification"), 1);
    EXPECT_EQ(r.engine.SetJitterDelay(1, 2, 3), 0);
    EXPECT_EQ(r.topo->Count("SetJitterDelay"), 1);
    int codec = 0;
    EXPECT_EQ(r.engine.GetCodec(&codec), 0);
    EXPECT_EQ(codec, 4);
    EXPECT_TRUE(r.engine.IsAGCWEnabled());
    r.engine.UpdatePlayDelayRTS(80);
    EXPECT_EQ(r.topo->Count("UpdatePlayDelayRTS"), 1);
}

TEST(EngineTest, BitStreamSwitchTurnsDetectionOffWhileTheObserverMixesIntoTheSentStream) {
    Realised r;
    // Connects the observer's and the statistics' signals to this engine; without it the emits
    // below would reach nothing.
    r.engine.AttachSingletons();
    CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
    ASSERT_NE(observer, nullptr);
    r.engine.EnableVAD(true);
    r.engine.EnableMic(true);
    observer->enable(eMixToSend, true);
    observer->m_sigBitStreamSwitch.emit();
    // Only the graph's switch goes off. The engine remembers that the caller wanted detection on,
    // which is what lets the second emit restore it.
    EXPECT_FALSE(r.topo->vad);
    EXPECT_TRUE(r.topo->mic) << "the microphone switch is applied again";
    observer->enable(eMixToSend, false);
    observer->m_sigBitStreamSwitch.emit();
    EXPECT_TRUE(r.topo->vad) << "back to the caller's switch";
    // The report enters at the statistics singleton and has to travel through the engine to the
    // graph.
    CZOFTEngineStat::GetEngineStatInstance()->onReportPlayDelayRTS(60);
    EXPECT_EQ(r.topo->Count("UpdatePlayDelayRTS"), 1);
}

}  // namespace
}  // namespace TE
