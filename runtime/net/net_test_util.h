#pragma once
// Helpers of the runtime network tests: an I/O task on which socket objects live, and running a
// function on it synchronously.

#include <functional>
#include <future>

#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av::testing {

class IoTask {
public:
    IoTask() : task_(new CXPTaskIO("net_test", 1, ethread_priority_normal)) { task_->Start(); }
    ~IoTask() {
        task_->Stop();
        task_->Release();
    }
    CXPTaskIO* get() const { return task_; }
    // Runs fn on the task's thread and waits for it.
    void Run(const std::function<void()>& fn) {
        std::promise<void> done;
        CXPTaskBase::PushTask(task_, MakeCall([&] {
                                  fn();
                                  done.set_value();
                                  return 0;
                              }));
        done.get_future().wait();
    }

private:
    CXPTaskIO* task_;
};

}  // namespace korvane::av::testing
