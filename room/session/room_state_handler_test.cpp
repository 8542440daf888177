/*
 * Checks how a state handler reaches the room logic through a proxy handle, in three stages: no
 * handle, a handle to a live logic, and a handle whose proxy was cleared. The handler's answers
 * must follow the proxy at each call, not a pointer taken when the handle was set. The room state
 * kept beside the handle is checked last.
 */
#include "room/session/room_state_handler.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

// Answers room id 12, so a forwarded id can be told from the 0 a handler gives without a logic.
class Logic : public ICoreRoomLogic {
public:
    uint32_t GetRoomID() override { return 12; }
    EAVGROOM_STATE GetRoomState() override { return EAVGROOM_STATE_ENTERED; }
    void Quit_AsynCallback(AVObject*, IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT,
                           tagCsCmdDataReply*) override {}
    void SetStateHandler(CRoomStateHandler*) override {}
    EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) override { return state; }
    bool GetServerInfo(tagRoomSvrInfo*) override { return false; }
    bool CreateCsProcessor(bool, ICoreCsProcessor**) override { return false; }
    void Request_AsynCallback(AVObject*, IAVGRoomRequestCallback*, EAVGCALLBACK_RESULT, tagCsCmdDataReply*,
                              uint32_t, bool, uint32_t, int) override {}
};

class Handler : public CRoomStateHandler {
public:
    void OnCsStateChanged(uint32_t, uint32_t) override {}
};

TEST(RoomStateHandlerTest, ReachesTheRoomLogicOnlyWhileTheHandlePointsAtIt) {
    AVScopePtr<Handler> handler(ScopePtrNew);
    ICoreRoomLogic* out = nullptr;
    EXPECT_FALSE(handler->GetRoomLogic(&out)) << "no handle";
    EXPECT_EQ(handler->GetRoomID(), 0u);

    AVScopePtr<Logic> logic(ScopePtrNew);
    AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> proxy;
    proxy.Attach(new CRefObjectProxy<ICoreRoomLogic>(logic.get()));
    handler->SetRoomLogic(proxy.get());
    ASSERT_TRUE(handler->GetRoomLogic(&out));
    EXPECT_EQ(out, logic.get());
    // One reference is the test's own and one came with out; the proxy adds none, and the Release
    // below gives the second back.
    EXPECT_EQ(logic->GetRefCount(), 2) << "handed out with a reference";
    out->Release();
    EXPECT_EQ(handler->GetRoomID(), 12u);
    EXPECT_FALSE(handler->GetRoomLogic(nullptr));

    // The handler still holds the proxy here, so a handle that is present but empty must answer
    // like no handle.
    proxy->SetObject(nullptr);
    EXPECT_FALSE(handler->GetRoomLogic(&out)) << "the room logic cleared its handle";
    EXPECT_EQ(handler->GetRoomID(), 0u);
    handler->SetRoomState(EAVGROOM_STATE_QUITTING);
    EXPECT_EQ(handler->GetRoomState(), EAVGROOM_STATE_QUITTING);
}

}  // namespace
}  // namespace korvane::av
