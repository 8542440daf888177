#pragma once
// The channel's one-shot result adapter: takes one result from a request unit on the worker task,
// records the enter-room marks for application commands, and hands the result to its target on the
// main thread; the queued hop owns it and deletes it once run, or unrun when it is dropped.

#include <string>

#include "cloud/multi_video_cs_cmd_callback.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class IMultiVideoCsCmdCallback : public AVMultiThreadObject<AVMainThreadTaskSchedule>, public CAsynCall {
public:
    // Kinds: application command (marks node 10102) and configuration request.
    static constexpr int kKindAppCommand = 4;
    static constexpr int kKindConfig = 0;

    // target may be null (the delivery then does nothing); the middle value is not used.
    IMultiVideoCsCmdCallback(MultiVideoCsCmdCallback* target, int, int kind);
    ~IMultiVideoCsCmdCallback() override;

    // Delivers the payload once on the main thread, then deletes the adapter; the first value is not
    // used.
    virtual void OnSuccess(int, const CBIBuffer& payload);
    // Delivers the failure once on the main thread, then deletes the adapter.
    virtual void OnError(int, int code, const std::string& info);

protected:
    // The delivery steps, run on the main thread; the adapter is deleted right after.
    virtual void DeliverSuccess();
    virtual void DeliverError(int code);

    AVScopePtr<MultiVideoCsCmdCallback> m_target;
    int m_kind;
    std::string m_errorInfo;
    CBIBuffer m_payload;

private:
    template <class F>
    void OnMainThread(const char* name, F step);
};

}  // namespace korvane::av
