/*
 * Drives a room through switches, pushed redirects and room type changes against scripted app
 * logic, session and room logic, and compares the events the delegate records. A test enters the
 * room, calls a room method or a callback that a fake has kept, and reads back both the events and
 * what the fakes were asked to do. A switch takes its steps in order: SwitchRoom, the switch
 * start, the app logic's answer, then the status. Recorded lines pile up until the delegate is
 * cleared, so tests clear it before the step they check.
 */
#include <gtest/gtest.h>

#include <functional>

#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "sdk/room_ext_test_util.h"

namespace korvane::av {
namespace {

using testing::ExtRoomTest;
using testing::PollMain;
using testing::TextCallback;
using Strings = std::vector<std::string>;

// Adds the first two steps of a switch to the shared room fixture; the answer and the status are
// left to each test.
class SwitchTest : public ExtRoomTest {
protected:
    // Starts a switch to target and lets the session report the switch start.
    void StartSwitch(const std::string& target) {
        // The length 10 is that of "new-ticket" without its terminating zero.
        ASSERT_EQ(room->SwitchRoom(target.c_str(), "new-ticket", 10, true), 0);
        room->RoomLogic_OnRoomSwitchStart();
        ASSERT_FALSE(appLogic->switchCalls.empty());
    }
};

TEST_F(SwitchTest, RefusedTargetsAndTickets) {
    Enter();
    EXPECT_EQ(room->SwitchRoom("room-7", "t", 1, true), 1002);  // the current room
    // No switch is pending, so the pending id is empty and equals this target.
    EXPECT_EQ(room->SwitchRoom("", "t", 1, true), 1002);        // "" with none pending
    EXPECT_EQ(room->SwitchRoom("room-8", "t", 0, true), 1002);  // empty ticket
    // One byte over the limit; the same buffer passes below with length 511.
    const std::string big(512, 'k');
    EXPECT_EQ(room->SwitchRoom("room-8", big.c_str(), 512, true), 1002);
    // The session's refusal must leave nothing pending, otherwise the accepted call to the same
    // room below would be refused as a repeat.
    scripted->quitBeforeSwitch = false;
    EXPECT_EQ(room->SwitchRoom("room-8", "t", 1, true), 1002);
    scripted->quitBeforeSwitch = true;
    EXPECT_EQ(room->SwitchRoom("room-8", big.c_str(), 511, true), 0);
    EXPECT_EQ(room->SwitchRoom("room-8", "t", 1, true), 1002);  // the pending one
    EXPECT_EQ(room->PendingSwitchRoomId(), "room-8");
    // Refusals are told by the return value alone, and recording a switch raises no event either.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(SwitchTest, SuccessRaisesSwitchThenRoomTypeAndResetsTheRoute) {
    Enter();
    // Commits a route other than the default, so that the reset after the switch can be seen.
    ASSERT_EQ(room->SetServerAudioRoute(3, {"4"}, 2, {}), 0);
    tagCsCmdDataReply ok;
    ok.dwResult = 0;
    logic->routeCallback->OnCallback(EAVGCALLBACK_SUCC, &ok);
    // The last connection ran over UDP.
    logic->server.bTCP = 0;
    StartSwitch("room-9");
    EXPECT_EQ(appLogic->switchCalls[0].ticket, "new-ticket");
    EXPECT_EQ(appLogic->switchCalls[0].roomId, "room-9");
    EXPECT_TRUE(appLogic->switchCalls[0].audio);
    // The third field is the transport: addresses 1 and 3 are UDP and match the last connection, 2
    // and 4 are TCP and must be left out.
    const multi::app::RoomServerInfo list[] = {{1, 1, 0, 0}, {2, 2, 1, 0}, {3, 3, 0, 0}, {4, 4, 1, 0}};
    tag_bi_buf key(reinterpret_cast<const uint8_t*>("k2"), 2);
    appLogic->switchCallback->OnSuccess(0, &key, const_cast<multi::app::RoomServerInfo*>(list), 4);
    ASSERT_EQ(scripted->switches.size(), 1u);
    ASSERT_EQ(scripted->switches[0].size(), 2u);
    EXPECT_EQ(scripted->switches[0][0].dwIP, 1u);
    EXPECT_EQ(scripted->switches[0][1].dwIP, 3u);
    // Drops the enter's lines, so only the events of the switch are compared.
    delegate->Clear();
    room->RoomLogic_OnRoomSwitchStatus(0, 4321, 5);
    // The switch is reported before the type that comes with it; the trailing 5 is the type from
    // the status.
    EXPECT_EQ(Lines(), (Strings{"event 1002 0", "event 400 1 5"}));
    EXPECT_EQ(info->GetRelationId(), "room-9");
    EXPECT_EQ(info->GetRoomId(), 4321u);
    EXPECT_EQ(info->GetAuthBuffer(), "new-ticket");
    EXPECT_EQ(scripted->roomType, 5);
    // Nothing is pending after success, so a new switch can begin.
    EXPECT_EQ(room->PendingSwitchRoomId(), "");
    int send = 0, recv = 0;
    Strings sendList, recvList;
    room->GetServerAudioRoute(send, sendList, recv, recvList);
    // Back to 2 and an empty list, where the committed route had 3 and "4".
    EXPECT_EQ(send, 2);
    EXPECT_EQ(recv, 2);
    EXPECT_TRUE(sendList.empty());
}

// Fails a switch at each later step in turn. The cases share one room: every StartSwitch to
// "room-9" succeeds only because the failure before it cleared the pending id.
TEST_F(SwitchTest, EveryFailureReportsANonZeroResultAndClearsThePendingSwitch) {
    Enter();
    struct Case {
        const char* name;
        std::function<void(SwitchTest&)> fail;
        std::string line;
    };
    const multi::app::RoomServerInfo one[] = {{1, 1, 1, 0}};
    const Case cases[] = {
        {"error answer", [](SwitchTest& t) { t.appLogic->switchCallback->OnError(7004, "no such room"); },
         "event 1002 7004 no such room"},
        {"refusing answer",
         [](SwitchTest& t) { t.appLogic->switchCallback->OnSuccess(33, nullptr, nullptr, 0); },
         "event 1002 33 switch room redirect callback error"},
        {"empty list", [](SwitchTest& t) { t.appLogic->switchCallback->OnSuccess(0, nullptr, nullptr, 0); },
         "event 1002 65536 ERROR. 0x01 switch_room_redirect.int_server_list.size == 0"},
        {"session refuses",
         [&one](SwitchTest& t) {
             // The list has to be non-empty here, or the answer would fail before the session is
             // asked.
             t.scripted->acceptSwitch = false;
             t.appLogic->switchCallback->OnSuccess(0, nullptr, const_cast<multi::app::RoomServerInfo*>(one),
                                                   1);
         },
         "event 1002 1 session room switch return error"},
        {"status error", [](SwitchTest& t) { t.room->RoomLogic_OnRoomSwitchStatus(12, 0, 0); },
         "event 1002 12 on room switch status callback error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the refusal that one of the cases leaves behind in the session.
        scripted->acceptSwitch = true;
        StartSwitch("room-9");
        delegate->Clear();
        const int resets = scripted->interceptResets;
        c.fail(*this);
        EXPECT_EQ(Lines(), Strings{c.line});
        // Each failure clears the pending id, resets the session's receive state exactly once and
        // keeps the old relation id.
        EXPECT_EQ(room->PendingSwitchRoomId(), "");
        EXPECT_EQ(scripted->interceptResets, resets + 1);
        EXPECT_EQ(info->GetRelationId(), "room-7");
    }
}

TEST_F(SwitchTest, SwitchStartWithoutAppLogicFails) {
    Enter();
    ASSERT_EQ(room->SwitchRoom("room-9", "t", 1, false), 0);
    // The room does not keep the app logic alive, so dropping the test's reference is enough to
    // make the start fail.
    appLogic.reset();
    room->RoomLogic_OnRoomSwitchStart();
    EXPECT_EQ(Lines(), Strings{"event 1002 -1 multi app logic is null"});
    EXPECT_EQ(room->PendingSwitchRoomId(), "");
}

TEST_F(SwitchTest, RedirectPushAsksForServersAndKeepsTheTicketOutOfTheLog) {
    Enter();
    testing::SdkLogCapture capture;
    room->RoomLogic_OnIpRedirect(xp::strutf8("secret-redirect-ticket"), 3, 0);
    // The ticket must reach the app logic whole while the log shows the redirect type alone.
    ASSERT_EQ(appLogic->redirectTickets, Strings{"secret-redirect-ticket"});
    EXPECT_EQ(capture.Count("IpRedirect push uRedirectType = 3"), 1);
    EXPECT_EQ(capture.Count("secret-redirect-ticket"), 0);
    // A keeping redirect passes every entry, whatever the transport.
    const multi::app::RoomServerInfo list[] = {{1, 1, 0, 0}, {2, 2, 1, 0}};
    tag_bi_buf key(reinterpret_cast<const uint8_t*>("k"), 1);
    appLogic->redirectCallback->OnSuccess(0, &key, const_cast<multi::app::RoomServerInfo*>(list), 2);
    ASSERT_EQ(scripted->redirects.size(), 1u);
    EXPECT_EQ(scripted->redirects[0].size(), 2u);
    room->RoomLogic_OnIpRedirectStatus(0, 1);
    // Event 1000 comes from starting the redirect and 1001 from its successful status.
    EXPECT_EQ(Lines(), (Strings{"event 1000 0", "event 1001 0"}));
}

TEST_F(SwitchTest, AllOcListBecomesEmptyAndNeedsARedirect) {
    // The fourth field marks both entries as OC, so removing them leaves nothing to connect to and
    // sets the redirect flag.
    const multi::app::RoomServerInfo list[] = {{1, 1, 0, 1}, {2, 2, 1, 1}};
    info->SetServerInfoList(list, 2);
    room->RemoveOCInterfaceFromList();
    EXPECT_TRUE(info->GetServerInfoList().empty());
    EXPECT_TRUE(room->IsRedirectNeeded());
}

TEST_F(SwitchTest, RoomTypeChangeOutcomes) {
    Enter();
    AVScopePtr<TextCallback> first, second;
    first.Attach(new TextCallback);
    second.Attach(new TextCallback);
    // Left unanswered on purpose: the second request must be refused without disturbing the first.
    room->ChangeRoomType(3, first.get());
    ASSERT_EQ(logic->roomTypes.size(), 1u);
    EXPECT_EQ(logic->roomTypes[0].first, 3);
    room->ChangeRoomType(2, second.get());
    EXPECT_EQ(second->results, Strings{"1001 repetitive operation"});
    EXPECT_TRUE(first->results.empty());

    struct Case {
        EAVGCALLBACK_RESULT result;
        std::string expected;
    };
    const Case cases[] = {{EAVGCALLBACK_FAIL, "10001 server response error"},
                          {EAVGCALLBACK_TIMEOUT, "1005 waiting timeout, please check your network"},
                          {EAVGCALLBACK_SUCC, "0 "}};
    bool firstDone = false;
    // The first case answers the request still pending from above; the later ones start their own,
    // which also shows that each answer frees the slot.
    for (const Case& c : cases) {
        AVScopePtr<TextCallback> cb;
        if (!firstDone) {
            cb = first;
            firstDone = true;
        } else {
            cb.Attach(new TextCallback);
            room->ChangeRoomType(3, cb.get());
        }
        logic->roomTypeCallback->OnCallback(c.result, nullptr);
        EXPECT_EQ(cb->results, Strings{c.expected});
    }
    // Refused by the room logic.
    logic->acceptRoomType = false;
    AVScopePtr<TextCallback> refused;
    refused.Attach(new TextCallback);
    room->ChangeRoomType(3, refused.get());
    EXPECT_EQ(refused->results.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test: the code must be 65536,
    // whatever the text.
    EXPECT_EQ(refused->results[0].rfind("65536 ", 0), 0u);
}

TEST_F(SwitchTest, RedirectCompletesPendingRoomTypeAndDeferredEnter) {
    // The enter answer assigns room type 3: the enter waits for the role change.
    room->EnterRoom();
    scripted->Answer(EAVGCALLBACK_SUCC, nullptr, 1234, 3);
    EXPECT_TRUE(Lines().empty());
    AVScopePtr<TextCallback> pending;
    pending.Attach(new TextCallback);
    // Accepted although the enter has not been reported yet, so a room type change and a deferred
    // enter are open together.
    room->ChangeRoomType(2, pending.get());
    room->AVRoomIPRedirectInternal(false);
    EXPECT_EQ(pending->results.size(), 1u);
    // The redirect ends the change with a code other than 0, because type 2 was not granted.
    EXPECT_NE(pending->results[0].rfind("0 ", 0), 0u);
    // The enter is completed ahead of the redirect's own event and reports type 3 from the enter
    // answer, not the requested 2.
    EXPECT_EQ(Lines(), (Strings{"enter 0 ", "event 400 1 3", "event 1000 0"}));
}

TEST_F(SwitchTest, FailedRoleChangeWhileEnteringStillEntersWithZero) {
    room->EnterRoom();
    scripted->Answer(EAVGCALLBACK_SUCC, nullptr, 1234, 3);
    ASSERT_TRUE(logic->abilityCallback);
    // The role change fails, yet the enter is reported as successful, followed by the assigned
    // type.
    logic->abilityCallback->OnCallback(EAVGCALLBACK_FAIL, nullptr);
    EXPECT_EQ(Lines(), (Strings{"enter 0 ", "event 400 1 3"}));
}

}  // namespace
}  // namespace korvane::av
