/*
 * Drives the proxy through redirects, switches and a close against fake connections and a sink
 * that records its calls as text events. The fixture builds a proxy whose first room logic is the
 * origin; a redirect or switch then makes a further one, which the test enters, refuses or times
 * out by hand. Requests run on a worker and callbacks on the main-thread queue, so tests drain the
 * one and poll the other before checking results. Elapsed times are checked as lower bounds, a
 * little under the nominal timer values.
 */
#include "room/session/avg_room_logic_proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cmath>

#include "room/session/av_session_test_util.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_env_param.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

using testing::EnterThroughFirstConnection;
using testing::PollUntil;
using testing::StatusSink;
using testing::TestProxy;
using testing::TestRoomLogic;

// The session as the proxy reaches it: fills every ability option, has no audio logic.
class HandleTarget : public ICoreSession {
public:
    // This and the room type below are what Request_AsyncFire passes on to Request; EnterOrigin
    // passes the same 3 and 1 itself.
    int GetLornScene() override { return 3; }
    int GetRoomType() override { return 1; }
    int GetLornRoleTypeFromRoomType(int, int) override { return 1; }
    // With no audio logic, the proxy skips the check timer and the clearing of the blacklist.
    bool GetAudioLogic(IAVGAudioLogic**) override { return false; }
    // It has to succeed for a filled record, or Request_AsyncFire would report a time-out and
    // never send the enter.
    bool FillAbilityOption(tagAVGAbilityOption* option) override { return option != nullptr; }
    int GetAudioCategory() override { return 7; }
    bool SetallUserNum(uint32_t) override { return false; }
    bool SetaccUserNum(uint32_t) override { return false; }
    bool SetproxyUserNum(uint32_t) override { return false; }
};

// Describes a TCP server on the loopback address. The IP is put in network byte order, while the
// port is stored as given.
tagRoomSvrInfo Server(uint16_t port) {
    tagRoomSvrInfo s;
    s.dwIP = htonl(0x7F000001u);
    s.wPort = port;
    s.bTCP = 1;
    return s;
}

class ProxyTest : public ::testing::Test {
protected:
    // Makes the test thread the main thread, so callbacks queued for it run when the test polls.
    // The session is put behind the handle before the proxy is created with that handle.
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        handle->SetObject(target.get());
        tagRoomSvrInfo server = Server(9001);
        ASSERT_TRUE(proxy->Create(5, &server, 1, sig, sizeof sig, handle.get(), sink.get()));
        option->dwFlags |= CAVGRoomLogicProxy::kSection12Bit;
        option->strSection12 = "section twelve";
        // RoomRedirect and SwitchRoom send their request only if the proxy can supply an ability
        // option, so one is saved up front.
        ASSERT_TRUE(proxy->SaveAVGAbilityOption(option.get(), nullptr));
    }
    // The order matters: work still queued after Destroy may reach for the session, so the handle
    // is emptied only once the worker and the main-thread queue have run.
    void TearDown() override {
        proxy->Destroy();
        testing::DrainWorker();  // posted requests and timers finish before the next test
        MainThreadHelp::GetInstance()->Poll();
        handle->SetObject(nullptr);
    }
    // Enters the origin room as the session does.
    void EnterOrigin() {
        // The logic made first is the one from Create in SetUp. Its state is set by hand because
        // this enter bypasses the proxy's own request path.
        TestRoomLogic* origin = proxy->Made(0).get();
        origin->SetRoomState(EAVGROOM_STATE_REQUESTING);
        ASSERT_TRUE(origin->Request(option.get(), nullptr, 3, 1));
        ASSERT_TRUE(EnterThroughFirstConnection(origin, 1234));
        // Drops the events of the enter itself, so that later checks see what the test under way
        // caused.
        sink->Clear();
    }
    // Asks for the same room 5 on another port. The option starts out empty, as the proxy fills it
    // from the saved one.
    bool Redirect() {
        tagRoomSvrInfo server = Server(9002);
        CScopePtr<tagAVGAbilityOption> fresh = MakeRecord<tagAVGAbilityOption>();
        return proxy->RoomRedirect(5, &server, 1, fresh.get(), sig, sizeof sig);
    }

    const uint8_t sig[3] = {1, 2, 3};
    AVScopePtr<HandleTarget> target{ScopePtrNew};
    AVScopePtr<CRefObjectProxy<ICoreSession>> handle{ScopePtrNew};
    AVScopePtr<StatusSink> sink{ScopePtrNew};
    AVScopePtr<TestProxy> proxy{ScopePtrNew};
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
};

// For places within the range, the expected distance is 400 times the real one divided by the
// range: 50 of 100 gives 200, and 10 ahead with 10 to the right gives about 14.14 * 4 = 56.57. The
// member's own place gives 1, while a zero range or a place beyond it gives 10000. Azimuth grows
// to the right, so the left is -90.
TEST(ProxySpatialTest, MembersArePlacedByTheOwnAxesAndTheRange) {
    const float forward[3] = {1, 0, 0}, rightward[3] = {0, 1, 0}, upward[3] = {0, 0, 1};
    const struct {
        const char* name;
        int x, y, z, range;
        float azimuth, elevation, distance;
    } cases[] = {
        {"same place", 0, 0, 0, 100, 0, 0, 1.0f},
        {"no range", 10, 0, 0, 0, 0, 0, 10000},
        {"twice the range", 200, 0, 0, 100, 0, 0, 10000},
        {"ahead at half range", 50, 0, 0, 100, 0, 0, 200},
        {"to the right", 0, 25, 0, 100, 90, 0, 100},
        {"to the left", 0, -25, 0, 100, -90, 0, 100},
        {"behind", -25, 0, 0, 100, 180, 0, 100},
        {"overhead", 0, 0, 25, 100, 0, 90, 100},
        {"ahead and right", 10, 10, 0, 100, 45, 0, static_cast<float>(std::sqrt(200.0) * 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = CAVGRoomLogicProxy::SpatialFor(c.x, c.y, c.z, forward, rightward, upward, c.range);
        EXPECT_NEAR(s.azimuth, c.azimuth, 1e-3);
        EXPECT_NEAR(s.elevation, c.elevation, 1e-3);
        EXPECT_NEAR(s.distance, c.distance, 1e-2);
    }
}

// Follows a successful redirect through its three stages: both logics present, the origin's quit,
// then the swap. Timestamps are kept along the way to check the gaps between the stages.
TEST_F(ProxyTest, RedirectOfAnEnteredOriginQuitsItThenSwapsAndAsksForTheBanSync) {
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    ASSERT_TRUE(Redirect());
    EXPECT_TRUE(proxy->IsRoomRedirecting());
    EXPECT_EQ(proxy->GetRoomState(), EAVGROOM_STATE_NONE) << "a redirect is under way";
    CAVGRoomLogic* current = nullptr;
    ASSERT_TRUE(proxy->GetRoomLogic(&current));
    EXPECT_EQ(current, origin.get()) << "the origin serves until the redirect logic has entered";
    // The getter hands out a reference, which the test has to give back.
    current->Release();

    AVScopePtr<TestRoomLogic> redirect = proxy->Made(1);
    ASSERT_TRUE(redirect);
    // The answer carries the same room id, 1234, as the origin's enter did.
    ASSERT_TRUE(EnterThroughFirstConnection(redirect.get(), 1234));
    int64_t statusAt = 0, banAt = 0;
    // Success is reported when the enter is answered, well before the swap, so this event is the
    // starting point for the timing below.
    ASSERT_TRUE(sink->Has("redirect status 0,0", &statusAt));
    // Custom data now goes out through both logics, and the redirect logic's result is returned.
    const uint8_t data[] = {'h', 'i'};
    EXPECT_EQ(proxy->SendCustomData(data, 2, 1), 0);
    EXPECT_EQ(proxy->SendCustomData(data, 2, 1), 1002) << "both hold a pending message now";

    // About 100 ms later the origin quits with reason 3 (completed at once, no quit command)...
    ASSERT_TRUE(PollUntil([&] { return origin->GetRoomState() == EAVGROOM_STATE_NONE; }));
    const auto quitSeen = std::chrono::steady_clock::now();
    EXPECT_EQ(origin->connections.at(0)->sent.size(), 1u) << "only the enter; reason 3 sends no quit";
    // ... and 100 ms after its completion the redirect logic takes the origin's place.
    ASSERT_TRUE(PollUntil([&] { return sink->Has("audio ban", &banAt); }));
    EXPECT_GE(std::chrono::steady_clock::now() - quitSeen, std::chrono::milliseconds(90));
    // Two timers of 100 ms lie between the two events, one before the origin's quit and one after
    // it. The bound of 190 leaves 10 ms for timer and clock rounding.
    EXPECT_GE(banAt - statusAt, 190);
    EXPECT_FALSE(proxy->IsRoomRedirecting());
    CAVGRoomLogic* origin2 = nullptr;
    ASSERT_TRUE(proxy->GetOrginRoomLogic(&origin2));
    EXPECT_EQ(origin2, redirect.get());
    origin2->Release();
    EXPECT_EQ(proxy->GetRoomState(), EAVGROOM_STATE_ENTERED);
    EXPECT_TRUE(redirect->Members()->armed.count(CAVGUserInfoMgr::kTimerFetch)) << "member fetch restarted";
    // The proxy let the old room logic go without destroying it: it still holds its connection.
    EXPECT_NE(origin->GetCsProcessor(), nullptr);
}

// While a redirect moves the room, the server refuses what the origin still sends on the old
// connection (the member moved, or a restarted server does not know it): those refusals no longer
// speak for the room; the redirect's own do, and the origin's again once no redirect runs.
TEST_F(ProxyTest, TheOriginsRefusalDoesNotEndTheRoomWhileARedirectMovesIt) {
    // Probes the same refusal from both logics before, during and after the redirect, calling the
    // proxy directly in place of a server.
    testing::SdkLogCapture log;
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    const std::string refusal = "refused " + std::to_string(0x116) + " -11";
    const auto refusedBy = [&](IAVGRoomLogic* logic) {
        // Clearing first ties the result to this one call; an event left from an earlier probe
        // would otherwise count as a hit.
        sink->Clear();
        proxy->RoomLogic_OnServerRefused(logic, 0x116, -11);
        return sink->Has(refusal);
    };
    EXPECT_TRUE(refusedBy(origin.get()));
    ASSERT_TRUE(Redirect());
    AVScopePtr<TestRoomLogic> redirect = proxy->Made(1);
    EXPECT_FALSE(refusedBy(origin.get())) << "before the redirect's enter is answered";
    EXPECT_TRUE(refusedBy(redirect.get()));
    ASSERT_TRUE(EnterThroughFirstConnection(redirect.get(), 1234));
    ASSERT_TRUE(PollUntil([&] { return sink->Has("redirect status 0,0"); }));
    EXPECT_FALSE(refusedBy(origin.get())) << "after it, while the origin quits";
    // Two, for the two origin refusals made while the redirect ran. The earlier one reached the
    // sink and so logs no such line.
    EXPECT_EQ(log.Count("of the room logic being replaced: ignored"), 2);
    // Once the redirect logic has taken the origin's place, its refusals are the room's.
    ASSERT_TRUE(PollUntil([&] { return !proxy->IsRoomRedirecting(); }));
    EXPECT_TRUE(refusedBy(redirect.get()));
}

// The push is delivered while no redirect runs and dropped once one does. The second redirect
// fails because the first still holds the slot.
TEST_F(ProxyTest, OnlyOneRedirectAtATimeAndFurtherPushesAreDropped) {
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    testing::SdkLogCapture log;
    proxy->RoomLogic_OnRecvIpRedirectScPush(origin.get(), "10.0.0.9", 2, 0);
    EXPECT_TRUE(sink->Has("redirect push 10.0.0.9 2"));
    ASSERT_TRUE(Redirect());
    EXPECT_FALSE(Redirect()) << "a second redirect is refused";
    sink->Clear();
    proxy->RoomLogic_OnRecvIpRedirectScPush(origin.get(), "10.0.0.10", 2, 0);
    EXPECT_TRUE(sink->Events().empty());
    EXPECT_EQ(log.Count("redirecting. igrone ip redirect scpush"), 1);
    EXPECT_EQ(log.Count("10.0.0."), 0) << "the pushed address is a credential and never logged";
}

// The enter is sent but times out, so the redirect logic is discarded while the origin stays
// entered throughout.
TEST_F(ProxyTest, RedirectWhoseEnterCannotStartReportsATimeOutAndKeepsTheOrigin) {
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    ASSERT_TRUE(Redirect());
    AVScopePtr<TestRoomLogic> redirect = proxy->Made(1);
    ASSERT_TRUE(PollUntil([&] { return redirect->GetCsProcessor() != nullptr; }));
    // The connection becomes visible before the request task has finished, so the worker is
    // drained before the test acts on it.
    testing::DrainWorker();
    redirect->connections.at(0)->Raise(EAVGCS_STATE_CONNECTED);
    redirect->connections.at(0)->TimeOut(0);  // the enter is never answered
    ASSERT_TRUE(PollUntil([&] { return !proxy->IsRoomRedirecting(); }));
    // Polled separately, because the slot is emptied before the sink is told. The 3 is the
    // time-out code and the 1 the status bit set by RedirectRequest.
    ASSERT_TRUE(PollUntil([&] { return sink->Has("redirect status 3,1"); }));
    EXPECT_EQ(proxy->GetRoomState(), EAVGROOM_STATE_ENTERED) << "the origin keeps serving";
    EXPECT_EQ(origin->GetRoomState(), EAVGROOM_STATE_ENTERED);
}

// Each case runs a whole redirect on the same proxy, which also shows that a failed one leaves
// room for the next. Codes -10 and -11 count as refusals by the room, 5 as a plain failure.
TEST_F(ProxyTest, RedirectWhoseSignatureIsRefusedReportsTheRoomRefusedAndOtherFailuresDoNot) {
    const struct {
        const char* name;
        uint32_t code;
        bool refused;
    } cases[] = {{"signature refused", static_cast<uint32_t>(-10), true},
                 {"member refused", static_cast<uint32_t>(-11), true},
                 {"other failure", 5, false}};
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->Clear();
        // The next logic made gets this index: 1 in the first case, 2 in the second, 3 in the
        // third.
        const size_t index = proxy->made.size();
        ASSERT_TRUE(Redirect());
        AVScopePtr<TestRoomLogic> redirect = proxy->Made(index);
        ASSERT_TRUE(PollUntil([&] { return redirect->GetCsProcessor() != nullptr; }));
        testing::DrainWorker();
        testing::FakeCs& cs = *redirect->connections.at(0);
        cs.Raise(EAVGCS_STATE_CONNECTED);
        cs.Answer(0, testing::EnterAnswerBody(1), c.code);
        // A refusal is passed on inside the request callback, before the timer that sends this
        // status. Once the status is there, a missing refusal is truly missing and not just late.
        ASSERT_TRUE(PollUntil([&] { return sink->Has("redirect status 2,1"); }));
        const std::string refusal = "refused " + std::to_string(0x10A) + " " + std::to_string(int32_t(c.code));
        EXPECT_EQ(sink->Has(refusal), c.refused) << ::testing::PrintToString(sink->Events());
        EXPECT_FALSE(proxy->IsRoomRedirecting());
        EXPECT_EQ(origin->GetRoomState(), EAVGROOM_STATE_ENTERED) << "the proxy itself leaves the origin be";
    }
}

// Covers both halves of a switch: the origin's quit with the delayed start, then the new logic's
// enter and the swap. The order of the sink's events shows that the old members go before the
// outcome is reported.
TEST_F(ProxyTest, SwitchStartsAfterTheQuitAndReportsItsOutcomeAfterTheOldMembersLeave) {
    EnterOrigin();
    AVScopePtr<TestRoomLogic> origin = proxy->Made(0);
    AVGAPI_SetSDKEnv(1, 100, 0, 0);
    tagUserInfo self, other;
    self.u64Uin = 100;
    self.flag = 1;
    other.u64Uin = 77;
    other.flag = 1;
    // Gives the old room a second member, 77, whose removal is looked for below. The sink is
    // cleared afterwards so that events from this set-up do not count.
    ASSERT_TRUE(origin->ResetAllUserInfo({self, other}));
    sink->Clear();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(proxy->QuitRoomBeforeRoomSwitch());
    ASSERT_TRUE(PollUntil([&] { return sink->Has("switch start"); }));
    // The start comes from a 200 ms timer; 10 ms of slack are allowed.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(190));
    ASSERT_EQ(origin->connections.at(0)->sent.back().send->wSendCmd, 0x11) << "the origin quits first";

    tagRoomSvrInfo server = Server(9003);
    CScopePtr<tagAVGAbilityOption> fresh = MakeRecord<tagAVGAbilityOption>();
    ASSERT_TRUE(proxy->SwitchRoom(&server, 1, fresh.get(), sig, sizeof sig));
    EXPECT_FALSE(proxy->SwitchRoom(&server, 1, fresh.get(), sig, sizeof sig)) << "one switch at a time";
    AVScopePtr<TestRoomLogic> target = proxy->Made(1);
    // The room id 88 and type 2 given here are the values that must return in the switch status.
    ASSERT_TRUE(EnterThroughFirstConnection(target.get(), 88, 2));
    ASSERT_TRUE(PollUntil([&] { return sink->Has("switch status 0,88,2"); }));
    const std::vector<std::string> events = sink->Events();
    const auto deleted = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("delete ", 0) == 0 && e.find("77") != std::string::npos;
    });
    ASSERT_NE(deleted, events.end()) << "the old room's member is reported as gone; events: "
                                     << ::testing::PrintToString(events);
    // Compares positions in the recorded list. It holds because RoomSwitchSuccess clears the old
    // members before it arms the status timer.
    EXPECT_LT(deleted - events.begin(),
              std::find(events.begin(), events.end(), "switch status 0,88,2") - events.begin());
    CAVGRoomLogic* current = nullptr;
    ASSERT_TRUE(proxy->GetOrginRoomLogic(&current));
    EXPECT_EQ(current, target.get());
    current->Release();
    // The proxy let the old room logic go without destroying it: it still holds its connection.
    EXPECT_NE(origin->GetCsProcessor(), nullptr);
}

// The origin is never entered here, as a failing switch does not depend on it. The second case can
// start only because the first failure emptied the switch slot.
TEST_F(ProxyTest, FailedSwitchReportsItsCodeWithNoRoom) {
    const struct {
        const char* name;
        bool timeOut;
        const char* status;
    } cases[] = {{"refused enter", false, "switch status 2,0,-1"},
                 {"enter time-out", true, "switch status 3,0,-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagRoomSvrInfo server = Server(9003);
        CScopePtr<tagAVGAbilityOption> fresh = MakeRecord<tagAVGAbilityOption>();
        const size_t index = proxy->made.size();
        ASSERT_TRUE(proxy->SwitchRoom(&server, 1, fresh.get(), sig, sizeof sig));
        AVScopePtr<TestRoomLogic> target = proxy->Made(index);
        ASSERT_TRUE(PollUntil([&] { return target->GetCsProcessor() != nullptr; }));
        testing::DrainWorker();
        testing::FakeCs& cs = *target->connections.at(0);
        cs.Raise(EAVGCS_STATE_CONNECTED);
        if (c.timeOut)
            cs.TimeOut(0);
        else
            cs.Answer(0, testing::EnterAnswerBody(1), 5);
        ASSERT_TRUE(PollUntil([&] { return sink->Has(c.status); }));
        // No polling is needed: the slot is emptied before the status timer is even armed.
        EXPECT_FALSE(proxy->IsRoomSwitching());
        sink->Clear();
    }
}

// With no room to leave, the quit callback receives the reason passed to Close, 6, as its result.
// It must not run inside Close itself but when the main-thread queue is polled.
TEST_F(ProxyTest, CloseOfAnOriginThatNeverEnteredCompletesWithTheReasonAtPoll) {
    AVScopePtr<testing::RecordingQuitCallback> quit(ScopePtrNew);
    ASSERT_TRUE(proxy->Close(6, quit.get()));
    EXPECT_TRUE(quit->results.empty()) << "completed through the main-thread queue";
    ASSERT_TRUE(PollUntil([&] { return !quit->results.empty(); }));
    EXPECT_EQ(quit->results, std::vector<int>{6});
}

}  // namespace
}  // namespace korvane::av
