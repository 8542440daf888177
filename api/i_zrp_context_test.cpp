/*
 * Tests the public context and recorder against the real process singletons, with a recording
 * delegate for events and a log capture for what cannot be seen otherwise. No test enters a room
 * successfully: room and recorder results are fed straight into the facade, and the tests check
 * the event numbers, fields, order and thread in which they come out. Because the singletons live
 * through the whole process, each test first drains or clears what earlier ones left, and puts
 * back the statics it replaces. Calls on the main thread may deliver at once, while results from
 * other threads wait for Poll.
 */
#include "vyx/i_zrp_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "api/av_context_proxy.h"
#include "api/av_ptt_proxy.h"
#include "api/recording_delegate_test_util.h"
#include "api/vyx_module_initializer.h"
#include "cloud/im_channel.h"
#include "ptt/ptt_manager.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/oi_base64.h"
#include "runtime/sdk/sdk_test_util.h"
#include "vyx/i_zrp_audio_record_ctrl.h"
#include "vyx/i_zrp_room.h"

namespace korvane::av {
namespace {

using testing::SdkDataDirEnvironment;
using testing::SdkLogCapture;

// Registered during static initialisation, so that the environment is in place before the first
// test; googletest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkDataDirEnvironment);

using testing::RecordingDelegate;

class PublicContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = IZRPContext::GetInstance();
        context->setZRPDelegate(&app);
    }
    // The context outlives the fixture, so its pointer to app has to be taken away before app is
    // destroyed.
    void TearDown() override { context->setZRPDelegate(nullptr); }

    SdkLogCapture log;
    IZRPContext* context = nullptr;
    RecordingDelegate app;
};

// Has to be the first test of the process that polls, because the report is due only until the
// first Poll. It stands first in the file for that reason, and uses no fixture as it looks at no
// events.
TEST(CrashReportTest, TheFirstPollRecordsTheVersionBesideOtherSdks) {
    vyx::platform::UserDefaults defaults;
    // An entry of another SDK is stored first, to show that the report is merged into the
    // dictionary and does not replace it.
    ASSERT_TRUE(defaults.SetDictionary(kSharedReportKey, {{"00000000aa", "other 1.0"}}));
    EXPECT_TRUE(SharedReportDue());  // scheduled when the SDK was loaded
    IZRPContext* context = IZRPContext::GetInstance();
    context->Poll();
    const auto infos = defaults.GetDictionary(kSharedReportKey);
    EXPECT_EQ(infos.at("00000000aa"), "other 1.0");
    EXPECT_EQ(infos.at(kCrashReportSdkId), context->GetSDKVersion());
    EXPECT_FALSE(context->GetSDKVersion().empty());
    // Once per process.
    ASSERT_TRUE(defaults.SetDictionary(kSharedReportKey, {}));
    // Both ways of scheduling are tried again after the report has run; the dictionary emptied
    // above must stay empty after the next Poll.
    initVessaSharedReport();
    VYXModuleInitializer();
    context->Poll();
    EXPECT_TRUE(defaults.GetDictionary(kSharedReportKey).empty());
}

TEST_F(PublicContextTest, EnterArgumentsAreRefusedThroughTheNextPoll) {
    // These are the two lengths just outside the accepted range: 0 is empty, and 512 is one more
    // than the 511 bytes that the next test gets through.
    for (size_t length : {size_t{512}, size_t{0}}) {
        app.events.clear();
        // The call itself returns 0 even for a bad ticket; the refusal comes as event 1 with
        // result 1004.
        EXPECT_EQ(context->EnterRoom("1234", 1, std::vector<uint8_t>(length, 7)), 0);
        EXPECT_TRUE(app.events.empty()) << "delivered inside the call";
        context->Poll();
        ASSERT_EQ(app.events.size(), 1u) << length;
        EXPECT_EQ(app.events[0].first, 1);
        EXPECT_EQ(app.events[0].second["result"].asInt(), 1004);
        EXPECT_EQ(app.events[0].second["error_info"].asString(), "invalid argument");
    }
    // Without a room id (only the facade can be called so); the delegate is replaced all the same.
    AVContextProxy* facade = AVContextProxy::CreateInstance();
    const uint8_t ticket[4] = {1, 2, 3, 4};
    // Not null, since the refused calls above already installed the context's room delegate. That
    // is what makes the replacement below visible.
    IAVCoreRoomMultiDelegate* before = facade->ApplicationDelegate();
    ASSERT_NE(before, nullptr);
    // Only the enter result matters here, so the other callbacks are empty. Collecting the codes
    // shows both that the answer came and that it came once.
    class Other : public IAVCoreRoomMultiDelegate {
    public:
        void OnEnterRoomComplete(int32_t code, const std::string&) override { codes.push_back(code); }
        void OnExitRoomComplete() override {}
        void OnRoomDisconnect(int32_t, const std::string&) override {}
        void OnEndpointsUpdateInfo(int32_t, std::vector<std::string>) override {}
        void OnDeviceStateChangedEvent(int32_t, std::string, bool) override {}
        void OnRoomEvent(int32_t, int32_t, void*) override {}
        void OnDisableAudioIssue() override {}
        std::vector<int> codes;
    };
    AVScopePtr<Other> other(ScopePtrNew);
    // Goes past IZRPContext because its std::string parameter cannot carry a null room id.
    EXPECT_EQ(facade->EnterRoom(nullptr, 1, ticket, 4, other.get()), 0);
    EXPECT_EQ(facade->ApplicationDelegate(), other.get());
    context->Poll();
    EXPECT_EQ(other->codes, std::vector<int>{1004});
}

TEST_F(PublicContextTest, A511ByteTicketProceedsAndIsNeverLogged) {
    std::vector<uint8_t> ticket(511);
    // Gives neighbouring bytes different values, wrapping at 256: 11, 48, 85 and so on, with byte
    // 7 at 14. A dump of the ticket in the log would then be recognisable.
    for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(context->EnterRoom("1234", 1, ticket), 0);
    context->Poll();
    ASSERT_EQ(app.events.size(), 1u);
    // Not refused for its arguments: the stopped context answers instead.
    EXPECT_NE(app.events[0].second["result"].asInt(), 1004);
    // Success is ruled out as well, because the engine was not started.
    EXPECT_NE(app.events[0].second["result"].asInt(), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("[API]roomid=1234, roomtype=1, buffLen=511"), std::string::npos);
    char b64[1024];
    int size = sizeof b64;
    // 48 bytes make exactly 64 base64 characters without padding. The search uses the first 16,
    // which stand for the first 12 bytes, so a ticket logged in shortened form would be found too.
    ASSERT_EQ(OI_base64_encode(ticket.data(), 48, b64, &size), 0);
    EXPECT_EQ(text.find(std::string(b64, 16)), std::string::npos);
}

TEST_F(PublicContextTest, PollLogsEveryThreeHundredthCall) {
    // Other tests of this process have polled already: run up to the next logged call first.
    int polls = 0;
    // 300 calls are enough to meet one logged call from any starting point, so the limit only
    // keeps a broken counter from looping forever.
    while (log.Count("VYXPoll") == 0 && polls < 300) {
        context->Poll();
        ++polls;
    }
    ASSERT_EQ(log.Count("VYXPoll"), 1);
    const std::string text = log.Text();
    const size_t at = text.find("[API]VYXPoll:[");
    // The prefix \"[API]VYXPoll:[\" is 14 characters long, so the number starts at at + 14, and
    // atoi stops at the closing bracket.
    const int index = std::atoi(text.c_str() + at + 14);
    // The number counts logged lines, not polls, so the next line must show exactly one more.
    const std::string next = "[API]VYXPoll:[" + std::to_string(index + 1) + "]";
    // Starts at 2, which makes 299 silent calls; the single Poll after the check is the 300th and
    // has to log.
    for (int i = 2; i <= 300; ++i) context->Poll();
    EXPECT_EQ(log.Count("VYXPoll"), 1);
    context->Poll();
    EXPECT_EQ(log.Count(next), 1);
    EXPECT_EQ(log.Count("VYXPoll"), 2);
}

TEST_F(PublicContextTest, SpeechRecognitionNeedsARoomAndNoOverseasHost) {
    // With a language but no room the answer is 1201. The empty language below gives 1004 although
    // there is still no room, so the argument is checked first.
    EXPECT_EQ(context->StartRealTimeASR(), 1201);
    EXPECT_EQ(context->StartRealTimeASR(""), 1004);
    EXPECT_EQ(context->StopRealTimeASR(), 1201);
    // The host is a static shared by the whole process; it is saved here and put back below so
    // that later tests see the usual one.
    const std::string saved = IMChannel::s_CustomHost;
    IMChannel::s_CustomHost = vyx::ptt::AV_AWS_DOMAIN_NAME;
    // 1006 and not 1201, though no room is entered: the host is checked before the room. Stop
    // follows the same order.
    EXPECT_EQ(context->StartRealTimeASR("cmn-Hans-CN"), 1006);
    IMChannel::s_CustomHost = vyx::ptt::AV_AWS_DOMAIN_NAME_TEST;
    EXPECT_EQ(context->StopRealTimeASR(), 1006);
    IMChannel::s_CustomHost = saved;
    // Off the main thread.
    long offThread = 0;
    // Joined at once, so offThread is written before it is read.
    std::thread([&] { offThread = context->StartRealTimeASR(); }).join();
    EXPECT_EQ(offThread, 1007);
    EXPECT_NE(log.Text().find("ERROR. AV_ERR_NOT_ON_MAIN_THREAD."), std::string::npos);
}

TEST_F(PublicContextTest, StartWithoutOpenIdIsRefusedBeforeAnything) {
    AVContextProxy* facade = AVContextProxy::CreateInstance();
    // Calls the facade directly, since InitEngine takes strings and cannot pass a null open id.
    // The refusal must come before voice messages are started, which the next check confirms.
    EXPECT_EQ(facade->Start("1400000001", nullptr), 1004);
    EXPECT_FALSE(AVPTTProxy::GetInstance().IsStarted());
    EXPECT_NE(log.Text().find("[API]ret=1004"), std::string::npos);
}

TEST_F(PublicContextTest, LargeDecimalParametersReachTheCoreWhole) {
    context->SetRecvMixStreamCount(1000000000);
    // The smallest int, written as a subtraction because the literal 2147483648 does not fit in an
    // int. It must arrive with all its digits and its sign.
    context->SetRecvMixStreamCount(-2147483647 - 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("[API]key=RecvMixStreamCount, object=1000000000"), std::string::npos);
    EXPECT_NE(text.find("[API]key=RecvMixStreamCount, object=-2147483648"), std::string::npos);
}

TEST_F(PublicContextTest, RoomResultsBecomePublicEvents) {
    AVContextProxy* facade = AVContextProxy::CreateInstance();
    const uint8_t ticket[1] = {1};
    context->EnterRoom("r", 1, std::vector<uint8_t>(ticket, ticket + 1));  // installs the room delegate
    // Takes away the answer to EnterRoom, so that the list below holds only events from the calls
    // that follow.
    context->Poll();
    app.events.clear();
    // These calls run on the main thread and are delivered inside the call, so no Poll is needed
    // before the checks.
    facade->OnEndpointsUpdateInfo(1, {"200", "100"});
    facade->OnDisableAudioIssue();
    Json::Value chorus(Json::objectValue);
    chorus["ErrorCode"] = 0;
    chorus["Accompanier_Openid"] = "42";
    // Sub type 11 comes out as event 1094 with sub type 6, and the accompanist's id is carried
    // along.
    facade->OnRoomEvent(406, 11, &chorus);
    // Sub type 10 with "ErrorCode" 0 first stops the vocal accompaniment and carries that call's answer
    // (the room facade's refusal until it exists); 12 is passed on as 10.
    Json::Value accepted(Json::objectValue);
    accepted["ErrorCode"] = 0;
    facade->OnRoomEvent(406, 10, &accepted);
    Json::Value failed(Json::objectValue);
    failed["ErrorCode"] = 5;
    facade->OnRoomEvent(406, 12, &failed);
    // Neither this event nor the device change after it reaches the application, which is why
    // eight calls leave six events.
    facade->OnRoomEvent(405, 1, nullptr);
    facade->OnDeviceStateChangedEvent(1, "\\audio\\mic", true);
    facade->OnRoomDisconnect(10007, "room dissolved because of overuse");
    ASSERT_EQ(app.events.size(), 6u);
    EXPECT_EQ(app.events[0].first, 4);
    EXPECT_EQ(app.events[0].second["event_id"].asInt(), 1);
    EXPECT_EQ(app.events[0].second["user_list"][0].asString(), "200");
    EXPECT_EQ(app.events[0].second["user_list"][1].asString(), "100");
    EXPECT_EQ(app.events[1].first, 22);
    EXPECT_EQ(app.events[1].second["result"].asInt(), 65536);
    EXPECT_EQ(app.events[2].first, 1094);
    EXPECT_EQ(app.events[2].second["sub_type"].asInt(), 6);
    EXPECT_EQ(app.events[2].second["Accompanier_Openid"].asString(), "42");
    EXPECT_EQ(app.events[3].second["sub_type"].asInt(), 10);
    // Asks the facade again for the refusal it gave during the event, instead of fixing its number
    // here; the next check makes sure that it is an error.
    EXPECT_EQ(app.events[3].second["result"].asInt(),
              AVContextProxy::CreateInstance()->GetRoom()->StopChorusVocalAccompainement());
    EXPECT_NE(app.events[3].second["result"].asInt(), 0);
    EXPECT_EQ(app.events[4].second["sub_type"].asInt(), 10);
    EXPECT_EQ(app.events[4].second["result"].asInt(), 5);
    EXPECT_EQ(app.events[5].first, 3);
    EXPECT_EQ(app.events[5].second["result"].asInt(), 10007);
}

TEST_F(PublicContextTest, ResultsFromOtherThreadsArriveInOrderOnTheMainThread) {
    AVContextProxy* facade = AVContextProxy::CreateInstance();
    context->EnterRoom("r", 1, std::vector<uint8_t>{1});
    context->Poll();
    app.events.clear();
    app.threads.clear();
    // All three come from one thread, so their order is defined and can be compared after Poll.
    std::thread([&] {
        facade->OnEndpointsUpdateInfo(1, {"7"});
        facade->OnEndpointsUpdateInfo(2, {"7"});
        facade->OnRoomDisconnect(1005, "waiting timeout, please check your network");
    }).join();
    // join has returned, so the results were already posted; an empty list shows that they wait
    // for Poll and are not delivered on the foreign thread.
    EXPECT_TRUE(app.events.empty());
    context->Poll();
    ASSERT_EQ(app.events.size(), 3u);
    EXPECT_EQ(app.events[0].second["event_id"].asInt(), 1);
    EXPECT_EQ(app.events[1].second["event_id"].asInt(), 2);
    EXPECT_EQ(app.events[2].first, 3);
    for (auto id : app.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(PublicContextTest, SpeakerOverrideIsForcedBackOnceWhenTheRoomEnds) {
    AVContextProxy* facade = AVContextProxy::CreateInstance();
    context->EnterRoom("r", 1, std::vector<uint8_t>{1});
    context->Poll();
    const std::string forced = "[API]key=DefaultToSpeaker_Force, object=1";
    EXPECT_EQ(context->execute("somethingElse", "x"), 0);
    // A room that ends without an override forces nothing, and the unknown command before it
    // changed nothing either.
    facade->OnExitRoomComplete();
    EXPECT_EQ(log.Count(forced), 0);
    EXPECT_EQ(context->execute("overrideOutputAudioPort", "AVAudioSessionPortOverrideNone"), 0);
    EXPECT_NE(log.Text().find("[API]key=DefaultToSpeaker, object=0"), std::string::npos);
    // The None override left the speaker to be restored. The first end of the room does that and
    // clears the flag, so the disconnect right after it adds no second line.
    facade->OnExitRoomComplete();
    facade->OnRoomDisconnect(1005, "x");
    EXPECT_EQ(log.Count(forced), 1);
    EXPECT_EQ(context->execute("overrideOutputAudioPort", "AVAudioSessionPortOverrideSpeaker"), 0);
    EXPECT_NE(log.Text().find("[API]key=DefaultToSpeaker, object=1"), std::string::npos);
    // Choosing the speaker cleared the flag, so this end of the room keeps the count at 1.
    facade->OnExitRoomComplete();
    EXPECT_EQ(log.Count(forced), 1);
    int exits = 0;
    // The comparison adds 1 for each event 2. OnExitRoomComplete was called three times; the
    // disconnect is event 3 and is not counted.
    for (const auto& [event, data] : app.events) exits += event == 2;
    EXPECT_EQ(exits, 3);
}

TEST_F(PublicContextTest, RouteGettersOutsideARoomLeaveTheListAlone) {
    // Filled beforehand to show that the getters do not even clear it. Since they return 0 all the
    // same, a caller cannot tell from the code that the list was left as it was.
    std::vector<std::string> list{"keep"};
    EXPECT_EQ(context->GetRoom()->GetCurrentSendAudioRoute(list), 0);
    EXPECT_EQ(context->GetRoom()->GetCurrentRecvAudioRoute(list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"keep"});
    EXPECT_EQ(context->GetRoom()->GetRoomID(), "");
}

// The public recorder: its completions reach the application as events 30, 31 and 32, on the thread
// that polls, and only at the next Poll when they come from another thread.
TEST_F(PublicContextTest, RecorderCompletionsBecomeEventsAtTheNextPoll) {
    IZRPAudioRecordCtrl* recorder = IZRPAudioRecordCtrl::GetInstance();
    EXPECT_EQ(recorder, IZRPAudioRecordCtrl::GetInstance());
    // Delivers whatever earlier tests left in the queue, so that the counts below start from zero.
    context->Poll();
    app.events.clear();
    // Outside a room every start is refused, but each start stores its completion first.
    EXPECT_EQ(recorder->StartRecord(1, "/tmp/out.ogg", "/tmp/acc.ogg", "/tmp/acc.ogg"), 1201);
    EXPECT_EQ(recorder->StartPreview(), 1002);
    EXPECT_EQ(recorder->MixRecordFile(true), 1002);
    // An unknown type is refused for its value, even outside a room.
    EXPECT_EQ(recorder->SetRecordKaraokeType(9), 1004);
    int offMain = 0;
    std::thread([&] { offMain = recorder->StopRecord(); }).join();
    EXPECT_EQ(offMain, 1007);

    // The refused starts above stored their completions, so feeding the delegate by hand is enough
    // to run the whole way from recorder to application without any recording.
    IAudioRecordingDelegate& delegate = AVContextProxy::CreateInstance()->GetAudioCtrl()->RecordingDelegate();
    std::thread([&] {
        delegate.OnRecordCompleted(0, "", 4000);
        delegate.OnPreviewCompleted(0);
        delegate.OnMixFileCompleted(0, "/d/out.ogg", "/d/micdata.ogg", 3990);
    }).join();
    EXPECT_TRUE(app.events.empty());
    context->Poll();
    // One event for each completion, in the order of the calls: record, preview, mix.
    ASSERT_EQ(app.events.size(), 3u);
    EXPECT_EQ(app.events[0].first, 30);
    EXPECT_EQ(app.events[0].second["result"].asInt(), 0);
    EXPECT_EQ(app.events[0].second["filepath"].asString(), "");
    EXPECT_EQ(app.events[0].second["duration"].asInt(), 4000);
    EXPECT_EQ(app.events[1].first, 31);
    EXPECT_EQ(app.events[1].second["result"].asInt(), 0);
    EXPECT_EQ(app.events[2].first, 32);
    EXPECT_EQ(app.events[2].second["filepath"].asString(), "/d/out.ogg");
    EXPECT_EQ(app.events[2].second["mic_filepath"].asString(), "/d/micdata.ogg");
    EXPECT_EQ(app.events[2].second["duration"].asInt(), 3990);
    for (auto id : app.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace korvane::av
