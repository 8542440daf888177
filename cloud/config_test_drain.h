#pragma once
// Test helper: waits until the worker task has run every call queued before this one (decoders
// bound to the worker are deleted there). Woken at once, so fuzz targets can drain after every input.

#include <chrono>
#include <cstdlib>
#include <future>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/task/task_test_util.h"

namespace korvane::av::testing {

inline bool DrainWorkerTask() {
    struct Marker : AVMultiThreadObject<AVWorkerThreadTaskSchedule>, CAsynCall {};
    Marker marker;
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return false;
    // The closure runs only while the marker lives, so a timed-out wait leaves nothing behind.
    schedule->PostTask(
        &marker, marker.BindClosure(MakeClosure("tag_ac_DrainWorkerTask", [&done] { done.set_value(); })));
    return ran.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Starts the worker task, as the SDK does, for a process whose objects start, stop and free their
// timers there, and drains it at exit before it is torn down (what is still queued would be reported
// as leaks).
inline void RunWorkerTaskUntilExit() {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    if (AVWorkerThreadTaskSchedule::GetInstance(worker)) worker->StartTask();
    std::atexit([] {
        DrainWorkerTask();
        DrainWorkerTask();
    });
}

}  // namespace korvane::av::testing
