#pragma once
// CAVTimerCallBack<Host>: a timer callback that hands each tick to its host's AVTimer_OnTimer while
// the host lives. It holds the host weakly, so a pending tick never keeps a destroyed host alive;
// hosts with several timers tell them apart by the callback passed along.

#include "runtime/sdk/av_timer.h"

namespace korvane::av {

template <class Host>
class CAVTimerCallBack : public AVTimerCallBack {
public:
    // Binds the callback to host (a weak reference; null unbinds).
    void SetAdapterHost(Host* host) {
        if (host)
            m_host = host->template GetWeakPtr<Host>();
        else
            m_host = AVWeakPtr<Host>();
    }
    // Calls the host's AVTimer_OnTimer(callback) when the host still lives; drops the tick otherwise.
    void OnTimer(AVTimerCallBack* callback) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->AVTimer_OnTimer(callback);
    }

private:
    AVWeakPtr<Host> m_host;
};

}  // namespace korvane::av
