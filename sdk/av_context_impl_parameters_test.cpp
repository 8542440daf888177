// The context's text parameters, log level, range audio and room read-outs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "cloud/config/local_config_directory.h"
#include "cloud/http_channel_impl.h"
#include "cloud/im_channel.h"
#include "room/session/avg_session.h"
#include "sdk/audio_logic_double_test_util.h"
#include "sdk/av_voice_message_settings.h"
#include "sdk/context_test_util.h"

namespace korvane::av::testing {
namespace {

// Drives the context through its text keys and range audio calls, and checks the returned code
// separately from the state left behind, since the two do not always agree. The helpers go through
// Context(), which makes the context on first use, so whatever it reads at creation has to be
// prepared earlier. Tests that need a room call EnterWith or put doubles in through the peer.
// Endpoint hosts, volume switches and the voice message facade are static, so a test touching them
// sets its own starting values.
class ContextParameterTest : public ContextTest {
protected:
    int Set(const std::string& key, const std::string& value) { return Context()->SetParameter(key, value); }
    std::string Stored(const std::string& key) { return Context()->GetParameterStorage(key); }
    std::string Get(const std::string& key) { return Context()->GetParameter(key); }

    // Puts the context in a room with a session whose room logic is logic.
    void EnterWith(RoomLogicDouble* logic) {
        AVScopePtr<SessionDouble> session(ScopePtrNew);
        // The session double gets a plain pointer; the test keeps its own reference and has to
        // hold it for as long as the context may call the logic.
        session->roomLogic = logic;
        AVContextImplTestPeer::SetSession(Context(), session.get());
        AVContextImplTestPeer::SetRoomDelegate(Context(), delegate.get());
        // Comes last, so that session and delegate are already in place when the context counts as
        // entered.
        Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    }

    AVScopePtr<RecordingRoomDelegate> delegate{ScopePtrNew};
};

TEST_F(ContextParameterTest, StoredKeysKeepTheTextAndRefuseValuesOutOfRange) {
    struct Case {
        const char* key;
        const char* value;
        int result;
        const char* stored;
    };
    // Rows run in order on one context and the last column carries over: the "20" expected after
    // "21", "0" and "abc" is the one the first row stored.
    const Case cases[] = {
        {"RecvMixStreamCount", "20", 0, "20"},     {"RecvMixStreamCount", "21", 1004, "20"},
        {"RecvMixStreamCount", "0", 1004, "20"},   {"RecvMixStreamCount", "abc", 1004, "20"},
        {"RecvMixStreamCount", "0x5", 0, "0x5"},   {"MixAudioFadeInTime", " 7 ", 0, " 7 "},
        {"MixAudioFadeInTime", "-1", 1004, " 7 "}, {"MixAudioFadeOutTime", "0", 0, "0"},
        {"SetSpeakerStreamType", "3", 0, "3"},     {"SetSpeakerStreamType", "-3", 1004, "3"},
        {"AudienceAudioCategory", "-2", 0, "-2"},  {"AudienceAudioCategory", "", 1004, "-2"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(Set(c.key, c.value), c.result);
        EXPECT_EQ(Stored(c.key), c.stored);
    }
    EXPECT_EQ(Get("MixAudioFadeInTime"), " 7 ");
    EXPECT_EQ(Get("AudienceAudioCategory"), "-2");
    EXPECT_EQ(Stored("wwise.enable"), "0");
    EXPECT_EQ(Get("RecvMixStreamCount"), "");  // outside a room
    // The static accessor has to reach the same stored text as the context itself.
    EXPECT_EQ(AVContextParameters::Current()->GetParameterStorage("RecvMixStreamCount"), "0x5");
}

TEST_F(ContextParameterTest, ForcedSwitchesAreKeptWholeAndAnsweredAsRefused) {
    // A flag nobody has forced reads -1, which tells it apart from one forced to 0.
    EXPECT_EQ(Get("AECFlag"), "-1");
    EXPECT_EQ(Set("AECFlag", "1"), 1004);
    EXPECT_EQ(Get("AECFlag"), "1");
    // Five digits, and a negative six-digit number further down, show that the value is neither
    // cut short nor limited to a range.
    EXPECT_EQ(Set("AGCFlag", "12345"), 1004);
    EXPECT_EQ(Get("AGCFlag"), "12345");
    EXPECT_EQ(Set("VADFlag", "-100000"), 1004);
    EXPECT_EQ(Get("VADFlag"), "-100000");
    EXPECT_EQ(Set("ANSFlag", "x"), 1004);
    // "x" fails the integer check before the flag is reached, so the unforced -1 is still there.
    EXPECT_EQ(Get("ANSFlag"), "-1");
    EXPECT_EQ(Set("AECLevel", "3"), 1004);
    EXPECT_EQ(Get("AECLevel"), "-1");
}

TEST_F(ContextParameterTest, SwitchesAndKeysWithoutEffectHere) {
    struct Case {
        const char* key;
        const char* value;
        int result;
    };
    const Case cases[] = {
        {"TestEnv", "-1", 1004},
        {"ConnectH5", "2", 1004},
        {"ConnectH5", "1", 0},
        {"OpenSSODiagnose", "5", 0},
        {"DefaultToSpeaker", "1", 1004},
        {"LowDelayLoopBack", "1", 1004},
        {"ForceHighQuanlityState", "1", 1004},
        {"ForceHighQuanlityState", "0", 0},
        {"NoSuchKey", "1", 1004},
        {"MAX_LOG_FILE_COUNT", "2", 1004},
        {"SetPTTRecordMinTime", "500", 0},
        {"SetStreamingRecTimeOut", "9", 0},
        {"OpenASRLog", "1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Set(c.key, c.value), c.result) << c.key << "=" << c.value;
    EXPECT_EQ(m_log->Count("SetForceHighQuanlityState(true)"), 0);  // no product version on this system
    EXPECT_EQ(Get("OpenASRLog"), "1");
    EXPECT_EQ(Get("NoSuchKey"), "");
    // The count was taken over although the table above expects 1004 for this key.
    EXPECT_EQ(LogWriter::GetMaxFileNum(), 2);

    EXPECT_EQ(Set("TestEnv", "1"), 0);
    // "0" is accepted but does not take the switch back, as the next check shows.
    EXPECT_EQ(Set("TestEnv", "0"), 0);
    EXPECT_TRUE(IMChannel::s_testEnv);

    // The steps build on each other, so their order matters: "2" finds the first switch already
    // on, "7" has to leave both on, and "0" clears them for later tests.
    const std::pair<const char*, std::pair<bool, bool>> volumes[] = {
        {"1", {true, false}}, {"2", {true, true}}, {"7", {true, true}}, {"0", {false, false}}};
    for (const auto& [value, expected] : volumes) {
        EXPECT_EQ(Set("SetForceUseMediaVol", value), 0);
        EXPECT_EQ(CAVGSession::isForceUseMediaVolumeType1.load(), expected.first) << value;
        EXPECT_EQ(CAVGSession::isForceUseMediaVolumeType2.load(), expected.second) << value;
    }
}

TEST_F(ContextParameterTest, EndPointCodesSetTheirHostsAndPortsAndAnEmptyCodeClearsAll) {
    // "AE_GLOBAL" and "SG_SPEECH" are left out of the list, so the checks below can see what a
    // code without a configured host does.
    setenv("VYX_ENDPOINT_HOSTS", "US_ZH=us.example:443,SG=sg.example,SG_LOG=log.sg.example,AWS=aws.example",
           1);
    // Preset so that a host left alone can be told from one that was overwritten: "acc" has to
    // survive the table codes, and "speech" has to go when "SG" is set.
    IMChannel::s_CustomACCHost = "acc";
    IMChannel::s_CustomDomainSpeechHost = "speech";
    EXPECT_EQ(Set("EndPoint", "AWS"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHost, "aws.example");
    EXPECT_EQ(IMChannel::s_CustomHostHttpPort, "80");
    EXPECT_EQ(Set("EndPoint", "US_ZH"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHost, "us.example:443");
    EXPECT_EQ(IMChannel::s_CustomHostHttpPort, "8080");
    EXPECT_EQ(IMChannel::s_CustomACCHost, "acc");  // not in that code's row
    // Brings the port back to "80". Otherwise the "8080" of "US_ZH" would still be there and the
    // next check would see that instead.
    Set("EndPoint", "AWS");
    EXPECT_EQ(Set("EndPoint", "AE_GLOBAL"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHostHttpPort, "80");
    EXPECT_EQ(IMChannel::s_CustomHost, "");  // no host configured for that code
    EXPECT_EQ(Set("EndPoint", "SG"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHostHttpPort, "");
    EXPECT_EQ(IMChannel::s_CustomHost, "sg.example");
    EXPECT_EQ(IMChannel::s_CustomACCHost, "sg.example");
    EXPECT_EQ(IMChannel::s_CustomAccDomainLogReportHost, "log.sg.example");
    // "SG" writes the speech host even though none is configured, so the preset "speech" gives way
    // to an empty text.
    EXPECT_EQ(IMChannel::s_CustomDomainSpeechHost, "");

    // An unknown code gets the same answer as a known one, so only the unchanged host shows that
    // it was ignored.
    EXPECT_EQ(Set("EndPoint", "XX"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHost, "sg.example");
    EXPECT_EQ(Set("CustomEndPoint", ""), 1004);
    EXPECT_EQ(IMChannel::s_CustomHost, "sg.example");
    EXPECT_EQ(Set("CustomEndPoint", "my.host"), 1004);
    EXPECT_EQ(IMChannel::s_CustomHost, "my.host");

    // "SG" has emptied the port, so it is filled again to give the clearing something to clear.
    IMChannel::s_CustomHostHttpPort = "8080";
    EXPECT_EQ(Set("EndPoint", ""), 1004);
    for (const std::string* host :
         {&IMChannel::s_CustomHost, &IMChannel::s_CustomACCHost, &IMChannel::s_CustomAccDomainLogReportHost,
          &IMChannel::s_CustomAccDomainLornHost, &IMChannel::s_CustomDomainSpeechHost,
          &IMChannel::s_CustomHostHttpPort}) {
        EXPECT_EQ(*host, "");
    }
}

TEST_F(ContextParameterTest, OffTheMainThreadNothingChanges) {
    // Makes the context on the main thread; without this the first call inside the other thread
    // would be the one to make it.
    Context();
    int results[3] = {};
    std::thread other([&] {
        results[0] = Set("RecvMixStreamCount", "5");
        results[1] = Context()->SetRangeAudioMode(1);
        results[2] = Context()->SetRangeAudioTeamID(3);
    });
    // Joining before the results are read orders the thread's writes ahead of the checks, so the
    // array needs no lock.
    other.join();
    for (int r : results) EXPECT_EQ(r, 1007);
    // "0" is the text held before anything is set, so the "5" from the other thread was not
    // stored.
    EXPECT_EQ(Stored("RecvMixStreamCount"), "0");
}

TEST_F(ContextParameterTest, LogLevelFollowsTheCallerWithoutALocalOverride) {
    EXPECT_EQ(Context()->SetLogLevel(3, 1), 0);
    int file = 0;
    int console = 0;
    LogWriter::GetInstance()->GetLogLevel(file, console);
    EXPECT_EQ(file, 3);
    EXPECT_EQ(console, 1);
    // With no local override the log writer judges the level itself, and its refusal of 5 comes
    // back unchanged.
    EXPECT_EQ(Context()->SetLogLevel(5, 1), 1004);
}

TEST_F(ContextParameterTest, ALocalLogConfigurationFixesTheLevel) {
    std::string path;
    ASSERT_TRUE(GetLocalConfigFilePath("av_config.xml", true, path));
    // An ofstream does not create missing directories, so the path is prepared first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before Context() reads it.
    std::ofstream(path) << "<config><log><Level>debug</Level></log></config>";
    Context();  // reads the file and takes its level for both outputs
    int file = 0;
    int console = 0;
    LogWriter::GetInstance()->GetLogLevel(file, console);
    EXPECT_EQ(file, 3);
    EXPECT_EQ(console, 3);
    // The refusal has its own code, 0x10000, different from the 1004 the log writer gives for a
    // bad level.
    EXPECT_EQ(Context()->SetLogLevel(1, 1), 0x10000);
    LogWriter::GetInstance()->GetLogLevel(file, console);
    EXPECT_EQ(file, 3);
    EXPECT_EQ(console, 3);
}

TEST_F(ContextParameterTest, TeamIdOutsideARoomIsKeptAndInsideGoesToTheServer) {
    EXPECT_EQ(Context()->SetRangeAudioTeamID(5), 0);
    EXPECT_EQ(AVContextImplTestPeer::ConfirmedTeamId(Context()), 5);

    AVScopePtr<RoomLogicDouble> logic(ScopePtrNew);
    EnterWith(logic.get());
    // 5 was confirmed outside the room, so asking for it again is refused without a request to the
    // server.
    EXPECT_EQ(Context()->SetRangeAudioTeamID(5), 1004);
    EXPECT_TRUE(logic->changes.empty());
    logic->acceptChange = false;
    EXPECT_EQ(Context()->SetRangeAudioTeamID(6), 10001);
    logic->acceptChange = true;
    EXPECT_EQ(Context()->SetRangeAudioTeamID(7), 0);
    // The double notes a request even when it declines it, so the list holds the refused 6 as well
    // as the accepted 7.
    EXPECT_EQ(logic->changes, (std::vector<int64_t>{6, 7}));

    struct Reply {
        EAVGCALLBACK_RESULT result;
        int retCode;
        long teamId;
        const char* json;
    };
    // The order matters: the three failures come first and only the last row may confirm an id. In
    // the expected texts "ErrorCode" leads because members are sorted by byte value and capitals
    // come before small letters.
    const Reply replies[] = {
        {EAVGCALLBACK_FAIL, 0, 0, R"({"ErrorCode":7004,"error_info":"net request failed","teamid":0})"},
        {EAVGCALLBACK_TIMEOUT, 0, 0, R"({"ErrorCode":1005,"error_info":"net request timeout","teamid":0})"},
        {EAVGCALLBACK_SUCC, 12, 7,
         R"({"ErrorCode":10001,"error_info":"request failed error code is :12","teamid":7})"},
        {EAVGCALLBACK_SUCC, 0, 7, R"({"ErrorCode":0,"error_info":"","teamid":7})"},
    };
    for (const Reply& r : replies) {
        // Answers through the callback the context handed over with the change, so the adapter's
        // way back to the context is covered too.
        logic->callback->OnCallback(r.result, r.retCode, "", r.teamId);
        ASSERT_FALSE(delegate->events.empty());
        EXPECT_EQ(delegate->events.back().event, 452);
        EXPECT_EQ(delegate->events.back().sub, 452);
        EXPECT_EQ(delegate->events.back().json, r.json);
    }
    // The failures carried the ids 0 and 7; the confirmed 7 comes from the final, successful row.
    EXPECT_EQ(AVContextImplTestPeer::ConfirmedTeamId(Context()), 7);
    EXPECT_EQ(Context()->SetRangeAudioTeamID(7), 1004);
}

TEST_F(ContextParameterTest, TeamIdInARoomWithoutARoomLogicIsRefused) {
    // The state says entered but no session was set, so there is no room logic to ask.
    Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    EXPECT_EQ(Context()->SetRangeAudioTeamID(3), 1201);
}

TEST_F(ContextParameterTest, RangeModeReachesTheRoomLogicOnlyWhenItChanges) {
    EXPECT_EQ(Context()->SetRangeAudioTeamID(4), 0);
    AVScopePtr<RoomLogicDouble> logic(ScopePtrNew);
    EnterWith(logic.get());
    // 0 is the mode the context starts with, so this call changes nothing and the room logic must
    // not hear of it.
    EXPECT_EQ(Context()->SetRangeAudioMode(0), 0);
    EXPECT_TRUE(logic->modes.empty());
    EXPECT_EQ(Context()->SetRangeAudioMode(1), 0);
    EXPECT_EQ(logic->modes, std::vector<int>{1});
    // The id set before the room was entered reaches the logic together with the first real mode
    // change.
    EXPECT_EQ(logic->teamIds, std::vector<int64_t>{4});
}

TEST_F(ContextParameterTest, RoomFiguresAndServersAreReadOnlyInARoom) {
    AVScopePtr<RoomDouble> room(ScopePtrNew);
    AVScopePtr<RoomInfoDouble> info(ScopePtrNew);
    // Addresses are plain 32-bit numbers: 0x0100007F is 16777343 and 0x0200007F is 33554559, as
    // the expected text shows them.
    info->servers = {{0x0100007F, 8000, 1, 0}, {0x0200007F, 9000, 0, 1}};
    AVContextImplTestPeer::SetRoom(Context(), room.get());
    AVContextImplTestPeer::SetRoomInfo(Context(), info.get());
    // The room is set but the state is not yet entered, so the figure stays empty. The server list
    // below needs only the room info and is already readable.
    EXPECT_EQ(Get("NumberofAllUser"), "");
    EXPECT_EQ(
        Get("RoomSeverInfo"),
        "IP list:\n ip:16777343, port:=8000, isTcp=1, isOc=0\n ip:33554559, port:=9000, isTcp=0, isOc=1");
    Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    EXPECT_EQ(Get("NumberofAudioStreams"), "3");
    // A large number, a zero and a negative one show that figures are passed on as they are, and
    // that 0 is not mistaken for "no figure".
    EXPECT_EQ(Get("NumberofAllUser"), "12345");
    EXPECT_EQ(Get("NumberofACCUser"), "0");
    EXPECT_EQ(Get("NumberofProxyUser"), "-7");
    std::string roomId;
    EXPECT_EQ(Context()->GetRoomID(roomId), 0);
    EXPECT_EQ(roomId, "room-7");
    Context()->SetRoomState(AVRoomMulti::STATE_EXITING);
    EXPECT_EQ(Context()->GetRoomID(roomId), 1201);
    // The string still held "room-7" from the earlier call, so a refused read has to empty it.
    EXPECT_EQ(roomId, "");
}

TEST_F(ContextParameterTest, SpatializerPathGoesToTheSessionWhenThereIsOne) {
    // Refused and not remembered: once a session exists, it receives only "/res/b".
    EXPECT_EQ(Context()->InitSpatializer("/res/a"), 1201);
    AVScopePtr<SessionDouble> session(ScopePtrNew);
    AVContextImplTestPeer::SetSession(Context(), session.get());
    EXPECT_EQ(Context()->InitSpatializer("/res/b"), 0);
    ASSERT_EQ(session->spatializer.size(), 1u);
    EXPECT_EQ(session->spatializer[0], std::make_pair(true, std::string("/res/b")));
}

}  // namespace
}  // namespace korvane::av::testing

namespace korvane::av::testing {
namespace {

// Records what reaches the facade, so a test can tell a value that was passed on from one that was
// only accepted.
class VoiceMessageSettingsDouble : public AVVoiceMessageSettings {
public:
    void SetStreamingRecTimeOut(int seconds) override { timeouts.push_back(seconds); }
    void SetMinRecordTime(int ms) override { minTimes.push_back(ms); }
    std::vector<int> timeouts;
    std::vector<int> minTimes;
};

TEST_F(ContextParameterTest, VoiceMessageLimitsReachTheRegisteredFacade) {
    VoiceMessageSettingsDouble facade;
    // Registered by address while living on the stack, so it has to be taken out again before the
    // test returns.
    AVVoiceMessageSettings::SetInstance(&facade);
    // The leading space passes the integer check and atoi skips it, so the facade receives 30.
    EXPECT_EQ(Set("SetStreamingRecTimeOut", " 30"), 0);
    EXPECT_EQ(Set("SetPTTRecordMinTime", "0x10"), 0);  // a number for the check, atoi's 0 for the facade
    // Stopped by the integer check before the facade is asked, which is why minTimes ends with a
    // single entry.
    EXPECT_EQ(Set("SetPTTRecordMinTime", "x"), 1004);
    AVVoiceMessageSettings::SetInstance(nullptr);
    EXPECT_EQ(facade.timeouts, std::vector<int>{30});
    EXPECT_EQ(facade.minTimes, std::vector<int>{0});
}

}  // namespace
}  // namespace korvane::av::testing

namespace korvane::av::testing {
namespace {

TEST_F(ContextParameterTest, RegionPortsNeverTakeTheTicketOffHttps) {
    setenv("VYX_ENDPOINT_HOSTS", "AWS=aws.example,US_ZH=us.example", 1);
    // Clears any setting inherited from the environment, so the result does not depend on the
    // machine running the test.
    unsetenv("VYX_ALLOW_RAW_HTTP");
    AVScopePtr<HttpChannelImpl> channel;
    channel.Attach(new HttpChannelImpl);
    std::string host;
    for (const char* code : {"AWS", "US_ZH"}) {
        ASSERT_EQ(Set("EndPoint", code), 1004);
        // Makes sure the code really set a port; without one the address check below would prove
        // nothing.
        ASSERT_FALSE(IMChannel::s_CustomHostHttpPort.empty());
        // Asks for the address both ways, since a region port must not lead to plain HTTP even
        // when the caller wants a raw request.
        for (const bool raw : {false, true}) {
            const std::string url = channel->AppRequestUrl(1, raw, host);
            // rfind with position 0 matches only at the very start, so this tests the prefix and
            // also rules out a port between host and query.
            EXPECT_EQ(url.rfind("https://" + IMChannel::s_CustomHost + "?", 0), 0u) << code << " " << url;
        }
    }
}

}  // namespace
}  // namespace korvane::av::testing

namespace korvane::av::testing {
namespace {

TEST_F(ContextParameterTest, MixCountInARoomComesFromTheAudioLogicWhole) {
    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    // Goes through a real start, because the count is read through the context's audio control and
    // the other tests do without one.
    ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
    // The start reports through its callback later, so the test waits for that before it puts the
    // doubles in.
    ASSERT_TRUE(PollUntil([&] { return !callback->Calls().empty(); }));
    AVScopePtr<SessionDouble> session(ScopePtrNew);
    AVScopePtr<AudioLogicDouble> audio(ScopePtrNew);
    audio->recvMixStreamCount = 12345;
    session->audioLogic = audio.get();
    AVContextImplTestPeer::SetSession(Context(), session.get());
    // Session and audio logic are in place, so only the room state can be what keeps the answer
    // empty.
    EXPECT_EQ(Get("RecvMixStreamCount"), "");  // not in a room yet
    Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    EXPECT_EQ(Get("RecvMixStreamCount"), "12345");
}

}  // namespace
}  // namespace korvane::av::testing
