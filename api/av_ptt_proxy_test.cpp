// The voice-message facade's guard, checks and clamps, and the public voice-message class's events for
// the failures the facade finds itself.
#include "api/av_ptt_proxy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api/recording_delegate_test_util.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "vyx/i_zrp_context.h"
#include "vyx/i_zrp_ptt.h"

namespace korvane::av {
namespace {

using testing::SdkLogCapture;

// A facade of its own (the process one is shared with the context's tests).
class FreshPttProxy : public AVPTTProxy {};

using testing::RecordingDelegate;

// start() is not called on this facade, so each guarded operation has to answer 1101 itself, even
// where null callbacks are passed.
TEST(PttProxyTest, BeforeTheStartEveryVoiceOperationAnswers1101) {
    IZRPContext::GetInstance()->Poll();
    SdkLogCapture log;
    FreshPttProxy ptt;
    // A braced list is evaluated from left to right, so the calls run in the order written before
    // the first result is compared.
    const int results[] = {
        ptt.SetRecordingGain(50),
        ptt.SetPlayingGain(50),
        ptt.SetMaxMessageLength(5000),
        ptt.SetMinRecordTime(100),
        ptt.SetStreamingRecTimeOut(5),
        ptt.StartRecording("a.silk", nullptr),
        ptt.PauseRecording(),
        ptt.ResumeRecording(),
        ptt.StopRecording(),
        ptt.CancelRecording(),
        ptt.UploadRecordedFile("a.silk", nullptr),
        ptt.DownloadRecordedFile("https://store.vyx.localhost/a", "a.silk", nullptr),
        ptt.PlayRecordedFile("a.silk", 0, nullptr),
        ptt.StopPlayFile(),
        ptt.SpeechToText("id", nullptr, nullptr, nullptr),
        ptt.StartRecordingWithStreamingRecognition("a.silk", nullptr, nullptr, nullptr),
        ptt.GetFileSize("a.silk"),
        ptt.GetVoiceFileDuration("a.silk"),
    };
    for (int result : results) EXPECT_EQ(result, 1101);
    // These getters return a plain value and have no room for an error code, so an unstarted
    // facade reads as 0 and not as 1101.
    EXPECT_EQ(ptt.GetRecordingGain(), 0);
    EXPECT_EQ(ptt.GetPlayingLevel(), 0);
    EXPECT_EQ(ptt.RecordingCount(), 0);
    // Two kinds of recording start were called above, yet this line is expected exactly once.
    EXPECT_EQ(log.Count("[API]startrecording failed ptt is Uninitialize"), 1);
    // What works without the start, and its argument checks.
    EXPECT_EQ(ptt.SetAppInfo(nullptr, "1"), 1004);
    // A null buffer with length 0 and a real buffer with length -1 are tried apart, so each fault
    // alone has to be enough for 1004.
    EXPECT_EQ(ptt.ApplyAuthBuffer(nullptr, 0), 1004);
    EXPECT_EQ(ptt.ApplyAuthBuffer("x", -1), 1004);
    EXPECT_EQ(ptt.SetAudioCategory(2), 1004);
    EXPECT_EQ(ptt.SetAudioCategory(1), 0);
    EXPECT_EQ(ptt.GetAudioCategory(), 1);
}

// start() opens the guard and stop() closes it again; everything between them tests the answers
// that lie behind 1101.
TEST(PttProxyTest, StartedChecksClampsAndNothingToStop) {
    IZRPContext::GetInstance()->Poll();
    FreshPttProxy ptt;
    ptt.start();
    // The accepted range includes both ends: 999 and 180001 lie one step outside it, while 1000
    // and 180000 still pass.
    for (int ms : {999, 180001}) EXPECT_EQ(ptt.SetMaxMessageLength(ms), 1004) << ms;
    for (int ms : {1000, 180000}) EXPECT_EQ(ptt.SetMaxMessageLength(ms), 0) << ms;
    // Unlike the maximum length, these two setters answer 0 for every value tried, including a
    // negative time; the value they keep is not read back here.
    for (int s : {1, 31, 2, 30}) EXPECT_EQ(ptt.SetStreamingRecTimeOut(s), 0) << s;
    for (int ms : {-5, 200000}) EXPECT_EQ(ptt.SetMinRecordTime(ms), 0) << ms;
    EXPECT_EQ(ptt.PlayRecordedFile("a.silk", 13, nullptr), 1004);
    EXPECT_EQ(ptt.PlayRecordedFile("a.silk", -1, nullptr), 1004);
    EXPECT_FALSE(ptt.IsPlaying());
    // With nothing recording or playing, the stops report their own codes: 4104 for both recording
    // calls and 20485 for playback.
    EXPECT_EQ(ptt.StopRecording(), 4104);
    EXPECT_EQ(ptt.CancelRecording(), 4104);
    EXPECT_EQ(ptt.StopPlayFile(), 20485);
    // The facade is started at this point, so 1007 comes from the calling thread and not from the
    // guard. The join ends the thread before the captured facade is used again.
    std::thread([&] { EXPECT_EQ(ptt.SetRecordingGain(250), 1007); }).join();
    ptt.stop();
    // 1000 was accepted above, so only the stop can explain 1101 now.
    EXPECT_EQ(ptt.SetMaxMessageLength(1000), 1101);
    // The stops passed on to the manager run on the worker task (through the schedule's own hop).
    testing::DrainWorker();
    testing::DrainWorker();
}

// The count runs 0, 1, 2, 1, 0, 0, 1 through the calls below, and IsRecording stays true until the
// last of the nested recordings has ended.
TEST(PttProxyTest, TheRecordingCounterNeverGoesBelowZero) {
    FreshPttProxy ptt;
    ptt.SetRecordingState(true);
    ptt.SetRecordingState(true);
    EXPECT_EQ(ptt.RecordingCount(), 2);
    ptt.SetRecordingState(false);
    EXPECT_TRUE(ptt.IsRecording());
    ptt.SetRecordingState(false);
    EXPECT_FALSE(ptt.IsRecording());
    // One end more than there were starts. If it took the count to -1, the next start would only
    // bring it back to 0 and a running recording would read as none.
    ptt.SetRecordingState(false);
    EXPECT_EQ(ptt.RecordingCount(), 0);
    ptt.SetRecordingState(true);
    EXPECT_EQ(ptt.RecordingCount(), 1);
    EXPECT_TRUE(ptt.IsRecording());
}

// This goes through the public class and the shared facade, because the failures are reported to
// the context's delegate and not by the return value.
TEST(PttProxyTest, FailuresFoundByTheFacadeArriveAsEvents) {
    IZRPContext* context = IZRPContext::GetInstance();
    context->Poll();
    RecordingDelegate app;
    context->setZRPDelegate(&app);
    AVPTTProxy::GetInstance().start();
    IZRPPTT* ptt = context->GetPTT();
    // An empty id, and ids that are no storage address this deployment trusts: refused before the
    // manager is asked.
    for (const char* id :
         {"", "https://evil.example/store/a", "http://store.vyx.localhost/a", "file:///etc/passwd"})
        EXPECT_EQ(ptt->DownloadRecordedFile(id, "/tmp/a.silk"), 0) << id;
    // The answer is 0 here as well; the refusal shows up only as an event.
    EXPECT_EQ(ptt->SpeechToText(""), 0);
    context->Poll();
    AVPTTProxy::GetInstance().stop();
    testing::DrainWorker();
    testing::DrainWorker();
    // The delegate is a local object, so the context has to let go of it before the test returns.
    context->setZRPDelegate(nullptr);
    // Four downloads and one speech request give five events, in call order. The assertion stops
    // the test on another count, since the lines below index up to 4.
    ASSERT_EQ(app.events.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(app.events[i].first, 5003);
        EXPECT_EQ(app.events[i].second["result"].asInt(), 1004);
        EXPECT_EQ(app.events[i].second["file_path"].asString(), "");
        // The refused id is not repeated in the event: the field is empty for all four, including
        // the three that passed a non-empty id.
        EXPECT_EQ(app.events[i].second["file_id"].asString(), "");
    }
    // The empty speech id has an event number and result code of its own, 32784 where the
    // downloads give 1004.
    EXPECT_EQ(app.events[4].first, 5005);
    EXPECT_EQ(app.events[4].second["result"].asInt(), 32784);
    EXPECT_EQ(app.events[4].second["text"].asString(), "");
}

}  // namespace
}  // namespace korvane::av
