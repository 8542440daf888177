/*
 * Exercises the room's life against fakes: construction, enter, role changes, exit, connection
 * keeping, hello figures, breakups and events from other threads. The fixture builds a room on a
 * fake context and session; a test sets the fake's state, calls the room or a callback the fake
 * has kept, and reads the delegate's lines and the session's record of calls. Time and the
 * redirect retry are under the test's control, so long waits are made by moving a number. Further
 * tests check that timer callbacks and session sinks stop reaching a host that is gone, and that
 * the fan-out has two slots.
 */
#include "sdk/av_room_multi_impl.h"

#include <gtest/gtest.h>

#include <thread>

#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/task/task_test_util.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/room_ext_test_util.h"
#include "sdk/room_test_util.h"

namespace korvane::av {
namespace {

using testing::FakeAppLogic;
using testing::FakeRoomContext;
using testing::FakeSession;
using testing::PollMain;
using testing::RecordingRoomDelegate;

// The room with its protected checks reachable.
class TestRoom : public AVRoomMultiImpl {
public:
    using AVRoomMultiImpl::AVRoomMultiImpl;
    using AVRoomMultiImpl::EnsureDCTick;
    using AVRoomMultiImpl::RedirectRetryTick;

    uint64_t now = 1000000;        // the broken-connection clock (ms)
    std::vector<uint32_t> retries;  // the redirect retries armed (ms)

protected:
    // Time moves only when a test changes now, so give-up times are reached without waiting.
    uint64_t NowMs() override { return now; }
    // Records the delay and starts no timer; a test calls RedirectRetryTick itself where the timer
    // would have fired.
    void ArmRedirectRetry(uint32_t delayMs) override { retries.push_back(delayMs); }
};

// Builds a list entry; oc defaults to 0, which leaves it an ordinary entry that is not dropped.
multi::app::RoomServerInfo Server(uint32_t ip, uint16_t port, uint8_t tcp, uint8_t oc = 0) {
    return {ip, port, tcp, oc};
}

// Gives each test a room of type 1 named "room-7" with one TCP and one UDP server, on a session
// that the context and the test share.
class RoomTest : public ::testing::Test {
protected:
    // Also called by hand between table cases, so it must rebuild every object a case can change.
    // The first poll runs tasks still waiting from before, ahead of the new objects.
    void SetUp() override {
        PollMain();
        context.session.Attach(new FakeSession);
        appLogic.Attach(new FakeAppLogic);
        delegate.Attach(new RecordingRoomDelegate);
        AVCoreRoomMulti::EnterParam param;
        param.relation_id = "room-7";
        param.room_type = 1;
        param.auth_buffer = "ticket";
        AVRoomMultiInfoImpl::CreateInstance(param, info);
        // One entry of each transport, which lets the tests tell a filtered list of one from the
        // whole list of two.
        const multi::app::RoomServerInfo list[] = {Server(0x0100007F, 7000, 1), Server(0x0200007F, 7001, 0)};
        info->SetServerInfoList(list, 2);
        tag_bi_buf key(reinterpret_cast<const uint8_t*>("key!"), 4);
        info->SetRoomKey(&key);
        // Built last: the constructor already opens the session and takes its settings from the
        // objects above.
        room.Attach(new TestRoom(info.get(), appLogic.get(), context.session.get(), delegate.get()));
    }
    // Destroy comes before the reference is dropped, so the room leaves the session sink while it
    // is still whole. The worker is drained before the poll, so that what it posts to the main
    // thread is run here and not in the next test.
    void TearDown() override {
        room->Destroy();
        room.reset();
        testing::DrainRoomWorker();
        PollMain();
    }
    FakeSession& session() { return *context.session; }
    // Sends the enter and answers it with success and roomType.
    void Enter(int roomType = 0) {
        room->EnterRoom();
        session().Answer(EAVGCALLBACK_SUCC, nullptr, 1234, roomType);
    }

    FakeRoomContext context;
    testing::FakeContextParameters params;
    AVScopePtr<FakeAppLogic> appLogic;
    AVScopePtr<RecordingRoomDelegate> delegate;
    AVScopePtr<AVRoomMultiInfo> info;
    AVScopePtr<TestRoom> room;
};

// Builds two rooms on one session. The first has no parameters and shows the defaults; the second
// shows the configured values.
TEST_F(RoomTest, ConstructionConfiguresOpensAndRegistersTheSessionSink) {
    EXPECT_EQ(session().opens, 1);
    EXPECT_EQ(session().roomType, 1);
    EXPECT_EQ(session().wwise, 0);  // set also when the parameter is absent
    EXPECT_EQ(session().recvMix, 0);
    // The parameters are read during construction, so the room must be destroyed and built again
    // to see new ones.
    room->Destroy();
    params.stored = {{"RecvMixStreamCount", "20"}, {"SetSpeakerStreamType", "2"}, {"wwise.enable", "1"}};
    params.current = {{"AudienceAudioCategory", "3"}};
    room.Attach(new TestRoom(info.get(), appLogic.get(), context.session.get(), delegate.get()));
    EXPECT_EQ(session().recvMix, 20);
    EXPECT_EQ(session().speakerType, 2);
    EXPECT_EQ(session().wwise, 1);
    EXPECT_EQ(session().audience, 3);
    // The count runs on from the first room, as both use the same session.
    EXPECT_EQ(session().opens, 2);
    // One sink, not two: destroying the first room took its sink out.
    EXPECT_EQ(context.fanOut->SinkCount(), 1);
    room->Destroy();
    EXPECT_EQ(context.fanOut->SinkCount(), 0);
    EXPECT_FALSE(room->IsInited());
    // A destroyed room reports nothing any more.
    room->EnterRoom();
    EXPECT_TRUE(delegate->Lines().empty());
}

// Checks the request as the session gets it: the entries in list order with address, port and
// transport, and the key byte for byte.
TEST_F(RoomTest, EnterSendsTheListTheKeyAndTheRoomType) {
    room->EnterRoom();
    ASSERT_EQ(session().requests.size(), 1u);
    const auto& call = session().requests[0];
    ASSERT_EQ(call.servers.size(), 2u);
    EXPECT_EQ(call.servers[0].dwIP, 0x0100007Fu);
    EXPECT_EQ(call.servers[0].wPort, 7000);
    EXPECT_EQ(call.servers[0].bTCP, 1);
    EXPECT_EQ(call.servers[1].bTCP, 0);
    EXPECT_EQ(call.key, "key!");
    EXPECT_EQ(call.flag, 1);
    EXPECT_NE(info->GetEnterRoomTime(), 0u);
}

// In the first three rows the state of the room logic alone refuses the enter although the session
// would accept; in the last the state is fine and the request itself fails.
TEST_F(RoomTest, EnterIsRefusedByTheRoomLogicStateOrAFailedRequest) {
    struct Case {
        EAVGROOM_STATE state;
        bool accept;
        std::string expected;
    };
    const Case cases[] = {
        {EAVGROOM_STATE_QUITTING, true, "enter 1002 exclusive operation"},
        {EAVGROOM_STATE_ENTERED, true, "enter 1003 just in the state"},
        {EAVGROOM_STATE_REQUESTING, true, "enter 1001 repetitive operation"},
        {EAVGROOM_STATE_NONE, false, "enter 10005 send request failed"},
    };
    for (const Case& c : cases) {
        // The room is shared by all rows, so the lines of the previous one have to go.
        delegate->Clear();
        session().logic->state = c.state;
        session().acceptRequest = c.accept;
        room->EnterRoom();
        EXPECT_EQ(delegate->Lines(), std::vector<std::string>{c.expected}) << c.expected;
    }
}

// A success needs both a succeeding callback result and, if a reply is present, a reply code of 0.
// A timeout closes the session with 2 and stores connect error 4; the other failures use 3 for
// both.
TEST_F(RoomTest, AnswersBecomeTheEnterResultAndCloseTheSessionOnFailure) {
    struct Case {
        EAVGCALLBACK_RESULT result;
        bool withReply;
        uint32_t replyCode;
        const char* message;
        std::string expected;
        std::vector<int> closes;
        uint32_t connectError;
    };
    const Case cases[] = {
        {EAVGCALLBACK_SUCC, false, 0, nullptr, "enter 0 ", {}, 0},
        {EAVGCALLBACK_SUCC, true, 0, nullptr, "enter 0 ", {}, 0},
        {EAVGCALLBACK_TIMEOUT, false, 0, nullptr, "enter 1005 request timeout", {2}, 4},
        {EAVGCALLBACK_FAIL,
         false,
         0,
         nullptr,
         "enter 10005 connect room server response error, mostly arguments wrong.",
         {3},
         3},
        {EAVGCALLBACK_SUCC,
         true,
         5,
         "full",
         "enter 10005 server response error error = 5 cmd = (0x109_0x10A) message = full",
         {3},
         3},
        {EAVGCALLBACK_FAIL,
         true,
         7,
         nullptr,
         "enter 10005 server response error error = 7 cmd = (0x109_0x10A) message = unknown error",
         {3},
         3},
        {EAVGCALLBACK_SUCC,
         true,
         static_cast<uint32_t>(-8),
         "slow",
         "enter 10005 waiting timeout, please check your network",
         {3},
         3},
    };
    bool first = true;
    for (const Case& c : cases) {
        if (!first) {
            // Each row needs a room that has not entered, so the fixture is rebuilt by hand. The
            // first row uses the one gtest has already set up.
            TearDown();
            SetUp();
        }
        first = false;
        AVScopePtr<tagCsCmdDataReply> reply;
        // Without a reply object the room has only the callback result to go by, which is a case
        // of its own in the table.
        if (c.withReply) {
            reply.Attach(new tagCsCmdDataReply);
            reply->dwResult = c.replyCode;
            // When the message is left unset, the expected text ends in "unknown error".
            if (c.message) reply->strErrMsg = c.message;
        }
        room->EnterRoom();
        session().Answer(c.result, reply.get(), 1234, 0);
        EXPECT_EQ(delegate->Lines(), std::vector<std::string>{c.expected});
        EXPECT_EQ(session().closes, c.closes) << c.expected;
        EXPECT_EQ(info->GetConnectErrorCode(), c.connectError) << c.expected;
        EXPECT_EQ(info->IsConnected(), c.expected == "enter 0 ") << c.expected;
        // No close is expected exactly in the rows that succeed, so this stands for success in the
        // timer checks.
        const bool ok = c.closes.empty();
        EXPECT_EQ(room->HasQualityTipsTimer(), ok) << c.expected;
        if (ok) {
            EXPECT_EQ(info->GetRoomId(), 1234u);
            // A successful enter starts one audio check timer and one fetch timer, with these
            // intervals and types.
            EXPECT_EQ(session().audio->checkTimers, (std::vector<std::pair<uint32_t, uint32_t>>{{400, 3}}));
            EXPECT_EQ(session().logic->fetchTimers, (std::vector<std::pair<uint32_t, uint32_t>>{{20000, 3}}));
        }
    }
}

// The same timeout answer that is otherwise reported as 1005 and closes the session with 2 must be
// ignored in both states.
TEST_F(RoomTest, AnswerWhileTheContextExitsOrHasNoRoomReportsNothing) {
    for (int state : {AVRoomMulti::STATE_EXITING, AVRoomMulti::STATE_NONE}) {
        context.roomState = state;
        // Put back so that EnterRoom is not refused by the room logic state, which would itself
        // report a line.
        session().logic->state = EAVGROOM_STATE_NONE;
        room->EnterRoom();
        session().Answer(EAVGCALLBACK_TIMEOUT, nullptr, 0, 0);
        EXPECT_TRUE(delegate->Lines().empty());
        EXPECT_TRUE(session().closes.empty());
    }
}

// The room was created with type 1 and the answer assigns 3, so the enter result is held back
// until the role change has finished.
TEST_F(RoomTest, AnotherRoomTypeWaitsForTheRoleChangeAndThenSucceedsWhateverItGave) {
    room->EnterRoom();
    session().Answer(EAVGCALLBACK_SUCC, nullptr, 1234, 3);
    EXPECT_TRUE(delegate->Lines().empty());
    // The assigned type is already stored and passed to the context while the role change is still
    // running.
    EXPECT_EQ(info->GetRoomType(), 3);
    EXPECT_EQ(context.filled, std::vector<int>{3});
    ASSERT_EQ(session().logic->abilityRoomTypes, std::vector<int>{3});
    // A second change while the first runs is refused at once.
    AVScopePtr<testing::RecordingCallback> second(ScopePtrNew);
    // Refused with 1001 through its own callback; the running change is not touched.
    room->ChangeRoleByRoomType(2, second.get());
    ASSERT_EQ(second->Calls().size(), 1u);
    EXPECT_EQ(second->Calls()[0].code, 1001);
    // The change fails, yet the enter completes with 0, followed by the room type taking effect.
    session().logic->abilityCallback->OnCallback(EAVGCALLBACK_FAIL, nullptr);
    EXPECT_EQ(delegate->Lines(), (std::vector<std::string>{"enter 0 ", "event 400 1"}));
}

// Both an answer with the room's own type 1 and one with 0 mean there is nothing to change, so the
// enter completes without a role command.
TEST_F(RoomTest, TheRoomsOwnTypeOrZeroCompletesAtOnceAndOneTipsTimerServesEveryAnswer) {
    Enter(1);
    EXPECT_EQ(delegate->Lines(), std::vector<std::string>{"enter 0 "});
    EXPECT_TRUE(session().logic->abilityRoomTypes.empty());
    EXPECT_TRUE(room->HasQualityTipsTimer());
    // Lets the second enter through; a room logic that counts as entered would refuse it.
    session().logic->state = EAVGROOM_STATE_NONE;
    Enter(0);
    EXPECT_EQ(delegate->Lines().size(), 2u);
    EXPECT_TRUE(room->HasQualityTipsTimer());
}

// One recorder collects three outcomes in order: 1201 before the enter, 65536 for a command that
// is not accepted, 1005 for an answer that times out.
TEST_F(RoomTest, RoleChangeNeedsAConnectionAndAnAcceptedCommand) {
    AVScopePtr<testing::RecordingCallback> done(ScopePtrNew);
    room->ChangeRoleByRoomType(2, done.get());
    Enter(1);
    session().logic->acceptAbility = false;
    room->ChangeRoleByRoomType(2, done.get());
    session().logic->acceptAbility = true;
    // Reaches the server only because the refused call before it freed the slot; otherwise this
    // would end in 1001.
    room->ChangeRoleByRoomType(2, done.get());
    session().logic->abilityCallback->OnCallback(EAVGCALLBACK_TIMEOUT, nullptr);
    const auto calls = done->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, 1201);
    EXPECT_EQ(calls[0].info, "room not exist");
    EXPECT_EQ(calls[1].code, 65536);
    EXPECT_EQ(calls[2].code, 1005);
}

// The reason decides three things: what the delegate hears, the close reason and the stored exit
// result. Reason 10003 is reported as 10001, and an unlisted one such as 7 keeps its number,
// closes with 0 and stores 0.
TEST_F(RoomTest, ExitReportsByReasonAndClosesTheSession) {
    struct Case {
        int reason;
        std::string expected;
        int closeReason;
        uint32_t exitResult;
    };
    const Case cases[] = {
        {0, "exit", 0, 0},
        {1005, "disconnect 1005 waiting timeout, please check your network", 2, 1},
        {10003, "disconnect 10001 server response error", 2, 2},
        {10007, "disconnect 10007 room dissolved because of overuse", 2, 2},
        {7, "disconnect 7 unknown error", 0, 0},
    };
    for (const Case& c : cases) {
        delegate->Clear();
        session().closes.clear();
        // The exit in the previous row changes the state, so it is set again before each exit.
        session().logic->state = EAVGROOM_STATE_ENTERED;
        EXPECT_EQ(room->ExitRoom(c.reason), 0);
        EXPECT_EQ(delegate->Lines(), std::vector<std::string>{c.expected});
        EXPECT_EQ(session().closes, std::vector<int>{c.closeReason}) << c.reason;
        EXPECT_EQ(info->GetExitResult(), c.exitResult) << c.reason;
    }
    // Quitting already: 1001 and nothing reported; a requesting room logic still exits.
    delegate->Clear();
    session().logic->state = EAVGROOM_STATE_QUITTING;
    EXPECT_EQ(room->ExitRoom(0), 1001);
    EXPECT_TRUE(delegate->Lines().empty());
    session().logic->state = EAVGROOM_STATE_REQUESTING;
    EXPECT_EQ(room->ExitRoom(0), 0);
    EXPECT_EQ(delegate->Lines(), std::vector<std::string>{"exit"});
}

// The room does not own its session. Once the references held by the context and by this test are
// gone, the exit finds none and returns 1201 without reporting anything.
TEST_F(RoomTest, ExitWithoutASessionIs1201) {
    AVScopePtr<FakeSession> held = context.session;
    room->Destroy();
    room.Attach(new TestRoom(info.get(), appLogic.get(), held.get(), delegate.get()));
    context.session.reset();
    held.reset();
    EXPECT_EQ(room->ExitRoom(0), 1201);
    EXPECT_TRUE(delegate->Lines().empty());
}

// While connection keeping is on, each tick compares the connected server with the list and
// redirects when its address is missing.
TEST_F(RoomTest, ConnectionKeepingRedirectsWhileTheServerIsOffTheList) {
    Enter(1);
    // Only the address counts: port 9999 over UDP still matches the entry with port 7000 over TCP,
    // so no redirect follows.
    session().logic->server = {0x0100007F, 9999, 0};  // listed address, other port and transport
    room->EnsureDC(true);
    // Switching it on twice is allowed, as is switching it off twice below.
    room->EnsureDC(true);
    EXPECT_TRUE(room->IsEnsureDCOn());
    EXPECT_TRUE(session().redirects.empty());
    EXPECT_FALSE(room->IsRedirectNeeded());

    session().logic->server = {0x0900007F, 7000, 1};  // not listed
    room->EnsureDCTick();
    room->EnsureDCTick();
    // One redirect per tick, as the fake session stays on the unlisted server.
    ASSERT_EQ(session().redirects.size(), 2u);
    EXPECT_EQ(session().redirects[0].size(), 2u);    // the whole list
    EXPECT_TRUE(appLogic->redirectTickets.empty());  // no redirect needed yet
    room->EnsureDC(false);
    EXPECT_FALSE(room->IsEnsureDCOn());
    room->EnsureDC(false);
}

// Dropping the OC entry takes the connected server off the list, which causes a redirect at once
// and marks that a new list is needed.
TEST_F(RoomTest, OcEntriesAreDroppedAndAskForTheEnterCommandAgainWithAccessType1) {
    const multi::app::RoomServerInfo list[] = {Server(0x0100007F, 7000, 1, 1), Server(0x0200007F, 7001, 0)};
    info->SetServerInfoList(list, 2);
    Enter(1);
    // The listed address makes this server count as known until its entry is removed.
    session().logic->server = {0x0100007F, 7000, 1};  // the OC entry, about to be dropped
    session().logic->accType = 1;
    room->EnsureDC(true);
    EXPECT_TRUE(room->IsRedirectNeeded());
    ASSERT_EQ(info->GetServerInfoList().size(), 1u);
    // This redirect comes from EnsureDC itself, before any tick.
    EXPECT_EQ(session().redirects.size(), 1u);
    room->EnsureDCTick();
    EXPECT_EQ(session().redirects.size(), 2u);
    // With access type 1 and the flag set, the app logic is asked for servers with the room's auth
    // buffer. Exactly one request has been made by now.
    EXPECT_EQ(appLogic->redirectTickets, std::vector<std::string>{"ticket"});
    // A redirect answer with servers stores them, clears the flag and redirects to them.
    multi::app::RoomServerInfo fresh = Server(0x0300007F, 7100, 1);
    tag_bi_buf key(reinterpret_cast<const uint8_t*>("new"), 3);
    appLogic->redirectCallback->OnSuccess(0, &key, &fresh, 1);
    EXPECT_FALSE(room->IsRedirectNeeded());
    EXPECT_EQ(info->GetRoomKey(), "new");
    ASSERT_EQ(session().redirects.size(), 3u);
    // The answer is used straight away: the third redirect goes to the new server, not to the
    // entry that was left.
    EXPECT_EQ(session().redirects.back()[0].dwIP, 0x0300007Fu);
}

// The system figure is capped at 10000 and the process figure may not exceed it. In these rows a
// process figure above 10000 becomes the capped system figure less 2000: 12000/9000 gives 7000 and
// 12000/12000 gives 8000. With a system figure of 1500 that would fall below zero, and 1500 is
// expected.
TEST_F(RoomTest, HelloFiguresAreClamped) {
    struct Case {
        uint16_t process, system, wantProcess, wantSystem;
    };
    const Case cases[] = {
        {12000, 9000, 7000, 9000}, {12000, 12000, 8000, 10000}, {15000, 1500, 1500, 1500},
        {500, 300, 300, 300},      {300, 500, 300, 500},        {10000, 10000, 10000, 10000},
    };
    for (const Case& c : cases) {
        // ClampHelloCpu changes its arguments in place, so it works on copies and the row stays
        // intact for the messages.
        uint16_t p = c.process, s = c.system;
        AVRoomMultiImpl::ClampHelloCpu(p, s);
        EXPECT_EQ(p, c.wantProcess) << c.process << "/" << c.system;
        EXPECT_EQ(s, c.wantSystem) << c.process << "/" << c.system;
    }
}

// The hello callback fills three output fields and, as a side effect, raises the quality event
// from the audio statistics.
TEST_F(RoomTest, HelloFillsItsFieldsAndRaisesTheQualityEvent) {
    session().audio->stat.expected = 200;
    session().audio->stat.received = 150;
    session().audio->stat.codecScore = 37;
    session().audio->stat.helloRtt = 88;
    uint32_t time = 0;
    // Start values above the allowed range make a field that was left unwritten fail the checks
    // below.
    uint16_t process = 0xFFFF, system = 0xFFFF;
    room->RoomLogic_OnHelloBegin(&time, &process, &system);
    EXPECT_NE(time, 0u);
    EXPECT_LE(system, 10000);
    EXPECT_LE(process, system);
    ASSERT_EQ(delegate->Lines(), std::vector<std::string>{"event 500 0"});
    const auto q = delegate->Data<AVRoomQualityRecord>(0);
    EXPECT_EQ(q.weight, 37);
    // 200 packets expected and 150 received leave 50 missing, which is 25 percent.
    EXPECT_FLOAT_EQ(q.loss, 25.0f);
    EXPECT_EQ(q.delay, 88);
    // More received than expected counts no loss; without an audio logic there is no event.
    session().audio->stat.received = 300;
    room->RoomLogic_OnHelloBegin(&time, &process, &system);
    EXPECT_FLOAT_EQ(delegate->Data<AVRoomQualityRecord>(1).loss, 0.0f);
    session().audio.reset();
    room->RoomLogic_OnHelloBegin(&time, &process, &system);
    // Still two events, so the third call, made without an audio logic, raised none.
    EXPECT_EQ(delegate->Lines().size(), 2u);
}

// A refusal and a kick-out both end in an exit with close reason 2. Refusal code 1000 is reported
// as 10007, while 1001 and the kick-out become 10001.
TEST_F(RoomTest, RefusalAndKickOutLeaveTheRoom) {
    struct Case {
        int which;  // 0 refusal, 1 kick-out
        int code;
        std::string expected;
    };
    const Case cases[] = {
        {0, 1000, "disconnect 10007 room dissolved because of overuse"},
        {0, 1001, "disconnect 10001 server response error"},
        {1, 0, "disconnect 10001 server response error"},
    };
    for (const Case& c : cases) {
        delegate->Clear();
        session().closes.clear();
        // The room has to count as entered again, because the previous row left the context in the
        // exiting state.
        context.roomState = AVRoomMulti::STATE_ENTER_OK;
        session().logic->state = EAVGROOM_STATE_ENTERED;
        if (c.which == 0)
            room->RoomLogic_OnServerRefused(0x109, c.code);
        else
            room->RoomLogic_OnServerKickOut(2);
        EXPECT_EQ(context.roomState, AVRoomMulti::STATE_EXITING);
        EXPECT_EQ(delegate->Lines(), std::vector<std::string>{c.expected});
        EXPECT_EQ(session().closes, std::vector<int>{2});
    }
}

// After a breakup only entries with the transport of the lost connection are tried, unlike in
// connection keeping, which passes the whole list.
TEST_F(RoomTest, BreakupRedirectsOverTheSameTransportAndResumeRaises1001) {
    Enter(1);
    session().logic->server = {0x0200007F, 7001, 0};  // the UDP entry
    delegate->Clear();
    room->RoomLogic_OnConnectBreakup();
    ASSERT_EQ(session().redirects.size(), 1u);
    // The list holds one TCP and one UDP entry, so a single UDP server remains.
    ASSERT_EQ(session().redirects[0].size(), 1u);
    EXPECT_EQ(session().redirects[0][0].bTCP, 0);
    room->RoomLogic_OnConnectResume();
    EXPECT_EQ(delegate->Lines(), (std::vector<std::string>{"event 1000 0", "event 1001 0"}));
}

// Walks one breakup through two failed redirects to the end of the give-up time. The clock is
// moved by hand and the armed retries are only recorded.
TEST_F(RoomTest, ABrokenConnectionIsRedirectedAgainUntilItIsGivenUpAs1005) {
    Enter(1);
    context.roomState = AVRoomMulti::STATE_ENTER_OK;
    session().logic->state = EAVGROOM_STATE_ENTERED;
    delegate->Clear();
    room->RoomLogic_OnConnectBreakup();
    ASSERT_EQ(session().redirects.size(), 1u);
    // Each failed redirect is tried again a little later while the connection is still broken.
    room->RoomLogic_OnIpRedirectStatus(2, 1);
    // A failed status does not redirect at once; it arms a single retry, and the next redirect
    // waits for the tick.
    EXPECT_EQ(room->retries, std::vector<uint32_t>{AVRoomMultiImpl::kRedirectRetryMs});
    room->now += AVRoomMultiImpl::kRedirectRetryMs;
    room->RedirectRetryTick();
    EXPECT_EQ(session().redirects.size(), 2u);
    room->RoomLogic_OnIpRedirectStatus(3, 1);
    EXPECT_EQ(room->retries.size(), 2u);
    EXPECT_TRUE(session().closes.empty());
    // Broken for the whole give-up time: the room ends, reported as a lost room.
    room->now += AVRoomMultiImpl::kBrokenGiveUpMs;
    room->RedirectRetryTick();
    // The tick that finds the time used up leaves the room and sends no third redirect.
    EXPECT_EQ(session().redirects.size(), 2u);
    EXPECT_EQ(context.roomState, AVRoomMulti::STATE_EXITING);
    EXPECT_EQ(session().closes, std::vector<int>{2});
    // One event 1000 for each of the two redirects, then the disconnect. The failed statuses add
    // no line.
    EXPECT_EQ(delegate->Lines(), (std::vector<std::string>{
                                     "event 1000 0", "event 1000 0",
                                     "disconnect 1005 waiting timeout, please check your network"}));
    room->RedirectRetryTick();
    EXPECT_EQ(delegate->Lines().size(), 3u) << "reported once";
}

// Covers when the broken time starts and when it is cleared: a mending redirect clears it, a
// repeated breakup does not restart it.
TEST_F(RoomTest, ARedirectThatMendsTheConnectionEndsTheBreakupAndARepeatedBreakupCanGiveUp) {
    Enter(1);
    context.roomState = AVRoomMulti::STATE_ENTER_OK;
    session().logic->state = EAVGROOM_STATE_ENTERED;
    room->RoomLogic_OnConnectBreakup();
    // Status 0 ends the breakup, so no retry is armed.
    room->RoomLogic_OnIpRedirectStatus(0, 0);
    EXPECT_TRUE(room->retries.empty());
    // A later breakup counts its own time: the first one long ago does not end the room.
    room->now += 10 * AVRoomMultiImpl::kBrokenGiveUpMs;
    delegate->Clear();
    room->RoomLogic_OnConnectBreakup();
    EXPECT_EQ(session().redirects.size(), 2u);
    EXPECT_TRUE(session().closes.empty());
    // The room logic repeats the breakup while nothing arrives; a redirect that never reports does not
    // keep the room alive past the give-up time.
    room->now += AVRoomMultiImpl::kBrokenGiveUpMs / 2;
    room->RoomLogic_OnConnectBreakup();
    EXPECT_TRUE(session().closes.empty());
    room->now += AVRoomMultiImpl::kBrokenGiveUpMs / 2;
    room->RoomLogic_OnConnectBreakup();
    EXPECT_EQ(session().closes, std::vector<int>{2});
    ASSERT_FALSE(delegate->Lines().empty());
    EXPECT_EQ(delegate->Lines().back(), "disconnect 1005 waiting timeout, please check your network");
    // A resume in time clears the breakup: the retry tick then does nothing.
    room->RoomLogic_OnConnectResume();
    const size_t before = session().redirects.size();
    room->RedirectRetryTick();
    EXPECT_EQ(session().redirects.size(), before);
}

// Checks which reports from the room logic turn into events, and that unchanged values and a new
// type of 0 do not.
TEST_F(RoomTest, CountsRoomTypeAndSelfSelectionEvents) {
    testing::SdkLogCapture log;
    Enter(1);
    delegate->Clear();
    room->RoomLogic_OnRoomUserUpdate(9, 4, 2);
    room->RoomLogic_OnAudioStreamsNumUpdate();  // the first report always counts as a change
    room->RoomLogic_OnAudioStreamsNumUpdate();  // unchanged: no event
    room->RoomLogic_OnRoomTypeChanged(1, 0);    // ignored
    // A type change pushed by the server is stored, reported with sub code 2 and followed by a
    // role command for type 2. The enter itself sent none, as it kept the room's own type.
    room->RoomLogic_OnRoomTypeChanged(1, 2);
    EXPECT_EQ(delegate->Lines(), (std::vector<std::string>{"event 450 0", "event 451 0", "event 400 2"}));
    const auto counts = delegate->Data<AVRoomUserCountRecord>(0);
    EXPECT_EQ(counts.all, 9u);
    EXPECT_EQ(counts.acc, 4u);
    EXPECT_EQ(counts.proxy, 2u);
    EXPECT_EQ(delegate->Data<int32_t>(2), 2);
    EXPECT_EQ(info->GetRoomType(), 2);
    EXPECT_EQ(session().logic->abilityRoomTypes, std::vector<int>{2});

    // The repeated true changes nothing, so three calls give two log lines: one for the selection
    // and one for its end.
    room->RoomLogic_OnSelfAudioBeSelected(true);
    room->RoomLogic_OnSelfAudioBeSelected(true);
    room->RoomLogic_OnSelfAudioBeSelected(false);
    EXPECT_EQ(log.Count("UpdateSpeakingEndpointList"), 2);
}

// A hello answer that reaches the room once its logic left the entered state (the room is being
// left) counts the streams as a query would then, none, and raises the count's event when it
// changed; the room no longer connected is said in an information line, not as a fault.
TEST_F(RoomTest, AHelloAnswerDuringTheExitCountsNoStreamsAndSaysSo) {
    testing::SdkLogCapture log;
    Enter(1);
    delegate->Clear();
    // Empties the log so that the counts below cover just the stream report and not the enter.
    log.Take();
    session().logic->state = EAVGROOM_STATE_QUITTING;
    room->RoomLogic_OnAudioStreamsNumUpdate();  // the first report always counts as a change
    EXPECT_EQ(delegate->Lines(), std::vector<std::string>{"event 451 0"});
    // The event carries 0 streams, as the room logic is no longer in the entered state.
    EXPECT_EQ(delegate->Data<uint32_t>(0), 0u);
    const std::string lines = log.Take();
    EXPECT_EQ(testing::SdkLogCapture::CountOf(lines, "AV_ERR_ROOM_NOT_EXIST"), 1) << lines;
    // The line that mentions the missing room must not be at error level.
    EXPECT_EQ(testing::SdkLogCapture::CountOf(lines, "|E|"), 0) << lines;
    EXPECT_EQ(testing::SdkLogCapture::CountOf(lines, "AV_ASSERT"), 0) << lines;
}

// An event raised off the main thread is queued and reaches the delegate when the main thread
// polls.
TEST_F(RoomTest, MainThreadEventsRaisedElsewhereWaitForThePoll) {
    Enter(1);
    delegate->Clear();
    std::thread other([&] { room->RoomLogic_OnConnectResume(); });
    // Joined before the check, so an empty list proves that the event is waiting and not that the
    // call has yet to run.
    other.join();
    EXPECT_TRUE(delegate->Lines().empty());
    PollMain();
    EXPECT_EQ(delegate->Lines(), std::vector<std::string>{"event 1001 0"});
}

// A timer host counting the ticks that reach it.
class TickHost : public AVObject {
public:
    // Keeps the callback it was given, which lets the test check that the host learns which timer
    // fired.
    void AVTimer_OnTimer(AVTimerCallBack* callback) {
        ++ticks;
        last = callback;
    }
    int ticks = 0;
    AVTimerCallBack* last = nullptr;
};

// The callback holds its host weakly: a tick is delivered as long as some reference keeps the host
// alive and is dropped afterwards.
TEST(TimerCallbackTest, TicksReachTheHostOnlyWhileItLives) {
    AVScopePtr<TickHost> host(ScopePtrNew);
    AVScopePtr<CAVTimerCallBack<TickHost>> callback(ScopePtrNew);
    callback->SetAdapterHost(host.get());
    callback->OnTimer(callback.get());
    EXPECT_EQ(host->ticks, 1);
    EXPECT_EQ(host->last, callback.get());
    TickHost* raw = host.get();
    // A reference taken by hand, so the host survives the reset of the smart pointer until the
    // matching Release.
    raw->AddRef();
    host.reset();
    // Still alive through the extra reference: ticks arrive; after the last release they are dropped.
    callback->OnTimer(callback.get());
    EXPECT_EQ(raw->ticks, 2);
    raw->Release();
    // The host is gone by now, so its counter cannot be read; the tick simply has to pass without
    // reaching it.
    callback->OnTimer(callback.get());
}

}  // namespace
}  // namespace korvane::av

namespace korvane::av {
namespace {

// A session-sink host that declares two of the events only.
class SinkHost : public AVObject {
public:
    // Writes the host's name in front of the event, so the shared list shows both who was told and
    // in which order.
    void RoomLogic_OnConnectResume() { lines->push_back(name + " resume"); }
    void AudioLogic_OnDeviceStart(const std::string& device, int) {
        lines->push_back(name + " start " + device);
    }
    std::string name;
    std::vector<std::string>* lines = nullptr;
};

// The adapter is what the fan-out holds. It does not keep its host alive, so the test must hold
// the host for as long as events are expected.
AVScopePtr<CAVGSessionSinkAdapter<SinkHost>> AdapterOf(SinkHost* host) {
    AVScopePtr<CAVGSessionSinkAdapter<SinkHost>> adapter(ScopePtrNew);
    adapter->SetAdapterHost(host);
    return adapter;
}

// The fan-out passes each event to its sinks in the order they were added and has room for two.
TEST(SessionSinkFanOutTest, TwoSinksInOrderTheThirdIsNotAddedAndGoneHostsHearNothing) {
    std::vector<std::string> lines;
    AVScopePtr<SinkHost> a(ScopePtrNew), b(ScopePtrNew), c(ScopePtrNew);
    a->name = "a", b->name = "b", c->name = "c";
    a->lines = b->lines = c->lines = &lines;
    auto sa = AdapterOf(a.get()), sb = AdapterOf(b.get()), sc = AdapterOf(c.get());
    AVScopePtr<CAVGSessionSinkAdapterMgr> fanOut(ScopePtrNew);
    fanOut->AddSink(sa.get());
    // Adding a held sink again takes no second slot; otherwise b would not fit and a would be told
    // twice.
    fanOut->AddSink(sa.get());  // already held
    fanOut->AddSink(sb.get());
    fanOut->AddSink(sc.get());  // both slots taken
    EXPECT_EQ(fanOut->SinkCount(), 2);
    fanOut->RoomLogic_OnConnectResume();
    fanOut->AudioLogic_OnDeviceStart("\\audio\\mic", 0);
    fanOut->RoomLogic_OnConnectBreakup();  // declared by no host: dropped
    // Each event goes to both sinks before the next one starts.
    EXPECT_EQ(lines, (std::vector<std::string>{"a resume", "b resume", "a start \\audio\\mic",
                                               "b start \\audio\\mic"}));
    // Removing an unknown sink changes nothing; removing the first frees its slot for another.
    fanOut->RemoveSink(sc.get());
    // Removing null is accepted and leaves both sinks in place.
    fanOut->RemoveSink(nullptr);
    EXPECT_EQ(fanOut->SinkCount(), 2);
    fanOut->RemoveSink(sa.get());
    fanOut->AddSink(sc.get());
    lines.clear();
    // A host that is gone hears nothing through its adapter.
    b.reset();
    fanOut->RoomLogic_OnConnectResume();
    EXPECT_EQ(lines, std::vector<std::string>{"c resume"});
}

}  // namespace
}  // namespace korvane::av
