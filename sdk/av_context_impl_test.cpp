// The context's start, completion, stop and accessors. Each case runs in its own process (the
// context lives for the process).
#include "sdk/av_context_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/http/http_transfer.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/audio_logic_double_test_util.h"
#include "sdk/av_context_info_internal.h"
#include "sdk/context_test_util.h"

namespace korvane::av::testing {
namespace {

// Gives 0 both when there is no worker schedule and when its thread has not reported an id yet, so
// one reading of 0 proves nothing and WorkerRuns has to wait.
uint32_t WorkerThreadId() {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    return AVWorkerThreadTaskSchedule::GetInstance(worker) ? worker->GetThreadId() : 0;
}

// Whether the worker task runs (its thread reports its id shortly after the start).
bool WorkerRuns() {
    return WaitFor([] { return WorkerThreadId() != 0; });
}

using ContextLifecycleTest = ContextTest;

// "12ab" shows that a leading number is not enough and "-1" that a sign is refused. The state
// stays STOPPED after each refusal, which is why the loop can start the same context again.
TEST_F(ContextLifecycleTest, OpenIdsThatAreNotNonZeroNumbersAreRefusedWithoutACallbackAfterTheTaskStarted) {
    for (const char* openId : {"0", "", "12ab", "-1"}) {
        SCOPED_TRACE(openId);
        AVScopePtr<RecordingCallback> callback(ScopePtrNew);
        EXPECT_EQ(Context()->Start(Param(openId), callback.get()), 1004);
        // Running the main-thread queue once gives a posted callback its chance, so the empty list
        // below also rules out a report that comes late.
        MainThreadHelp::GetInstance()->Poll();
        EXPECT_TRUE(callback->Calls().empty());
        EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
        EXPECT_TRUE(WorkerRuns());
    }
}

TEST_F(ContextLifecycleTest, ParameterChecksReportTheFirstFailureThroughTheCallback) {
    struct Case {
        AVContext::StartParam param;
        const char* text;
    };
    AVContext::StartParam noApp = Param();
    noApp.sdk_app_id = 0;
    AVContext::StartParam noAccount = Param();
    noAccount.account_type.clear();
    AVContext::StartParam noAppText = Param();
    noAppText.app_id_at3rd.clear();
    // Two parameters are wrong here, and the expected text names the app id. This pins the order
    // of the checks: sdk_app_id comes before account_type.
    AVContext::StartParam both = noApp;
    both.account_type.clear();
    const Case cases[] = {{noApp, "invalid sdk_app_id"},
                          {noAccount, "invalid account_type"},
                          {noAppText, "invalid app_id_at3rd"},
                          {both, "invalid sdk_app_id"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AVScopePtr<RecordingCallback> callback(ScopePtrNew);
        EXPECT_EQ(Context()->Start(c.param, callback.get()), 1004);
        ASSERT_EQ(callback->Calls().size(), 1u);
        EXPECT_EQ(callback->Calls()[0].code, 1004);
        EXPECT_EQ(callback->Calls()[0].info, c.text);
        EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
        // The device manager is there as soon as a start is under way, as the next test shows, so
        // null means that the refused start created none.
        EXPECT_EQ(Context()->GetAVAudioDeviceMgr(), nullptr);
    }
}

// Follows one start through its phases: accepted but not reported, completed by a later poll, then
// in force. A further start is refused with 1001 in the first phase and with 1003 in the last.
TEST_F(ContextLifecycleTest, FirstStartCompletesAtALaterPollAndRefusesAStartMeanwhile) {
    SdkLogCapture& log = *m_log;
    AVScopePtr<RecordingCallback> first(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param("4242"), first.get()), 0);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STARTING);
    EXPECT_TRUE(first->Calls().empty());
    // While starting only the device manager is there.
    EXPECT_NE(Context()->GetAVAudioDeviceMgr(), nullptr);
    EXPECT_EQ(Context()->GetAVCoreAudioCtrl(), nullptr);
    EXPECT_EQ(Context()->GetAVCoreRoomMulti(), nullptr);
    EXPECT_EQ(Context()->GetAVRoomMultiInfo(), nullptr);

    AVScopePtr<RecordingCallback> second(ScopePtrNew);
    // The refusal goes to the second callback inside the call. The first start is not disturbed:
    // its callback is still waiting and gets its own result below.
    EXPECT_EQ(Context()->Start(Param("4242"), second.get()), 1001);
    ASSERT_EQ(second->Calls().size(), 1u);
    EXPECT_EQ(second->Calls()[0].info, "AVContext starting");

    ASSERT_TRUE(PollUntil([&] { return !first->Calls().empty(); }));
    EXPECT_EQ(first->Calls()[0].code, 0);
    EXPECT_EQ(first->Calls()[0].info, "");
    // PollUntil stops at the first report, so the count is checked too: the start reports once,
    // not once for each step.
    EXPECT_EQ(first->Calls().size(), 1u);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STARTED);
    EXPECT_NE(Context()->GetAVCoreAudioCtrl(), nullptr);
    // The tiny id is the open id read as a number, here "4242" as 4242, while the identifier keeps
    // the text.
    EXPECT_EQ(AVContextInfoInternal::selfTinyId(), 4242u);
    EXPECT_EQ(AVContextInfo::Current()->selfIdentifier(), "4242");
    EXPECT_EQ(AVContextInfo::Current()->sdkAppId(), 1400000001u);
    EXPECT_EQ(util::GetAVCoreContext()->GetState(), AVContext::STATE_STARTED);

    AVScopePtr<RecordingCallback> third(ScopePtrNew);
    EXPECT_EQ(Context()->Start(Param("4242"), third.get()), 1003);
    ASSERT_EQ(third->Calls().size(), 1u);
    EXPECT_EQ(third->Calls()[0].info, "AVContext start already");
    const std::string text = log.Text();
    EXPECT_NE(text.find("AVContext::Start() selfTinyId = "), std::string::npos);
    EXPECT_NE(text.find("Platform: Mac. OS: "), std::string::npos);
}

TEST_F(ContextLifecycleTest, StopReleasesAndAStartAfterItCompletesInsideTheCall) {
    AVScopePtr<RecordingCallback> first(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param(), first.get()), 0);
    ASSERT_TRUE(PollUntil([&] { return !first->Calls().empty(); }));

    EXPECT_EQ(Context()->Stop(), 0);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
    EXPECT_EQ(Context()->GetAVAudioDeviceMgr(), nullptr);
    EXPECT_EQ(Context()->GetAVCoreAudioCtrl(), nullptr);
    // After a stop the engine call answers 1101 again, the same code as before a first start.
    EXPECT_EQ(Context()->AsynStartAudioEngine(true), 1101);

    AVScopePtr<RecordingCallback> again(ScopePtrNew);
    EXPECT_EQ(Context()->Start(Param("777"), again.get()), 0);
    // No poll stands between Start and this check. A first start needs a later poll to complete,
    // while one after a stop is complete when the call returns.
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STARTED);
    ASSERT_EQ(again->Calls().size(), 1u);
    EXPECT_EQ(again->Calls()[0].code, 0);
    // The stop leaves the old id in the process-wide record, so 777 proves that the new start
    // overwrote it.
    EXPECT_EQ(AVContextInfoInternal::selfTinyId(), 777u);
    EXPECT_EQ(Context()->AsynStartAudioEngine(true), 0);
}

TEST_F(ContextLifecycleTest, SpeakerStateIsSetOnTheWorkerTaskAndClearedAtOnce) {
    EXPECT_EQ(Context()->AsynStartAudioEngine(true), 1101);  // no worker task fetched yet
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    // The state is written under the engine lock; read it the same way.
    auto speaker = [helper] {
        helper->lockEnginelock();
        const bool on = helper->GetSpeakerSatus();
        helper->unlockEnginelock();
        return on;
    };
    EXPECT_EQ(Context()->AsynStartAudioEngine(true), 0);  // starting counts
    // The state is set by a task on the worker thread, so the test has to wait for it. The stop
    // clears it inside the call, and the read after it needs no wait.
    EXPECT_TRUE(WaitFor(speaker));
    EXPECT_EQ(Context()->AsynStopAudioEngine(), 0);
    EXPECT_FALSE(speaker());
}

TEST_F(ContextLifecycleTest, StopWhenStoppedLeavesTheWorkerTaskRunning) {
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param("0"), callback.get()), 1004);  // starts the worker task only
    ASSERT_TRUE(WorkerRuns());
    // Stopping a stopped context answers 1003 and goes no further, so the worker task that the
    // refused start left behind is still there afterwards.
    EXPECT_EQ(Context()->Stop(), 1003);
    EXPECT_TRUE(WorkerRuns());
}

TEST_F(ContextLifecycleTest, StartAndStopOffTheMainThreadAreRefused) {
    Context();  // this thread becomes the main thread
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    int startResult = 0;
    int stopResult = 0;
    std::thread other([&] {
        startResult = Context()->Start(Param(), callback.get());
        stopResult = Context()->Stop();
    });
    // The join comes before any check, so the two results and the callback's list can be read here
    // without a lock.
    other.join();
    EXPECT_EQ(startResult, 1007);
    // No poll has run, so the callback was called directly on the other thread. Stop has no
    // callback and refuses through its return value alone.
    ASSERT_EQ(callback->Calls().size(), 1u);
    EXPECT_EQ(callback->Calls()[0].info, "not on the main thread");
    EXPECT_EQ(stopResult, 1007);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
}

TEST_F(ContextLifecycleTest, CompletionAfterStopChangesNothing) {
    SdkLogCapture& log = *m_log;
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
    // Give the worker task time to read the cached configuration: its completion then waits in the
    // main-thread queue, which the stop does not run while no room is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Context()->Stop(), 0);
    // Either log line shows that the start's pending work has come to an end, with or without an
    // answer. Without this wait the empty callback list below could simply mean that nothing had
    // arrived yet.
    ASSERT_TRUE(PollUntil([&] {
        return log.Count("AVContext::Start() complete") > 0 || log.Count("OnCountDownComplete") > 0;
    }));
    // Further polls run tasks that earlier tasks may have queued, so a completion that takes
    // several hops would still be caught.
    for (int i = 0; i < 20; ++i) MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
    EXPECT_TRUE(callback->Calls().empty());
    EXPECT_EQ(log.Count("AVContext::Start() complete:result=0"), 0);
}

TEST(ContextTimeZoneTest, OffsetIsWholeHoursAtEveryHourAlsoAcrossTheDateLine) {
    setenv("TZ", "UTC-8", 1);  // POSIX form of UTC+8
    tzset();
    const time_t midnightUtc = 1767225600;  // 2026-01-01 00:00:00 UTC
    // Going through all 24 hours covers those where the local date is already the next day. At
    // 16:00 UTC the local hour is 0, and a plain difference of hours would give 0 - 16 = -16 in
    // place of 8.
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_EQ(AVContextImpl::TimeZoneHours(midnightUtc + hour * 3600), 8) << hour;
    setenv("TZ", "EST5", 1);
    tzset();
    // This is the opposite case: 02:00 UTC is 21:00 of the day before, so the hours alone would
    // give 21 - 2 = 19 in place of -5.
    EXPECT_EQ(AVContextImpl::TimeZoneHours(midnightUtc + 2 * 3600), -5);
}

TEST_F(ContextLifecycleTest, StartLogsTheTimeZone) {
    setenv("TZ", "UTC-8", 1);
    tzset();
    SdkLogCapture& log = *m_log;
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    Context()->Start(Param(), callback.get());
    // The log is read without a poll, so the line has to be written inside Start. A positive
    // offset is printed without a plus sign.
    EXPECT_EQ(log.Count("TimeZone: UTC8."), 1);
}

}  // namespace
}  // namespace korvane::av::testing

namespace korvane::av::testing {
namespace {

// Puts doubles into a started context through the test peer, so no real enter runs. The fixture
// keeps its own references to the room and the delegate, and their counters stay readable after
// the context has let go of them.
class ContextStopTest : public ContextTest {
protected:
    // A started context in a room whose exit is under way.
    void StartInExitingRoom() {
        AVScopePtr<RecordingCallback> callback(ScopePtrNew);
        ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
        ASSERT_TRUE(PollUntil([&] { return !callback->Calls().empty(); }));
        // The start's own requests are answered first, so the stop below finds none in flight.
        ASSERT_TRUE(PollUntil([&] {
            return m_log->Count("OnRequestComplet complete") > 0 &&
                   m_log->Count("TryUpdateParamOnlyOnce() complete") > 0;
        }));
        AVContextImplTestPeer::SetRoom(Context(), room.get());
        AVContextImplTestPeer::SetRoomDelegate(Context(), delegate.get());
        // This sets the state without asking the room to exit, so each test decides for itself
        // whether a completion ever comes.
        Context()->SetRoomState(AVRoomMulti::STATE_EXITING);
    }
    AVScopePtr<RoomDouble> room{ScopePtrNew};
    AVScopePtr<RecordingRoomDelegate> delegate{ScopePtrNew};
};

TEST_F(ContextStopTest, StopDrainsTheMainThreadQueueUntilTheExitCompletes) {
    StartInExitingRoom();
    // The exit's completion is waiting in the main-thread queue.
    MainThreadHelp::GetInstance()->PushTask(MakeCall([] {
        // The task sets the state and nothing else. It does not pass through the context's exit
        // completion, which is why the delegate counts no exit at the end.
        AVContextImpl::GetInstance()->SetRoomState(AVRoomMulti::STATE_NONE);
        return 0;
    }));
    EXPECT_EQ(Context()->Stop(), 0);
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
    EXPECT_EQ(m_log->Count("******ERROR. StopContext ExitRoom first. roomState_ = 3."), 1);
    // The drain alone has to end the wait. The local finish would also leave the state at NONE, so
    // its log line has to be absent to tell the two ways apart.
    EXPECT_EQ(m_log->Count("finished locally"), 0);
    EXPECT_EQ(delegate->exits, 0);
}

TEST_F(ContextStopTest, AnExitThatNeverCompletesIsFinishedLocallyAfterTheWait) {
    // Shortens the stop's wait for the exit to 100 ms, and the same number has to turn up in the
    // log line. It must be set before Stop runs.
    setenv("VYX_STOP_EXIT_WAIT_MS", "100", 1);
    StartInExitingRoom();
    EXPECT_EQ(Context()->Stop(), 0);
    EXPECT_EQ(m_log->Count("room exit not completed after 100 ms, finished locally"), 1);
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
    EXPECT_EQ(Context()->GetState(), AVContext::STATE_STOPPED);
    // The local finish destroys the room and reports the exit itself, each once, because no
    // completion will come to do either.
    EXPECT_EQ(room->destroyed, 1);
    EXPECT_EQ(delegate->exits, 1);
    AVCoreRoomMulti* held = nullptr;
    EXPECT_FALSE(Context()->GetAVCoreRoomMulti(&held));
}

TEST_F(ContextTest, BaseServicesSeeTheContextThroughTheirQuery) {
    Context();
    AVCoreContextQuery* query = util::GetAVCoreContext();
    ASSERT_NE(query, nullptr);
    EXPECT_FALSE(util::IsAVCoreRoomMultiEntered());
    EXPECT_FALSE(query->IsRoomLogicConnected());
    EXPECT_FALSE(query->IsCurrentRoomInited());

    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
    ASSERT_TRUE(PollUntil([&] { return !callback->Calls().empty(); }));
    AVScopePtr<RoomDouble> room(ScopePtrNew);
    AVContextImplTestPeer::SetRoom(Context(), room.get());
    // A room and the state ENTER_OK are enough for the entered and inited answers. The session and
    // its logics are added afterwards, since the connected answer needs them.
    Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    EXPECT_TRUE(util::IsAVCoreRoomMultiEntered());
    EXPECT_TRUE(util::IsAVCoreRoomMultiInit());

    AVScopePtr<SessionDouble> session(ScopePtrNew);
    AVScopePtr<RoomLogicDouble> logic(ScopePtrNew);
    session->roomLogic = logic.get();
    AVContextImplTestPeer::SetSession(Context(), session.get());
    EXPECT_FALSE(util::IsAVCoreRoomMultiConnected());  // no audio logic yet
    AVScopePtr<AudioLogicDouble> audio(ScopePtrNew);
    session->audioLogic = audio.get();
    EXPECT_TRUE(util::IsAVCoreRoomMultiConnected());
    // Both logics are still in place, so the room logic's state alone turns the connected answer
    // to false.
    logic->state = EAVGROOM_STATE_REQUESTING;
    EXPECT_FALSE(util::IsAVCoreRoomMultiConnected());
}

}  // namespace
}  // namespace korvane::av::testing
