/*
 * Drives the room commands of a room logic through a connection double that records what is sent
 * and lets a test answer it or let it time out. The fixture creates the logic without a session
 * and without a connection; a test calls Connected() when it wants commands to go out, and what it
 * does before that call shows the refusals. The checks then compare return values, the recorded
 * commands, callback results, sink events and captured log lines.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/session/room_logic_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::Bytes;
using testing::FakeCs;

class RoomTypeCallback : public IAVGChangeRoomTypeCallback {
public:
    // Results are kept as plain numbers in order of arrival, so a test sees both the value and how
    // often the callback ran.
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply*) override { results.push_back(result); }
    std::vector<int> results;
};

class RoomLogicCmdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        tagRoomSvrInfo server;
        server.dwIP = htonl(0x7F000001);
        server.wPort = 9001;
        const uint8_t sig[] = {1};
        ASSERT_TRUE(logic->Create(5, &server, 1, sig, 1, nullptr, sink.get()));
    }
    // The sink is declared after the logic and is therefore released first; destroying the logic
    // here happens while both still exist.
    void TearDown() override { logic->Destroy(); }
    // Creates the connection and sets its state directly, without raising a state event. The
    // reference stays usable only while the logic keeps that connection.
    FakeCs& Connected() {
        EXPECT_TRUE(logic->CreateCsProcessor(false, nullptr));
        FakeCs& cs = *logic->connections.at(0);
        cs.state = EAVGCS_STATE_CONNECTED;
        return cs;
    }
    AVScopePtr<testing::TestRoomLogic> logic{ScopePtrNew};
    AVScopePtr<testing::RecordingRoomSink> sink{ScopePtrNew};
};

TEST_F(RoomLogicCmdsTest, OneRoomTypeChangeAtATimeEachCompletedOnce) {
    testing::SdkLogCapture log;
    FakeCs& cs = Connected();
    AVScopePtr<RoomTypeCallback> first(ScopePtrNew), second(ScopePtrNew);
    ASSERT_TRUE(logic->ChangeRoomType(2, 0, first.get()));
    EXPECT_FALSE(logic->ChangeRoomType(3, 0, second.get())) << "busy";
    EXPECT_EQ(cs.sent[0].send->dwTryCount, 3u);
    EXPECT_EQ(cs.sent[0].send->dwInterval, 1000u);
    // The timeout reaches the callback as -2 and frees the job for the next change.
    cs.TimeOut(0);
    EXPECT_EQ(first->results, std::vector<int>{-2});
    ASSERT_TRUE(logic->ChangeRoomType(3, 0, second.get())) << "accepted once the first completed";
    // Index 1 is the second accepted change, since the refused one never reached the connection.
    // The three bytes cannot be decoded, which completes the change with -1.
    cs.Answer(1, Bytes{0xFF, 0xFF, 0x01});
    EXPECT_EQ(second->results, std::vector<int>{-1});
    EXPECT_EQ(log.Count("ERROR!!! CsCmd(SubCmdSend=0x7B9) Decode Fail"), 1);
    EXPECT_TRUE(second->results.size() == 1 && first->results.size() == 1) << "each callback once";
}

TEST_F(RoomLogicCmdsTest, TeamIdIsStoredEvenWithoutAConnection) {
    EXPECT_FALSE(logic->ChangeTeamID(77, nullptr));
    EXPECT_EQ(logic->GetTeamId(), 77);
    EXPECT_FALSE(logic->GameReport(1, 2, 3, 4, nullptr)) << "no connection";
    FakeCs& cs = Connected();
    EXPECT_TRUE(logic->ChangeTeamID(78, nullptr));
    EXPECT_TRUE(logic->GameReport(1, 2, 3, 4, nullptr));
    logic->SetTeamId(0);
    EXPECT_FALSE(logic->GameReport(1, 2, 3, 4, nullptr)) << "no team";
    EXPECT_TRUE(logic->SetGameAudioMode(2));
    EXPECT_EQ(logic->GetGameAudioMode(), 2);
    // Three commands went out: team id 78, one game report and the audio mode. The calls before
    // Connected() and the report without a team left no entry, so the audio mode is at index 2.
    ASSERT_EQ(cs.sent.size(), 3u);
    EXPECT_EQ(cs.sent[2].send->wSendCmd, 0x129);
}

// The game audio mode is kept for the enter whatever the connection; only a connected one carries the
// command, and a connection not up (yet or any more) refuses it as information, not as a fault.
TEST_F(RoomLogicCmdsTest, GameAudioModeIsKeptAlwaysAndSentOnlyOnAConnectedConnection) {
    testing::SdkLogCapture log;
    EXPECT_FALSE(logic->SetGameAudioMode(1)) << "no connection yet";
    EXPECT_EQ(logic->GetGameAudioMode(), 1);
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    FakeCs& cs = *logic->connections.at(0);
    cs.state = EAVGCS_STATE_CONNECTING;
    EXPECT_FALSE(logic->SetGameAudioMode(2)) << "still connecting";
    cs.state = EAVGCS_STATE_CONNECTED;
    EXPECT_TRUE(logic->SetGameAudioMode(3));
    cs.state = EAVGCS_STATE_DISCONNECTED;
    EXPECT_FALSE(logic->SetGameAudioMode(4)) << "the connection has ended";
    // The refused mode 4 replaces the stored 3, although 3 is the last mode that was sent.
    EXPECT_EQ(logic->GetGameAudioMode(), 4);
    ASSERT_EQ(cs.sent.size(), 1u);
    EXPECT_EQ(cs.sent[0].send->wSendCmd, 0x129);
    EXPECT_EQ(static_cast<const Cs0x129_0x12A::tagDataSend&>(*cs.sent[0].send).dwGameAudioMode, 3u);
    // One line for each refused mode: 1 without a connection, 2 while connecting and 4 after the
    // end.
    EXPECT_EQ(log.Count("not sent: the room connection is not connected"), 3);
    EXPECT_EQ(log.Count("AV_ASSERT"), 0);
}

// The fixture passes no session, so room type -1 cannot be resolved and the option's role type 7
// must reach the log unchanged. The sink is still told.
TEST_F(RoomLogicCmdsTest, AbilityChangeWithoutASessionKeepsTheRoleType) {
    testing::SdkLogCapture log;
    FakeCs& cs = Connected();
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
    option->limitGeneral.dwGeneralRoleType = 7;
    EXPECT_TRUE(logic->ChangeAVAbility(option.get(), -1, nullptr));
    EXPECT_EQ(option->limitGeneral.dwGeneralRoleType, 7u);
    EXPECT_EQ(log.Count("Trigger ChangeAVAbility roomType=-1 roleType=7"), 1);
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"ability"});
    ASSERT_EQ(cs.sent.size(), 1u);
    EXPECT_EQ(cs.sent[0].send->wSendCmd, 0x1B9);
}

TEST_F(RoomLogicCmdsTest, GenericCommandsNeedAConnection) {
    auto send = MakeRecord<tagCsCmdDataSend>();
    send->wSendCmd = 0x55;
    EXPECT_FALSE(logic->SendCsCmd(send.get(), nullptr));
    EXPECT_FALSE(logic->SendCsCmd_RemoveCallback(nullptr));
    FakeCs& cs = Connected();
    EXPECT_TRUE(logic->SendCsCmd(send.get(), nullptr));
    ASSERT_EQ(cs.sent.size(), 1u);
    // The generic codec marks its commands as not protobuf.
    EXPECT_FALSE(cs.sent[0].protobuf);
    EXPECT_FALSE(logic->SendUdtCmd(send.get(), nullptr)) << "the double has no transport";
}

}  // namespace
}  // namespace korvane::av
