#pragma once
// A channel completion that holds its host weakly: a result for a host that is gone is dropped, else
// it goes to the host's MultiVideoCsCmd_OnSuccess / MultiVideoCsCmd_OnError with a reference held.

#include "cloud/multi_video_cs_cmd_callback.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

template <class Host>
class MultiVideoCsCmdCallbackSafeDelegate : public MultiVideoCsCmdCallback {
public:
    void SetAdapterHost(const AVWeakPtr<Host>& host) { m_host = host; }

    void OnSuccess(const CBIBuffer& payload) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->MultiVideoCsCmd_OnSuccess(payload);
    }
    void OnError(int code, const std::string& info) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->MultiVideoCsCmd_OnError(code, info);
    }

private:
    AVWeakPtr<Host> m_host;
};

}  // namespace korvane::av
