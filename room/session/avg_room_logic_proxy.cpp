/*
 * Puts up to three room logics behind one proxy, so a room can move to another server while its
 * user sees one room. Calls go down to the origin, and many also to a redirect that has entered.
 * Events come up from the logics through the proxy's own sink; the handlers drop or absorb those
 * of a replacement in progress and pass the rest to the caller's sink. Create must succeed before
 * the origin slot is filled. Separate locks guard the logic slots, the caller's sink, the saved
 * option and the listener's pose.
 */
#include "room/session/avg_room_logic_proxy.h"

#include <cmath>
#include <numbers>

#include "room/protocol/av_assert.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;
}  // namespace

// The proxy's one-shot timers on the shared worker task, forwarding to the proxy while it lives.
class CAVGRoomLogicProxy::Timer : public CXPTimer {
public:
    Timer(CAVGRoomLogicProxy* host, CXPTaskBase* task)
        : CXPTimer(1, task), m_host(host->GetWeakPtr<CAVGRoomLogicProxy>()) {}
    void OnTimer(unsigned int id) override {
        AVScopePtr<CAVGRoomLogicProxy> host;
        // The strong pointer taken here keeps the proxy alive for the whole call. If the proxy is
        // already gone, the tick is dropped.
        if (m_host.GetScopePtr(host)) host->OnTimer(id);
    }

private:
    AVWeakPtr<CAVGRoomLogicProxy> m_host;
};

CAVGRoomLogicProxy::CAVGRoomLogicProxy() {
    // The delegate and the callbacks below are given a plain pointer to this proxy, while the
    // timer takes a weak one.
    m_pOwnSink.Attach(new AVGRoomSinkDelegate<CAVGRoomLogicProxy>(this));
    m_pRequestCb1.Attach(new CAVGRoomRequestCallback<CAVGRoomLogicProxy>(this));
    m_pRequestCb2.Attach(new CAVGRoomRequestCallback<CAVGRoomLogicProxy>(this));
    m_pQuitCb1.Attach(new CAVGRoomQuitCallback<CAVGRoomLogicProxy>(this));
    m_pQuitCb2.Attach(new CAVGRoomQuitCallback<CAVGRoomLogicProxy>(this));
    m_pQuitCb3.Attach(new CAVGRoomQuitCallback<CAVGRoomLogicProxy>(this));
    m_pTimer = std::make_unique<Timer>(this, m_task.get());
}

CAVGRoomLogicProxy::~CAVGRoomLogicProxy() {
    // Resetting the timer in the body ends it while the other members, the task it was built on
    // among them, still exist.
    m_pTimer.reset();
}

AVScopePtr<CAVGRoomLogic> CAVGRoomLogicProxy::NewRoomLogic() {
    return AVScopePtr<CAVGRoomLogic>(ScopePtrNew);
}

void CAVGRoomLogicProxy::AsynSetTimer(uint32_t ms, unsigned id) {
    // Does nothing once the timer has been reset.
    if (m_pTimer) m_pTimer->SetTimer(ms, id, 1);
}

bool CAVGRoomLogicProxy::Create(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                                const uint8_t* sig, uint32_t sigLen, CRefObjectProxy<ICoreSession>* session,
                                IAVGRoomSink* sink) {
    // The new logic reports to m_pOwnSink and not to the caller's sink, which is what lets the
    // RoomLogic_ handlers filter its events. On failure the proxy's sink, session and origin stay
    // as they were.
    AVScopePtr<CAVGRoomLogic> logic = NewRoomLogic();
    if (!logic || !logic->Create(roomId, servers, count, sig, sigLen, session, m_pOwnSink.get()))
        return AVAssertFail();
    VYX_LOGI(kTag, "room logic proxy create roomlogic");
    {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        m_pRoomSink = sink;
    }
    m_pSession = session;
    SetOrginRoomLogic(logic.get());
    return true;
}

void CAVGRoomLogicProxy::Destroy() {
    // The slots are emptied under the lock, but the logics are destroyed after it is released.
    // m_logicLock is not recursive, so an event raised by Destroy that reached a handler calling
    // Redirect() or Origin() would otherwise deadlock on this thread.
    AVScopePtr<CAVGRoomLogic> origin, redirect, sw;
    {
        std::lock_guard<std::mutex> guard(m_logicLock);
        origin = std::move(m_pOrigin);
        redirect = std::move(m_pRedirect);
        sw = std::move(m_pSwitch);
    }
    if (origin) origin->Destroy();
    if (redirect) redirect->Destroy();
    if (sw) sw->Destroy();
}

bool CAVGRoomLogicProxy::Close(uint32_t reason, IAVGRoomQuitCallback* callback) {
    // Works by the state found: an entered logic quits with the callback, a requesting one is only
    // set back to NONE, and one in another state is left alone.
    auto close = [reason](const AVScopePtr<CAVGRoomLogic>& logic, IAVGRoomQuitCallback* cb) {
        const EAVGROOM_STATE state = logic->GetRoomState();
        if (state == EAVGROOM_STATE_ENTERED) {
            logic->SetFetchAllUserInfoTimer(0, 0);
            logic->Quit(reason, cb);
        } else if (state == EAVGROOM_STATE_REQUESTING) {
            logic->SetRoomState(EAVGROOM_STATE_NONE);
        }
        // This is the state read on entry, not the one left behind, so a logic that was requesting
        // is not reported as NONE.
        return state;
    };
    if (AVScopePtr<CAVGRoomLogic> redirect = Redirect()) {
        VYX_LOGI(kTag, "Close Redirect Room");
        // The redirect and the switch close without a callback, so the caller's callback goes to
        // the origin alone and one Close is not answered by several logics.
        close(redirect, nullptr);
    }
    if (AVScopePtr<CAVGRoomLogic> origin = Origin()) {
        VYX_LOGI(kTag, "Close Room");
        if (close(origin, callback) == EAVGROOM_STATE_NONE && callback != nullptr) {
            // An origin that never entered completes the quit with the reason as its result.
            AVScopePtr<IAVGRoomQuitCallback> cb(callback);
            // The closure holds cb by value, so the callback object stays referenced until the
            // main thread has run the task, even if the caller lets go of it after Close returns.
            MainThreadHelp::GetInstance()->PushTask(
                BindClosure(MakeClosure("tag_ac_CAVGRoomLogicProxyRoomQuitCallBack_AsyncFire", [cb, reason] {
                    cb->OnCallback(cb.get(), static_cast<EAVGCALLBACK_RESULT>(reason), nullptr);
                })));
        }
    }
    if (AVScopePtr<CAVGRoomLogic> sw = Switch()) {
        VYX_LOGI(kTag, "Close Switch Room");
        close(sw, nullptr);
    }
    return true;
}

void CAVGRoomLogicProxy::removeRoomSink() {
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    // Drops only the proxy's reference. A delivery that already took its own through RoomSink()
    // can still finish on the old sink.
    m_pRoomSink.reset();
}

AVScopePtr<CAVGRoomLogic> CAVGRoomLogicProxy::Origin() {
    // Returns a counted copy, so the caller can use the logic after the lock is released even if
    // another thread replaces the slot. Code that already holds m_logicLock must read the members
    // directly, as this would lock it a second time.
    std::lock_guard<std::mutex> guard(m_logicLock);
    return m_pOrigin;
}
AVScopePtr<CAVGRoomLogic> CAVGRoomLogicProxy::Redirect() {
    std::lock_guard<std::mutex> guard(m_logicLock);
    return m_pRedirect;
}
AVScopePtr<CAVGRoomLogic> CAVGRoomLogicProxy::Switch() {
    std::lock_guard<std::mutex> guard(m_logicLock);
    return m_pSwitch;
}

namespace {
bool HandOut(const AVScopePtr<CAVGRoomLogic>& logic, CAVGRoomLogic** out) {
    if (out == nullptr || !logic) return false;
    // The reference added here belongs to the caller, who must release it or take it over with
    // Attach. On false, out is not written and there is nothing to release.
    logic->AddRef();
    *out = logic.get();
    return true;
}
}  // namespace

bool CAVGRoomLogicProxy::GetOrginRoomLogic(CAVGRoomLogic** out) {
    return HandOut(Origin(), out);
}
bool CAVGRoomLogicProxy::GetRedirectRoomLogic(CAVGRoomLogic** out) {
    return HandOut(Redirect(), out);
}
bool CAVGRoomLogicProxy::GetSwitchRoomLogic(CAVGRoomLogic** out) {
    return HandOut(Switch(), out);
}
void CAVGRoomLogicProxy::SetOrginRoomLogic(CAVGRoomLogic* logic) {
    // A null is ignored, so the origin cannot be cleared this way. The redirect and switch setters
    // do store null, which ends redirecting or switching as IsRoomRedirecting and IsRoomSwitching
    // see it.
    if (logic == nullptr) return;
    std::lock_guard<std::mutex> guard(m_logicLock);
    m_pOrigin = logic;
}
void CAVGRoomLogicProxy::SetRedirectRoomLogic(CAVGRoomLogic* logic) {
    std::lock_guard<std::mutex> guard(m_logicLock);
    m_pRedirect = logic;
}
void CAVGRoomLogicProxy::SetSwitchRoomLogic(CAVGRoomLogic* logic) {
    std::lock_guard<std::mutex> guard(m_logicLock);
    m_pSwitch = logic;
}

bool CAVGRoomLogicProxy::GetRoomLogic(CAVGRoomLogic** out) {
    if (out == nullptr) return false;
    // One lock covers the whole choice, so the three slots are judged as they stand at one moment.
    // An entered redirect wins over an entered switch; otherwise the origin is handed out whatever
    // its state, for example while it is still requesting.
    std::lock_guard<std::mutex> guard(m_logicLock);
    if (m_pRedirect && m_pRedirect->GetRoomState() == EAVGROOM_STATE_ENTERED)
        return HandOut(m_pRedirect, out);
    if (m_pSwitch && m_pSwitch->GetRoomState() == EAVGROOM_STATE_ENTERED) return HandOut(m_pSwitch, out);
    return HandOut(m_pOrigin, out);
}

bool CAVGRoomLogicProxy::IsRoomRedirecting() {
    std::lock_guard<std::mutex> guard(m_logicLock);
    // A filled slot is enough: the redirect counts from the moment it is set, well before it has
    // entered.
    return static_cast<bool>(m_pRedirect);
}

bool CAVGRoomLogicProxy::IsRoomSwitching() {
    std::lock_guard<std::mutex> guard(m_logicLock);
    return static_cast<bool>(m_pSwitch);
}

EAVGROOM_STATE CAVGRoomLogicProxy::GetRoomState() {
    std::lock_guard<std::mutex> guard(m_logicLock);
    // While a redirect or switch is set the answer is NONE, even if the origin is still entered
    // and carrying media. Use GetRoomLogic to find a usable logic during a move.
    if (m_pRedirect || m_pSwitch || !m_pOrigin) return EAVGROOM_STATE_NONE;
    return m_pOrigin->GetRoomState();
}

EAVGROOM_STATE CAVGRoomLogicProxy::SetRoomState(EAVGROOM_STATE state) {
    AVScopePtr<CAVGRoomLogic> origin;
    {
        std::lock_guard<std::mutex> guard(m_logicLock);
        if (m_pRedirect || m_pSwitch || !m_pOrigin) return EAVGROOM_STATE_NONE;
        origin = m_pOrigin;
    }
    // Called without the lock: a state event raised from here would come back to
    // RoomLogic_OnStateChanged, which takes m_logicLock through Redirect() and Switch().
    return origin->SetRoomState(state);
}

void CAVGRoomLogicProxy::StartHello() {
    // During a redirect the origin is not asked to start its hello; the redirect's own is started
    // in RoomLogic_OnStateChanged once it has entered.
    if (IsRoomRedirecting()) return;
    if (AVScopePtr<CAVGRoomLogic> origin = Origin()) origin->StartHello();
}

namespace {
bool Entered(const AVScopePtr<CAVGRoomLogic>& logic) {
    // An empty pointer counts as not entered, so callers can pass a slot without checking it
    // first.
    return logic && logic->GetRoomState() == EAVGROOM_STATE_ENTERED;
}
}  // namespace

int CAVGRoomLogicProxy::SendCustomData(const uint8_t* data, int len, int repeatCount) {
    AVScopePtr<CAVGRoomLogic> origin = Origin();
    if (!origin) return 1202;
    // A negative length becomes 0; a plain cast would turn -1 into 4294967295.
    const uint32_t n = len < 0 ? 0u : static_cast<uint32_t>(len);
    int result = origin->SendCustomData(data, n, repeatCount);
    // The data goes to both logics while a redirect is entered, and the redirect's result then
    // replaces the origin's. Without an origin nothing is sent, even if a redirect exists.
    if (AVScopePtr<CAVGRoomLogic> redirect = Redirect(); Entered(redirect))
        result = redirect->SendCustomData(data, n, repeatCount);
    return result;
}

int CAVGRoomLogicProxy::StopSendCustomData() {
    AVScopePtr<CAVGRoomLogic> origin = Origin();
    if (!origin) return 1202;
    int result = origin->StopSendCustomData();
    if (AVScopePtr<CAVGRoomLogic> redirect = Redirect(); Entered(redirect))
        result = redirect->StopSendCustomData();
    return result;
}

void CAVGRoomLogicProxy::resetCustomSeqCache(uint64_t member) {
    if (AVScopePtr<CAVGRoomLogic> origin = Origin()) origin->resetCustomSeqCache(member);
    if (AVScopePtr<CAVGRoomLogic> redirect = Redirect(); Entered(redirect))
        redirect->resetCustomSeqCache(member);
}

bool CAVGRoomLogicProxy::SendStream(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len,
                                    uint32_t stamp, uint8_t mediaType) {
    AVScopePtr<CAVGRoomLogic> origin, redirect;
    {
        // Both slots are read under one lock, so a packet sees a matching pair. Sending happens
        // after the lock is released, so a slow send does not hold up other users of the slots.
        std::lock_guard<std::mutex> guard(m_logicLock);
        origin = m_pOrigin;
        redirect = m_pRedirect;
    }
    if (origin) origin->SendStream(head, headLen, data, len, stamp, mediaType);
    // Once the redirect has entered, each packet goes out through both logics. The results of both
    // sends are dropped: the return value is true even when no logic took the packet.
    if (Entered(redirect)) redirect->SendStream(head, headLen, data, len, stamp, mediaType);
    return true;
}

void CAVGRoomLogicProxy::SetSpecialInfo(int type, void* info) {
    if (AVScopePtr<CAVGRoomLogic> origin = Origin()) origin->SetSpecialInfo(type, info);
    if (AVScopePtr<CAVGRoomLogic> redirect = Redirect(); Entered(redirect))
        redirect->SetSpecialInfo(type, info);
}

bool CAVGRoomLogicProxy::ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* reply) {
    // The first entered logic in this order replies, and its result is final. The order differs
    // from GetRoomLogic: here an entered origin comes before an entered redirect.
    for (const AVScopePtr<CAVGRoomLogic>& logic : {Origin(), Redirect(), Switch()}) {
        if (logic && logic->GetRoomState() == EAVGROOM_STATE_ENTERED) return logic->ReplyScPush(push, reply);
    }
    return false;
}

bool CAVGRoomLogicProxy::SaveAVGAbilityOption(tagAVGAbilityOption* option,
                                              IAVGRoomRequestCallback* callback) {
    if (option == nullptr) return false;
    VYX_LOGI(kTag, "save avg ability option");
    std::lock_guard<std::mutex> guard(m_optionLock);
    if (!m_pSavedOption) m_pSavedOption = MakeRecord<tagAVGAbilityOption>();
    // Merges into what was saved before: only section 12 is taken over, and a call without its bit
    // leaves an earlier value in place. Other flags of the option are not saved.
    if (option->dwFlags & kSection12Bit) {
        m_pSavedOption->strSection12 = option->strSection12;
        m_pSavedOption->dwFlags |= kSection12Bit;
    }
    // The callback is replaced on each call, also by null, even when the option itself added
    // nothing.
    m_pSavedCallback = callback;
    return true;
}

bool CAVGRoomLogicProxy::GetAVGAbilityOption(tagAVGAbilityOption* option) {
    if (option == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_optionLock);
    if (!m_pSavedOption) return false;
    // Adds to the caller's option without clearing its other flags. True means only that something
    // was saved, so the caller must check the section 12 bit before relying on the string.
    if (m_pSavedOption->dwFlags & kSection12Bit) {
        option->dwFlags |= kSection12Bit;
        option->strSection12 = m_pSavedOption->strSection12;
    }
    return true;
}

bool CAVGRoomLogicProxy::GetSession(ICoreSession** out) {
    return m_pSession && m_pSession->GetObject(out);
}

bool CAVGRoomLogicProxy::GetAudioLogic(IAVGAudioLogic** out) {
    AVScopePtr<ICoreSession> session;
    ICoreSession* raw = nullptr;
    if (!GetSession(&raw)) return false;
    // Attach takes over the reference that came with raw, so the session is released when this
    // function returns.
    session.Attach(raw);
    return session->GetAudioLogic(out);
}

AVScopePtr<IAVGRoomSink> CAVGRoomLogicProxy::RoomSink() {
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    return m_pRoomSink;
}

bool CAVGRoomLogicProxy::IsSlot(IAVGRoomLogic* logic, const AVScopePtr<CAVGRoomLogic>& slot) {
    // Both sides are compared as IAVGRoomLogic pointers, since an object with several bases can
    // have a different address for each of them. Null and an empty slot do not match each other.
    return logic != nullptr && slot && static_cast<IAVGRoomLogic*>(slot.get()) == logic;
}

void CAVGRoomLogicProxy::RoomLogic_OnStateChanged(IAVGRoomLogic* logic, uint32_t oldState,
                                                  uint32_t newState) {
    // A logic that is not also an ICoreRoomLogic has its state changes ignored.
    if (dynamic_cast<ICoreRoomLogic*>(logic) == nullptr) return;
    AVScopePtr<CAVGRoomLogic> redirect = Redirect(), sw = Switch();
    if (IsSlot(logic, redirect)) {
        // State changes of a redirect stop here: the caller's sink is not told about them.
        // Entering starts the hello and sets bit 0 of m_dwRedirectStatus; other states, a failure
        // included, change nothing in this handler.
        if (newState == EAVGROOM_STATE_ENTERED) {
            VYX_LOGI(kTag, "Room Redirect start hello");
            redirect->StartHello();
            VYX_LOGI(kTag, "Room Redirect connected");
            m_dwRedirectStatus |= 1u;
        }
        return;
    }
    if (IsSlot(logic, sw)) {
        if (newState == EAVGROOM_STATE_ENTERED) {
            VYX_LOGI(kTag, "Switch Room start hello");
            sw->StartHello();
            VYX_LOGI(kTag, "Switch Room connected");
        }
        return;
    }
    // Hides the end of the origin once a replacement has entered. For example, an origin going
    // from ENTERED to QUITTING after the redirect has entered is not reported, as the user is
    // still in the room; with no entered replacement it is.
    if ((newState == EAVGROOM_STATE_NONE || newState == EAVGROOM_STATE_QUITTING) && IsSlot(logic, Origin()) &&
        (Entered(sw) || Entered(redirect)))
        return;
    Forward([&](IAVGRoomSink* s) { s->OnStateChanged(logic, oldState, newState); });
}

void CAVGRoomLogicProxy::RoomLogic_OnUserDelete(IAVGRoomLogic* logic, bi_array* users) {
    Forward([&](IAVGRoomSink* s) { s->OnUserDelete(logic, users); });
}
void CAVGRoomLogicProxy::RoomLogic_OnUserInfoUpdate(IAVGRoomLogic* logic, bi_array* users) {
    Forward([&](IAVGRoomSink* s) { s->OnUserInfoUpdate(logic, users); });
}
void CAVGRoomLogicProxy::RoomLogic_OnUserJoin(IAVGRoomLogic* logic, bi_array* users) {
    Forward([&](IAVGRoomSink* s) { s->OnUserJoin(logic, users); });
}
void CAVGRoomLogicProxy::RoomLogic_OnUserPosChanged(IAVGRoomLogic* logic, bi_array* users) {
    Forward([&](IAVGRoomSink* s) { s->OnUserPosChanged(logic, users); });
}
void CAVGRoomLogicProxy::RoomLogic_OnChangeAbilityOption(IAVGRoomLogic* logic, tagAVGAbilityOption* option) {
    Forward([&](IAVGRoomSink* s) { s->OnChangeAbilityOption(logic, option); });
}

void CAVGRoomLogicProxy::RoomLogic_OnHelloBegin(IAVGRoomLogic* logic, Cs0x115_0x116::tagDataSend* hello) {
    // The sink is called with this lock held, and the lock is recursive, so the sink may call
    // removeRoomSink from inside. Redirect() below takes m_logicLock under it, so code holding
    // m_logicLock must not take m_sinkLock, or two threads could block each other.
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    if (m_pRoomSink) {
        m_pRoomSink->OnHelloBegin(logic, hello);
        return;
    }
    if (IsSlot(logic, Redirect()) && !m_bRedirectHelloEndSeen) {
        VYX_LOGI(kTag, "Room Redirect Hello Begin");
        m_dwRedirectStatus |= 1u;
    }
}

void CAVGRoomLogicProxy::RoomLogic_OnHelloEnd(IAVGRoomLogic* logic, uint32_t rtt, uint16_t loss) {
    if (IsSlot(logic, Redirect())) {
        // The exchange lets exactly one thread see false, so the first hello end of the redirect
        // is logged once. Later ones are swallowed too, as the return below applies to each hello
        // end of a redirect.
        if (!m_bRedirectHelloEndSeen.exchange(true)) {
            VYX_LOGI(kTag, "Room Redirect Hello End");
            m_dwRedirectStatus |= 1u;
        }
        return;
    }
    Forward([&](IAVGRoomSink* s) { s->OnHelloEnd(logic, rtt, loss); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvQosPush(IAVGRoomLogic* logic, tagAudioControl* a, tagVideoControl* v,
                                                 tagNetControl* n) {
    if (IsSlot(logic, Redirect())) VYX_LOGI(kTag, "Room Redirect on recvqospush");
    if (IsSlot(logic, Switch())) VYX_LOGI(kTag, "Room Switch on recvqospush");
    Forward([&](IAVGRoomSink* s) { s->OnRecvQosPush(logic, a, v, n); });
}

void CAVGRoomLogicProxy::RoomLogic_OnUserNetStateNotify(IAVGRoomLogic* logic, bi_array* states) {
    Forward([&](IAVGRoomSink* s) { s->OnUserNetStateNotify(logic, states); });
}

void CAVGRoomLogicProxy::RoomLogic_OnSelfAudioBeSelected(IAVGRoomLogic* logic, bool selected) {
    AVScopePtr<CAVGRoomLogic> redirect = Redirect(), sw = Switch();
    // A replacement that has not entered yet must not change what the user is told about their own
    // audio. The origin's events pass in any state.
    if ((IsSlot(logic, redirect) && !Entered(redirect)) || (IsSlot(logic, sw) && !Entered(sw))) return;
    Forward([&](IAVGRoomSink* s) { s->OnSelfAudioBeSelected(logic, selected); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvOtherScPush(IAVGRoomLogic* logic, tagScPushPacketRecv* push) {
    AVScopePtr<CAVGRoomLogic> redirect = Redirect();
    // Only the redirect is held back before it enters; pushes of a switch are forwarded in any
    // state.
    if (IsSlot(logic, redirect) && !Entered(redirect)) return;
    Forward([&](IAVGRoomSink* s) { s->OnRecvOtherScPush(logic, push); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvStream(IAVGRoomLogic* logic, tagStreamPacket* packet, int* result,
                                                uint32_t counter) {
    // Forwarded outside the sink lock so that a slow delivery never holds other events.
    AVScopePtr<IAVGRoomSink> sink = RoomSink();
    if (sink) sink->OnRecvStream(logic, packet, result, counter);
}

void CAVGRoomLogicProxy::RoomLogic_OnServerRefused(IAVGRoomLogic* logic, uint16_t cmd, int code) {
    // While a redirect moves the room, the server refuses what the origin still has on the way (its
    // hello on the old connection, the member already moved to the new one or unknown to a server
    // that started again): the redirect's own outcome decides the room.
    if (IsSlot(logic, Origin()) && Redirect()) {
        VYX_LOGI(kTag, "refusal 0x%X %d of the room logic being replaced: ignored", cmd, code);
        return;
    }
    Forward([&](IAVGRoomSink* s) { s->OnServerRefused(logic, cmd, code); });
}
void CAVGRoomLogicProxy::RoomLogic_OnConnectBreakup(IAVGRoomLogic* logic) {
    Forward([&](IAVGRoomSink* s) { s->OnConnectBreakup(logic); });
}
void CAVGRoomLogicProxy::RoomLogic_OnConnectResume(IAVGRoomLogic* logic) {
    Forward([&](IAVGRoomSink* s) { s->OnConnectResume(logic); });
}
void CAVGRoomLogicProxy::RoomLogic_OnServerKickOut(IAVGRoomLogic* logic, uint8_t type) {
    Forward([&](IAVGRoomSink* s) { s->OnServerKickOut(logic, type); });
}
void CAVGRoomLogicProxy::RoomLogic_OnRoomEvent(IAVGRoomLogic* logic, int id, int value, void* data) {
    Forward([&](IAVGRoomSink* s) { s->OnRoomEvent(logic, id, value, data); });
}
void CAVGRoomLogicProxy::RoomLogic_OnRoomTypeChanged(IAVGRoomLogic* logic, int oldType, int newType) {
    Forward([&](IAVGRoomSink* s) { s->OnRoomTypeChanged(logic, oldType, newType); });
}
void CAVGRoomLogicProxy::RoomLogic_OnRoomUserUpdate(IAVGRoomLogic* logic, uint32_t all, uint32_t access,
                                                    uint32_t proxy) {
    Forward([&](IAVGRoomSink* s) { s->OnRoomUserUpdate(logic, all, access, proxy); });
}
void CAVGRoomLogicProxy::RoomLogic_OnAudioStreamsNumUpdate(IAVGRoomLogic* logic) {
    Forward([&](IAVGRoomSink* s) { s->OnAudioStreamsNumUpdate(logic); });
}

void CAVGRoomLogicProxy::RoomLogic_OnSelfPositionChanged(IAVGRoomLogic*, int* position, float* forward,
                                                         float* rightward, float* upward, int range) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // A null array keeps the values of the last report, so a caller can update the position alone.
    // The range has no such marker and is overwritten each time.
    for (int i = 0; i < 3; ++i) {
        if (position) m_position[i] = position[i];
        if (forward) m_forward[i] = forward[i];
        if (rightward) m_rightward[i] = rightward[i];
        if (upward) m_upward[i] = upward[i];
    }
    m_nRange = range;
}

CAVGRoomLogicProxy::Spatial CAVGRoomLogicProxy::SpatialFor(int x, int y, int z, const float forward[3],
                                                           const float rightward[3], const float upward[3],
                                                           int range) {
    // x, y and z are the member's offset from this user, not a place in the scene. The dot
    // products turn it into parts along the listener's forward, rightward and upward axes, which
    // should be unit vectors at right angles for the distance to be true.
    const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    auto dot = [&p](const float a[3]) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2]; };
    const float f = dot(forward), r = dot(rightward), u = dot(upward);
    // Scales the distance so that the range maps to 400. With unit axes, forward 30, right 40, up
    // 0 and range 100, the length 50 becomes 50 * 400 / 100 = 200. A range of 0 or less would
    // divide by zero or turn negative, so it counts as out of reach, 10000.
    const double distance =
        range > 0 ? std::sqrt(double(f) * f + double(r) * r + double(u) * u) * 400.0 / range : 10000.0;
    constexpr double kPi = std::numbers::pi;
    // The angle runs from straight ahead, positive to the right, up to 180 degrees behind. Forward
    // 30 and right 40 give 90 - atan(30 / 40) = 90 - 36.87 = 53.13 degrees; forward -30 gives
    // 126.87. The branch for r == 0 avoids the division and tells front from back.
    double azimuth;
    if (r == 0)
        azimuth = f < 0 ? kPi : 0;
    else if (f == 0)
        azimuth = r > 0 ? kPi / 2 : -kPi / 2;
    else
        azimuth = (r > 0 ? kPi / 2 : -kPi / 2) - std::atan(double(f) / r);
    const double h = std::sqrt(double(f) * f + double(r) * r);
    double elevation;
    // With almost no horizontal part the division is avoided, and the member is straight above,
    // straight below or, with u at 0, level.
    if (h > 0.0001)
        elevation = std::atan(u / h);
    else
        elevation = u > 0 ? kPi / 2 : (u < 0 ? -kPi / 2 : 0);
    // Exactly 400, the edge of the range, is kept; anything beyond jumps to 10000.
    const double d = distance > 400 ? 10000.0 : distance;
    // A member at the listener's own place has no direction, so it is put straight ahead at
    // distance 1. With a positive range this also covers an offset of 0, 0, 0, which the room
    // logic reports for team mates heard without spatial effect.
    if (d < 0.0001) return {0, 0, 1.0f};
    return {static_cast<float>(azimuth * 180 / kPi), static_cast<float>(elevation * 180 / kPi),
            static_cast<float>(d)};
}

void CAVGRoomLogicProxy::RoomLogic_OnUinPositionChanged(IAVGRoomLogic*, uint64_t member, int x, int y,
                                                        int z) {
    Spatial s;
    {
        // The lock makes the axes and the range come from one whole report. It is released before
        // the audio logic is called, so that call cannot block a position update.
        std::lock_guard<std::mutex> guard(m_stateLock);
        s = SpatialFor(x, y, z, m_forward, m_rightward, m_upward, m_nRange);
    }
    IAVGAudioLogic* raw = nullptr;
    if (!GetAudioLogic(&raw)) return;
    AVScopePtr<IAVGAudioLogic> audio;
    audio.Attach(raw);
    audio->UpdateSpatializer(member, s.azimuth, s.elevation, s.distance);
}

}  // namespace korvane::av
