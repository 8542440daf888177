/*
 * Delivers each session event to the sinks held in a small fixed array, in slot order. Adding,
 * removing and counting work on that array under one mutex; the event methods go through ForEach,
 * which copies the slots under the mutex and calls the sinks after releasing it. Delivery is
 * synchronous on the calling thread, so an event method returns only after the last sink has
 * handled the event. With no sink held, an event does nothing.
 */
#include "sdk/avg_session_sink_adapter_mgr.h"

namespace korvane::av {

// The whole array is searched for sink before an empty slot is used. If slot 0 was emptied while B
// stays in slot 1, adding B again must find it there; a single pass would fill slot 0 first, and B
// would then get each event twice.
void CAVGSessionSinkAdapterMgr::AddSink(IAVGSessionSink* sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& slot : m_sinks)
        if (slot.get() == sink) return;
    for (auto& slot : m_sinks) {
        if (!slot) {
            slot = sink;
            return;
        }
    }
}

void CAVGSessionSinkAdapterMgr::RemoveSink(IAVGSessionSink* sink) {
    // An empty slot holds null, so without this check null would match it.
    if (!sink) return;
    // Declared before the guard so that it is destroyed after it: the reference is dropped once
    // the mutex is free, and a sink destroyed by that can call back into this object without
    // deadlock.
    AVScopePtr<IAVGSessionSink> removed;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& slot : m_sinks) {
        if (slot.get() == sink) {
            removed = std::move(slot);
            return;
        }
    }
}

int CAVGSessionSinkAdapterMgr::SinkCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (auto& slot : m_sinks) n += slot ? 1 : 0;
    return n;
}

template <class F>
void CAVGSessionSinkAdapterMgr::ForEach(F fn) {
    // These copies hold their own references, so a sink removed during delivery, by another sink
    // or thread, stays alive and still gets the current event; one added meanwhile gets only later
    // events.
    AVScopePtr<IAVGSessionSink> held[kSlots];
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < kSlots; ++i) held[i] = m_sinks[i];
    }
    // The mutex is not recursive: calling fn with it held would deadlock a sink that calls AddSink
    // or RemoveSink.
    for (auto& sink : held)
        if (sink) fn(sink.get());
}

void CAVGSessionSinkAdapterMgr::RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnStateChanged(oldState, newState); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserDelete(bi_array* users) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnUserDelete(users); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserInfoUpdate(bi_array* users) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnUserInfoUpdate(users); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserJoin(bi_array* users) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnUserJoin(users); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnUserPosChanged(bi_array* users) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnUserPosChanged(users); });
}
// Both sinks get the same three pointers, so the sink in slot 1 sees what slot 0 wrote, and where
// both write, the value from slot 1 is left for the caller.
void CAVGSessionSinkAdapterMgr::RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu,
                                                       uint16_t* systemCpu) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnHelloBegin(timeMs, processCpu, systemCpu); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnServerRefused(uint16_t subCmd, int code) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnServerRefused(subCmd, code); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnConnectBreakup() {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnConnectBreakup(); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnConnectResume() {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnConnectResume(); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnServerKickOut(uint8_t clientType) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnServerKickOut(clientType); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnSelfAudioBeSelected(bool selected) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnSelfAudioBeSelected(selected); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomEvent(int32_t event, int32_t sub, void* data) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnRoomEvent(event, sub, data); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnRoomTypeChanged(oldType, newType); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnRoomUserUpdate(all, acc, proxy); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnAudioStreamsNumUpdate() {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnAudioStreamsNumUpdate(); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnIpRedirect(const xp::strutf8& ticket, uint32_t type,
                                                       uint32_t value) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnIpRedirect(ticket, type, value); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnIpRedirectStatus(int32_t error, int32_t status) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnIpRedirectStatus(error, status); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomSwitchStart() {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnRoomSwitchStart(); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnRoomSwitchStatus(int32_t error, uint32_t roomId,
                                                             int32_t roomType) {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnRoomSwitchStatus(error, roomId, roomType); });
}
void CAVGSessionSinkAdapterMgr::RoomLogic_OnNeedSyncAudioBanRequest() {
    ForEach([&](IAVGSessionSink* s) { s->RoomLogic_OnNeedSyncAudioBanRequest(); });
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDeviceStart(const std::string& device, int value) {
    ForEach([&](IAVGSessionSink* s) { s->AudioLogic_OnDeviceStart(device, value); });
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDeviceStop(const std::string& device, int value) {
    ForEach([&](IAVGSessionSink* s) { s->AudioLogic_OnDeviceStop(device, value); });
}
// The four lists share one type, so an exchanged pair would still compile; keep their order the
// same here and in the forwarded call.
void CAVGSessionSinkAdapterMgr::AudioLogic_OnUserSwitch(const std::vector<uint64_t>& started,
                                                        const std::vector<uint64_t>& stopped,
                                                        const std::vector<uint64_t>& videoStarted,
                                                        const std::vector<uint64_t>& videoStopped) {
    ForEach([&](IAVGSessionSink* s) {
        s->AudioLogic_OnUserSwitch(started, stopped, videoStarted, videoStopped);
    });
}
void CAVGSessionSinkAdapterMgr::AudioLogic_OnDetectAudioDataIssue(uint32_t issueType) {
    ForEach([&](IAVGSessionSink* s) { s->AudioLogic_OnDetectAudioDataIssue(issueType); });
}

}  // namespace korvane::av
