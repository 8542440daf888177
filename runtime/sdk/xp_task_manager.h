#pragma once
// The SDK's shared runtime tasks: created and started on first use, stopped when the last user lets
// go. CXPTaskShared is the handle through which a user holds one.

#include <array>
#include <atomic>
#include <mutex>

#include "runtime/sdk/av_object.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

class XPTaskManager : public AVObject, public CAsynCall {
public:
    // Task indices: the default worker task and the (unrequested) muxer task.
    static constexpr int kDefaultTask = 0;
    static constexpr int kMuxerTask = 1;
    static constexpr int kTaskCount = 2;

    XPTaskManager() = default;
    // Stops and releases any task still held.
    ~XPTaskManager() override;

    // The manager of slot 1.
    static bool GetInstance(AVScopePtr<XPTaskManager>& out);
    static bool CreateInstance(AVScopePtr<XPTaskManager>& out);

    // The task of index with an added reference, created and started on first use; false for an
    // unknown index or when creating or starting fails (use counts unchanged then).
    bool GetTask(int index, AVScopePtr<CXPTaskBase>& out);
    // Gives one use of index back; the last one stops the task.
    void ReleaseTask(int index);
    // The use count of index (0 for an unknown index).
    int GetUseCount(int index) const;

private:
    // Stops task from its own thread (posting the stop into it when called elsewhere).
    void StopTask(const AVScopePtr<XPTaskManager>& holder, const AVScopePtr<CXPTaskBase>& task);

    mutable std::mutex m_lock;
    std::array<AVScopePtr<CXPTaskBase>, kTaskCount> m_tasks;
    std::array<std::atomic<int>, kTaskCount> m_useCounts{};
};

// A strong pointer to a shared task that holds one use of it for its life.
class CXPTaskShared : public AVScopePtr<CXPTaskBase> {
public:
    // Takes a use of task index (empty when the task cannot be had).
    explicit CXPTaskShared(int index);
    // Gives the use back, then drops the references.
    ~CXPTaskShared();
    CXPTaskShared(const CXPTaskShared&) = delete;
    CXPTaskShared& operator=(const CXPTaskShared&) = delete;

private:
    int m_index;
    AVScopePtr<XPTaskManager> m_manager;
};

}  // namespace korvane::av
