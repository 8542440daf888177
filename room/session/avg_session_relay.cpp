// The session's event relay to its sink on the main thread, the engine events, and the voice-packet
// path in both directions.
#include <chrono>
#include <utility>

#include "report/av_quality_report.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/avg_user_info.h"
#include "room/protocol/report_control_records.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_session.h"
#include "room/session/multi_media_engine.h"
#include "runtime/bin/bi_bundle.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {
// Carries events between the room layer, the media engine and the session's sink. Room and audio
// notifications go through Relay, which brings them to the main thread; engine events are sorted
// in OnMEEvent and mostly continue on the session's task, where the methods post themselves again
// if called elsewhere. Outgoing voice packets pass through OnMESendStreamData to the room proxy,
// and incoming ones through RoomLogic_OnRecvStream to the engine, the bandwidth estimator and the
// receive statistics. Work that crosses threads holds a reference to the session until it has run.
constexpr const char* kTag = LogWriter::kTag;

// Decides between a direct call and a queued task, both in Relay and in RoomLogic_OnRoomEvent.
bool OnMainThread() {
    return CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId();
}
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
// Reads the bytes in little-endian order on any host: 78 56 34 12 gives 0x12345678. Each byte is
// widened to unsigned first, so the top one is not shifted into a sign bit. The caller must make
// sure that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

// Runs fn on the sink in the main thread. A caller already there gets a direct call that is
// finished on return, unless queued is set; everyone else gets a task that runs later. What fn
// needs must be captured by value, since the caller's arguments may be gone by then.
template <class F>
void CAVGSession::Relay(const char* name, bool queued, F&& fn) {
    if (!queued && OnMainThread()) {
        if (m_pSink) fn(m_pSink.get());
        return;
    }
    AVScopePtr<CAVGSession> self(this);
    // The sink is looked up when the task runs, not when it is posted, so an event that was
    // waiting while the sink was removed is dropped.
    MainThreadHelp::GetInstance()->PushTask(BindClosure(MakeClosure(name, [self, fn = std::forward<F>(fn)] {
        if (self->m_pSink) fn(self->m_pSink.get());
    })));
}

void CAVGSession::RoomLogic_OnStateChanged(IAVGRoomLogic*, uint32_t oldState, uint32_t newState) {
    if (newState == EAVGROOM_STATE_ENTERED) {
        if (AVScopePtr<IRoomLogicProxy> proxy = Proxy()) {
            // The hello is started before the sink hears of the new state, and only for the
            // entered state. If there is no proxy, the state change is still relayed.
            proxy->StartHello();
            std::lock_guard<std::mutex> guard(m_statLock);
            m_recvSizeStat.UpdateStat();
        }
    }
    Relay("tag_ac_CAVGSessionRoomLogic_OnStateChanged_SafeNotify", false,
          [oldState, newState](IAVGSessionSink* s) { s->RoomLogic_OnStateChanged(oldState, newState); });
}

void CAVGSession::RoomLogic_OnUserDelete(IAVGRoomLogic*, bi_array* users) {
    // The scope pointer is copied into the closure and keeps the array alive until the task has
    // run. The sink gets a plain pointer and has to take its own reference to keep the array
    // longer. The three user notifications below work the same way.
    AVScopePtr<bi_array> held(users);
    Relay("tag_ac_CAVGSessionRoomLogic_OnUserDelete_SafeNotify", false,
          [held](IAVGSessionSink* s) { s->RoomLogic_OnUserDelete(held.get()); });
}
void CAVGSession::RoomLogic_OnUserInfoUpdate(IAVGRoomLogic*, bi_array* users) {
    AVScopePtr<bi_array> held(users);
    Relay("tag_ac_CAVGSessionRoomLogic_OnUserInfoUpdate_SafeNotify", false,
          [held](IAVGSessionSink* s) { s->RoomLogic_OnUserInfoUpdate(held.get()); });
}
void CAVGSession::RoomLogic_OnUserJoin(IAVGRoomLogic*, bi_array* users) {
    AVScopePtr<bi_array> held(users);
    Relay("tag_ac_CAVGSessionRoomLogic_OnUserJoin_SafeNotify", false,
          [held](IAVGSessionSink* s) { s->RoomLogic_OnUserJoin(held.get()); });
}
void CAVGSession::RoomLogic_OnUserPosChanged(IAVGRoomLogic*, bi_array* users) {
    AVScopePtr<bi_array> held(users);
    Relay("tag_ac_CAVGSessionRoomLogic_OnUserPosChanged_SafeNotify", false,
          [held](IAVGSessionSink* s) { s->RoomLogic_OnUserPosChanged(held.get()); });
}

// Answered directly on the calling thread, because the option is filled in for the caller and a
// queued task would come too late.
void CAVGSession::RoomLogic_OnChangeAbilityOption(IAVGRoomLogic*, tagAVGAbilityOption* option) {
    FillAbilityOption(option);
}

void CAVGSession::RoomLogic_OnRecvQosPush(IAVGRoomLogic*, tagAudioControl* a, tagVideoControl*,
                                          tagNetControl* n) {
    // A push that only switches the transport carries no audio control: the audio stays as it is.
    if (a != nullptr)
        if (AVScopePtr<ICoreAudioLogic> audio = AudioLogic()) audio->OnRecvQosPush(a);
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    // Any non-zero dwEnable is turned into 1. A push without a net part leaves the engine's switch
    // as it was.
    if (n != nullptr && m_pMMEngine) m_pMMEngine->SetUdtSwitch(n->dwEnable != 0 ? 1 : 0);
}

// Turns the room's object array into the plain list that the engine bridge takes. A null array is
// passed on as a null list, while an array without usable entries becomes an empty list, so the
// bridge can tell the two apart.
void CAVGSession::RoomLogic_OnUserNetStateNotify(IAVGRoomLogic*, bi_array* states) {
    std::vector<MEUserUpLinkState> list;
    if (states != nullptr) {
        for (int32_t i = 0; i < states->get_size(); ++i) {
            bi_object* object = nullptr;
            if (!states->get_object1(i, &object)) continue;
            // Entries of another type are left out of the list but still reach the Release below,
            // which gives back the reference obtained from get_object1.
            if (auto* state = dynamic_cast<tagAVGUserNetState*>(object))
                list.push_back({state->wNetState, state->dwValue});
            object->Release();
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_pMMEngine) Bridge()->OnRoomUserNetStateNotify(states ? &list : nullptr);
}

void CAVGSession::RoomLogic_OnSelfAudioBeSelected(IAVGRoomLogic*, bool selected) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnSelfAudioBeSelected_SafeNotify", false,
          [selected](IAVGSessionSink* s) { s->RoomLogic_OnSelfAudioBeSelected(selected); });
}

void CAVGSession::RoomLogic_OnRecvOtherScPush(IAVGRoomLogic*, tagScPushPacketRecv*) {
    // Carried to the main thread and dropped there: no consumer takes other pushes.
    Relay("tag_ac_CAVGSessionRoomLogic_OnRecvOtherScPush_SafeNotify", false, [](IAVGSessionSink*) {});
}

void CAVGSession::RoomLogic_OnServerRefused(IAVGRoomLogic*, uint16_t cmd, int code) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnServerRefused_SafeNotify", false,
          [cmd, code](IAVGSessionSink* s) { s->RoomLogic_OnServerRefused(cmd, code); });
}

void CAVGSession::RoomLogic_OnConnectBreakup(IAVGRoomLogic*) {
    VYX_LOGI(kTag, "Connect Breakup.");
    Relay("tag_ac_CAVGSessionRoomLogic_OnConnectBreakup_SafeNotify", false,
          [](IAVGSessionSink* s) { s->RoomLogic_OnConnectBreakup(); });
}

void CAVGSession::RoomLogic_OnConnectResume(IAVGRoomLogic*) {
    VYX_LOGI(kTag, "Connect Resume.");
    // Always queued, even on the main thread, so the sink is not called from inside the code that
    // reports the resume. The breakup above is delivered directly when it comes from the main
    // thread.
    Relay("tag_ac_CAVGSessionRoomLogic_OnConnectResume_SafeNotify", true,
          [](IAVGSessionSink* s) { s->RoomLogic_OnConnectResume(); });
}

void CAVGSession::RoomLogic_OnServerKickOut(IAVGRoomLogic*, uint8_t type) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnServerKickOut_SafeNotify", false,
          [type](IAVGSessionSink* s) { s->RoomLogic_OnServerKickOut(type); });
}

void CAVGSession::RoomLogic_OnRecvIpRedirectScPush(IAVGRoomLogic*, const xp::strutf8& address, uint32_t type,
                                                   uint32_t value) {
    // The address text is a credential of the room layer: it is carried, never logged.
    xp::strutf8 copy = address;
    Relay("tag_ac_CAVGSessionRoomLogic_OnIpRedirect_SafeNotify", false,
          [copy, type, value](IAVGSessionSink* s) { s->RoomLogic_OnIpRedirect(copy, type, value); });
}

void CAVGSession::RoomLogic_OnIpRedirectStatus(IAVGRoomLogic*, int error, int status) {
    // Queued in every case, like the connect resume, so the caller has returned to the main loop
    // before the sink reacts.
    Relay("tag_ac_CAVGSessionRoomLogic_OnIpRedirectStatus_SafeNotify", true,
          [error, status](IAVGSessionSink* s) { s->RoomLogic_OnIpRedirectStatus(error, status); });
}

void CAVGSession::RoomLogic_OnRoomSwitchStart(IAVGRoomLogic*) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnRoomSwitchStart_SafeNotify", false,
          [](IAVGSessionSink* s) { s->RoomLogic_OnRoomSwitchStart(); });
}

void CAVGSession::RoomLogic_OnRoomSwitchStatus(IAVGRoomLogic*, int code, uint32_t roomId, int roomType) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnRoomSwitchStatus_SafeNotify", false,
          [code, roomId, roomType](IAVGSessionSink* s) {
              s->RoomLogic_OnRoomSwitchStatus(code, roomId, roomType);
          });
}

void CAVGSession::RoomLogic_OnNeedSyncAudioBanRequest(IAVGRoomLogic*) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnNeedSyncAudioBanRequest_SafeNotify", false,
          [](IAVGSessionSink* s) { s->RoomLogic_OnNeedSyncAudioBanRequest(); });
}

// Does not use Relay because RoomEventOnMain also checks the room and filters the ids. The data
// pointer is carried as it is, without a copy or a reference, so it must stay valid until the task
// has run.
void CAVGSession::RoomLogic_OnRoomEvent(IAVGRoomLogic*, int id, int value, void* data) {
    if (OnMainThread()) {
        RoomEventOnMain(id, value, data);
        return;
    }
    AVScopePtr<CAVGSession> self(this);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGSessionRoomLogic_OnRoomEvent_SafeNotify",
                                [self, id, value, data] { self->RoomEventOnMain(id, value, data); })));
}

void CAVGSession::RoomEventOnMain(int id, int value, void* data) {
    // Checked on the main thread at delivery time: an event that outlives its room or the sink is
    // dropped.
    if (!m_pSink || !CurrentRoomLogic()) return;
    switch (id) {
        case 403:
        case 404:
        case 405:
            m_pSink->RoomLogic_OnRoomEvent(id, value, data);
            break;
        case 2000:
            // This id is raised by OnMEEvent when the engine is ready, and it carries no data. Ids
            // not listed in this switch do not reach the sink.
            m_pSink->RoomLogic_OnRoomEvent(id, value, nullptr);
            break;
        default:
            break;
    }
}

void CAVGSession::RoomLogic_OnRoomTypeChanged(IAVGRoomLogic*, int oldType, int newType) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnRoomTypeChanged_SafeNotify", false,
          [oldType, newType](IAVGSessionSink* s) { s->RoomLogic_OnRoomTypeChanged(oldType, newType); });
}

void CAVGSession::RoomLogic_OnRoomUserUpdate(IAVGRoomLogic*, uint32_t all, uint32_t access, uint32_t proxy) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnRoomUserUpdate_SafeNotify", false,
          [all, access, proxy](IAVGSessionSink* s) { s->RoomLogic_OnRoomUserUpdate(all, access, proxy); });
}

void CAVGSession::RoomLogic_OnAudioStreamsNumUpdate(IAVGRoomLogic*) {
    Relay("tag_ac_CAVGSessionRoomLogic_OnAudioStreamsNumUpdate_SafeNotify", false,
          [](IAVGSessionSink* s) { s->RoomLogic_OnAudioStreamsNumUpdate(); });
}

void CAVGSession::AudioLogic_OnDeviceStart(const std::string& device, int value) {
    Relay("tag_ac_CAVGSessionAudioLogic_OnDeviceStart_SafeNotify", false,
          [device, value](IAVGSessionSink* s) { s->AudioLogic_OnDeviceStart(device, value); });
}
void CAVGSession::AudioLogic_OnDeviceStop(const std::string& device, int value) {
    Relay("tag_ac_CAVGSessionAudioLogic_OnDeviceStop_SafeNotify", false,
          [device, value](IAVGSessionSink* s) { s->AudioLogic_OnDeviceStop(device, value); });
}
void CAVGSession::AudioLogic_OnUserSwitch(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                                          const std::vector<uint64_t>& c, const std::vector<uint64_t>& d) {
    // The four lists are copied into the closure, because the references belong to the caller and
    // may not outlive this call.
    Relay("tag_ac_CAVGSessionAudioLogic_OnUserSwitch_SafeNotify", false,
          [a, b, c, d](IAVGSessionSink* s) { s->AudioLogic_OnUserSwitch(a, b, c, d); });
}
void CAVGSession::AudioLogic_OnDetectAudioDataIssue(uint32_t code) {
    Relay("tag_ac_CAVGSessionAudioLogic_OnDetectAudioDataIssue_SafeNotify", false,
          [code](IAVGSessionSink* s) { s->AudioLogic_OnDetectAudioDataIssue(code); });
}

// Entry point for the media engine's events. It does little on the engine's thread: speaking and
// device events move to the session's task, and the ready event goes to the main thread.
void CAVGSession::OnMEEvent(uint32_t index, uint32_t event, uint32_t param0, uint64_t param1) {
    static std::atomic<uint32_t> s_count{0};
    uint32_t before = s_count.load();
    // A failed exchange reloads before, so each event gets its own number even when threads
    // collide. The counter runs from 0 to 9999 and is shared by all sessions; as 10000 is a
    // multiple of 500, the log spacing stays even across the wrap.
    while (!s_count.compare_exchange_weak(before, (before + 1) % 10000)) {
    }
    if (before % 500 == 0)
        VYX_LOGI(kTag, "MediaEngine Event. event = %d, index = %d, param0 = %d, param1 = %llu.",
                 static_cast<int>(event), static_cast<int>(index), static_cast<int>(param0),
                 static_cast<unsigned long long>(param1));
    switch (event) {
        case kMEEventMemberSpeaking: {
            // For this event param1 is the address of a 64-bit member id, with 0 meaning none. It
            // is read here, before any posting, so that only the value travels to the other task.
            const uint64_t member = param1 != 0 ? *reinterpret_cast<const uint64_t*>(param1) : 0;
            VYX_LOGD(kTag, "MediaEngine MEEvt_MemberSpeeking. uin = %llu.",
                     static_cast<unsigned long long>(member));
            AsynCheckUserAudio(member);
            break;
        }
        case kMEEventSelfSpeaking: {
            const uint64_t self = Util::AVGSDK::GetSelfUin();
            VYX_LOGD(kTag, "MediaEngine MEEvt_SelfSpeeking. uin = %llu.",
                     static_cast<unsigned long long>(self));
            AsynCheckUserAudio(self);
            break;
        }
        case kMEEventDevice:
            // A param0 of 0 selects playback; any other value selects the other direction.
            AsyncReselectAudioDevice(param0 == 0);
            break;
        case kMEEventEngineReady:
            VYX_LOGD(kTag, "MEEvt_AudEngReady");
            // Goes through the room event path to reach the main thread, where RoomEventOnMain
            // passes this id on to the sink.
            RoomLogic_OnRoomEvent(nullptr, 2000, 0, nullptr);
            break;
        case kMEEventNoAudioData:
            VYX_LOGI(kTag, "MEEvt_AudioDataNull");
            if (AVScopePtr<ICoreAudioLogic> audio = AudioLogic()) audio->OnDetectAudioDataIssue(0);
            break;
        case kMEEventLittleAudioData:
            VYX_LOGD(kTag, "MEEvt_AudioDataLess");
            if (AVScopePtr<ICoreAudioLogic> audio = AudioLogic()) audio->OnDetectAudioDataIssue(1);
            break;
        default:
            break;
    }
}

// Called off the session's task, it posts itself and returns; the second pass finds itself on the
// task and does the work. The audio logic is looked up only then, so a member check that arrives
// after the audio logic is gone does nothing.
void CAVGSession::AsynCheckUserAudio(uint64_t member) {
    if (!OnSessionTask()) {
        AVScopePtr<CAVGSession> self(this);
        PostToTask("tag_ac_CAVGSessionAsynCheckUserAudio",
                   [self, member] { self->AsynCheckUserAudio(member); });
        return;
    }
    if (AVScopePtr<ICoreAudioLogic> audio = AudioLogic()) audio->CheckUserAudio(member);
}

void CAVGSession::AsyncReselectAudioDevice(bool playback) {
    if (!OnSessionTask()) {
        AVScopePtr<CAVGSession> self(this);
        PostToTask("tag_ac_CAVGSessionAsyncReselectAudioDevice",
                   [self, playback] { self->AsyncReselectAudioDevice(playback); });
        return;
    }
    AVScopePtr<IMultiMediaEngine> bridge;
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        // The reference is copied under the lock and used after it is released. The engine stays
        // alive during the device change, and other threads are not kept waiting for m_engineLock
        // meanwhile.
        bridge = m_pMMEngine;
    }
    if (bridge) static_cast<CMultiMediaEngine*>(bridge.get())->ReselectAudioDevice(playback ? 1 : 0);
}

void CAVGSession::OnAsyResumeZOFT() {
    if (!OnSessionTask()) {
        AVScopePtr<CAVGSession> self(this);
        PostToTask("tag_ac_CAVGSessionAsyResumeZOFT", [self] { self->OnAsyResumeZOFT(); });
        return;
    }
    // Unlike the device change above, the engine is started with m_engineLock held, so packets and
    // other engine calls wait until the start returns.
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_pMMEngine) m_pMMEngine->StartEngineInternal();
}

void CAVGSession::OnMEArqRequest(uint64_t member, uint32_t kind, uint32_t* list, uint32_t count) {
    // The engine asks from inside its receive and playout paths: from the network thread that hands
    // it a packet (with this session's engine lock and the engine's own taken) or from the render
    // thread (with a jitter buffer's lock taken). The request goes out on the session's task, never
    // inside those paths: sending reaches the connection, whose channel may run its time-outs and
    // rebinding in the send when on its own thread, and those take the room's locks and call back.
    if (!OnSessionTask()) {
        // Tested before the copy, since the vector is built from list and count. An empty request
        // is not worth a task.
        if (list == nullptr || count == 0) return;
        AVScopePtr<CAVGSession> self(this);
        PostToTask("tag_ac_CAVGSessionOnMEArqRequest",
                   [self, member, kind, sequences = std::vector<uint32_t>(list, list + count)]() mutable {
                       // The sequence numbers were copied because the engine's buffer need not
                       // outlive its call. The lambda is mutable so that data() yields the
                       // non-const pointer this method takes.
                       self->OnMEArqRequest(member, kind, sequences.data(),
                                            static_cast<uint32_t>(sequences.size()));
                   });
        return;
    }
    if (AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic()) logic->ARQRequest(member, kind, list, count);
}

// Hands one encoded packet to the room proxy and reports the outcome through sent, which may be
// null and is otherwise set on each way out. The media type is read from head[4], hence the
// minimum of 5 header bytes; a payload of 5 bytes is refused and one of 6 is let through.
void CAVGSession::OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len,
                                     uint32_t stamp, uint8_t* sent) {
    if (len <= 5 || head == nullptr || headLen < 5) {
        if (sent != nullptr) *sent = 0;
        return;
    }
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    if (!proxy) {
        AVAssertFail();
        if (sent != nullptr) *sent = 0;
        return;
    }
    const uint8_t mediaType = head[4];
    const bool ok = proxy->SendStream(head, headLen, data, len, stamp, mediaType);
    // Only type 1, the type the receive path accepts as voice, marks the report as having sent
    // audio. The packet counter below counts successful sends of every type.
    if (ok && mediaType == 1) AVQualityReport::GetInstance()->SetHasAudioSendPkg(1);
    if (ok) ++m_u64SentPackets;
    if (sent != nullptr) *sent = ok ? 1 : 0;
}

// Takes one packet from the room and hands it to the engine unless the sender is blacklisted or
// reception is intercepted. Such packets skip the engine but are still counted in the size
// statistics at the end.
void CAVGSession::RoomLogic_OnRecvStream(IAVGRoomLogic*, tagStreamPacket* packet, int* result,
                                         uint32_t counter) {
    if (packet == nullptr) return;
    AVScopePtr<CAVGSession> hold(this);
    uint8_t* bytes = packet->data.data;
    const uint32_t count = packet->data.size;
    // Anything too short or not of media type 1 is dropped before it is counted. The length test
    // also covers the four stamp bytes read below and the type byte at index 4.
    if (count < 7 || bytes == nullptr || bytes[4] != 1) return;
    const uint64_t sender = packet->u64Uin;
    const uint32_t stamp = ReadU32(bytes);
    AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
    if (audio && audio->Blacklist_Exist(sender)) {
        // A blacklisted sender's voice is not played, but the packet still triggers a check of
        // that user.
        audio->CheckUserAudio(sender);
    } else if (!m_bInterceptReceiveData) {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        // The clock starts after the lock is taken, so the long-time log below measures the work
        // done here and not the wait for m_engineLock.
        const uint64_t start = NowMs();
        if (m_pMMEngine) {
            AVQualityReport::GetInstance()->SetHasAudioRecvPkg(1);
            ++m_u64RecvPackets;
            m_pMMEngine->ReceiveNetData(0, sender, packet->dwSeq, bytes, count, result, counter);
            // Takes m_estimatorLock while m_engineLock is held. This sets the lock order that
            // GetAudioBandwidth and GetAudioBandwidthStatus must respect.
            OnRecvAudioKalman(count, stamp, static_cast<uint32_t>(NowMs()));
            uint32_t first = 0, second = 0;
            m_pMMEngine->GetTATimeStamp(sender, &first, &second);
            // Both time stamps must be non-zero before they are passed on, so a half-filled pair
            // does not reach the proxy.
            if (first != 0 && second != 0) {
                if (AVScopePtr<IRoomLogicProxy> proxy = Proxy()) {
                    tagAVSpecialInfo info;
                    info.u64Uin = sender;
                    info.dwFirst = first;
                    info.dwSecond = second;
                    proxy->SetSpecialInfo(0, &info);
                }
            }
        }
        const uint64_t spent = NowMs() - start;
        if (spent > 500)
            VYX_LOGI(kTag, "CAVGSession::RoomLogic_OnRecvStream ,ReceiveNetData cost Long time: %llu",
                     static_cast<unsigned long long>(spent));
        // ReceiveNetData was given the result pointer, so the value is read only after that call.
        // A stamp of 1000 with a result of 40 is accounted as 960; the subtraction is unsigned and
        // wraps together with the stamp.
        if (audio)
            audio->AudioStampAccount(sender,
                                     stamp - (result != nullptr ? static_cast<uint32_t>(*result) : 0));
    }
    // By now m_engineLock has been released, so the size statistics add no waiting to the engine
    // path. AVGQuality_UpdateAVStat updates the same object under this lock.
    std::lock_guard<std::mutex> guard(m_statLock);
    m_recvSizeStat.AddSample(count);
}

}  // namespace korvane::av
