#pragma once
// AVCoreRoomMultiDelegateAdapter<Host>: the room delegate an SDK object hands to its room. Each call
// goes, on the calling thread, to the host's operation of the same name and arguments when the host
// declares one, and is dropped otherwise; the host is held weakly, so nothing reaches a host that is
// gone.

#include <string>
#include <utility>
#include <vector>

#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

template <class Host>
class AVCoreRoomMultiDelegateAdapter : public IAVCoreRoomMultiDelegate {
public:
    // Binds the adapter to host (a weak reference; null unbinds).
    void SetAdapterHost(Host* host) {
        if (host)
            m_host = host->template GetWeakPtr<Host>();
        else
            m_host = AVWeakPtr<Host>();
    }

    void OnEnterRoomComplete(int32_t code, const std::string& text) override {
        if constexpr (requires(Host & h) { h.OnEnterRoomComplete(code, text); })
            if (AVScopePtr<Host> h = Lock()) h->OnEnterRoomComplete(code, text);
    }
    void OnExitRoomComplete() override {
        if constexpr (requires(Host & h) { h.OnExitRoomComplete(); })
            if (AVScopePtr<Host> h = Lock()) h->OnExitRoomComplete();
    }
    void OnRoomDisconnect(int32_t code, const std::string& text) override {
        if constexpr (requires(Host & h) { h.OnRoomDisconnect(code, text); })
            if (AVScopePtr<Host> h = Lock()) h->OnRoomDisconnect(code, text);
    }
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override {
        if constexpr (requires(Host & h) { h.OnEndpointsUpdateInfo(eventId, ids); })
            if (AVScopePtr<Host> h = Lock()) h->OnEndpointsUpdateInfo(eventId, std::move(ids));
    }
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override {
        if constexpr (requires(Host & h) { h.OnDeviceStateChangedEvent(kind, device, started); })
            if (AVScopePtr<Host> h = Lock()) h->OnDeviceStateChangedEvent(kind, std::move(device), started);
    }
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        if constexpr (requires(Host & h) { h.OnRoomEvent(event, sub, data); })
            if (AVScopePtr<Host> h = Lock()) h->OnRoomEvent(event, sub, data);
    }
    void OnDisableAudioIssue() override {
        if constexpr (requires(Host & h) { h.OnDisableAudioIssue(); })
            if (AVScopePtr<Host> h = Lock()) h->OnDisableAudioIssue();
    }

private:
    AVScopePtr<Host> Lock() {
        AVScopePtr<Host> host;
        m_host.GetScopePtr(host);
        return host;
    }

    AVWeakPtr<Host> m_host;
};

}  // namespace korvane::av
