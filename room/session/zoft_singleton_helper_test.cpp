/*
 * Drives the singleton helper against a fake engine and factory, then checks the recorded calls,
 * scenes and log lines. Each test gets its own engine from SetUp and fills the parameter map
 * before the instance is created, since an existing instance is not configured again. The helper
 * itself is shared between tests, so TearDown has to release whatever a test left marked. The
 * fake's calls pile up until ClearCalls, so some tests compare running counts while others clear
 * first and compare whole sequences.
 */
#include "room/session/zoft_singleton_helper.h"

#include <gtest/gtest.h>

#include <map>

#include "room/session/fake_zoft_engine_test_util.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/task/task_test_util.h"
#include "runtime/sdk/av_context_parameters.h"

namespace korvane::av {
namespace {

using testing::FakeZoftEngine;
using testing::FakeZoftFactory;

class MapParameters : public AVContextParameters {
public:
    // Registers itself as the current parameter source; the destructor clears the pointer again,
    // so it cannot outlive the fixture that owns the map.
    MapParameters() { SetInstance(this); }
    ~MapParameters() override { SetInstance(nullptr); }
    std::string GetParameter(const std::string& key) override { return Find(key); }
    std::string GetParameterStorage(const std::string& key) override { return Find(key); }
    std::map<std::string, std::string> values;

private:
    std::string Find(const std::string& key) {
        // A missing key reads as an empty string, so the unset and "" cases below look alike to
        // the caller and expect the same scene, 7.
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeZoftFactory::Install(&engine);
        helper = ZoftSingletonHelper::GetInstance();
    }
    // The helper outlives the fixture but engine does not, so both categories are released here
    // even if the test marked only one or neither. The speaker state is put back too, as it could
    // otherwise carry over into the next test.
    void TearDown() override {
        helper->uninitZoft(kStartEngineCategoryOther);
        helper->uninitZoft(kStartEngineCategoryRoom);
        helper->setSpeakerState(false);
    }
    // Creates the instance through a fetch of an interface it answers.
    void Create(const char* id = "zoft_methods") {
        // Starting from null lets the second assertion prove that a pointer was written. A failed
        // ASSERT leaves only Create, not the test that called it.
        void* out = nullptr;
        ASSERT_TRUE(helper->GetEngineInterface(id, &out));
        ASSERT_NE(out, nullptr);
    }

    testing::SdkLogCapture log;
    MapParameters params;
    FakeZoftEngine engine;
    ZoftSingletonHelper* helper = nullptr;
};

TEST_F(HelperTest, SceneFollowsTheAudienceCategory) {
    struct Case {
        const char* value;  // null: unset
        unsigned scene;
    };
    const Case cases[] = {{nullptr, 7}, {"", 7}, {"0", 7}, {"x", 7}, {"1", 2}, {"3", 2}};
    for (const Case& c : cases) {
        params.values.clear();
        if (c.value) params.values["AudienceAudioCategory"] = c.value;
        // The list is static, so it is emptied for each case; a size of 1 then shows that this
        // pass created one instance.
        FakeZoftFactory::scenes.clear();
        Create();
        helper->uninitZoft(kStartEngineCategoryRoom);  // no user: the instance goes
        ASSERT_EQ(FakeZoftFactory::scenes.size(), 1u) << (c.value ? c.value : "unset");
        EXPECT_EQ(FakeZoftFactory::scenes[0], c.scene) << (c.value ? c.value : "unset");
    }
    // Of the six values only "1" and "3" select category 2, hence two log lines.
    EXPECT_EQ(log.Count("InitAudEngine() gAudioCategory = 2"), 2);
}

TEST_F(HelperTest, NewInstanceGetsItsMixCountAndStreamType) {
    Create();
    EXPECT_EQ(engine.Count("setRecvMixStrmCnt(12)"), 1);
    EXPECT_EQ(engine.Count("setSpeakerStreamType(0)"), 0);
    // An existing instance is not configured again.
    Create();
    EXPECT_EQ(engine.Count("setRecvMixStrmCnt(12)"), 1);
    helper->uninitZoft(kStartEngineCategoryRoom);

    params.values["RecvMixStreamCount"] = "5";
    params.values["SetSpeakerStreamType"] = "2";
    Create();
    EXPECT_EQ(engine.Count("setRecvMixStrmCnt(5)"), 1);
    EXPECT_EQ(engine.Count("setSpeakerStreamType(2)"), 1);

    // A factory that refuses: false, out untouched.
    helper->uninitZoft(kStartEngineCategoryRoom);
    FakeZoftFactory::refuse = true;
    // A non-null marker that is not dereferenced: it tells an untouched out from one set to null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_FALSE(helper->GetEngineInterface("zoft_qt", &out));
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_FALSE(helper->initZoft(kStartEngineCategoryRoom));
    EXPECT_EQ(log.Count("InitAudEngine() failed and return"), 1);
}

TEST_F(HelperTest, InitOnceAndReleaseWithTheLastUser) {
    helper->setSpeakerState(true);
    ASSERT_TRUE(helper->initZoft(kStartEngineCategoryRoom));
    const std::vector<std::string> init = {
        "setRecvMixStrmCnt(12)", "InitEngine",           "SetUserID(0,0)",
        "SetNotify(null)",       "StartEngine",          "RegisterDeviceEvent(null)",
        "EnableMic(0)",          "SetNetworkSink(null)", "EnableSpeaker(1)",
        "EnableNetStream(1)",    "EnableRRStatistics(1)"};
    EXPECT_EQ(engine.Calls(), init);
    ASSERT_TRUE(helper->initZoft(kStartEngineCategoryRoom));
    EXPECT_EQ(engine.Count("InitEngine"), 1);
    EXPECT_EQ(helper->GetSpeechEngine(), static_cast<TE::CSpeechEngine*>(&engine));

    // Another category still marked keeps the engine.
    ASSERT_TRUE(helper->initZoft(kStartEngineCategoryOther));
    // Room was initialised twice, yet one release is enough: categories are marks, not counts, so
    // releasing Other further down destroys the engine.
    helper->uninitZoft(kStartEngineCategoryRoom);
    EXPECT_NE(helper->GetSpeechEngine(), nullptr);
    EXPECT_EQ(FakeZoftFactory::destroyed, 0);

    engine.ClearCalls();
    helper->resetZoft();
    EXPECT_EQ(engine.Calls(), (std::vector<std::string>{
                                  "EnableMic(0)", "EnableSpeaker(0)", "ResetJitterBuffer", "SetScene(7)",
                                  "SetNetworkSink(null)", "SetNotify(null)", "RegisterDeviceEvent(null)",
                                  "EnableSpeaker(1)", "EnableNetStream(1)"}));
    engine.ClearCalls();
    helper->uninitZoft(kStartEngineCategoryOther);
    EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"StopEngine", "SetNetworkSink(null)",
                                                        "SetNotify(null)", "UninitEngine"}));
    EXPECT_EQ(helper->GetSpeechEngine(), nullptr);
    EXPECT_EQ(helper->GetCZOFTInstance(), nullptr);
    EXPECT_EQ(FakeZoftFactory::destroyed, 1);
}

TEST_F(HelperTest, PauseStartAndRetry) {
    // No instance: 0xFFFFFFFF.
    EXPECT_EQ(helper->PauseEngine(), 0xFFFFFFFFu);
    engine.hasMethods = false;
    Create("zoft_qt");
    // Create has just proved that an instance exists, so this 0xFFFFFFFF comes from the methods
    // being switched off, not from a missing instance.
    EXPECT_EQ(helper->PauseEngine(), 0xFFFFFFFFu);
    engine.hasMethods = true;
    engine.pauseResult = 5;
    EXPECT_EQ(helper->PauseEngine(), 5u);

    // The engine lock: try fails while held.
    EXPECT_EQ(helper->trylockEnginelock(), 0);
    // The same thread already holds the lock, so a second try fails instead of nesting; the single
    // unlock balances the single success.
    EXPECT_NE(helper->trylockEnginelock(), 0);
    helper->unlockEnginelock();

    // A start from this thread runs on the worker.
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    worker->StartTask();
    engine.initResult = -3;
    // initZoft returns true although the engine answered -3; the failure shows in GetInitResult
    // and is what MediaServiceReset retries below.
    ASSERT_TRUE(helper->initZoft(kStartEngineCategoryRoom));
    EXPECT_EQ(helper->GetInitResult(), -3);
    // Drops the calls of the failed initialisation, so the StartEngine awaited below is the
    // worker's and the InitEngine count of 1 is the retry alone.
    engine.ClearCalls();
    helper->StartEngine();
    EXPECT_TRUE(::korvane::av::testing::WaitFor([&] { return engine.Count("StartEngine") == 1; }));
    // A failed initialisation is retried.
    engine.initResult = 0;
    helper->MediaServiceReset();
    EXPECT_EQ(helper->GetInitResult(), 0);
    EXPECT_EQ(engine.Count("InitEngine"), 1);
    helper->MediaServiceReset();  // nothing left to retry
    EXPECT_EQ(engine.Count("InitEngine"), 1);
}

}  // namespace
}  // namespace korvane::av
