/*
 * Exercises the room logic from creation to destruction against fake connections. The tests play
 * the network by hand: they raise connection states, answer or time out a sent frame by its index,
 * and then compare the room state, the requester's callbacks, the sink's events and the node
 * marks. An enter needs a fixed order: create with servers, set the requesting state, request,
 * raise connected, answer. Frame 0 of a connection is the enter; later commands follow it. Tests
 * that run several cases replace the fixture's objects in each pass, because a room logic is not
 * reused after it was destroyed.
 */
#include "room/session/avg_room_logic.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/av_session_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_logic_test_util.h"
#include "room/session/room_pb_request_handler.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::Bytes;
using testing::FakeCs;
using testing::RecordingQuitCallback;
using testing::RecordingRequestCallback;
using testing::RecordingRoomSink;
using testing::TestRoomLogic;

// Records the node marks of the enter path.
class RecordingNodeWrapper : public AVNodeWrapper {
public:
    // Keeps only path, node and code, so an expected mark reads {10000, 10901, 0}. The first and
    // last arguments are dropped.
    void SetNodeInternal(int, int path, int node, int code, int) override {
        marks.push_back({path, node, code});
    }
    void ResetNodeInternal(int, int) override {}
    std::vector<std::vector<int>> marks;
};

// The process's node-mark double (made in its slot on first use), emptied.
AVScopePtr<RecordingNodeWrapper> NodeMarks() {
    AVScopePtr<RecordingNodeWrapper> nodes;
    SingletonObjectManager::GetObject(kSingletonNodeWrapper, nodes);
    // The object lives in a process-wide slot and so outlasts a test; marks left by an earlier one
    // would break the comparisons of the whole list.
    nodes->marks.clear();
    return nodes;
}

tagRoomSvrInfo Server(uint32_t last, uint16_t port, bool tcp) {
    tagRoomSvrInfo s;
    // The address is stored in network byte order: last = 2 gives 127.0.0.2. Comparisons against
    // it need htonl as well.
    s.dwIP = htonl(0x7F000000u | last);
    s.wPort = port;
    s.bTCP = tcp ? 1 : 0;
    return s;
}

// Builds the body of a successful enter answer. The sub id 77 and the flag 0x102 are fixed because
// tests check what the room logic derives from them. By default the room already existed, and a
// negative roomType leaves that field out of the message.
Bytes EnterAnswer(uint32_t roomId, uint32_t high = 0, uint32_t existed = 1, int roomType = -1) {
    pb::GroupVideoBodyRes res;
    pb::CreateRoomAndInRes* in = res.mutable_msg_create_room_and_in_res();
    in->set_uint32_room_id(roomId);
    in->set_uint32_room_ext_id(high);
    in->set_uint32_room_sub_id(77);
    in->set_uint32_room_existed(existed);
    in->set_uint32_room_flag(0x102);
    if (roomType >= 0) in->set_uint32_room_type(static_cast<uint32_t>(roomType));
    return testing::ToBytes(res.SerializeAsString());
}

pb::CreateRoomAndInReq EnterRequest(FakeCs& cs, size_t i) {
    Bytes body = cs.Body(i);
    pb::GroupVideoBodyReq req;
    // EXPECT is used because ASSERT needs a function returning void. After a failed parse the test
    // is marked failed but goes on with whatever was decoded.
    EXPECT_TRUE(req.ParseFromArray(body.data(), static_cast<int>(body.size())));
    return req.msg_create_room_and_in_req();
}

class RoomLogicTest : public ::testing::Test {
protected:
    void SetUp() override { MainThreadHelp::GetInstance()->InitTreadId(); }

    // A room logic created with count servers (127.0.0.1.., ports 9001..), the first TCP.
    void CreateLogic(uint32_t count) {
        std::vector<tagRoomSvrInfo> servers;
        for (uint32_t i = 0; i < count; ++i)
            servers.push_back(Server(i + 1, static_cast<uint16_t>(9001 + i), i == 0));
        const uint8_t sig[] = {1, 2, 3};
        // The server list and the signature are locals, yet connections are made from them later,
        // so Create has to copy what it needs. A failed ASSERT leaves only this helper; the
        // calling test carries on.
        ASSERT_TRUE(logic->Create(5, servers.data(), count, sig, sizeof(sig), session.get(), sink.get()));
    }
    // Starts the enter as the session does (room state 1 first).
    bool Enter(int scene = 3, int roomType = 2) {
        // Request refuses in room state 0, so the state has to be set first. This also puts "state
        // 0->1" into the sink's events.
        logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
        return logic->Request(option.get(), request.get(), scene, roomType);
    }
    // Enters through the first connection with a successful answer.
    void Entered() {
        CreateLogic(1);
        ASSERT_TRUE(Enter());
        FakeCs& cs = *logic->connections.at(0);
        cs.Raise(EAVGCS_STATE_CONNECTING);
        cs.Raise(EAVGCS_STATE_CONNECTED);
        // Index 0 is the enter frame, which is sent when the connected state is raised, so an
        // answer before that would have no frame to go to.
        cs.Answer(0, EnterAnswer(1234));
        ASSERT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
        // Drops the events of the enter itself, so that a test sees only what happens afterwards.
        sink->Clear();
    }

    // Several tests put a new object here in the middle of their run. The helpers above work on
    // whichever one it holds when they are called.
    AVScopePtr<TestRoomLogic> logic{ScopePtrNew};
    AVScopePtr<RecordingRoomSink> sink{ScopePtrNew};
    AVScopePtr<CRefObjectProxy<ICoreSession>> session{ScopePtrNew};
    AVScopePtr<RecordingRequestCallback> request{ScopePtrNew};
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
};

TEST_F(RoomLogicTest, CreateRefusesAnEmptyListOrSignature) {
    tagRoomSvrInfo server = Server(1, 9001, true);
    const uint8_t sig[] = {9};
    // Each of the four calls spoils exactly one argument, so a refusal can be traced to that
    // argument alone.
    EXPECT_FALSE(logic->Create(5, nullptr, 1, sig, 1, session.get(), sink.get()));
    EXPECT_FALSE(logic->Create(5, &server, 0, sig, 1, session.get(), sink.get()));
    EXPECT_FALSE(logic->Create(5, &server, 1, nullptr, 1, session.get(), sink.get()));
    EXPECT_FALSE(logic->Create(5, &server, 1, sig, 0, session.get(), sink.get()));
    EXPECT_EQ(logic->GetRoomID(), 0u) << "nothing kept";
    EXPECT_FALSE(logic->CreateCsProcessor(false, nullptr)) << "no servers kept";
}

TEST_F(RoomLogicTest, ServersAreTakenInListOrderUntilTheListEnds) {
    CreateLogic(3);
    tagRoomSvrInfo current;
    EXPECT_FALSE(logic->GetServerInfo(&current)) << "no server before the first connection";
    for (uint16_t i = 0; i < 3; ++i) {
        ICoreCsProcessor* out = nullptr;
        ASSERT_TRUE(logic->CreateCsProcessor(false, &out));
        ASSERT_NE(out, nullptr);
        // The out pointer comes with a reference of its own, which the caller has to give back.
        // The connection stays usable through the list in the test logic.
        out->Release();
        EXPECT_EQ(logic->connections.back()->server.wPort, 9001 + i);
        ASSERT_TRUE(logic->GetServerInfo(&current));
        EXPECT_EQ(current.wPort, 9001 + i);
    }
    // With all three servers used, a fourth request fails without adding a connection or moving
    // the current server.
    EXPECT_FALSE(logic->CreateCsProcessor(true, nullptr));
    ASSERT_TRUE(logic->GetServerInfo(&current));
    EXPECT_EQ(current.wPort, 9003) << "the index stays on the last server";
    EXPECT_EQ(logic->connections.size(), 3u);
    logic->Destroy();
}

TEST_F(RoomLogicTest, RequestNeedsTheRequestingStateAndAConnection) {
    CreateLogic(1);
    // The state is checked before a connection is made, which the empty connection list proves.
    EXPECT_FALSE(logic->Request(option.get(), request.get(), 3, 0)) << "room state 0";
    EXPECT_TRUE(logic->connections.empty());
    // Now the state is right and only the connection fails. The requester must hear nothing
    // through its callback, since the false return value already told it.
    logic->refuseConnections = true;
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    EXPECT_FALSE(logic->Request(option.get(), request.get(), 3, 0));
    EXPECT_TRUE(request->Calls().empty()) << "a refused request reports nothing";
}

TEST_F(RoomLogicTest, SameStateRaisesNoEvent) {
    CreateLogic(1);
    EXPECT_EQ(logic->SetRoomState(EAVGROOM_STATE_NONE), EAVGROOM_STATE_NONE);
    EXPECT_TRUE(sink->Events().empty());
    // SetRoomState returns the state it replaced, so the move from 0 to 1 returns NONE.
    EXPECT_EQ(logic->SetRoomState(EAVGROOM_STATE_REQUESTING), EAVGROOM_STATE_NONE);
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"state 0->1"});
}

TEST_F(RoomLogicTest, EnterConnectsFirstAndSendsOnTheConnectedState) {
    AVScopePtr<RecordingNodeWrapper> nodes = NodeMarks();
    AVGQualityStatistics* raw = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&raw));
    AVScopePtr<AVGQualityStatistics> stats;
    stats.Attach(raw);
    stats->Reset();
    // Both lambdas read the shared statistics afresh on each call, so the same expression can be
    // compared before and after a step.
    const auto errcode = [&] { return stats->WithContent([](auto& c) { return c.connectInfo.ddwErrcode; }); };
    const auto reportedRoom = [&] {
        return stats->WithContent([](auto& c) { return c.connectInfo.ddwRoomID; });
    };
    // The value right after Reset. It is checked so that the 10200 below is known to come from the
    // enter request and not from an earlier test.
    EXPECT_EQ(errcode(), 10001u);
    CreateLogic(2);
    ASSERT_TRUE(Enter(-1, 6));
    EXPECT_EQ(errcode(), 10200u) << "the room's report records the enter request";
    FakeCs& cs = *logic->connections.at(0);
    EXPECT_EQ(cs.connects, 1);
    EXPECT_TRUE(cs.sent.empty()) << "nothing before the connected state";
    // The whole list is compared: by this point exactly one mark has been set, with code 0.
    EXPECT_EQ(nodes->marks, (std::vector<std::vector<int>>{{10000, 10901, 0}}));
    cs.Raise(EAVGCS_STATE_CONNECTING);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    ASSERT_EQ(cs.sent.size(), 1u);
    EXPECT_TRUE(cs.sent[0].protobuf);
    EXPECT_TRUE(cs.sent[0].safe);
    pb::CreateRoomAndInReq req = EnterRequest(cs, 0);
    EXPECT_FALSE(req.has_uint32_scene()) << "scene -1 sends no field 6";
    EXPECT_EQ(req.uint32_room_type(), 6u);
    EXPECT_EQ(option->limitGeneral.bTCP, 1) << "link type of the first (TCP) server";

    // The answer differs from the request on purpose: the type asked for was 6 and the answer says
    // 4, and the callback must report 4. An existed value of 0 is what makes newRoom true.
    cs.Answer(0, EnterAnswer(1234, 7, 0, 4));
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
    auto calls = request->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].roomId, 1234u);
    EXPECT_TRUE(calls[0].newRoom);
    EXPECT_EQ(calls[0].roomIdHigh, 7u);
    EXPECT_EQ(calls[0].roomType, 4);
    // The outcome has to arrive on the thread that drives the test, not on a worker.
    EXPECT_EQ(calls[0].thread, CurrentThreadId());
    EXPECT_EQ(logic->GetRoomID(), 1234u);
    EXPECT_EQ(reportedRoom(), 1234u) << "the room's report names the room entered";
    EXPECT_EQ(logic->GetLocation(), 77u);
    // The flag of the answer is 0x102, and 0x102 & 0xFF leaves 0x02.
    EXPECT_EQ(logic->GetAccType(), 0x02) << "low byte of field 12";
    EXPECT_EQ(logic->GetExSDKRoomId(), (uint64_t{7} << 32) | 1234u);
    // Had the id been built anew, it would now be (9 << 32) | 1234. The first read fixed it at (7
    // << 32) | 1234.
    logic->GetRoomInfo()->SetHighRoomWord(9);
    EXPECT_EQ(logic->GetExSDKRoomId(), (uint64_t{7} << 32) | 1234u) << "cached once non-zero";
    // Entering goes straight from 1 to 3, with no event for a state in between.
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"state 0->1", "state 1->3"}));
    logic->Destroy();
}

TEST_F(RoomLogicTest, EnterOnAConnectedConnectionSendsAtOnceAndConnectingIsRefused) {
    CreateLogic(1);
    ICoreCsProcessor* out = nullptr;
    // The first connection is made by Request itself; stage its state through a second logic instead.
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    AVScopePtr<CRoomPBRequestHandler> handler(ScopePtrNew);
    AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> handle(ScopePtrNew);
    // The handler reaches the room through this proxy and not directly, so the link can be cut on
    // its own before the room logic is destroyed.
    handle->SetObject(logic.get());
    ASSERT_TRUE(logic->CreateCsProcessor(false, &out));
    AVScopePtr<ICoreCsProcessor> held;
    // Attach takes over the reference that came with out, so no Release is needed here.
    held.Attach(out);
    FakeCs& cs = *logic->connections.at(0);
    handler->SetRoomLogic(handle.get());
    handler->SetCsProcessor(out);

    // The state is written directly instead of raised, so no event runs and only the check inside
    // Request is tested.
    cs.state = EAVGCS_STATE_CONNECTING;
    EXPECT_FALSE(handler->Request(logic->GetRoomInfo(), option.get(), request.get(), 3, 0, 0, 0));
    cs.state = EAVGCS_STATE_CONNECTED;
    EXPECT_TRUE(handler->Request(logic->GetRoomInfo(), option.get(), request.get(), 3, 0, 0, 0));
    // Neither call may connect: the refused one stops early, and the accepted one finds the
    // connection ready and sends at once.
    EXPECT_EQ(cs.connects, 0);
    ASSERT_EQ(cs.sent.size(), 1u);
    EXPECT_EQ(EnterRequest(cs, 0).uint32_scene(), 3u);
    handle->SetObject(nullptr);
    logic->Destroy();
}

TEST_F(RoomLogicTest, UnansweredEnterMovesThroughEveryServerAndFailsOnce) {
    AVScopePtr<RecordingNodeWrapper> nodes = NodeMarks();
    CreateLogic(3);
    ASSERT_TRUE(Enter());
    for (size_t i = 0; i < 3; ++i) {
        // Each timeout below makes the next connection, so round i starts with i + 1 of them. The
        // third finds no server left and ends the enter.
        ASSERT_EQ(logic->connections.size(), i + 1);
        FakeCs& cs = *logic->connections[i];
        EXPECT_EQ(cs.connects, 1);
        cs.Raise(EAVGCS_STATE_CONNECTED);
        ASSERT_EQ(cs.sent.size(), 1u);
        EXPECT_EQ(cs.sent[0].send->dwTryCount, 3u);
        EXPECT_EQ(cs.sent[0].send->dwInterval, 1000u);
        EXPECT_TRUE(request->Calls().empty()) << "the requester keeps waiting";
        cs.TimeOut(0);
    }
    auto calls = request->Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The result is -2 when the servers run out, and it comes once for the whole enter, not once
    // per server.
    EXPECT_EQ(calls[0].result, -2);
    EXPECT_EQ(calls[0].roomId, 0u);
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
    ASSERT_FALSE(nodes->marks.empty());
    EXPECT_EQ(nodes->marks.back(), (std::vector<int>{10000, 10904, 1005}));
    logic->Destroy();
}

TEST_F(RoomLogicTest, ServersThatNeverConnectEndWithTheConnectMark) {
    AVScopePtr<RecordingNodeWrapper> nodes = NodeMarks();
    CreateLogic(2);
    ASSERT_TRUE(Enter());
    for (size_t i = 0; i < 2; ++i) {
        FakeCs& cs = *logic->connections.at(i);
        cs.Raise(EAVGCS_STATE_CONNECTING);
        // The connection drops before it was ever connected, so no enter frame was sent. The first
        // drop moves on to server two; the second ends the enter.
        cs.Raise(EAVGCS_STATE_DISCONNECTED);
    }
    auto calls = request->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, -2);
    // The last mark tells the two failures apart: 10902 when no server connected, 10904 when
    // servers connected but did not answer.
    EXPECT_EQ(nodes->marks.back(), (std::vector<int>{10000, 10902, 65536}));
    EXPECT_EQ(std::count(sink->events.begin(), sink->events.end(), "breakup"), 0)
        << "no breakup while requesting";
    logic->Destroy();
}

TEST_F(RoomLogicTest, EnterAnswerOutcomes) {
    struct Case {
        const char* name;
        uint32_t servers;
        Bytes body;
        // Handed to the answer apart from the body. A body naming room 9 is still refused when
        // this code is not 0.
        uint32_t resultCode;
        int expected;
        size_t connections;
    };
    // Only code -101 moves on to another server; the other failures stop at the first, even with a
    // second one listed. The result is -1 when an answer ended the enter and -2 when the second
    // server timed out.
    const Case cases[] = {
        {"overload on the last server", 1, EnterAnswer(9), static_cast<uint32_t>(-101), -1, 1},
        {"overload moves on", 2, EnterAnswer(9), static_cast<uint32_t>(-101), -2, 2},
        {"room id 0", 2, EnterAnswer(0), 0, -1, 1},
        {"refused", 2, EnterAnswer(9), 5, -1, 1},
        {"undecodable", 2, Bytes{0xFF, 0x01}, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new room logic and a new callback for each case, so that exactly one call can be
        // expected every time.
        logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
        request = AVScopePtr<RecordingRequestCallback>(ScopePtrNew);
        CreateLogic(c.servers);
        ASSERT_TRUE(Enter());
        logic->connections[0]->Raise(EAVGCS_STATE_CONNECTED);
        logic->connections[0]->Answer(0, c.body, c.resultCode);
        if (logic->connections.size() > 1) {
            // The second server is reached but never answers.
            logic->connections[1]->Raise(EAVGCS_STATE_CONNECTED);
            logic->connections[1]->TimeOut(0);
        }
        auto calls = request->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, c.expected);
        EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
        EXPECT_EQ(logic->connections.size(), c.connections);
        logic->Destroy();
    }
}

TEST_F(RoomLogicTest, DropRaisesBreakupOnlyWhenEntered) {
    CreateLogic(2);
    ASSERT_TRUE(Enter());
    // Both drops are tested in one run: the first while still requesting, where the enter moves
    // on, and the second once entered, where the sink gets its breakup.
    FakeCs& first = *logic->connections.at(0);
    first.Raise(EAVGCS_STATE_CONNECTED);
    first.Raise(EAVGCS_STATE_DISCONNECTED);
    EXPECT_EQ(std::count(sink->events.begin(), sink->events.end(), "breakup"), 0);
    EXPECT_FALSE(first.Pending(0)) << "the lost frame is withdrawn";
    ASSERT_EQ(logic->connections.size(), 2u) << "the drop moved the enter to the next server";
    FakeCs& second = *logic->connections[1];
    second.Raise(EAVGCS_STATE_CONNECTED);
    // Frame indexes start again at 0 on each connection, so this answers the enter that was sent a
    // second time.
    second.Answer(0, EnterAnswer(3));
    ASSERT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
    ASSERT_EQ(request->Calls().size(), 1u);
    logic->GetRoomInfo()->UpdateDecodeTickAt(1000);
    // The two decode ticks lie 39000 apart, which counts as a gap. It is set up here so that the
    // drop can be seen to clear it.
    logic->GetRoomInfo()->UpdateDecodeTickAt(40000);
    ASSERT_TRUE(logic->GetRoomInfo()->HasDecodeGap());
    second.Raise(EAVGCS_STATE_DISCONNECTED);
    EXPECT_EQ(std::count(sink->events.begin(), sink->events.end(), "breakup"), 1);
    EXPECT_FALSE(logic->GetRoomInfo()->HasDecodeGap());
    logic->Destroy();
}

TEST_F(RoomLogicTest, QuitRules) {
    CreateLogic(1);
    AVScopePtr<RecordingQuitCallback> quit(ScopePtrNew);
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    EXPECT_FALSE(logic->Quit(0, quit.get())) << "no quit while requesting";
    logic->SetRoomState(EAVGROOM_STATE_NONE);

    for (uint32_t reason : {2u, 3u}) {
        SCOPED_TRACE(reason);
        logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
        quit = AVScopePtr<RecordingQuitCallback>(ScopePtrNew);
        Entered();
        logic->Quit(reason, quit.get());
        // Reason 2 completes with -2 and reason 3 with -1, both at once. The single sent frame is
        // the enter, so the server is not told.
        EXPECT_EQ(quit->results, std::vector<int>{reason == 2 ? -2 : -1});
        EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
        EXPECT_EQ(logic->connections[0]->sent.size(), 1u) << "no quit command";
        logic->Destroy();
    }

    // With the connection lost the quit job refuses: the room stays entered and no completion comes,
    // unless the reason ends the quit at once; the refusal is information, not a fault.
    const struct {
        uint32_t reason;
        bool withCallback;
        EAVGROOM_STATE state;
        std::vector<int> results;
    } lost[] = {{0, true, EAVGROOM_STATE_ENTERED, {}},
                {2, false, EAVGROOM_STATE_ENTERED, {}},
                {2, true, EAVGROOM_STATE_NONE, {-2}},
                {3, true, EAVGROOM_STATE_NONE, {-1}}};
    for (const auto& c : lost) {
        SCOPED_TRACE(::testing::Message()
                     << "reason " << c.reason << (c.withCallback ? " with" : " without") << " a callback");
        testing::SdkLogCapture log;
        logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
        quit = AVScopePtr<RecordingQuitCallback>(ScopePtrNew);
        Entered();
        logic->connections[0]->Raise(EAVGCS_STATE_DISCONNECTED);
        // Reason 2 ends the quit only together with a callback; without one it is refused like
        // reason 0 and the room stays entered. The return value is false in all four cases, so the
        // state and the results tell them apart.
        EXPECT_FALSE(logic->Quit(c.reason, c.withCallback ? quit.get() : nullptr));
        EXPECT_EQ(logic->GetRoomState(), c.state);
        EXPECT_EQ(logic->connections[0]->sent.size(), 1u) << "no quit command";
        EXPECT_EQ(quit->results, c.results);
        EXPECT_EQ(log.Count("AV_ASSERT"), 0);
        EXPECT_EQ(log.Count("Quit Error"), 0);
        // The refusal is logged once, and only where the room stays entered.
        EXPECT_EQ(log.Count("Quit not started"), c.state == EAVGROOM_STATE_ENTERED ? 1 : 0);
        logic->Destroy();
    }

    logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
    quit = AVScopePtr<RecordingQuitCallback>(ScopePtrNew);
    Entered();
    ASSERT_TRUE(logic->Quit(0, quit.get()));
    // An ordinary quit waits in the quitting state for the server. Only the answer to frame 1
    // completes it with 0 and returns the room to NONE.
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_QUITTING);
    FakeCs& cs = *logic->connections[0];
    ASSERT_EQ(cs.sent.size(), 2u);
    EXPECT_EQ(cs.sent[1].send->wSendCmd, 0x11);
    cs.Answer(1, Bytes{0, 0, 0, 0});
    EXPECT_EQ(quit->results, std::vector<int>{0});
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
    logic->Destroy();
}

// The proxy lets the old room logic of a redirect or a switch go without destroying it, once it has
// quit: its connection goes with it, and that is no fault. A room logic let go while still in the
// room was never destroyed, which is.
TEST_F(RoomLogicTest, ARoomLogicLetGoAfterItQuitReleasesItsConnectionWithoutAFault) {
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit);
        // The capture starts before the room logic exists, so its whole life is covered, including
        // the destructor's lines.
        testing::SdkLogCapture log;
        logic = AVScopePtr<TestRoomLogic>(ScopePtrNew);
        Entered();
        if (quit) {
            AVScopePtr<RecordingQuitCallback> done(ScopePtrNew);
            logic->Quit(3, done.get());
            ASSERT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
        }
        // Holds a reference of its own, so the connection outlasts the room logic that is let go
        // next.
        AVScopePtr<FakeCs> cs = logic->connections.at(0);
        logic.reset();
        testing::DrainWorker();
        // The last reference may go on the worker, so the destructor's own log line is awaited
        // before the counts are read. Counting earlier could miss lines.
        ASSERT_TRUE(testing::PollUntil([&] { return log.Count("CAVGRoomLogic::~CAVGRoomLogic") > 0; }));
        EXPECT_EQ(log.Count("AV_ASSERT") > 0, !quit);
        EXPECT_EQ(log.Count("releases the connection of a room it quit"), quit ? 1 : 0);
    }
}

TEST_F(RoomLogicTest, HandlerDropsOutcomesOnceTheRoomLogicIsDestroyed) {
    CreateLogic(1);
    ASSERT_TRUE(Enter());
    FakeCs& cs = *logic->connections.at(0);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    // An extra reference keeps the connection usable after Destroy, so that a late answer can
    // still be delivered.
    AVScopePtr<FakeCs> keep(&cs);
    logic->Destroy();
    cs.Answer(0, EnterAnswer(1234));
    EXPECT_TRUE(request->Calls().empty());
    // The dropped answer changes nothing: the state stays where it was when the room logic was
    // destroyed.
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_REQUESTING);
}

TEST_F(RoomLogicTest, MemberListFetchesOnlyWhileEnteredAndReportsThroughTheRoomSink) {
    AVGAPI_SetSDKEnv(1, 100, 0, 0);
    CreateLogic(1);
    ASSERT_TRUE(logic->SetFetchAllUserInfoTimer(2000, 3));
    // The timer can be armed outside the room; it is the fetch itself that refuses until the room
    // is entered.
    EXPECT_TRUE(logic->Members()->armed.count(CAVGUserInfoMgr::kTimerFetch));
    EXPECT_FALSE(logic->FetchAllUserInfo()) << "no fetch job outside the room";
    ASSERT_TRUE(Enter());
    FakeCs& cs = *logic->connections.at(0);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    cs.Answer(0, EnterAnswer(1234));
    sink->Clear();
    ASSERT_TRUE(logic->FetchAllUserInfo());
    ASSERT_EQ(cs.sent.size(), 2u);
    // Frame 1, because the enter took index 0 on the same connection.
    EXPECT_EQ(cs.sent[1].send->wSendCmd, 0x0B);
    cs.Answer(1, Bytes{0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 100, 2, 0, 0, 0, 0, 0});
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"join 100", "pos 100"}));
    EXPECT_EQ(logic->GetUserCount(), 1u);
    EXPECT_EQ(logic->GetActiveUserCount(), 1u);
    sink->Clear();
    tagMemberPush push;
    push.dwSeq = 5;
    tagUserInfo self;
    // Names member 100, the one who has just joined and the id given to AVGAPI_SetSDKEnv above.
    // The push to delete it is refused, and the event repeats the push's sequence number 5.
    self.u64Uin = 100;
    self.wChange = EAVGUSER_UPDATE_DEL_ROOM;
    push.vecUserInfo.push_back(self);
    EXPECT_FALSE(logic->GetUserInfoMgr()->HandlePush(push));
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"refused 5 -10"});
    // An interval of 0 disarms the timer instead of firing at once.
    ASSERT_TRUE(logic->SetFetchAllUserInfoTimer(0, 0));
    EXPECT_FALSE(logic->Members()->armed.count(CAVGUserInfoMgr::kTimerFetch));
    logic->Destroy();
    EXPECT_EQ(logic->GetUserCount(), 0u) << "no list after Destroy";
}

TEST_F(RoomLogicTest, StatisticsOfARoomNeverEnteredHoldOnlyTheServer) {
    CreateLogic(2);
    tagAVGRoomStat stat;
    EXPECT_FALSE(logic->GetStat(nullptr));
    // GetStat succeeds even without a connection and leaves all words at 0. Only a null pointer
    // makes it fail.
    ASSERT_TRUE(logic->GetStat(&stat));
    for (uint32_t word : stat.dwValue) EXPECT_EQ(word, 0u);
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    ASSERT_TRUE(logic->GetStat(&stat));
    EXPECT_EQ(stat.dwValue[18], htonl(0x7F000001));
    // Port in the high half and TCP flag in the low half: (9001 << 16) | 1 is 589889537. SaveParas
    // takes the same word apart again.
    EXPECT_EQ(stat.dwValue[19], (9001u << 16) | 1u);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(stat.dwValue[i], 0u) << i;
    tagAVSpecialInfo info{7, 1, 2};
    // Of the three calls only the last one takes effect: the first has another type and the second
    // no info.
    logic->SetSpecialInfo(1, &info);
    logic->SetSpecialInfo(0, nullptr);
    logic->SetSpecialInfo(0, &info);
    int members = 0;
    logic->SyncStat().Sample(
        [](uint64_t) { return CAVGSyncStat::MemberValues{}; },
        [&members](uint64_t m, int32_t, int32_t, int32_t) { members += m == 7 ? 1 : 100; });
    EXPECT_EQ(members, 1) << "only type 0 is kept";
    logic->Destroy();
}

TEST(FillLinkTypeTest, CopiesTheCurrentServersFlag) {
    AVScopePtr<TestRoomLogic> logic(ScopePtrNew);
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
    EXPECT_FALSE(Util::AVGSDK::FillLinkType(nullptr, option.get()));
    EXPECT_FALSE(Util::AVGSDK::FillLinkType(logic.get(), nullptr));
    EXPECT_FALSE(Util::AVGSDK::FillLinkType(logic.get(), option.get())) << "no current server";
    tagRoomSvrInfo servers[] = {Server(1, 1, false), Server(2, 2, true)};
    const uint8_t sig[] = {1};
    AVScopePtr<RecordingRoomSink> sink(ScopePtrNew);
    ASSERT_TRUE(logic->Create(1, servers, 2, sig, 1, nullptr, sink.get()));
    // Neither server has the flag 9, so the 0 below must have been written by the call.
    option->limitGeneral.bTCP = 9;
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    EXPECT_TRUE(Util::AVGSDK::FillLinkType(logic.get(), option.get()));
    EXPECT_EQ(option->limitGeneral.bTCP, 0);
    // The next connection makes the second server current, and the flag has to follow it from 0 to
    // 1.
    ASSERT_TRUE(logic->CreateCsProcessor(false, nullptr));
    EXPECT_TRUE(Util::AVGSDK::FillLinkType(logic.get(), option.get()));
    EXPECT_EQ(option->limitGeneral.bTCP, 1);
    logic->Destroy();
}

}  // namespace
}  // namespace korvane::av
