/*
 * Passes room events and enter and quit results on to a host object. Each method tries to turn its
 * weak pointer into a strong one and, if that works, calls the matching Host method with the
 * arguments unchanged. The call runs directly on the caller's thread, and the strong pointer is
 * held until the handler returns. Host needs no common base class, only GetWeakPtr and the
 * handlers named here.
 */
#pragma once
// Adapters through which room logics reach their owner without owning it: a room sink and the enter
// and quit completions, each holding a weak pointer to its host and calling the host's handler of
// the same event while the host lives (events for a host that is gone are dropped).
#include "room/protocol/cs_0x11_0x12.h"
#include "room/session/avg_room_sink.h"
#include "room/session/core_room_logic.h"

namespace korvane::av {

// Creating one for a Host requires all the RoomLogic_ handlers called below, with parameters that
// accept these arguments; a missing one is a compile error, not a dropped event.
template <class Host>
class AVGRoomSinkDelegate : public IAVGRoomSink {
public:
    // host is dereferenced here, so it must not be null. The template keyword is needed because
    // GetWeakPtr is a member template of a dependent type.
    explicit AVGRoomSinkDelegate(Host* host) : m_pHost(host->template GetWeakPtr<Host>()) {}

    void OnStateChanged(IAVGRoomLogic* l, uint32_t o, uint32_t n) override {
        // Capturing by reference works here and in the methods below because Call runs the lambda
        // before it returns; it must not be stored or queued for later.
        Call([&](Host* h) { h->RoomLogic_OnStateChanged(l, o, n); });
    }
    // The array is passed as the caller's pointer, with no copy and no reference taken here.
    void OnUserDelete(IAVGRoomLogic* l, bi_array* u) override {
        Call([&](Host* h) { h->RoomLogic_OnUserDelete(l, u); });
    }
    void OnUserInfoUpdate(IAVGRoomLogic* l, bi_array* u) override {
        Call([&](Host* h) { h->RoomLogic_OnUserInfoUpdate(l, u); });
    }
    void OnUserJoin(IAVGRoomLogic* l, bi_array* u) override {
        Call([&](Host* h) { h->RoomLogic_OnUserJoin(l, u); });
    }
    void OnUserPosChanged(IAVGRoomLogic* l, bi_array* u) override {
        Call([&](Host* h) { h->RoomLogic_OnUserPosChanged(l, u); });
    }
    void OnChangeAbilityOption(IAVGRoomLogic* l, tagAVGAbilityOption* o) override {
        Call([&](Host* h) { h->RoomLogic_OnChangeAbilityOption(l, o); });
    }
    // The host gets the caller's own record, so anything it writes there is visible to the caller
    // afterwards.
    void OnHelloBegin(IAVGRoomLogic* l, Cs0x115_0x116::tagDataSend* s) override {
        Call([&](Host* h) { h->RoomLogic_OnHelloBegin(l, s); });
    }
    void OnHelloEnd(IAVGRoomLogic* l, uint32_t rtt, uint16_t loss) override {
        Call([&](Host* h) { h->RoomLogic_OnHelloEnd(l, rtt, loss); });
    }
    // None of the three pointers is checked here, so a null one reaches the host as null.
    void OnRecvQosPush(IAVGRoomLogic* l, tagAudioControl* a, tagVideoControl* v, tagNetControl* n) override {
        Call([&](Host* h) { h->RoomLogic_OnRecvQosPush(l, a, v, n); });
    }
    void OnUserNetStateNotify(IAVGRoomLogic* l, bi_array* s) override {
        Call([&](Host* h) { h->RoomLogic_OnUserNetStateNotify(l, s); });
    }
    void OnSelfAudioBeSelected(IAVGRoomLogic* l, bool s) override {
        Call([&](Host* h) { h->RoomLogic_OnSelfAudioBeSelected(l, s); });
    }
    void OnRecvOtherScPush(IAVGRoomLogic* l, tagScPushPacketRecv* p) override {
        Call([&](Host* h) { h->RoomLogic_OnRecvOtherScPush(l, p); });
    }
    // When the host is gone, the packet and the array are left untouched and the caller gets no
    // sign of it.
    void OnRecvStream(IAVGRoomLogic* l, tagStreamPacket* p, int* r, uint32_t c) override {
        Call([&](Host* h) { h->RoomLogic_OnRecvStream(l, p, r, c); });
    }
    void OnServerRefused(IAVGRoomLogic* l, uint16_t cmd, int code) override {
        Call([&](Host* h) { h->RoomLogic_OnServerRefused(l, cmd, code); });
    }
    void OnConnectBreakup(IAVGRoomLogic* l) override {
        Call([&](Host* h) { h->RoomLogic_OnConnectBreakup(l); });
    }
    void OnConnectResume(IAVGRoomLogic* l) override {
        Call([&](Host* h) { h->RoomLogic_OnConnectResume(l); });
    }
    void OnServerKickOut(IAVGRoomLogic* l, uint8_t t) override {
        Call([&](Host* h) { h->RoomLogic_OnServerKickOut(l, t); });
    }
    // The string is passed by reference, so a host that needs it after the call must copy it.
    void OnRecvIpRedirectScPush(IAVGRoomLogic* l, const xp::strutf8& a, uint32_t t, uint32_t v) override {
        Call([&](Host* h) { h->RoomLogic_OnRecvIpRedirectScPush(l, a, t, v); });
    }
    void OnIpRedirectStatus(IAVGRoomLogic* l, int s, int v) override {
        Call([&](Host* h) { h->RoomLogic_OnIpRedirectStatus(l, s, v); });
    }
    void OnRoomSwitchStart(IAVGRoomLogic* l) override {
        Call([&](Host* h) { h->RoomLogic_OnRoomSwitchStart(l); });
    }
    void OnRoomSwitchStatus(IAVGRoomLogic* l, int s, uint32_t id, int t) override {
        Call([&](Host* h) { h->RoomLogic_OnRoomSwitchStatus(l, s, id, t); });
    }
    void OnNeedSyncAudioBanRequest(IAVGRoomLogic* l) override {
        Call([&](Host* h) { h->RoomLogic_OnNeedSyncAudioBanRequest(l); });
    }
    // The untyped pointer is neither read nor owned here; its meaning for a given id is between
    // the sender and the host.
    void OnRoomEvent(IAVGRoomLogic* l, int id, int v, void* d) override {
        Call([&](Host* h) { h->RoomLogic_OnRoomEvent(l, id, v, d); });
    }
    void OnRoomTypeChanged(IAVGRoomLogic* l, int o, int n) override {
        Call([&](Host* h) { h->RoomLogic_OnRoomTypeChanged(l, o, n); });
    }
    void OnRoomUserUpdate(IAVGRoomLogic* l, uint32_t a, uint32_t b, uint32_t c) override {
        Call([&](Host* h) { h->RoomLogic_OnRoomUserUpdate(l, a, b, c); });
    }
    void OnAudioStreamsNumUpdate(IAVGRoomLogic* l) override {
        Call([&](Host* h) { h->RoomLogic_OnAudioStreamsNumUpdate(l); });
    }
    void OnUinPositionChanged(IAVGRoomLogic* l, uint64_t m, int x, int y, int z) override {
        Call([&](Host* h) { h->RoomLogic_OnUinPositionChanged(l, m, x, y, z); });
    }
    // Only the pointers travel on, without their lengths, so the host must know how many elements
    // each one has.
    void OnSelfPositionChanged(IAVGRoomLogic* l, int* p, float* f, float* r, float* u, int range) override {
        Call([&](Host* h) { h->RoomLogic_OnSelfPositionChanged(l, p, f, r, u, range); });
    }

private:
    // The local strong pointer keeps the host alive while fn runs, even if the handler releases
    // the last other reference; the host is then destroyed here, on the calling thread, when the
    // pointer goes out of scope.
    template <class F>
    void Call(F&& fn) {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) fn(host.get());
    }
    // A strong pointer would form a cycle if the host owns the room logic that holds this sink,
    // and neither would be freed.
    AVWeakPtr<Host> m_pHost;
};

// The enter's completion, forwarded to Host::RoomRequest_OnCallback.
template <class Host>
class CAVGRoomRequestCallback : public IAVGRoomRequestCallback {
public:
    explicit CAVGRoomRequestCallback(Host* host) : m_pHost(host->template GetWeakPtr<Host>()) {}
    // The host must expect a null reply, as after a lost connection, and then room id 0. self is
    // passed along so that it can tell which request ended.
    void OnCallback(IAVGRoomRequestCallback* self, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply,
                    uint32_t roomId, bool newRoom, uint32_t roomIdHigh, int roomType) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host))
            host->RoomRequest_OnCallback(self, result, reply, roomId, newRoom, roomIdHigh, roomType);
    }

private:
    AVWeakPtr<Host> m_pHost;
};

// The quit's completion, forwarded to Host::RoomQuit_OnCallback.
template <class Host>
class CAVGRoomQuitCallback : public IAVGRoomQuitCallback {
public:
    explicit CAVGRoomQuitCallback(Host* host) : m_pHost(host->template GetWeakPtr<Host>()) {}
    // Carries only the result and the reply, with no room details; a host already gone by then
    // never learns how the quit ended.
    void OnCallback(IAVGRoomQuitCallback* self, EAVGCALLBACK_RESULT result,
                    tagCsCmdDataReply* reply) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->RoomQuit_OnCallback(self, result, reply);
    }

private:
    AVWeakPtr<Host> m_pHost;
};

}  // namespace korvane::av
