/*
 * Checks how a member list is built from fetch answers and kept current by sequence-numbered
 * pushes. UserInfoMgrTest pairs the manager with UserSink, which hands out fetch jobs on a
 * connection double; a test answers or times out a recorded request and reads the resulting events
 * with Take. ListAt brings the list to a known sequence, from which the push with the next number
 * applies. There the timers are looked up in armed and fired by hand, while UserInfoMgrTimerTest
 * lets real ones run.
 */
#include "room/session/avg_user_info_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "room/session/avg_env_param.h"
#include "room/session/room_logic_test_util.h"

namespace korvane::av {
namespace {

using testing::Bytes;
using testing::CmdProcessor;
using testing::ManualMgr;

constexpr uint64_t kSelf = 100;

// Hands out fetch jobs on one connection double and records the member events.
class UserSink : public IAVGUserInfoSink {
public:
    bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob** out) override {
        AVScopePtr<Cs0x0B_0x0C::CCsCmdJob> job(ScopePtrNew);
        job->SetCsProcessor(cs.get());
        // The caller takes over this added reference; the one held by job goes when the scope
        // pointer leaves the function.
        job->AddRef();
        *out = job.get();
        return true;
    }
    void OnServerRefused(uint16_t cmd, int code) override {
        rooms.Add("refused " + std::to_string(cmd) + " " + std::to_string(code));
    }
    void OnUserDelete(bi_array* users) override { rooms.Users("delete", users); }
    void OnUserInfoUpdate(bi_array* users) override { rooms.Users("update", users); }
    void OnUserJoin(bi_array* users) override { rooms.Users("join", users); }
    void OnUserPosChanged(bi_array* users) override { rooms.Users("pos", users); }

    // Copies before clearing, so an expectation sees just the events raised since the previous
    // Take.
    std::vector<std::string> Take() {
        auto events = rooms.Events();
        rooms.Clear();
        return events;
    }

    AVScopePtr<CmdProcessor> cs{ScopePtrNew};
    testing::RecordingRoomSink rooms;  // used for its event formatting only
};

tagUserInfo Item(uint64_t uin, uint16_t change = 0, uint8_t flag = 2) {
    tagUserInfo item;
    item.u64Uin = uin;
    item.flag = flag;
    item.wChange = change;
    return item;
}

tagMemberPush Push(uint32_t seq, std::vector<tagUserInfo> items, uint32_t keepDeparted = 0) {
    tagMemberPush push;
    push.dwSeq = seq;
    push.vecUserInfo = std::move(items);
    push.dwKeepDeparted = keepDeparted;
    return push;
}

// A 0x0C body: first value, sequence, the members (state 2), last value.
Bytes ListBody(uint32_t seq, const std::vector<uint64_t>& uins) {
    // Numbers go out high byte first. A member takes 10 bytes, so three members make a body of 4 +
    // 4 + 2 + 30 + 4 = 44 bytes.
    Bytes b;
    auto u32 = [&b](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    u32(0);
    u32(seq);
    b.push_back(static_cast<uint8_t>(uins.size() >> 8));
    b.push_back(static_cast<uint8_t>(uins.size()));
    for (uint64_t uin : uins) {
        for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(uin >> s));
        b.push_back(2);
        b.push_back(0);
    }
    u32(0);
    return b;
}

class UserInfoMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The own member id has to be known before a list arrives, since a list without that
        // member is ignored.
        AVGAPI_SetSDKEnv(1, kSelf, 0, 0);
        mgr->SetSink(sink.get());
        mgr->SetMaxTimeOut(0);
    }
    // The list at seq with members self, 7, 8 (join order in that order), events cleared.
    void ListAt(uint32_t seq) {
        // Starting the timer sends a fetch at once. The last request is the one answered, so the
        // helper works however many went before it.
        mgr->StartFetchAllTimer(2000);
        ASSERT_FALSE(sink->cs->sent.empty());
        sink->cs->Answer(sink->cs->sent.size() - 1, ListBody(seq, {kSelf, 7, 8}));
        ASSERT_EQ(mgr->GetUpdateSeq(), seq);
        sink->Take();
    }
    size_t Fetches() { return sink->cs->sent.size(); }

    AVScopePtr<ManualMgr> mgr{ScopePtrNew};
    AVScopePtr<UserSink> sink{ScopePtrNew};
};

TEST_F(UserInfoMgrTest, FetchedListReplacesTheMapAndReportsJoins) {
    mgr->StartFetchAllTimer(2000);
    EXPECT_TRUE(mgr->armed.count(CAVGUserInfoMgr::kTimerFetch));
    ASSERT_EQ(Fetches(), 1u);
    EXPECT_EQ(sink->cs->Body(0), (Bytes{0, 0, 0, 0})) << "sequence 0 before any list";
    EXPECT_FALSE(mgr->FetchAll()) << "one fetch at a time";
    sink->cs->Answer(0, ListBody(4, {kSelf, 7, 8}));
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"join 100,7,8", "pos 100,7,8"}));
    EXPECT_EQ(mgr->GetCount(), 3u);
    EXPECT_EQ(mgr->GetActiveUserCount(), 3u);
    tagAVGUserInfo* user = nullptr;
    // Query hands out a reference, which the test gives back with Release. The order counts from
    // 1, so the third member of the answer has 3.
    ASSERT_TRUE(mgr->Query(8, &user));
    EXPECT_EQ(user->dwOrder, 3u);
    user->Release();
    EXPECT_FALSE(mgr->Query(9, &user));

    ASSERT_TRUE(mgr->FetchAll());
    sink->cs->Answer(1, ListBody(9, {}));
    EXPECT_EQ(mgr->GetUpdateSeq(), 4u) << "an empty answer keeps the list and its sequence";
    EXPECT_EQ(mgr->GetCount(), 3u);

    ASSERT_TRUE(mgr->FetchAll());
    // Applying this list would leave two members. The Take below also covers the empty answer
    // before it, as no events were read in between.
    sink->cs->Answer(2, ListBody(5, {7, 8}));
    EXPECT_EQ(mgr->GetCount(), 3u) << "a list without the own member is ignored";
    EXPECT_TRUE(sink->Take().empty());
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, PushesApplyInSequenceOrderAndDisarmTheTimer) {
    ListAt(4);
    // After sequence 4 the next push is 5, so 6 is stored: acknowledged with true, but without an
    // event yet.
    EXPECT_TRUE(mgr->HandlePush(Push(6, {Item(10, EAVGUSER_UPDATE_JOIN)})));
    EXPECT_TRUE(mgr->armed.count(CAVGUserInfoMgr::kTimerMerge)) << "push 6 waits for 5";
    EXPECT_TRUE(sink->Take().empty());
    EXPECT_TRUE(mgr->HandlePush(Push(5, {Item(9, EAVGUSER_UPDATE_JOIN)})));
    EXPECT_EQ(mgr->GetUpdateSeq(), 6u);
    EXPECT_FALSE(mgr->armed.count(CAVGUserInfoMgr::kTimerMerge));
    // 5 and the stored 6 are applied one after the other, each with its own join and position
    // event.
    EXPECT_EQ(sink->Take(),
              (std::vector<std::string>{"join 9", "pos 100,7,8,9", "join 10", "pos 100,7,8,9,10"}));
    EXPECT_TRUE(mgr->HandlePush(Push(6, {Item(11, EAVGUSER_UPDATE_JOIN)}))) << "old pushes are acknowledged";
    EXPECT_EQ(mgr->GetCount(), 5u) << "and ignored";
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, AGapThatStaysOpenDropsThePushesAndFetches) {
    ListAt(4);
    // Requests are indexed from 0, so the count before the timer fires is also the index of the
    // fetch it sends.
    size_t before = Fetches();
    EXPECT_TRUE(mgr->HandlePush(Push(7, {Item(10, EAVGUSER_UPDATE_JOIN)})));
    ASSERT_TRUE(mgr->armed.count(CAVGUserInfoMgr::kTimerMerge));
    // 5 and 6 have not come when the merge timer fires, so the stored 7 is given up and a full
    // list is requested with the unchanged sequence 4.
    mgr->OnTimer(CAVGUserInfoMgr::kTimerMerge);
    ASSERT_EQ(Fetches(), before + 1);
    EXPECT_EQ(sink->cs->sent.back().send->wSendCmd, 0x0B);
    EXPECT_EQ(sink->cs->Body(before), (Bytes{0, 0, 0, 4}));
    // A stored 7 would follow this 6 at once and make four members.
    sink->cs->Answer(before, ListBody(6, {kSelf, 7, 8}));
    EXPECT_EQ(mgr->GetCount(), 3u) << "push 7 was dropped";
    EXPECT_TRUE(mgr->HandlePush(Push(7, {Item(10, EAVGUSER_UPDATE_JOIN)})));
    EXPECT_EQ(mgr->GetCount(), 4u) << "7 follows the fetched 6";
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, PushesDuringAFetchWaitForItsAnswer) {
    ListAt(4);
    ASSERT_TRUE(mgr->FetchAll());
    size_t fetch = Fetches() - 1;
    // Without a fetch under way push 5 would apply at once. It waits here because the answer may
    // already contain its change.
    EXPECT_TRUE(mgr->HandlePush(Push(5, {Item(9, EAVGUSER_UPDATE_JOIN)})));
    EXPECT_TRUE(mgr->HandlePush(Push(6, {Item(10, EAVGUSER_UPDATE_JOIN)})));
    EXPECT_EQ(mgr->GetCount(), 3u) << "stored, even the next one";
    // The answer holds four members at sequence 5. It already covers push 5, while push 6 is the
    // next one and adds member 10, which makes five.
    sink->cs->Answer(fetch, ListBody(5, {kSelf, 7, 8, 9}));
    EXPECT_EQ(mgr->GetUpdateSeq(), 6u);
    EXPECT_EQ(mgr->GetCount(), 5u) << "5 dropped, 6 applied on top of the answer";
    EXPECT_FALSE(mgr->armed.count(CAVGUserInfoMgr::kTimerMerge));
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, LeavesWithAndWithoutKeepingDepartedMembers) {
    ListAt(4);
    // The last argument 1 keeps the departed member: 7 still counts in GetCount but no longer in
    // GetActiveUserCount.
    EXPECT_TRUE(mgr->HandlePush(Push(5, {Item(7, EAVGUSER_UPDATE_LEAVE)}, 1)));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"update 7q"}) << "kept with state 5, no order change";
    EXPECT_EQ(mgr->GetCount(), 3u);
    EXPECT_EQ(mgr->GetActiveUserCount(), 2u);

    // An update with flag 2 brings the departed 7 back, now behind 8 in the join order.
    EXPECT_TRUE(mgr->HandlePush(Push(6, {Item(7, EAVGUSER_UPDATE_UPDATE, 2)})));
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"update 7", "pos 100,8,7"})) << "back at the end";

    // Without the keep argument 8 is erased. The own leave is skipped alone; the rest of the push
    // still applies.
    EXPECT_TRUE(
        mgr->HandlePush(Push(7, {Item(8, EAVGUSER_UPDATE_LEAVE), Item(kSelf, EAVGUSER_UPDATE_LEAVE)})));
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"delete 8", "pos 100,7"}))
        << "the own member never leaves";
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, OwnRemovalIsReportedAndNotAcknowledged) {
    ListAt(4);
    // The own removal holds up the whole push: the join of 9 has no effect either and the sequence
    // stays 4, which is why the following pushes use 5 again.
    EXPECT_FALSE(
        mgr->HandlePush(Push(5, {Item(9, EAVGUSER_UPDATE_JOIN), Item(kSelf, EAVGUSER_UPDATE_DEL_USER)})));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"refused 4 -11"});
    EXPECT_FALSE(mgr->HandlePush(Push(5, {Item(kSelf, EAVGUSER_UPDATE_DEL_ROOM)})));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"refused 5 -10"});
    EXPECT_EQ(mgr->GetUpdateSeq(), 4u) << "not applied";
    EXPECT_TRUE(mgr->HandlePush(Push(5, {Item(7, EAVGUSER_UPDATE_DEL_USER)})))
        << "for another member: acknowledged";
    EXPECT_EQ(mgr->GetCount(), 3u) << "and its item ignored";
    // KillFetchAllTimer does more than stop the timer: pushes and fetches are refused afterwards,
    // so it has to come after the other checks.
    mgr->KillFetchAllTimer();
    EXPECT_FALSE(mgr->HandlePush(Push(6, {Item(9, EAVGUSER_UPDATE_JOIN)}))) << "disabled";
    EXPECT_FALSE(mgr->FetchAll());
}

TEST_F(UserInfoMgrTest, RefusingFetchAnswersEmptyTheList) {
    for (int32_t code : {-8, -10, -11, -12}) {
        SCOPED_TRACE(code);
        // Each code needs a new manager, as the round before emptied the list and switched it off.
        // The sink is shared and its requests add up, so the latest fetch is at Fetches() - 1.
        mgr = AVScopePtr<ManualMgr>(ScopePtrNew);
        mgr->SetSink(sink.get());
        ListAt(4);
        ASSERT_TRUE(mgr->FetchAll());
        // The code travels as unsigned and is reported signed again. The body is not used despite
        // its sequence 5 and its member: the list ends empty at sequence 0.
        sink->cs->Answer(Fetches() - 1, ListBody(5, {kSelf}), static_cast<uint32_t>(code));
        // The delete event goes by member id, not by the join order 100,7,8. The 12 is the answer
        // command 0x0C in decimal.
        EXPECT_EQ(sink->Take(), (std::vector<std::string>{"delete 7,8,100", "pos -",
                                                          "refused 12 " + std::to_string(code)}));
        EXPECT_EQ(mgr->GetCount(), 0u);
        EXPECT_EQ(mgr->GetUpdateSeq(), 0u);
        mgr->KillFetchAllTimer();
    }
}

TEST_F(UserInfoMgrTest, RepeatedFetchFailuresReachingTheMaximumEmptyTheList) {
    ListAt(4);
    // Timeouts in a row count towards this maximum: 1 after the first, 0 after the answer, even
    // though that carries the error -15, then 1 and 2, where the list is emptied.
    mgr->SetMaxTimeOut(2);
    ASSERT_TRUE(mgr->FetchAll());
    sink->cs->TimeOut(Fetches() - 1);
    ASSERT_TRUE(mgr->FetchAll());
    sink->cs->Answer(Fetches() - 1, ListBody(4, {}), static_cast<uint32_t>(-15));
    ASSERT_TRUE(mgr->FetchAll());
    sink->cs->TimeOut(Fetches() - 1);
    EXPECT_EQ(mgr->GetCount(), 3u) << "an answer in between reset the count";
    ASSERT_TRUE(mgr->FetchAll());
    sink->cs->TimeOut(Fetches() - 1);
    EXPECT_EQ(mgr->GetCount(), 0u);
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, ReorderedFullListRaisesOnlyThePositionEvent) {
    ListAt(4);
    ASSERT_TRUE(mgr->FetchAll());
    // The members match the stored ones, so nothing joins or is deleted; the new order is that of
    // the answer.
    sink->cs->Answer(Fetches() - 1, ListBody(5, {8, kSelf, 7}));
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"pos 8,100,7"});
    bi_array* all = nullptr;
    // GetAllInfo hands out a reference, released below once Users has formatted the array into the
    // event list.
    ASSERT_TRUE(mgr->GetAllInfo(&all));
    sink->rooms.Users("all", all);
    all->Release();
    EXPECT_EQ(sink->Take(), std::vector<std::string>{"all 7,8,100"}) << "readers go by member id";
    mgr->KillFetchAllTimer();
}

TEST_F(UserInfoMgrTest, PositionEventCarriesTheFirstTenMembers) {
    ListAt(4);
    std::vector<tagUserInfo> joins;
    // Twelve joins on top of three members make fifteen; the event holds those three and the first
    // seven joined, 200 to 206. One push raises one join and one position event, whatever its
    // number of items.
    for (uint64_t uin = 200; uin < 212; ++uin) joins.push_back(Item(uin, EAVGUSER_UPDATE_JOIN));
    EXPECT_TRUE(mgr->HandlePush(Push(5, joins)));
    auto events = sink->Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "pos 100,7,8,200,201,202,203,204,205,206");
    mgr->KillFetchAllTimer();
}

// Counts the fetch requests of the periodic timer.
class CountingFetchSink : public UserSink {
public:
    // Returning false without a job leaves no fetch under way, so the next period can ask again.
    bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob**) override {
        ++asked;
        return false;
    }
    // Atomic because the shared task counts while the test thread reads.
    std::atomic<int> asked{0};
};

TEST(UserInfoMgrTimerTest, PeriodicFetchRunsOnTheSharedTaskAndStopsWithTheList) {
    AVScopePtr<CountingFetchSink> sink(ScopePtrNew);
    {
        // Not a ManualMgr, since this test needs timers that fire by themselves.
        AVScopePtr<CAVGUserInfoMgr> mgr(ScopePtrNew);
        mgr->SetSink(sink.get());
        mgr->StartFetchAllTimer(20);
        // Polls for up to 200 times 10 ms, 2 s in all, so a slow machine still gets its three
        // requests.
        for (int i = 0; i < 200 && sink->asked.load() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(sink->asked.load(), 3) << "at once, then every 20 ms";
        mgr->SetSink(nullptr);
    }  // the list and its timers go while the shared task runs on
    const int asked = sink->asked.load();
    // Three periods of 20 ms pass here; a timer that outlived the list would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sink->asked.load(), asked);
}

}  // namespace
}  // namespace korvane::av
