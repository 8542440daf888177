#pragma once
// Test helper: waits until the worker task has run every call queued before this one (decoders
// bound to the worker are deleted there).

#include <atomic>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av::testing {

inline bool DrainWorkerTask() {
    struct Marker : AVMultiThreadObject<AVWorkerThreadTaskSchedule>, CAsynCall {};
    Marker marker;
    std::atomic<bool> done{false};
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return false;
    schedule->PostTask(&marker,
                       marker.BindClosure(MakeClosure("tag_ac_DrainWorkerTask", [&done] { done = true; })));
    return WaitFor([&done] { return done.load(); });
}

}  // namespace korvane::av::testing
