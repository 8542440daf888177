/*
 * Drives the room logic's push, transport and custom-data paths and checks what reaches the
 * connection and the sink. Pushes are built as raw records and handed to the CsSink methods; the
 * results are read from the calls and acknowledgements recorded by FakeCs and from the events
 * recorded by the sink. The fixture creates a room logic for each test, and Enter() takes it
 * through request, connect and enter reply before clearing the recordings. Tests about early
 * pushes set the room state by hand instead, and the custom-data tests run without a connection.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>

#include "room/protocol/pb_cmd_packet_codec.h"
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
using testing::RecordingRoomSink;
using testing::TestRoomLogic;

constexpr uint64_t kSelf = 100;

// The fixed sequence 9 is what the log checks look for as "seq:9". The body may be empty, as for
// 0x7F.
CScopePtr<tagScPushPacketRecv> BinaryPush(uint16_t cmd, const Bytes& body) {
    auto push = MakeRecord<tagScPushPacketRecv>();
    push->wCmd = cmd;
    push->dwSeq = 9;
    push->u64Uin = kSelf;
    push->body.assign(body.data(), static_cast<int>(body.size()));
    return push;
}

CScopePtr<tagPBCmdPacket> PBPush(uint32_t cmd, const pb::GroupVideoBodyReq& body) {
    auto push = MakeRecord<tagPBCmdPacket>();
    push->dwCmd = cmd;
    push->dwSeq = 0x55;
    std::string bytes = body.SerializeAsString();
    // Serialized protobuf may contain zero bytes, so the size is passed along and nothing relies
    // on a terminator.
    push->body.assign(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    return push;
}

void PutU32(Bytes& b, uint32_t v) {
    // Most significant byte first, the order the room logic reads: 5 becomes 00 00 00 05.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A member push: one join of uin at seq.
Bytes MemberJoin(uint32_t seq, uint64_t uin) {
    Bytes b{0, 1};
    PutU32(b, seq);
    b.push_back(0);
    b.push_back(1);
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(uin >> s));
    b.push_back(2);
    b.push_back(0);
    PutU32(b, 0);
    return b;
}

// A custom-data item: u32 sequence, u16 length, the text.
Bytes CustomItem(uint32_t seq, const std::string& text) {
    // The layout SendCustomData produces: sequence 5 with the text "a" gives 00 00 00 05 00 01 61,
    // seven bytes in all.
    Bytes b;
    PutU32(b, seq);
    b.push_back(static_cast<uint8_t>(text.size() >> 8));
    b.push_back(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

class RoomLogicPushTest : public ::testing::Test {
protected:
    // Some tests call this again after replacing logic, because a fresh room logic has to be
    // created before it is used.
    void SetUp() override {
        // Makes the test thread the main thread, so OnAudioCustomEvent calls the sink directly and
        // a test can check the events right after the call.
        MainThreadHelp::GetInstance()->InitTreadId();
        AVGAPI_SetSDKEnv(1, kSelf, 0, 0);
        tagRoomSvrInfo server;
        server.dwIP = htonl(0x7F000001);
        server.wPort = 9001;
        const uint8_t sig[] = {1};
        ASSERT_TRUE(logic->Create(5, &server, 1, sig, 1, nullptr, sink.get()));
    }
    void TearDown() override { logic->Destroy(); }
    // Enters the room through the connection double.
    FakeCs& Enter() {
        // The order matters: the request makes the connection that becomes connections[0], and
        // that connection must be up before the enter reply can be played. The checks are EXPECT
        // because gtest's ASSERT macros cannot be used in a function that returns a value.
        logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
        EXPECT_TRUE(logic->Request(MakeRecord<tagAVGAbilityOption>().get(), nullptr, 3, 0));
        FakeCs& cs = *logic->connections.at(0);
        cs.Raise(EAVGCS_STATE_CONNECTED);
        pb::GroupVideoBodyRes res;
        res.mutable_msg_create_room_and_in_res()->set_uint32_room_id(1234);
        cs.Answer(0, testing::ToBytes(res.SerializeAsString()));
        EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
        // Entering itself leaves events and transport calls behind. They are cleared so that a
        // test sees only what its own pushes cause.
        sink->Clear();
        cs.udt.clear();
        return cs;
    }
    std::vector<std::string> Events404() {
        std::vector<std::string> out;
        for (const std::string& e : sink->Events()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (e.rfind("event 404", 0) == 0) out.push_back(e);
        }
        return out;
    }

    AVScopePtr<TestRoomLogic> logic{ScopePtrNew};
    AVScopePtr<RecordingRoomSink> sink{ScopePtrNew};
};

TEST_F(RoomLogicPushTest, BinaryPushesAreTakenOnlyInTheRoom) {
    testing::SdkLogCapture log;
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    // Outside the room the push is neither kept nor handled, only logged with the state's number.
    logic->CsSink_OnRecvScPush(BinaryPush(0x62, Bytes(11, 0)).get());
    EXPECT_EQ(log.Count("ignore sc push:0x62 room state:0"), 1);
    // While entering, pushes wait for the room; an attempt that ends otherwise drops them unanswered.
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    // The 7 at index 6 is the client type; the same body gives "kickout 7" in the second half of
    // this test.
    Bytes kickOut = {0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    logic->CsSink_OnRecvScPush(BinaryPush(0x62, kickOut).get());
    EXPECT_EQ(log.Count("sc push:0x62 seq:9 kept until the room is entered"), 1);
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    EXPECT_EQ(log.Count("1 kept sc pushes dropped: the room was not entered"), 1);
    // Entering now would replay the push if it were still kept. The missing acknowledgement and
    // kickout event show that it went with the failed attempt.
    logic->SetRoomState(EAVGROOM_STATE_ENTERED);
    EXPECT_TRUE(logic->connections[0]->acks.empty());
    for (const std::string& e : sink->Events()) EXPECT_EQ(e.rfind("kickout", 0), std::string::npos) << e;
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    logic->Destroy();

    // The second half, inside the room, starts from a fresh room logic, so nothing from the
    // attempts above can leak into it.
    logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
    SetUp();
    FakeCs& cs = Enter();
    // The member list starts with our own id, so the join of 7 gives the order "100,7" in the
    // position event.
    ASSERT_TRUE(logic->ResetAllUserInfo({tagUserInfo{kSelf, 2, 0, 0, 0}}));
    sink->Clear();
    logic->CsSink_OnRecvScPush(BinaryPush(0x19, MemberJoin(1, 7)).get());
    logic->CsSink_OnRecvScPush(BinaryPush(0x7F, {}).get());
    Bytes kick = {0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    logic->CsSink_OnRecvScPush(BinaryPush(0x62, kick).get());
    logic->CsSink_OnRecvScPush(BinaryPush(0x55, {1, 2}).get());
    // 0x7F leaves no event because it only sets the flag read below. 0x55 has no handler, so it
    // takes the default branch and reaches the sink as another push.
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"join 7", "pos 100,7", "kickout 7", "other push"}));
    ASSERT_EQ(cs.acks.size(), 2u) << "0x7F and unknown pushes are not acknowledged";
    EXPECT_EQ(cs.acks[0].ackCmd, 0x1A);
    EXPECT_EQ(cs.acks[1].ackCmd, 0x63);
    EXPECT_EQ(cs.acks[1].body, (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(logic->TakeSelfAudioSelected());
    // Taking the flag clears it, so one push is reported once.
    EXPECT_FALSE(logic->TakeSelfAudioSelected());
}

TEST_F(RoomLogicPushTest, MergedPacketPartIsAcknowledgedAndItsHandlerGoesWithTheRoomLogic) {
    FakeCs& cs = Enter();
    // Part 1 of 2 of merge sequence 3: the handler keeps it and arms its expiry timer on the shared task.
    Bytes part = {0, 0, 0, 3, 0, 2, 0, 1, 0, 2, 0xAB, 0xCD};
    logic->CsSink_OnRecvScPush(BinaryPush(0x23, part).get());
    // The part is acknowledged on its own, although part 2 has not come.
    ASSERT_EQ(cs.acks.size(), 1u);
    EXPECT_EQ(cs.acks[0].ackCmd, 0x24);
    logic->Destroy();
    logic.reset();  // the handler's timer is given back while the room logic still holds the task
    logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
    // TearDown calls Destroy through logic, so the test must leave a created room logic behind.
    SetUp();
}

TEST_F(RoomLogicPushTest, ControlPushSwitchesTheTransportOnWithTheServersParameters) {
    FakeCs& cs = Enter();
    pb::GroupVideoBodyReq body;
    auto* udt = body.mutable_msg_select_ability_req()->mutable_msg_net_control()->mutable_msg_udt_param();
    udt->set_uint32_enable(1);
    udt->set_uint32_min_delay(0);
    // The halves 5 and 7 are expected as the bytes 05 and 07 of wResendCtrl below.
    udt->set_uint32_resend_ctrl(0x00050007);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    EXPECT_EQ(cs.udt, (std::vector<std::string>{"CanStartUDT 1", "EnableUDTSend 1", "EnableUDT_V2 1",
                                                "SetUDTParams"}));
    EXPECT_EQ(cs.recvParams.wTimelineDelta, 1500) << "nothing pushed, nothing configured";
    EXPECT_EQ(cs.recvParams.wResendCtrl, 0x0507);
    ASSERT_EQ(cs.acks.size(), 1u);
    EXPECT_EQ(cs.acks[0].ackCmd, 0x11C);
    // The body holds a net control without audio or video control, and the sink is still told
    // about it once.
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"qos --n"});

    tagSpeciUDTParam configured;
    configured.dwFlag = 1;
    configured.dwTimelineDelta = 800;
    ASSERT_TRUE(logic->SetUDTParam(&configured));
    // The push is sent again because the fallback delay is worked out when a push arrives;
    // SetUDTParam alone applies the stored block with the old 1500.
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    EXPECT_EQ(cs.recvParams.wTimelineDelta, 800) << "the configured value";
    configured.dwTimelineDelta = 0xFFFFFFFFu;  // a role that sets no delay
    ASSERT_TRUE(logic->SetUDTParam(&configured));
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    EXPECT_EQ(cs.recvParams.wTimelineDelta, 1500) << "-1 configured is none configured";
    // A pushed delay wins over both fallbacks, whatever is configured.
    udt->set_uint32_min_delay(300);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    EXPECT_EQ(cs.recvParams.wTimelineDelta, 300) << "the pushed value";

    cs.udt.clear();
    udt->set_uint32_enable(0);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    // Closing sends neither a version nor parameters.
    EXPECT_EQ(cs.udt, (std::vector<std::string>{"CanStartUDT 0", "EnableUDTSend 0"}));

    sink->Clear();
    pb::GroupVideoBodyReq list;
    // Calling the mutable accessor is enough to mark the empty message as present in the body.
    list.mutable_msg_s2c_push_spec_userlist_req();
    size_t acks = cs.acks.size();
    logic->CsSink_OnRecvScPBPush(PBPush(0x14F, list).get());
    ASSERT_EQ(cs.acks.size(), acks + 1);
    EXPECT_EQ(cs.acks.back().ackCmd, 0x150);
    // The user list push is acknowledged with 0x150 but raises no event.
    EXPECT_TRUE(sink->Events().empty());
}

// The server pushes right behind the enter reply (the member's join, its transport choice); they may
// be handled before the reply has put the room in: each is kept, then handled and acknowledged once,
// in arrival order, when the room is entered.
TEST_F(RoomLogicPushTest, PushesArrivingBeforeTheRoomIsInAreHandledInOrderOnEntering) {
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    ASSERT_TRUE(logic->Request(MakeRecord<tagAVGAbilityOption>().get(), nullptr, 3, 0));
    FakeCs& cs = *logic->connections.at(0);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    cs.udt.clear();
    sink->Clear();
    pb::GroupVideoBodyReq body;
    auto* udt = body.mutable_msg_select_ability_req()->mutable_msg_net_control()->mutable_msg_udt_param();
    udt->set_uint32_enable(1);
    // The two choices differ in this value, 700 and then 900, so the end of the test can tell
    // which was applied last.
    udt->set_uint32_recvq(700);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    logic->CsSink_OnRecvScPush(BinaryPush(0x19, MemberJoin(1, 7)).get());
    udt->set_uint32_recvq(900);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());  // a later choice than the first
    // While the room is requested nothing may show: no transport call, no acknowledgement and no
    // event.
    EXPECT_TRUE(cs.udt.empty());
    EXPECT_TRUE(cs.acks.empty());
    EXPECT_TRUE(sink->Events().empty());

    pb::GroupVideoBodyRes res;
    res.mutable_msg_create_room_and_in_res()->set_uint32_room_id(1234);
    cs.Answer(0, testing::ToBytes(res.SerializeAsString()));
    ASSERT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
    // The connection hears of the room state first, then gets the four calls of each choice in
    // turn. The member push between the two leaves no transport call and shows up in the
    // acknowledgements instead.
    EXPECT_EQ(cs.udt, (std::vector<std::string>{"SetUDTRoomState 3", "CanStartUDT 1", "EnableUDTSend 1",
                                                "EnableUDT_V2 1", "SetUDTParams", "CanStartUDT 1",
                                                "EnableUDTSend 1", "EnableUDT_V2 1", "SetUDTParams"}));
    EXPECT_EQ(cs.recvParams.wTimelineDeltaMax, 900) << "the later choice is applied last";
    ASSERT_EQ(cs.acks.size(), 3u);
    EXPECT_EQ(cs.acks[0].ackCmd, 0x11C);
    EXPECT_EQ(cs.acks[1].ackCmd, 0x1A) << "the member list took the join";
    EXPECT_EQ(cs.acks[2].ackCmd, 0x11C);

    // Handled once: leaving and entering again replays nothing.
    cs.udt.clear();
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    logic->SetRoomState(EAVGROOM_STATE_ENTERED);
    // Only the room state call comes again; a push left in the list would add its transport calls
    // and a fourth acknowledgement.
    EXPECT_EQ(cs.udt, std::vector<std::string>{"SetUDTRoomState 3"});
    EXPECT_EQ(cs.acks.size(), 3u);
}

// A choice kept for a room that was never entered goes with the attempt.
TEST_F(RoomLogicPushTest, KeptTransportChoiceIsDroppedWhenTheEnterFails) {
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    // A connection must exist here: without one, a choice that wrongly survived could not show up
    // in cs.udt.
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    FakeCs& cs = *logic->connections.at(0);
    cs.udt.clear();
    pb::GroupVideoBodyReq body;
    body.mutable_msg_select_ability_req()
        ->mutable_msg_net_control()
        ->mutable_msg_udt_param()
        ->set_uint32_enable(1);
    logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    logic->SetRoomState(EAVGROOM_STATE_ENTERED);
    EXPECT_EQ(cs.udt, std::vector<std::string>{"SetUDTRoomState 3"});
    EXPECT_TRUE(cs.acks.empty());
}

// Re-applying the configuration (it happens whenever the abilities change) leaves the server's choice
// in place, whichever way the configured switch points.
TEST_F(RoomLogicPushTest, ConfiguredSwitchDoesNotOverrideTheServersChoice) {
    FakeCs& cs = Enter();
    tagSpeciUDTParam configured;
    configured.dwFlag = 0;
    // The server has not chosen yet, so the configured 0 takes effect and closes the transport.
    ASSERT_TRUE(logic->SetUDTParam(&configured));
    EXPECT_EQ(cs.udt, (std::vector<std::string>{"CanStartUDT 0", "EnableUDTSend 0"})) << "no choice yet";

    // Server and configuration disagree in each row: open against 0, open against -1, closed
    // against 1. The expected calls follow the server.
    const struct {
        uint32_t serverEnable;
        uint32_t configuredFlag;
        std::vector<std::string> expected;
    } cases[] = {
        {1, 0, {"CanStartUDT 1", "EnableUDTSend 1", "EnableUDT_V2 1", "SetUDTParams"}},
        {1,
         static_cast<uint32_t>(-1),
         {"CanStartUDT 1", "EnableUDTSend 1", "EnableUDT_V2 1", "SetUDTParams"}},
        {0, 1, {"CanStartUDT 0", "EnableUDTSend 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverEnable);
        pb::GroupVideoBodyReq body;
        auto* udt = body.mutable_msg_select_ability_req()->mutable_msg_net_control()->mutable_msg_udt_param();
        udt->set_uint32_enable(c.serverEnable);
        udt->set_uint32_sendq(321);
        logic->CsSink_OnRecvScPBPush(PBPush(0x11B, body).get());
        // Cleared after the push, so the calls and parameters compared below come from SetUDTParam
        // alone.
        cs.udt.clear();
        cs.sendParams = tagUDTSendParams{};
        configured.dwFlag = c.configuredFlag;
        ASSERT_TRUE(logic->SetUDTParam(&configured));
        EXPECT_EQ(cs.udt, c.expected);
        if (c.serverEnable != 0) {
            EXPECT_EQ(cs.sendParams.wQueuePeriod, 321) << "the server's parameters again";
        }
    }
}

TEST_F(RoomLogicPushTest, PushAcknowledgementAndChannelClearGoToTheConnection) {
    auto push = BinaryPush(0x55, {1});
    auto ack = MakeRecord<tagScPushDataReply>();
    ack->wAckCmd = 0x56;
    EXPECT_FALSE(logic->ReplyScPush(push.get(), ack.get())) << "no connection yet";
    logic->ClearUDTRecvChnParam(7, 2);  // nothing to clear without one

    FakeCs& cs = Enter();
    EXPECT_TRUE(logic->ReplyScPush(push.get(), ack.get()));
    ASSERT_EQ(cs.acks.size(), 1u);
    EXPECT_EQ(cs.acks[0].push, 0x55);
    EXPECT_EQ(cs.acks[0].ackCmd, 0x56);
    // Channel 0xFF goes through unchanged and is recorded as 255.
    logic->ClearUDTRecvChnParam(7, 0xFF);
    EXPECT_EQ(cs.udt, std::vector<std::string>{"ClearUDTRecvChn 7 255"});
}

TEST_F(RoomLogicPushTest, ConfiguredTransportParametersFollowEveryConnectionAndFillTheAbility) {
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
    EXPECT_FALSE(logic->FillUDTLimit(option.get())) << "nothing configured";
    tagSpeciUDTParam configured;
    configured.dwSendq = 11;
    configured.dwFlag = 0;
    // There is no connection yet, so this call only stores the parameters. The transport calls
    // checked below come from creating the connection.
    ASSERT_TRUE(logic->SetUDTParam(&configured));
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    EXPECT_EQ(logic->connections[0]->udt, (std::vector<std::string>{"CanStartUDT 0", "EnableUDTSend 0"}));
    ASSERT_TRUE(logic->FillUDTLimit(option.get()));
    ASSERT_TRUE(option->limitSpeci.pUDTParam);
    EXPECT_EQ(option->limitSpeci.pUDTParam->dwSendq, 11u);
    EXPECT_EQ(option->limitSpeci.pUDTParam->dwSwitch, 1u) << "validity word";
}

TEST_F(RoomLogicPushTest, CustomDataArgumentsAndPendingMessages) {
    testing::SdkLogCapture log;
    Bytes max(256, 'x'), over(257, 'x');
    const struct {
        const Bytes* data;
        int repeat;
        int expected;
    } refused[] = {{&over, 1, 1004}, {&max, 0, 1004}, {&max, -2, 1004}, {nullptr, 1, 1004}};
    for (const auto& c : refused) {
        // The rows with a bad repeat count also pass 257 as length. The count is refused before
        // the length is looked at, so the "beyond max" line appears just once, for the first row.
        EXPECT_EQ(logic->SendCustomData(c.data ? c.data->data() : nullptr, c.data ? 257 : 0, c.repeat),
                  c.expected);
    }
    EXPECT_EQ(log.Count("data size is beyond max"), 1);
    EXPECT_EQ(logic->StopSendCustomData(), 1003);

    // Exactly three bytes, no terminator: the log line must not read past them.
    std::unique_ptr<uint8_t[]> abc(new uint8_t[3]{'a', 'b', 'c'});
    ASSERT_EQ(logic->SendCustomData(abc.get(), 3, 3), 0);
    EXPECT_EQ(log.Count("content :abc\n"), 1);
    // The arguments are valid, but the message queued above is still pending, which gives 1002.
    EXPECT_EQ(logic->SendCustomData(max.data(), 256, 1), 1002);
    CBIBuffer packet;
    int carried = 0;
    uint32_t firstSeq = 0;
    while (logic->TakeCustomDataForPacket(packet)) {
        // Six header bytes and three of content.
        ASSERT_EQ(packet.GetSize(), 9u);
        if (carried++ == 0)
            firstSeq = (uint32_t{packet.GetNativeBuf()[0]} << 24) | (packet.GetNativeBuf()[1] << 16) |
                       (packet.GetNativeBuf()[2] << 8) | packet.GetNativeBuf()[3];
    }
    EXPECT_EQ(carried, 3);
    ASSERT_EQ(logic->SendCustomData(max.data(), 256, -1), 0) << "accepted once the count ran out";
    // A count of -1 does not run out: ten packets in a row carry the message, and it lasts until
    // it is stopped.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(logic->TakeCustomDataForPacket(packet));
    // The second accepted message has the next sequence. The refused calls in between used up
    // none.
    EXPECT_EQ((uint32_t{packet.GetNativeBuf()[0]} << 24) | (packet.GetNativeBuf()[1] << 16) |
                  (packet.GetNativeBuf()[2] << 8) | packet.GetNativeBuf()[3],
              firstSeq + 1);
    EXPECT_EQ(logic->StopSendCustomData(), 0);
    EXPECT_FALSE(logic->TakeCustomDataForPacket(packet));
}

TEST_F(RoomLogicPushTest, RepeatedCustomDataRaisesOneEventAndItsEndOneMore) {
    // The text has 10 characters, which makes the item 16 bytes long with its header.
    Bytes hello = CustomItem(5, "hi \"there\"");
    for (uint32_t counter = 10; counter < 13; ++counter)
        logic->RecvCustomData(7, counter, {{hello.data(), 16}});
    auto events = Events404();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "event 404 0");
    // The recorded counter is 12 and this packet, 13, has no item, so the message has ended. The
    // entry is then zeroed, which is why packet 14 raises nothing.
    logic->RecvCustomData(7, 13, {});
    EXPECT_EQ(Events404().size(), 2u) << "the sender stopped repeating";
    logic->RecvCustomData(7, 14, {});
    EXPECT_EQ(Events404().size(), 2u) << "once";
    logic->RecvCustomData(kSelf, 15, {{hello.data(), 16}});
    EXPECT_EQ(Events404().size(), 2u) << "our own items are ignored";
    // Claims 50 bytes but holds one. Nothing is recorded for member 8, so there is no message
    // whose end could be reported either.
    Bytes broken = {0, 0, 0, 6, 0, 50, 'x'};
    logic->RecvCustomData(8, 1, {{broken.data(), 7}});
    EXPECT_EQ(Events404().size(), 2u) << "a length beyond the item";
}

// Records the JSON of room event 404.
class JsonSink : public RecordingRoomSink {
public:
    void OnRoomEvent(IAVGRoomLogic*, int eventId, int, void* data) override {
        // The pointer is valid only during the call, so the text is copied into a string.
        if (eventId == 404) texts.push_back(static_cast<const char*>(data));
    }
    std::vector<std::string> texts;
};

TEST_F(RoomLogicPushTest, CustomDataEventCarriesTheStampedSender) {
    // The fixture's room logic is already bound to its own sink, so this test creates a second
    // one, which it must also destroy itself.
    AVScopePtr<JsonSink> json(ScopePtrNew);
    AVScopePtr<TestRoomLogic> other(ScopePtrNew);
    tagRoomSvrInfo server;
    server.dwIP = htonl(0x7F000001);
    server.wPort = 1;
    const uint8_t sig[] = {1};
    ASSERT_TRUE(other->Create(5, &server, 1, sig, 1, nullptr, json.get()));
    // The content is itself JSON naming sender 1. It must arrive as escaped text, with the stamped
    // 42 in senderid.
    Bytes item = CustomItem(3, "{\"senderid\":1}");
    other->RecvCustomData(42, 1, {{item.data(), static_cast<uint32_t>(item.size())}});
    other->RecvCustomData(42, 2, {});
    ASSERT_EQ(json->texts.size(), 2u);
    EXPECT_EQ(json->texts[0], "{\"content\":\"{\\\"senderid\\\":1}\",\"senderid\":42}");
    EXPECT_EQ(json->texts[1], "{\"content\":\"\",\"senderid\":42}");
    other->Destroy();
}

TEST_F(RoomLogicPushTest, ARestartedSenderIsBelievedAfterElevenStalePackets) {
    Bytes first = CustomItem(5, "a"), second = CustomItem(6, "b");
    logic->RecvCustomData(7, 1000, {{first.data(), 7}});
    // Against the recorded 1000 a counter of 1 is more than 25 lower, so these ten items raise the
    // stale count to 10 and are skipped. The next one reaches 11 and is accepted.
    for (int i = 0; i < 10; ++i) logic->RecvCustomData(7, 1, {{second.data(), 7}});
    EXPECT_EQ(Events404().size(), 1u) << "a counter far below the recorded one is stale";
    logic->RecvCustomData(7, 1, {{second.data(), 7}});
    EXPECT_EQ(Events404().size(), 2u);
}

TEST_F(RoomLogicPushTest, C2CTextIsWrappedUnlessItIsJson) {
    FakeCs& cs = Enter();
    std::list<uint64_t> none;
    ASSERT_TRUE(logic->SendC2Cdata(7, 0, none, "plain text", nullptr));
    ASSERT_TRUE(logic->SendC2Cdata(8, 0, none, "{\"a\":1}", nullptr));
    // Index 0 is the enter request sent by Enter(), so the two C2C messages are at 1 and 2.
    ASSERT_EQ(cs.sent.size(), 3u);
    auto data = [&cs](size_t i) {
        Bytes body = cs.Body(i);
        pb::GroupVideoBodyReq req;
        EXPECT_TRUE(req.ParseFromArray(body.data(), static_cast<int>(body.size())));
        return req.msg_c2c_signal_transfer_req().bytes_data();
    };
    // jsoncpp writes members in key order, so eventID comes before message here and after "a" in
    // the next check.
    EXPECT_EQ(data(1), "{\"eventID\":7,\"message\":\"plain text\"}");
    EXPECT_EQ(data(2), "{\"a\":1,\"eventID\":8}");
}

}  // namespace
}  // namespace korvane::av
