#pragma once
// Carries a channel result to its target on the main thread. While queue-always (deferred) is set,
// every result is queued for a later Poll, also on the main thread, so a result that arises inside
// the caller's send call is never delivered within it.

#include "cloud/multi_video_cs_cmd_callback.h"
#include "runtime/sdk/av_adapter_on_thread.h"

namespace korvane::av {

class MultiVideoCsCmdCallbackOnMainThread
    : public AVAdapterOnThread<MultiVideoCsCmdCallback, AVMainThreadTaskSchedule> {
public:
    void OnSuccess(const CBIBuffer& payload) override;
    void OnError(int code, const std::string& info) override;
};

}  // namespace korvane::av
