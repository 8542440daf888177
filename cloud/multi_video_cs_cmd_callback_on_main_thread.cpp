/*
 * Forwards each result to the sink on the main thread. Both methods wrap the delivery in a
 * closure, then either post it, when deferred, or let RunOnThread deliver it, at once if already
 * on the main thread.
 */
#include "cloud/multi_video_cs_cmd_callback_on_main_thread.h"

namespace korvane::av {

void MultiVideoCsCmdCallbackOnMainThread::OnSuccess(const CBIBuffer& payload) {
    // The closure uses this to reach m_sink, so it carries a reference that keeps the adapter
    // alive until it has run.
    AVScopePtr<MultiVideoCsCmdCallback> holder(this);
    auto deliver = [this, holder, payload] {
        if (AVScopePtr<MultiVideoCsCmdCallback> sink = m_sink) sink->OnSuccess(payload);
    };
    if (IsDeferred()) {
        PostToThread("tag_ac_MultiVideoCsCmdCallbackOnMainThreadOnSuccess", deliver);
    } else {
        RunOnThread("tag_ac_MultiVideoCsCmdCallbackOnMainThreadOnSuccess", deliver);
    }
}

void MultiVideoCsCmdCallbackOnMainThread::OnError(int code, const std::string& info) {
    AVScopePtr<MultiVideoCsCmdCallback> holder(this);
    auto deliver = [this, holder, code, info] {
        if (AVScopePtr<MultiVideoCsCmdCallback> sink = m_sink) sink->OnError(code, info);
    };
    if (IsDeferred()) {
        PostToThread("tag_ac_MultiVideoCsCmdCallbackOnMainThreadOnError", deliver);
    } else {
        RunOnThread("tag_ac_MultiVideoCsCmdCallbackOnMainThreadOnError", deliver);
    }
}

}  // namespace korvane::av
