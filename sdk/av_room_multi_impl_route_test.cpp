/*
 * Drives the room's route, sharing and audio-issue calls against a scripted room logic, which
 * records the commands it is given and keeps the callback passed along with them. The tests play
 * the server by calling that callback with a chosen result and reply. They then compare the
 * delegate's recorded lines and the committed route with what is expected. Calls that arrive on
 * the room logic's thread are imitated with short-lived threads that are joined before the checks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "room/protocol/cs_cmd_data.h"
#include "sdk/room_ext_test_util.h"

namespace korvane::av {
namespace {

using testing::ExtRoomTest;
using testing::PollMain;
using Strings = std::vector<std::string>;

class RouteTest : public ExtRoomTest {};

// Follows one request from the defaults to its commit: the getter first reports 2 and 2, and
// reports 3 and 1 only after the successful reply.
TEST_F(RouteTest, FreshRoomHasWholeRoomRouteAndASecondRequestWaitsForTheReply) {
    Enter();
    int send = 0, recv = 0;
    // Filled beforehand, so the empty checks prove that the getter overwrites the caller's lists.
    Strings sendList{"x"}, recvList{"y"};
    EXPECT_EQ(room->GetServerAudioRoute(send, sendList, recv, recvList), 0);
    EXPECT_EQ(send, 2);
    EXPECT_EQ(recv, 2);
    EXPECT_TRUE(sendList.empty());
    EXPECT_TRUE(recvList.empty());

    ASSERT_EQ(room->SetServerAudioRoute(3, {"1001", "1002"}, 1, {}), 0);
    ASSERT_EQ(logic->routes.size(), 1u);
    const tagBlackListAction& sent = logic->routes[0];
    // Send type 3 becomes whole-room value 0 with mode 1, and each listed member carries that
    // mode. Receive type 1 is a whole-room value, so its mode is 0 and its list empty.
    EXPECT_EQ(sent.uint32_send_all_flag, 0u);
    EXPECT_EQ(sent.uint32_send_flag, 1u);
    ASSERT_EQ(sent.send_list.size(), 2u);
    EXPECT_EQ(sent.send_list.front().u64Uin, 1001u);
    EXPECT_EQ(sent.send_list.front().dwFlag, 1u);
    EXPECT_EQ(sent.send_list.back().u64Uin, 1002u);
    EXPECT_EQ(sent.send_list.back().dwFlag, 1u);
    EXPECT_EQ(sent.uint32_opr_all, 1u);
    EXPECT_EQ(sent.cover_flag, 0u);
    EXPECT_TRUE(sent.recv_list.empty());

    // A second request before the reply is refused and leaves the pending route alone.
    EXPECT_EQ(room->SetServerAudioRoute(4, {"7"}, 4, {"8"}), 1003);
    // No second command went out. The committed values checked further down, 3 and 1 rather than 4
    // and 4, show that the refused call did not touch the pending route either.
    EXPECT_EQ(logic->routes.size(), 1u);

    tagCsCmdDataReply ok;
    ok.dwResult = 0;
    logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
    EXPECT_EQ(Lines(), (Strings{R"(event 403 0 {"ErrorCode":0,"error_info":""})"}));
    EXPECT_EQ(room->GetServerAudioRoute(send, sendList, recv, recvList), 0);
    EXPECT_EQ(send, 3);
    EXPECT_EQ(recv, 1);
    EXPECT_EQ(sendList, (Strings{"1001", "1002"}));
    EXPECT_FALSE(room->IsRouteRequesting());
}

TEST_F(RouteTest, ListedOpenIdsConvertLikeTheOpenIdStore) {
    Enter();
    // Only leading digits count: a sign or a blank never turns into a large member id.
    ASSERT_EQ(room->SetServerAudioRoute(3, {"-1", " 7", "12ab"}, 2, {}), 0);
    ASSERT_EQ(logic->routes.size(), 1u);
    std::vector<uint64_t> ids;
    for (const tagAudioUserInfo& user : logic->routes[0].send_list) ids.push_back(user.u64Uin);
    // "-1" and " 7" do not start with a digit and give 0; "12ab" stops at the letter and gives 12.
    // All three still take a place in the list.
    EXPECT_EQ(ids, (std::vector<uint64_t>{0, 0, 12}));
}

TEST_F(RouteTest, FailedRepliesRaiseTheirCodesAndKeepTheCommittedRoute) {
    Enter();
    struct Case {
        EAVGCALLBACK_RESULT result;
        bool withReply;
        uint32_t replyCode;
        std::string line;
    };
    // The last case, a successful result without a reply, matches none of the named failures and
    // gets 0x10000, printed as 65536.
    const Case cases[] = {
        {EAVGCALLBACK_TIMEOUT, false, 0,
         R"(event 403 0 {"ErrorCode":1005,"error_info":"Audio Route request timeout,the Server audio route state is unknown"})"},
        {EAVGCALLBACK_FAIL, false, 0,
         R"(event 403 0 {"ErrorCode":10001,"error_info":"Server's response is empty"})"},
        {EAVGCALLBACK_SUCC, true, 7,
         R"(event 403 0 {"ErrorCode":10001,"error_info":"Server's response error code is 7"})"},
        {EAVGCALLBACK_SUCC, false, 0, R"(event 403 0 {"ErrorCode":65536,"error_info":""})"},
    };
    for (const Case& c : cases) {
        delegate->Clear();
        // Accepted in each round only because the failure before it cleared requesting; otherwise
        // this would return 1003.
        ASSERT_EQ(room->SetServerAudioRoute(1, {}, 3, {"5"}), 0);
        tagCsCmdDataReply reply;
        reply.dwResult = c.replyCode;
        logic->routeCallback->OnCallback(c.result, c.withReply ? &reply : nullptr);
        EXPECT_EQ(Lines(), Strings{c.line});
        int send = 0, recv = 0;
        Strings sendList, recvList;
        room->GetServerAudioRoute(send, sendList, recv, recvList);
        // The failed request asked for 1 and 3 with member "5"; the route still reads 2 and 2 with
        // no list, as nothing was committed.
        EXPECT_EQ(send, 2);
        EXPECT_EQ(recv, 2);
        EXPECT_TRUE(recvList.empty());
    }
}

TEST_F(RouteTest, RefusalsBeforeSending) {
    Enter();
    logic->accType = 1;
    // Refused by return value alone. The single event line expected below shows that this call
    // raised none.
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 10003);
    logic->accType = 0;
    // The room logic refusing the command ends the request at once.
    logic->acceptRoute = false;
    // Returns 0 although the command is refused, since the refusal is reported by the event. Its
    // code is 1001 because this request's sub event equals the one before it.
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 0);
    EXPECT_EQ(Lines(),
              (Strings{R"(event 403 0 {"ErrorCode":1001,"error_info":"audio route is updating ."})"}));
    EXPECT_FALSE(room->IsRouteRequesting());
}

TEST_F(RouteTest, ResyncResendsAtEveryHelloUntilSuccessWithoutAnEvent) {
    Enter();
    // Gives the room a confirmed route, which the resync then has to send again.
    ASSERT_EQ(room->SetServerAudioRoute(3, {"9"}, 2, {}), 0);
    tagCsCmdDataReply ok;
    ok.dwResult = 0;
    logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
    delegate->Clear();

    // The push arrives on the room logic's thread.
    std::thread([&] { room->RoomLogic_OnNeedSyncAudioBanRequest(); }).join();
    PollMain();
    // Refused although no command is in flight: the push itself set requesting.
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 1003);

    // Hellos run on the room logic's thread too: each re-sends the pending route.
    auto hello = [&] {
        std::thread([&] {
            uint32_t t = 0;
            uint16_t a = 0, b = 0;
            room->RoomLogic_OnHelloBegin(&t, &a, &b);
        }).join();
    };
    hello();
    ASSERT_EQ(logic->routes.size(), 2u);
    // The resend carries member "9" again, so committing the route must leave the pending list
    // intact.
    EXPECT_EQ(logic->routes[1].send_list.size(), 1u);
    // A timeout during a resync ends nothing: both flags stay set and the next hello sends a third
    // command.
    logic->routeCallback->OnCallback(EAVGCALLBACK_TIMEOUT, nullptr);
    EXPECT_TRUE(room->IsRouteResyncing());
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 1003);
    hello();
    ASSERT_EQ(logic->routes.size(), 3u);
    logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
    EXPECT_FALSE(room->IsRouteResyncing());
    EXPECT_FALSE(room->IsRouteRequesting());
    hello();
    // The successful reply closed the resync, so this hello adds no command.
    EXPECT_EQ(logic->routes.size(), 3u);
    // Only the hello's own event 500 reached the delegate: no 403.
    for (const std::string& line : Lines()) EXPECT_EQ(line.rfind("event 403", 0), std::string::npos) << line;
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 0);
}

TEST_F(RouteTest, SharingRepliesMapTheirCodes) {
    Enter();
    // Sent once so that the logic holds a stop callback; the cases below reuse it, which works
    // because the adapter keeps no state of a single request.
    EXPECT_EQ(room->StopRoomSharing(), 0);
    struct Case {
        EAVGCALLBACK_RESULT result;
        bool withReply;
        int32_t code;
        std::string line;
    };
    const Case cases[] = {
        {EAVGCALLBACK_SUCC, true, -3, "event 402 0 700003"},
        {EAVGCALLBACK_SUCC, true, 12, "event 402 0 12"},
        {EAVGCALLBACK_SUCC, false, 0, "event 402 0 10001"},
        {EAVGCALLBACK_FAIL, true, 0, "event 402 0 10001"},
        {EAVGCALLBACK_TIMEOUT, false, 0, "event 402 0 1005"},
    };
    for (const Case& c : cases) {
        delegate->Clear();
        tagCsCmdDataReply reply;
        // The reply field is unsigned, so -3 is stored wrapped and RoomSharingReply casts it back
        // to a signed value.
        reply.dwResult = static_cast<uint32_t>(c.code);
        logic->sharingCallback->OnCallback(c.result, c.withReply ? &reply : nullptr);
        EXPECT_EQ(Lines(), Strings{c.line});
    }
    logic->acceptSharing = false;
    // A command the logic refuses is answered by the return value 10001, with no reply to wait
    // for.
    EXPECT_EQ(room->StopRoomSharing(), 10001);
    EXPECT_EQ(room->StartRoomSharing("other", "55", "t", 1), 10001);
}

TEST_F(RouteTest, WithoutRoomLogicEverythingAnswersRoomNotExist) {
    Enter();
    // Takes the room logic away after entering, so each call below meets its own check for a
    // missing one.
    scripted->logic.reset();
    int pos[3] = {1, 2, 3};
    float axis[3] = {0, 0, 1};
    EXPECT_EQ(room->UpdateAudioRecvRange(10), 1201);
    EXPECT_EQ(room->UpdateSelfPosition(pos, axis, axis, axis), 1201);
    EXPECT_EQ(room->AddSameTeamSpatializer("5"), 1201);
    EXPECT_EQ(room->RemoveSameTeamSpatializer("5"), 1201);
    EXPECT_EQ(room->StopRoomSharing(), 1201);
    EXPECT_EQ(room->SendC2CData(3, 2, {}, "{}"), 1201);
    // A route request without a room logic ends with 1202.
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 0);
    EXPECT_EQ(Lines(), (Strings{R"(event 403 0 {"ErrorCode":1202,"error_info":"room not exist"})"}));
}

// Type 1 must leave no line. Type 0 is raised from another thread, so it also covers the hand-over
// to the main thread.
TEST_F(RouteTest, AudioDataIssueOnlyTypeZeroReachesTheDelegate) {
    room->AudioLogic_OnDetectAudioDataIssue(1);
    EXPECT_TRUE(Lines().empty());
    std::thread([&] { room->AudioLogic_OnDetectAudioDataIssue(0); }).join();
    EXPECT_EQ(Lines(), Strings{"audio issue"});
}

}  // namespace
}  // namespace korvane::av
