#pragma once
// Builds the reporters' archives on a task of its own ("sdk_task_logzip"): zipping the largest log set
// the writer keeps takes seconds, longer than the shared worker task may be held up.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/logupload/log_report_common.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

class LogArchiveTask : public CAsynCall {
public:
    // The outcome of one build: what BuildLogArchive gave and the log files zipped.
    struct Result {
        logreport::ArchiveResult result = logreport::ArchiveResult::Failed;
        std::vector<std::string> collected;
    };

    // Creates and starts the task.
    LogArchiveTask();
    // Stops the task (waiting for a build under way); builds still queued are dropped.
    ~LogArchiveTask() override;
    LogArchiveTask(const LogArchiveTask&) = delete;
    LogArchiveTask& operator=(const LogArchiveTask&) = delete;

    // Zips the log files of [start, end] (seconds) found in dir into path on the archive task, fills
    // out, then queues done on back. False when the task is not running (nothing happens then).
    bool Build(const std::string& dir, uint32_t start, uint32_t end, const std::string& path,
               std::shared_ptr<Result> out, CXPTaskBase* back, const CScopeCall& done);

private:
    CXPTaskBase* m_task = nullptr;
};

}  // namespace korvane::av
