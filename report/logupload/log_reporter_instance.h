#pragma once
// The process-wide reporter of one kind: both log reporters derive from LogReporterInstance<Self>,
// which creates the process reporter on the system clock and deletes it on its task.
#include <mutex>
#include <utility>

#include "report/logupload/log_reporter_base.h"

namespace korvane::av {

template <class R>
class LogReporterInstance : public LogReporterBase {
public:
    // The process reporter on the system clock, created on the first call.
    static R* GetInstance() {
        std::lock_guard<std::mutex> guard(s_lock);
        if (!s_instance) s_instance = new R;
        return s_instance;
    }
    // Deletes the process reporter (on the worker task).
    static void DestroyInstance() {
        LogReporterBase* reporter = nullptr;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            reporter = std::exchange(s_instance, nullptr);
        }
        DestroyOnTask(reporter);
    }

protected:
    using LogReporterBase::LogReporterBase;

private:
    static inline std::mutex s_lock;
    static inline R* s_instance = nullptr;
};

}  // namespace korvane::av
