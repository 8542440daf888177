/*
 * Builds a fresh room on scripted doubles for each test and takes it down in an order that lets
 * queued work finish. A test usually calls Enter, issues room calls, answers them through the
 * scripted objects and reads the outcome with Lines. Work runs both on a worker task and on the
 * main thread, so each has its own way of being drained.
 */
#pragma once
// The room on scripted surroundings as a test fixture.

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <list>
#include <string>
#include <vector>

#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/report_control_records.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/task_test_util.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/room_ext_doubles_test_util.h"
#include "sdk/room_test_util.h"

namespace korvane::av::testing {

// Runs everything queued on the worker task so far (timer starts, stops and deletions).
inline void DrainRoomWorker() {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    AVScopePtr<CXPTaskBase> task;
    ASSERT_TRUE(worker->GetWorkTask(task));
    std::atomic<bool> ran{false};
    // The marker call goes in behind the work already queued; once it has run, the earlier calls
    // have had their turn.
    CXPTaskBase::PushTask(task.get(), MakeCall([&] {
                              ran = true;
                              return 0;
                          }));
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
}

class ExtRoomTest : public ::testing::Test {
public:
    void SetUp() override {
        // Clears main-thread calls still queued from before, so they cannot run in the middle of
        // this test.
        PollMain();
        AVScopePtr<ScriptedSession> s;
        s.Attach(new ScriptedSession);
        // A plain pointer for scripting; the scope pointers own the object, as they do for the
        // logic below.
        scripted = s.get();
        logic = new ScriptedRoomLogic;
        scripted->logic.Attach(logic);
        context.session = s;
        appLogic.Attach(new ScriptedAppLogic);
        delegate.Attach(new TextRoomDelegate);
        AVCoreRoomMulti::EnterParam param;
        param.relation_id = "room-7";
        param.room_type = 1;
        param.auth_buffer = "ticket";
        AVRoomMultiInfoImpl::CreateInstance(param, info);
        const multi::app::RoomServerInfo list[] = {{0x0100007F, 7000, 1, 0}, {0x0200007F, 7001, 0, 0}};
        info->SetServerInfoList(list, 2);
        room.Attach(new ExtRoom(info.get(), appLogic.get(), context.session.get(), delegate.get()));
    }
    void TearDown() override {
        // Destroy comes before the release, then the worker is drained, and the main thread last,
        // so that calls posted by the worker are run too.
        room->Destroy();
        room.reset();
        DrainRoomWorker();
        PollMain();
    }
    // Enters with success (room logic entered, so the room counts as connected).
    void Enter(int roomType = 0) {
        room->EnterRoom();
        scripted->Answer(EAVGCALLBACK_SUCC, nullptr, 1234, roomType);
        // Drops the lines recorded so far, so the test starts from a short list.
        delegate->Clear();
    }
    std::vector<std::string> Lines() {
        // Events may still be queued for the main thread; they are delivered before the lines are
        // read.
        PollMain();
        return delegate->Lines();
    }

    FakeRoomContext context;
    FakeContextParameters params;
    ScriptedSession* scripted = nullptr;
    ScriptedRoomLogic* logic = nullptr;
    AVScopePtr<ScriptedAppLogic> appLogic;
    AVScopePtr<TextRoomDelegate> delegate;
    AVScopePtr<AVRoomMultiInfo> info;
    AVScopePtr<ExtRoom> room;
};

}  // namespace korvane::av::testing
