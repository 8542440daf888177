/*
 * Passes session events on to a host object that need not implement the whole sink interface. An
 * event meets two tests: at compile time, whether the host can be called with these arguments, and
 * at run time, whether the host still exists. If either fails, the event ends here without an
 * error or a log line. SetAdapterHost has to be called before events can reach anyone. Arguments
 * are handed on as received, and the host runs inside the caller's own call, with no queue or
 * thread change between them.
 */
#pragma once
// CAVGSessionSinkAdapter<Host>: the session sink of one SDK object. Each event goes to the host's
// operation of the same name and arguments when the host declares one, and is dropped otherwise (the
// choice is made when the template is instantiated). The host is held weakly: once it is gone every
// event is dropped.

#include <string>
#include <utility>
#include <vector>

#include "room/session/i_avg_session_sink.h"

namespace korvane::av {

// Host must offer GetWeakPtr<Host>() and work with AVScopePtr and AVWeakPtr, but it need not
// derive from the sink interface. A handler whose name is misspelled, or which the adapter cannot
// access, fails the requires test quietly: the code still compiles and the event is lost. Check
// the handler against the override here when a host does not react.
template <class Host>
class CAVGSessionSinkAdapter : public IAVGSessionSink {
public:
    // Binds the adapter to host (a weak reference; null unbinds).
    void SetAdapterHost(Host* host) {
        // Calling again replaces the earlier host. The template keyword is needed because the type
        // of host depends on the template parameter; without it the < would be read as less-than.
        if (host)
            m_host = host->template GetWeakPtr<Host>();
        else
            m_host = AVWeakPtr<Host>();
    }

    // The pattern of all the overrides: the requires test and the call must name the same method
    // and arguments, so change both together. The pointer declared in the if lives until the
    // statement ends, which keeps the host alive for the whole call.
    void RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnStateChanged(oldState, newState); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnStateChanged(oldState, newState);
    }
    // The array pointer goes through as it is; the adapter neither copies nor frees it.
    void RoomLogic_OnUserDelete(bi_array* users) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnUserDelete(users); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnUserDelete(users);
    }
    void RoomLogic_OnUserInfoUpdate(bi_array* users) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnUserInfoUpdate(users); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnUserInfoUpdate(users);
    }
    void RoomLogic_OnUserJoin(bi_array* users) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnUserJoin(users); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnUserJoin(users);
    }
    void RoomLogic_OnUserPosChanged(bi_array* users) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnUserPosChanged(users); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnUserPosChanged(users);
    }
    // The pointers let the host write its answers back. When the event is dropped nothing is
    // written, so the caller's variables keep the values they had before the call.
    void RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu, uint16_t* systemCpu) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnHelloBegin(timeMs, processCpu, systemCpu); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnHelloBegin(timeMs, processCpu, systemCpu);
    }
    // The test asks whether the call compiles, not whether the signature is identical: a host
    // taking (uint32_t, long) still receives the event through implicit conversion, while one
    // taking only subCmd does not.
    void RoomLogic_OnServerRefused(uint16_t subCmd, int code) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnServerRefused(subCmd, code); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnServerRefused(subCmd, code);
    }
    void RoomLogic_OnConnectBreakup() override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnConnectBreakup(); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnConnectBreakup();
    }
    void RoomLogic_OnConnectResume() override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnConnectResume(); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnConnectResume();
    }
    void RoomLogic_OnServerKickOut(uint8_t clientType) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnServerKickOut(clientType); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnServerKickOut(clientType);
    }
    void RoomLogic_OnSelfAudioBeSelected(bool selected) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnSelfAudioBeSelected(selected); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnSelfAudioBeSelected(selected);
    }
    void RoomLogic_OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnRoomEvent(event, sub, data); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnRoomEvent(event, sub, data);
    }
    void RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnRoomTypeChanged(oldType, newType); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnRoomTypeChanged(oldType, newType);
    }
    // The three values share one type, so a host declaring them in another order would still pass
    // the test and receive them mixed up; keep the order all, acc, proxy.
    void RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnRoomUserUpdate(all, acc, proxy); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnRoomUserUpdate(all, acc, proxy);
    }
    void RoomLogic_OnAudioStreamsNumUpdate() override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnAudioStreamsNumUpdate(); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnAudioStreamsNumUpdate();
    }
    void RoomLogic_OnIpRedirect(const xp::strutf8& ticket, uint32_t type, uint32_t value) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnIpRedirect(ticket, type, value); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnIpRedirect(ticket, type, value);
    }
    void RoomLogic_OnIpRedirectStatus(int32_t error, int32_t status) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnIpRedirectStatus(error, status); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnIpRedirectStatus(error, status);
    }
    void RoomLogic_OnRoomSwitchStart() override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnRoomSwitchStart(); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnRoomSwitchStart();
    }
    void RoomLogic_OnRoomSwitchStatus(int32_t error, uint32_t roomId, int32_t roomType) override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnRoomSwitchStatus(error, roomId, roomType); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnRoomSwitchStatus(error, roomId, roomType);
    }
    void RoomLogic_OnNeedSyncAudioBanRequest() override {
        if constexpr (requires(Host & h) { h.RoomLogic_OnNeedSyncAudioBanRequest(); })
            if (AVScopePtr<Host> h = Lock()) h->RoomLogic_OnNeedSyncAudioBanRequest();
    }
    void AudioLogic_OnDeviceStart(const std::string& device, int value) override {
        if constexpr (requires(Host & h) { h.AudioLogic_OnDeviceStart(device, value); })
            if (AVScopePtr<Host> h = Lock()) h->AudioLogic_OnDeviceStart(device, value);
    }
    void AudioLogic_OnDeviceStop(const std::string& device, int value) override {
        if constexpr (requires(Host & h) { h.AudioLogic_OnDeviceStop(device, value); })
            if (AVScopePtr<Host> h = Lock()) h->AudioLogic_OnDeviceStop(device, value);
    }
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>& started, const std::vector<uint64_t>& stopped,
                                 const std::vector<uint64_t>& videoStarted,
                                 const std::vector<uint64_t>& videoStopped) override {
        // All four lists must be accepted. A host that takes only started and stopped does not
        // match, and gets no event at all rather than a shortened one.
        if constexpr (requires(Host & h) {
                          h.AudioLogic_OnUserSwitch(started, stopped, videoStarted, videoStopped);
                      })
            if (AVScopePtr<Host> h = Lock())
                h->AudioLogic_OnUserSwitch(started, stopped, videoStarted, videoStopped);
    }
    void AudioLogic_OnDetectAudioDataIssue(uint32_t issueType) override {
        if constexpr (requires(Host & h) { h.AudioLogic_OnDetectAudioDataIssue(issueType); })
            if (AVScopePtr<Host> h = Lock()) h->AudioLogic_OnDetectAudioDataIssue(issueType);
    }

private:
    // The host with a reference while it lives, else null.
    AVScopePtr<Host> Lock() {
        // Stays null when no host is bound or the host is gone, and the callers' if then skips the
        // call.
        AVScopePtr<Host> host;
        m_host.GetScopePtr(host);
        // The returned reference may become the last one if others let go during the event; the
        // host would then be destroyed as the caller's if statement ends. The overrides touch no
        // adapter member after the host call, and new code should keep to that.
        return host;
    }

    // Starts out unbound, the same state that SetAdapterHost(nullptr) restores.
    AVWeakPtr<Host> m_host;
};

}  // namespace korvane::av
