/*
 * Checks what the room facades answer while a context exists but no room has been entered. In that
 * state 1201 is the mark of a call whose thread and arguments were accepted, so the other codes
 * show which check came earlier. Calls from a second thread go through OffMainThread and show
 * where the thread check stands in that order.
 */
#include "api/av_room_proxy.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/av_context_proxy.h"
#include "api/av_room_manager_proxy.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_test_util.h"
#include "sdk/av_context_info_internal.h"
#include "sdk/room_stat_param.h"

namespace korvane::av {
namespace {

// Facade checks with the context created but no room entered.
class RoomFacadeTest : public ::testing::Test {
protected:
    // The main-thread helper is initialised before the context is created, and its Poll later
    // delivers the deferred results.
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        context = AVContextProxy::CreateInstance();
    }
    template <class F>
    static auto OffMainThread(F f) {
        // f must return a type that can be default-constructed. The result is read only after the
        // join, so the two threads do not touch it at the same time.
        decltype(f()) result{};
        std::thread([&] { result = f(); }).join();
        return result;
    }
    AVContextProxy* context = nullptr;
};

// The ids count up from 1000: Ids(3) gives 1000, 1001 and 1002, and Ids(0) an empty list.
std::list<std::string> Ids(int n) {
    std::list<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(std::to_string(1000 + i));
    return ids;
}

TEST_F(RoomFacadeTest, AudioRouteArgumentsAreCheckedBeforeTheRoom) {
    AVRoomProxy& room = *context->GetRoom();
    // Each row gives both types, the number of ids for each, and the expected code. For example, 3
    // with 11 ids exceeds the limit and gives 1004, while 3 with 1 id and 4 with 10 ids passes and
    // stops at the missing room.
    const struct {
        int sendType;
        int sendIds;
        int recvType;
        int recvIds;
        int result;
    } cases[] = {
        {0, 0, 2, 0, 1004},  {5, 0, 2, 0, 1004}, {2, 0, 0, 0, 1004},  {2, 0, 5, 0, 1004},
        {3, 11, 2, 0, 1004}, {3, 0, 2, 0, 1004}, {4, 0, 2, 0, 1004},  {2, 0, 3, 11, 1004},
        {2, 0, 4, 0, 1004},  {1, 0, 2, 0, 1201}, {3, 1, 4, 10, 1201}, {4, 10, 1, 0, 1201},
        {2, 3, 2, 3, 1201},  // lists are only looked at for types 3 and 4
    };
    for (const auto& c : cases)
        EXPECT_EQ(room.SetServerAudioRoute(c.sendType, Ids(c.sendIds), c.recvType, Ids(c.recvIds)), c.result)
            << c.sendType << "/" << c.sendIds << " " << c.recvType << "/" << c.recvIds;
    // Both types are out of range too, so 1007 shows that the thread is checked before them.
    EXPECT_EQ(OffMainThread([&] { return room.SetServerAudioRoute(0, {}, 0, {}); }), 1007);
}

TEST_F(RoomFacadeTest, MemberDataArgumentsAndTheSimpleRefusals) {
    AVRoomProxy& room = *context->GetRoom();
    EXPECT_EQ(room.SendC2CData(1, 1, {}, "{}"), 1004) << "a receiver list without receivers";
    EXPECT_EQ(room.SendC2CData(1, 3, {1}, ""), 1004);
    EXPECT_EQ(room.SendC2CData(1, 2, {}, ""), 1201) << "data for everybody may be empty";
    EXPECT_EQ(room.SendC2CData(1, 1, {1002}, "{}"), 1201);
    // The same arguments gave 1004 on the main thread above.
    EXPECT_EQ(OffMainThread([&] { return room.SendC2CData(1, 1, {}, "{}"); }), 1007);
    const uint8_t ticket[] = {1, 2, 3};
    EXPECT_EQ(OffMainThread([&] { return room.SwitchRoom("hall", nullptr, 3); }), 1004)
        << "a null ticket is refused before the thread check";
    EXPECT_EQ(room.SwitchRoom("hall", ticket, 3), 1201);
    EXPECT_EQ(room.StartChorus(""), 1004);
    EXPECT_EQ(room.StartChorus("1002"), 1201);
    EXPECT_EQ(room.AddSameTeamSpatializer(""), 1004);
    EXPECT_EQ(room.AddSameTeamSpatializer("1002"), 1201);
    EXPECT_EQ(room.AddAudioBlackList("1002"), 1101) << "the context is not started";
    EXPECT_EQ(room.GetRoomId(), 0u);
    EXPECT_EQ(room.GetEndpointCount(), 0);
    // Starts with an entry so that a list cleared on failure would be noticed.
    std::list<std::string> members = {"kept"};
    EXPECT_EQ(room.GetEndpointList(members), 1201);
    EXPECT_EQ(members, std::list<std::string>{"kept"});
    EXPECT_EQ(room.GetEndpointById("1002"), nullptr);
    EXPECT_EQ(room.GetQualityTips(), "");
    RoomStatParam quality;
    StatisticsParam statistics;
    EXPECT_FALSE(room.GetQualityParam(&quality));
    EXPECT_FALSE(room.GetStatisticsParam(statistics));
}

TEST_F(RoomFacadeTest, ARoomTypeChangeOutsideARoomCompletesAtTheNextPoll) {
    AVRoomProxy& room = *context->GetRoom();
    // The test holds its own reference, which the facade needs to see before it accepts the
    // callback as a sink.
    AVScopePtr<testing::RecordingCallback> completion(ScopePtrNew);
    EXPECT_EQ(room.ChangeRoomType(2, completion.get()), 0);
    EXPECT_TRUE(completion->Calls().empty()) << "never during the call";
    MainThreadHelp::GetInstance()->Poll();
    const auto calls = completion->Calls();
    // Stops the test when no call arrived, since the lines below read the first entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 1201);
    EXPECT_EQ(calls[0].info, "room not exist");
    EXPECT_EQ(calls[0].thread, MainThreadHelp::GetInstance()->GetMainThreadId());

    AVScopePtr<testing::RecordingCallback> offMain(ScopePtrNew);
    EXPECT_EQ(OffMainThread([&] { return room.ChangeRoomType(2, offMain.get()); }), 1007);
    // Gives a wrongly queued outcome the chance to arrive before the list is checked for being
    // empty.
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_TRUE(offMain->Calls().empty());
}

TEST_F(RoomFacadeTest, RoomManagerRequestsNeedTheMainThreadAReceiverAndARoom) {
    AVRoomManagerProxy& manager = *context->GetRoomManager();
    const std::string self = AVContextInfoInternal::selfIdentifier();
    // Outside a room a foreign id gives 1201, as below, so 1004 here shows that the receiver is
    // judged first.
    EXPECT_EQ(manager.EnableMic(false, self.c_str()), 1004) << "oneself, before the room check";
    EXPECT_EQ(manager.EnableMic(false, nullptr), 1004);
    EXPECT_EQ(manager.EnableMic(false, "1002"), 1201);
    EXPECT_EQ(manager.GetSpeakerState("ALL"), 1201);
    EXPECT_EQ(OffMainThread([&] { return manager.ForbidUserOperation(true, "1002"); }), 1007);
}

}  // namespace
}  // namespace korvane::av
