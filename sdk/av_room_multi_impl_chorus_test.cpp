/*
 * Drives the room through both chorus roles by feeding it peer messages, route answers and timer
 * ticks by hand, then checks the events raised and the messages recorded by the fake room logic.
 * Peer messages enter at RoomLogic_OnRoomEvent, so parsing and dispatch are exercised too. Ticks
 * are direct calls to OnChorusTimerOnMainThread, which lets the cases count resends without
 * waiting. The last cases cover room administration records and the reuse of send adapters.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/json_text.h"
#include "sdk/im_manager.h"
#include "sdk/room_ext_test_util.h"

namespace korvane::av {
namespace {

using testing::ExtRoomTest;
using testing::PollMain;
using Strings = std::vector<std::string>;

// The requester's own open id in these cases.
constexpr uint64_t kRequester = 500;
// The ids serve both as numbers and, in decimal, as open ids: "600" is expected to map to member
// 600.
constexpr uint64_t kAccompanier = 600;

class ChorusTest : public ExtRoomTest {
protected:
    // Delivers a member-to-member record to the room as the session would.
    void Receive(uint64_t from, uint64_t stamp, const std::string& text) {
        // The record lives on the stack, so the room has to finish with it before the call
        // returns.
        VYX_C2CDATA record;
        record.u64SrcUin = from;
        record.u64SvrTimestamp = stamp;
        record.strData = text;
        room->RoomLogic_OnRoomEvent(405, 1, &record);
    }
    static std::string Message(int status, uint64_t uuid) {
        return "{\"eventID\":0,\"chorusStatus\":" + std::to_string(status) +
               ",\"UUID\":" + std::to_string(uuid) + "}";
    }
    // The status carried by the last chorus message this room sent.
    int LastSentStatus() {
        // -1 for nothing sent and -2 for unreadable text lie outside the status range, so a failed
        // comparison shows which it was.
        if (logic->c2c.empty()) return -1;
        Json::Value json;
        if (!util::ParseJsonText(logic->c2c.back().text, json)) return -2;
        return json["chorusStatus"].asInt();
    }
    // Starts as requester and lets the route succeed.
    void StartAsRequester() {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(room->StartChorus(std::to_string(kAccompanier)), 0);
        ASSERT_EQ(logic->routes.size(), 1u);
        tagCsCmdDataReply ok;
        ok.dwResult = 0;
        // The invitation and the timer depend on this answer; without it the chorus stays
        // requested with nothing sent.
        logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
        PollMain();
    }
    // Becomes an invited accompanier of kRequester's chorus uuid.
    void Invite(uint64_t uuid) { Receive(kRequester, 10, Message(3, uuid)); }
};

TEST_F(ChorusTest, StartRoutesToTheAccompanierAndSendsStatusOnSuccess) {
    Enter();
    StartAsRequester();
    const tagBlackListAction& route = logic->routes[0];
    EXPECT_EQ(route.uint32_send_all_flag, 0u);
    EXPECT_EQ(route.uint32_send_flag, 2u);  // send type 4
    ASSERT_EQ(route.send_list.size(), 1u);
    EXPECT_EQ(route.send_list.front().u64Uin, kAccompanier);
    EXPECT_EQ(route.uint32_opr_all, 2u);  // receive type 2
    ASSERT_EQ(logic->c2c.size(), 1u);
    EXPECT_EQ(logic->c2c[0].eventId, 0);
    EXPECT_EQ(logic->c2c[0].flag, 1);
    EXPECT_EQ(logic->c2c[0].members, (std::list<uint64_t>{kAccompanier}));
    EXPECT_EQ(LastSentStatus(), 3);
    EXPECT_TRUE(room->IsChorusTimerOn());
    // The chorus route is not committed and raises no 403.
    EXPECT_TRUE(Lines().empty());
    // Another accompanier makes no difference: the repeat check looks at the state, not at the id.
    EXPECT_EQ(room->StartChorus("601"), 1001);
    // An ordinary route change is refused as well while the chorus is on.
    EXPECT_EQ(room->SetServerAudioRoute(1, {}, 1, {}), 1002);

    // The accompanier accepts.
    const uint64_t uuid = room->GetChorusInfo().uuid;
    // Status 8 is the acceptance. It turns the peer status from 0 to 8, which raises event 3 with
    // code 0.
    Receive(kAccompanier, 20, Message(8, uuid));
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 3 {"Accompanier_Openid":"600","ErrorCode":0,"error_info":""})"}));
}

// Success and failure of a start share event 3 and differ in the code. No message may have gone
// out, since the accompanier is invited only after the route succeeds.
TEST_F(ChorusTest, FailedStartRouteResetsAndReports) {
    Enter();
    ASSERT_EQ(room->StartChorus("600"), 0);
    logic->routeCallback->OnCallback(EAVGCALLBACK_TIMEOUT, nullptr);
    EXPECT_EQ(
        Lines(),
        (Strings{
            R"(event 406 3 {"Accompanier_Openid":"600","ErrorCode":10001,"error_info":"set audioroute failed"})"}));
    EXPECT_EQ(room->GetChorusInfo().selfStatus, 0);
    EXPECT_TRUE(logic->c2c.empty());
}

TEST_F(ChorusTest, InvitationAcceptanceAndChecks) {
    Enter();
    Invite(77);
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 7 {"Accompanier_Openid":"500","ErrorCode":0,"error_info":""})"}));
    EXPECT_EQ(room->CheckAcceptChorus("501"), 720000);
    EXPECT_EQ(room->CheckAcceptChorus("500"), 0);
    EXPECT_EQ(room->StartChorusVocalAccompaniment("500"), 0);
    EXPECT_EQ(LastSentStatus(), 8);
    EXPECT_EQ(logic->c2c.back().members, (std::list<uint64_t>{kRequester}));
    // The state is now 8, no longer 7, so the same member gets 720001 instead of 720000.
    EXPECT_EQ(room->CheckAcceptChorus("500"), 720001);
    EXPECT_EQ(room->StartChorusVocalAccompaniment("500"), 720001);
}

// Each row spoils one thing in a message that would otherwise stop the chorus (status 4, uuid 77,
// stamp 11), so a check that goes missing shows up as event 10 and a reset state.
TEST_F(ChorusTest, ReceivedMessagesThatAreDropped) {
    Enter();
    Invite(77);
    delegate->Clear();
    ASSERT_EQ(room->StartChorusVocalAccompaniment("500"), 0);
    const auto before = room->GetChorusInfo();
    const struct {
        const char* name;
        uint64_t from;
        uint64_t stamp;
        std::string text;
    } cases[] = {
        {"no chorusStatus", kRequester, 11, R"({"eventID":0,"UUID":77})"},
        {"status 0", kRequester, 11, Message(0, 77)},
        {"status not an int", kRequester, 11, R"({"eventID":0,"chorusStatus":"4","UUID":77})"},
        {"older", kRequester, 9, Message(4, 77)},
        {"other UUID", kRequester, 11, Message(4, 78)},
        {"UUID a text", kRequester, 11, R"({"eventID":0,"chorusStatus":4,"UUID":"77"})"},
        {"other sender", 501, 11, Message(4, 77)},
        {"not an object", kRequester, 11, R"([0,4,77])"},
        {"not JSON", kRequester, 11, "chorusStatus 4"},
        {"eventID a text", kRequester, 11, R"({"eventID":"0","chorusStatus":4,"UUID":77})"},
    };
    for (const auto& c : cases) {
        Receive(c.from, c.stamp, c.text);
        EXPECT_TRUE(Lines().empty()) << c.name;
        EXPECT_EQ(room->GetChorusInfo().selfStatus, 8) << c.name;
        // A dropped message must not pass as a sign of life either.
        EXPECT_EQ(room->GetChorusInfo().lastRecvTick, before.lastRecvTick) << c.name;
    }
    // The same status again only proves liveness; the requester's stop ends the accompaniment.
    Receive(kRequester, 11, Message(3, 77));
    EXPECT_TRUE(Lines().empty());
    Receive(kRequester, 12, Message(4, 77));
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 10 {"Accompanier_Openid":"500","ErrorCode":0,"error_info":""})"}));
    EXPECT_EQ(room->GetChorusInfo().selfStatus, 0);
}

TEST_F(ChorusTest, SilenceRaisesOneEventAndTheNextMessageAnother) {
    Enter();
    StartAsRequester();
    const uint64_t uuid = room->GetChorusInfo().uuid;
    Receive(kAccompanier, 20, Message(8, uuid));
    delegate->Clear();
    // Pretend the last message came long ago.
    room->TestSetLastRecvTick(util::GetCurTimeTick() - 4001);
    room->OnChorusTimerOnMainThread();
    // The first firing set the tick to the silence mark, so the second one raises nothing.
    room->OnChorusTimerOnMainThread();
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 1 {"Accompanier_Openid":"600","ErrorCode":0,"error_info":""})"}));
    delegate->Clear();
    // Status 8 is a repeat here, yet event 2 is raised, because the end of a silence is checked
    // before the same-status return.
    Receive(kAccompanier, 21, Message(8, uuid));
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 2 {"Accompanier_Openid":"600","ErrorCode":0,"error_info":""})"}));
}

TEST_F(ChorusTest, StopWithASilentPeerSendsTwiceMoreThenRestoresTheRoute) {
    Enter();
    StartAsRequester();
    const size_t sent = logic->c2c.size();
    EXPECT_EQ(room->StopChorus(), 0);
    EXPECT_EQ(room->StopChorus(), 1001);
    EXPECT_EQ(LastSentStatus(), 4);
    room->OnChorusTimerOnMainThread();
    room->OnChorusTimerOnMainThread();
    // One message from StopChorus itself and one from each of the two firings; the refused second
    // StopChorus sends none.
    EXPECT_EQ(logic->c2c.size(), sent + 3);
    EXPECT_EQ(logic->routes.size(), 1u);
    room->OnChorusTimerOnMainThread();  // third firing: the route is restored
    EXPECT_EQ(logic->c2c.size(), sent + 3);
    ASSERT_EQ(logic->routes.size(), 2u);
    // No route was set before the chorus, so the one asked for again carries an empty list.
    EXPECT_EQ(logic->routes[1].uint32_send_all_flag, 2u);
    EXPECT_TRUE(logic->routes[1].send_list.empty());
    EXPECT_FALSE(room->IsChorusTimerOn());
    // A failed restore leaves status 5 and StopChorus retries.
    logic->routeCallback->OnCallback(EAVGCALLBACK_TIMEOUT, nullptr);
    EXPECT_EQ(
        Lines(),
        (Strings{
            R"(event 406 6 {"Accompanier_Openid":"600","ErrorCode":10001,"error_info":"recever audioRoute failed"})"}));
    EXPECT_EQ(room->GetChorusInfo().selfStatus, 5);
    delegate->Clear();
    // From state 5 only the route request is repeated, and its success ends the chorus with event
    // 6 once more, now with code 0.
    EXPECT_EQ(room->StopChorus(), 0);
    tagCsCmdDataReply ok;
    ok.dwResult = 0;
    logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 6 {"Accompanier_Openid":"600","ErrorCode":0,"error_info":""})"}));
    EXPECT_EQ(room->GetChorusInfo().selfStatus, 0);
    // The reset cleared the accompanier, so there is nothing left to stop.
    EXPECT_EQ(room->StopChorus(), 1003);
}

// Leaving sets repeat to 1 and starts the timer. The first firing counts down to 0 and sends
// again; the second finds 0, resets the state and raises event 9.
TEST_F(ChorusTest, AccompanierLeavingFromInvitedSendsOnceMoreAndEndsAtTheSecondFiring) {
    Enter();
    Invite(77);
    delegate->Clear();
    EXPECT_EQ(room->StopChorusVocalAccompaniment(), 0);
    EXPECT_EQ(LastSentStatus(), 9);
    room->OnChorusTimerOnMainThread();
    EXPECT_EQ(LastSentStatus(), 9);
    EXPECT_TRUE(Lines().empty());
    room->OnChorusTimerOnMainThread();
    EXPECT_EQ(Lines(),
              (Strings{R"(event 406 9 {"Accompanier_Openid":"500","ErrorCode":0,"error_info":""})"}));
    EXPECT_EQ(room->StopChorusVocalAccompaniment(), 1003);
}

// Keeps the sender and the "cmd" field of each record handed over, enough to tell which ones got
// through.
class RecordingIMManager : public IMManager {
public:
    void OnRecC2CMessage(const VYX_C2CDATA& record, const Json::Value& json) override {
        got.push_back(std::to_string(record.u64SrcUin) + " " + json["cmd"].asString());
    }
    std::vector<std::string> got;
};

TEST_F(ChorusTest, RoomAdministrationDataReachesTheManagerAndOtherEventsPassThrough) {
    RecordingIMManager manager;
    IMManager::SetInstance(&manager);
    Receive(42, 1, R"({"eventID":1,"cmd":"mic"})");
    // Unknown and absent event ids are both dropped without reaching the manager or the delegate.
    Receive(42, 1, R"({"eventID":2,"cmd":"x"})");
    Receive(42, 1, R"({"cmd":"y"})");
    // The manager is a local object, so it has to be unregistered before the test ends. This also
    // sets up the next record, which must be dropped quietly with no manager present.
    IMManager::SetInstance(nullptr);
    Receive(42, 1, R"({"eventID":1,"cmd":"z"})");
    EXPECT_EQ(manager.got, Strings{"42 mic"});
    // An event other than 405 is handed to the delegate even with null data.
    room->RoomLogic_OnRoomEvent(404, 0, nullptr);
    EXPECT_EQ(Lines(), Strings{"event 404 0"});
}

TEST_F(ChorusTest, SendC2CDataKeepsOneAdapterPerEventId) {
    Enter();
    EXPECT_EQ(room->SendC2CData(5, 2, {}, "hi"), 0);
    EXPECT_EQ(room->SendC2CData(5, 1, {1, 2}, "{}"), 0);
    EXPECT_EQ(room->SendC2CData(6, 2, {}, "x"), 0);
    ASSERT_EQ(logic->c2c.size(), 3u);
    // Comparing addresses shows that event id 5 reuses its adapter although receivers and text
    // differ, while id 6 gets its own.
    EXPECT_EQ(logic->c2c[0].callback.get(), logic->c2c[1].callback.get());
    EXPECT_NE(logic->c2c[0].callback.get(), logic->c2c[2].callback.get());
    EXPECT_EQ(logic->c2c[2].callback->GetEventId(), 6);
    logic->acceptC2C = false;
    // A refused send is reported to the caller as 1001, even though the adapter for id 5 already
    // exists.
    EXPECT_EQ(room->SendC2CData(5, 2, {}, "hi"), 1001);
}

}  // namespace
}  // namespace korvane::av
