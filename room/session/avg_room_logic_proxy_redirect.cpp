// The address redirect and room switch flows of the room-logic proxy: a second room logic enters
// beside the origin and, once entered, takes the origin's place.
#include "room/protocol/av_assert.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/session/avg_room_logic_proxy.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;

// Compares the calling thread with the thread id MainThreadHelp holds, so the answer depends on
// that id having been recorded beforehand.
bool OnMainThread() {
    return CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId();
}
// A null logic is in no state at all, so callers may pass an empty slot without checking it first.
bool InState(const AVScopePtr<CAVGRoomLogic>& logic, EAVGROOM_STATE state) {
    return logic && logic->GetRoomState() == state;
}
}  // namespace

// Runs under m_sinkLock to the end, the sink call included. The lock is recursive, so a sink that
// calls back into the proxy on the same thread does not deadlock on it. With no sink the push is
// dropped before it leaves any trace in the redirect status.
void CAVGRoomLogicProxy::RoomLogic_OnRecvIpRedirectScPush(IAVGRoomLogic* logic, const xp::strutf8& address,
                                                          uint32_t type, uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
    if (!m_pRoomSink) return;
    AVScopePtr<CAVGRoomLogic> sw = Switch();
    // While a room switch is under way, pushes count only from the logic being switched to; the
    // origin is on its way out.
    if (sw && !IsSlot(logic, sw)) return;
    // The bit is set before the check below, so a push dropped because a redirect is running is
    // still recorded. A failed redirect later hands this status to the sink.
    m_dwRedirectStatus |= 1u;
    VYX_LOGI(kTag, "recv roomlogic ip redirect scpush");
    if (IsRoomRedirecting()) {
        VYX_LOGI(kTag, "redirecting. igrone ip redirect scpush");
        return;
    }
    VYX_LOGI(kTag, "notify ip redirect scpush");
    const xp::strutf8 copy = address;
    m_pRoomSink->OnRecvIpRedirectScPush(logic, copy, type, value);
}

// Puts a second room logic into the redirect slot and starts its enter. Until the swap timer fires
// the origin keeps its own slot. A false return from the first two checks leaves both slots as
// they were: a new logic whose Create failed is released with the local pointer.
bool CAVGRoomLogicProxy::RoomRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                                      tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) {
    if (IsRoomRedirecting()) {
        VYX_LOGI(kTag, "Room Redirect is processing");
        return AVAssertFail();
    }
    VYX_LOGI(kTag, "Room Redirect");
    AVScopePtr<CAVGRoomLogic> logic = NewRoomLogic();
    if (!logic || !logic->Create(roomId, servers, count, sig, sigLen, m_pSession.get(), m_pOwnSink.get())) {
        VYX_LOGI(kTag, "Room Redirect create room error");
        return AVAssertFail();
    }
    // The slot must be filled before RedirectRequest, which takes the logic from there and fails
    // on an empty slot.
    SetRedirectRoomLogic(logic.get());
    // Zeros keep the member fetch off while the origin still serves the room. The swap in OnTimer
    // starts it with 20000 and 3.
    logic->SetFetchAllUserInfoTimer(0, 0);
    // With no ability option to be had, the call still succeeds: the logic stays installed and no
    // request is sent until RedirectRequest is called.
    if (!GetAVGAbilityOption(option)) return true;
    return RedirectRequest(option, m_pRequestCb1.get());
}

// Marks the redirect logic as requesting and hands the enter to Request_AsyncFire. The option and
// callback are wrapped in scope pointers because the request may run later on another task, after
// the caller has returned.
bool CAVGRoomLogicProxy::RedirectRequest(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback) {
    AVScopePtr<CAVGRoomLogic> redirect = Redirect();
    if (option == nullptr || !redirect) return AVAssertFail();
    VYX_LOGI(kTag, "Room Redirect request");
    m_dwRedirectStatus |= 1u;
    // This must precede the posting: Request_AsyncFire drops a request whose logic is not in this
    // state, which is also how a later reset to NONE cancels one still queued.
    redirect->SetRoomState(EAVGROOM_STATE_REQUESTING);
    Request_AsyncFire(true, CScopePtr<tagAVGAbilityOption>(option),
                      AVScopePtr<IAVGRoomRequestCallback>(callback));
    return true;
}

// The switch counterpart of RedirectRequest: the same state is set before the same posting, but
// for the logic in the switch slot and without touching the redirect status.
bool CAVGRoomLogicProxy::SwitchRoomRequest(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback) {
    AVScopePtr<CAVGRoomLogic> sw = Switch();
    if (option == nullptr || !sw) return AVAssertFail();
    VYX_LOGI(kTag, "Room Switch request");
    sw->SetRoomState(EAVGROOM_STATE_REQUESTING);
    Request_AsyncFire(false, CScopePtr<tagAVGAbilityOption>(option),
                      AVScopePtr<IAVGRoomRequestCallback>(callback));
    return true;
}

// Moves itself to m_task if called elsewhere, then fills the option from the session, copies the
// origin's settings to the new logic and sends the enter. The closure holds references to the
// proxy, option and callback, so all three outlive the wait in the queue.
void CAVGRoomLogicProxy::Request_AsyncFire(bool redirect, CScopePtr<tagAVGAbilityOption> option,
                                           AVScopePtr<IAVGRoomRequestCallback> callback) {
    if (CXPTaskBase::GetCurrentTask() != m_task.get()) {
        AVScopePtr<CAVGRoomLogicProxy> self(this);
        CXPTaskBase::PushTask(
            m_task.get(),
            BindClosure(MakeClosure(redirect ? "tag_ac_CAVGRoomLogicProxyRequest_AsyncFire"
                                             : "tag_ac_CAVGRoomLogicProxySwitchRoomRequest_AsyncFire",
                                    [self, redirect, option, callback] {
                                        self->Request_AsyncFire(redirect, option, callback);
                                    })));
        return;
    }
    AVScopePtr<CAVGRoomLogic> logic = redirect ? Redirect() : Switch();
    // Checked here and not at posting, because the logic may have been closed or replaced while
    // the task waited. Such a request ends silently, with no callback.
    if (!InState(logic, EAVGROOM_STATE_REQUESTING)) return;
    AVScopePtr<ICoreSession> session;
    ICoreSession* raw = nullptr;
    bool ok = GetSession(&raw);
    // Attach takes over the reference that came with the raw pointer, so it is released when this
    // scope ends.
    if (ok) session.Attach(raw);
    ok = ok && session->FillAbilityOption(option.get());
    if (ok) {
        AVScopePtr<CAVGRoomLogic> origin = Origin();
        if (origin) {
            // Custom data moves over for a redirect alone, which continues the same room; a switch
            // starts without it. The game audio mode and team id follow in both flows and are set
            // before Request runs.
            if (redirect) logic->UpdateCustomData(origin.get());
            logic->SetGameAudioMode(origin->GetGameAudioMode());
            logic->SetTeamId(origin->GetTeamId());
        }
        ok = logic->Request(option.get(), callback.get(), session->GetLornScene(), session->GetRoomType());
        // The voice settings are copied after Request whether or not it succeeded, and need an
        // origin to copy from. Without one the new logic keeps its own values.
        if (origin) {
            logic->Enable3DVoice(origin->IsEnable3DVoice());
            logic->EnableTeam3DVoice(origin->IsEnableTeam3DVoice());
            logic->UpdateAudioRecvRange(origin->GetAudioRecvRange());
        }
    }
    // An enter that could not start is reported as a time-out, so it takes the same path as one
    // never answered. If FillAbilityOption returns false during a redirect, for example, the sink
    // finally sees error 3.
    if (!ok && callback) RequestTimeout_SafeCallback(callback.get());
}

// Delivers the time-out on the main thread: directly if already there, otherwise through its queue
// with a reference that keeps the callback alive until then. The caller must have ruled out a null
// callback.
void CAVGRoomLogicProxy::RequestTimeout_SafeCallback(IAVGRoomRequestCallback* callback) {
    if (OnMainThread()) {
        callback->OnCallback(callback, EAVGCALLBACK_TIMEOUT, nullptr, 0, false, 0, 0);
        return;
    }
    AVScopePtr<IAVGRoomRequestCallback> cb(callback);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGRoomLogicProxyRequestTimeout_SafeCallback", [cb] {
            cb->OnCallback(cb.get(), EAVGCALLBACK_TIMEOUT, nullptr, 0, false, 0, 0);
        })));
}

// Tells the two flows apart by the identity of the callback object: m_pRequestCb1 went out with a
// redirect, m_pRequestCb2 with a switch. Answers for other callbacks are ignored.
void CAVGRoomLogicProxy::RoomRequest_OnCallback(IAVGRoomRequestCallback* callback, EAVGCALLBACK_RESULT result,
                                                tagCsCmdDataReply* reply, uint32_t roomId, bool newRoom,
                                                uint32_t, int roomType) {
    if (callback == m_pRequestCb1.get())
        OnRoomRedirectRequestCallback(result, reply, roomId, newRoom);
    else if (callback == m_pRequestCb2.get())
        OnSwitchRoomRequestCallback(result, reply, roomId, newRoom, roomType);
}

// m_pQuitCb1 belongs to the new logic being closed after a failure, in either flow, and m_pQuitCb2
// to the origin quitting after a successful redirect. The quit before a switch uses m_pQuitCb3,
// which matches neither, as that flow goes on by its timer.
void CAVGRoomLogicProxy::RoomQuit_OnCallback(IAVGRoomQuitCallback* callback, EAVGCALLBACK_RESULT result,
                                             tagCsCmdDataReply*) {
    if (callback == m_pQuitCb1.get())
        OnQuitRoomCallback(result);
    else if (callback == m_pQuitCb2.get())
        OnOrginRoomQuitCallback();
}

namespace {
// The cast brings back the sign of codes carried unsigned: 4294967286 becomes -10, which
// IsRoomRefusal can match. A missing reply counts as 1, which is no refusal.
int RetCode(tagCsCmdDataReply* reply) {
    return reply ? static_cast<int>(reply->dwResult) : 1;
}
// The result codes with which a room server refuses the room signature or the member.
bool IsRoomRefusal(int code) {
    return code == -12 || code == -11 || code == -10 || code == -8;
}
// Used by both flows once an enter succeeds. A session without audio logic makes it do nothing.
void SetCheckTimer(CAVGRoomLogicProxy* proxy) {
    IAVGAudioLogic* raw = nullptr;
    if (!proxy->GetAudioLogic(&raw)) return;
    AVScopePtr<IAVGAudioLogic> audio;
    audio.Attach(raw);
    audio->SetCheckTimer(400, 3);
}
}  // namespace

// Turns the answer to the redirect's enter into either the delayed hand-over or the clean-up. A
// time-out becomes error 3 and a failure error 2, and both set the status bit first, as the sink
// receives the status along with the error.
void CAVGRoomLogicProxy::OnRoomRedirectRequestCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply,
                                                       uint32_t roomId, bool newRoom) {
    VYX_LOGI(kTag, "Room Redirect call back roomid = %u eresult = %d retcode = %d bnewroom = %d", roomId,
             static_cast<int>(result), RetCode(reply), newRoom ? 1 : 0);
    switch (result) {
        case EAVGCALLBACK_TIMEOUT:
            VYX_LOGI(kTag, "Room Redirect request time out");
            m_dwRedirectStatus |= 1u;
            RoomRedirectError(3);
            break;
        case EAVGCALLBACK_FAIL: {
            VYX_LOGI(kTag, "Room Redirect callback fail");
            m_dwRedirectStatus |= 1u;
            // Taken before RoomRedirectError, which arms the timer that empties the slot. The
            // refusal below can then still name the logic it came from.
            AVScopePtr<CAVGRoomLogic> redirect = Redirect();
            RoomRedirectError(2);
            // A room server that refuses the signature the redirect presented (a restarted server no
            // longer knows it) refuses the room itself: no redirect with it can bring the room back.
            if (reply != nullptr && IsRoomRefusal(RetCode(reply))) {
                VYX_LOGE(kTag, "Room Redirect refused by the room server: retcode = %d", RetCode(reply));
                RoomLogic_OnServerRefused(redirect.get(), reply->wReplyCmd, RetCode(reply));
            }
            break;
        }
        case EAVGCALLBACK_SUCC:
            SetCheckTimer(this);
            // Both logics are needed to go on: the UDT version is copied from the origin before
            // RoomRedirectSuccess arms the timers that retire it.
            if (AVScopePtr<CAVGRoomLogic> origin = Origin()) {
                const uint32_t version = origin->GetUDTVersion();
                VYX_LOGI(kTag, "Redirect Room Change AVState");
                if (AVScopePtr<CAVGRoomLogic> redirect = Redirect()) {
                    redirect->SetUDTVersion(version);
                    RoomRedirectSuccess(100);
                }
            }
            VYX_LOGI(kTag, "Room Redirect request success");
            break;
        default:
            VYX_LOGI(kTag, "Room Redirect request anou err");
            AVAssertFail();
            m_dwRedirectStatus |= 1u;
            break;
    }
}

// Chooses how the origin leaves. An entered origin quits after waitMs and the swap follows 100 ms
// after that quit completes, so a wait of 100 gives about 200 ms in all. An origin that is not
// entered has nothing to quit and is swapped after waitMs. The sink hears of success at once,
// before the swap.
void CAVGRoomLogicProxy::RoomRedirectSuccess(uint32_t waitMs) {
    AVScopePtr<CAVGRoomLogic> origin = Origin();
    if (!origin) return;
    EAVGROOM_STATE state = origin->GetRoomState();
    VYX_LOGI(kTag, "Room Redirect Success!, State[%u], WaitTime[%u]", static_cast<unsigned>(state), waitMs);
    // Resetting the state makes an enter of the origin that is still queued drop out in
    // Request_AsyncFire, so it cannot start in a room about to be replaced.
    if (state == EAVGROOM_STATE_REQUESTING) {
        origin->SetRoomState(EAVGROOM_STATE_NONE);
        state = EAVGROOM_STATE_NONE;
    }
    if (state == EAVGROOM_STATE_ENTERED)
        AsynSetTimer(waitMs, kTimerRedirectQuitOrigin);
    else
        AsynSetTimer(waitMs, kTimerRedirectSwap);
    Forward([](IAVGRoomSink* s) { s->OnIpRedirectStatus(nullptr, 0, 0); });
}

// Stores the code for kTimerRedirectError, which destroys the redirect logic and reports. An
// entered logic quits first and its quit callback arms that timer; otherwise it is armed here.
// With an empty redirect slot there is nothing to clean up, so the report goes out directly.
void CAVGRoomLogicProxy::RoomRedirectError(uint32_t code) {
    m_dwRedirectError = code;
    AVScopePtr<CAVGRoomLogic> redirect = Redirect();
    if (!redirect) {
        const int status = static_cast<int>(m_dwRedirectStatus.load());
        Forward([&](IAVGRoomSink* s) { s->OnIpRedirectStatus(nullptr, static_cast<int>(code), status); });
        return;
    }
    VYX_LOGI(kTag, "Room Redirect Close Room");
    EAVGROOM_STATE state = redirect->GetRoomState();
    if (state == EAVGROOM_STATE_REQUESTING) {
        redirect->SetRoomState(EAVGROOM_STATE_NONE);
        state = EAVGROOM_STATE_NONE;
    }
    if (state == EAVGROOM_STATE_ENTERED) {
        redirect->Quit(3, m_pQuitCb1.get());
        redirect->SetFetchAllUserInfoTimer(0, 0);
    } else {
        AsynSetTimer(100, kTimerRedirectError);
    }
}

// m_pQuitCb1 serves both flows, so each is tested on its own. A redirect needs no code here
// because RoomRedirectError has stored it; a switch reports the quit result as its code.
void CAVGRoomLogicProxy::OnQuitRoomCallback(EAVGCALLBACK_RESULT result) {
    if (IsRoomRedirecting()) {
        VYX_LOGI(kTag, "Room Redirect Redirect room quit room callback");
        AsynSetTimer(100, kTimerRedirectError);
    }
    if (IsRoomSwitching()) {
        VYX_LOGI(kTag, "Room Switch quit room callback");
        RoomSwitchError(static_cast<int>(result));
    }
}

void CAVGRoomLogicProxy::OnOrginRoomQuitCallback() {
    if (!Origin()) return;
    VYX_LOGI(kTag, "Room Redirect Origin room quit room callback");
    AsynSetTimer(100, kTimerRedirectSwap);
}

// First half of a switch: the origin quits, and 200 ms later the sink is told to start, upon which
// SwitchRoom can be called. The delay runs from this call and does not wait for the quit to
// complete. The origin stays in its slot until RoomSwitchSuccess replaces it.
bool CAVGRoomLogicProxy::QuitRoomBeforeRoomSwitch() {
    if (IsRoomSwitching()) {
        VYX_LOGI(kTag, "Room Switch is processing");
        return AVAssertFail();
    }
    AVScopePtr<CAVGRoomLogic> origin = Origin();
    if (!origin) {
        VYX_LOGI(kTag, "Switch Room OrginRoom == NULL.");
        return false;
    }
    origin->Quit(0, m_pQuitCb3.get());
    origin->SetFetchAllUserInfoTimer(0, 0);
    AsynSetTimer(200, kTimerSwitchStart);
    return true;
}

bool CAVGRoomLogicProxy::SwitchRoom(const tagRoomSvrInfo* servers, uint32_t count,
                                    tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) {
    if (IsRoomSwitching()) {
        VYX_LOGI(kTag, "Room Switch is processing");
        return AVAssertFail();
    }
    VYX_LOGI(kTag, "Room Switch");
    AVScopePtr<CAVGRoomLogic> logic = NewRoomLogic();
    // The room id is passed as 0; the real one arrives with the enter's answer and reaches the
    // sink through RoomSwitchSuccess.
    if (!logic || !logic->Create(0, servers, count, sig, sigLen, m_pSession.get(), m_pOwnSink.get())) {
        VYX_LOGI(kTag, "Room Switch create room error");
        return AVAssertFail();
    }
    SetSwitchRoomLogic(logic.get());
    logic->SetFetchAllUserInfoTimer(0, 0);
    if (!GetAVGAbilityOption(option)) return true;
    return SwitchRoomRequest(option, m_pRequestCb2.get());
}

void CAVGRoomLogicProxy::OnSwitchRoomRequestCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply,
                                                     uint32_t roomId, bool newRoom, int roomType) {
    VYX_LOGI(kTag, "Switch Room call back roomid = %u eresult = %d retcode = %d bnewroom = %d", roomId,
             static_cast<int>(result), RetCode(reply), newRoom ? 1 : 0);
    switch (result) {
        case EAVGCALLBACK_TIMEOUT:
            VYX_LOGI(kTag, "Room Switch request time out");
            RoomSwitchError(3);
            break;
        case EAVGCALLBACK_FAIL:
            VYX_LOGI(kTag, "Room Switch callback fail");
            RoomSwitchError(2);
            break;
        case EAVGCALLBACK_SUCC:
            SetCheckTimer(this);
            if (AVScopePtr<CAVGRoomLogic> origin = Origin()) {
                VYX_LOGI(kTag, "Switch Room Change AVState");
                // This has to come before RoomSwitchSuccess, which empties the switch slot.
                if (AVScopePtr<CAVGRoomLogic> sw = Switch()) sw->SetUDTVersion(origin->GetUDTVersion());
            }
            RoomSwitchSuccess(roomId, roomType);
            VYX_LOGI(kTag, "Room Switch request success");
            break;
        default:
            VYX_LOGI(kTag, "Room Switch request anou err");
            AVAssertFail();
            break;
    }
}

// Swaps the logics at once, where a redirect waits for timers. The outcome is stored for
// kTimerSwitchStatus, so the sink hears of it after the swap and outside the request callback.
void CAVGRoomLogicProxy::RoomSwitchSuccess(uint32_t roomId, int roomType) {
    if (AVScopePtr<CAVGRoomLogic> origin = Origin()) {
        const EAVGROOM_STATE state = origin->GetRoomState();
        VYX_LOGI(kTag, "Switch Room Success!, State[%u]", static_cast<unsigned>(state));
        if (state == EAVGROOM_STATE_REQUESTING) origin->SetRoomState(EAVGROOM_STATE_NONE);
        if (AVScopePtr<CAVGRoomLogic> sw = Switch()) {
            // The old room's members leave before the new room's first fetch brings its own.
            origin->ClearAllUserInfo();
            {
                // Both slots change under one lock, so no reader holding it finds the new logic in
                // both or neither. The local origin still holds the old logic, so replacing
                // m_pOrigin cannot delete it while the lock is held.
                std::lock_guard<std::mutex> guard(m_logicLock);
                m_pSwitch.reset();
                m_pOrigin = sw;
            }
            VYX_LOGI(kTag, "Switch Room Swap Room Logic");
            sw->SetFetchAllUserInfoTimer(20000, 3);
        }
        IAVGAudioLogic* raw = nullptr;
        if (GetAudioLogic(&raw)) {
            AVScopePtr<IAVGAudioLogic> audio;
            audio.Attach(raw);
            audio->Blacklist_Clear();
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_nSwitchCode = 0;
        m_dwSwitchRoomId = roomId;
        m_nSwitchRoomType = roomType;
    }
    AsynSetTimer(0, kTimerSwitchStatus);
}

// Closes the switch logic without waiting for its quit to complete, then stores the code with room
// 0 and type -1. A refused enter thus reaches the sink as 2, 0, -1.
void CAVGRoomLogicProxy::RoomSwitchError(int code) {
    if (AVScopePtr<CAVGRoomLogic> sw = Switch()) {
        VYX_LOGI(kTag, "Room Switch Close Room");
        const EAVGROOM_STATE state = sw->GetRoomState();
        if (state == EAVGROOM_STATE_ENTERED) {
            sw->Quit(0, m_pQuitCb1.get());
            sw->SetFetchAllUserInfoTimer(0, 0);
        } else if (state == EAVGROOM_STATE_REQUESTING) {
            sw->SetRoomState(EAVGROOM_STATE_NONE);
        }
        VYX_LOGI(kTag, "Timer: Room Switch Error");
        // The slot is emptied first so that nobody can fetch a logic being destroyed; the local
        // pointer keeps it alive for Destroy.
        SetSwitchRoomLogic(nullptr);
        sw->Destroy();
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_nSwitchCode = code;
        m_dwSwitchRoomId = 0;
        m_nSwitchRoomType = -1;
    }
    AsynSetTimer(0, kTimerSwitchStatus);
}

// Carries out the delayed steps of both flows. A redirect runs through QuitOrigin and Swap, or
// ends in Error; a switch uses Start and Status. Logics are moved out of their slots under
// m_logicLock, but destroyed, and the sink called, after it is released.
void CAVGRoomLogicProxy::OnTimer(unsigned id) {
    switch (id) {
        case kTimerRedirectSwap: {
            VYX_LOGI(kTag, "Timer: Room Redirect Success");
            AVScopePtr<CAVGRoomLogic> redirect, origin;
            {
                std::lock_guard<std::mutex> guard(m_logicLock);
                // The swap needs both logics. If either slot is empty, both stay as they are,
                // though the ban sync and the resets below still happen.
                if (m_pOrigin && m_pRedirect) {
                    redirect = std::move(m_pRedirect);
                    origin = std::move(m_pOrigin);
                    m_pOrigin = redirect;
                }
            }
            // The old room logic has quit; the proxy lets go of it (outside the lock, as its last
            // release may delete it) without destroying it.
            origin.reset();
            if (redirect) {
                VYX_LOGI(kTag, "Swap Room Logic");
                redirect->SetFetchAllUserInfoTimer(20000, 3);
            }
            if (AVScopePtr<IAVGRoomSink> sink = RoomSink()) sink->OnNeedSyncAudioBanRequest(nullptr);
            m_dwRedirectStatus = 0;
            m_dwRedirectError = 0;
            break;
        }
        case kTimerRedirectError: {
            VYX_LOGI(kTag, "Timer: Room Redirect Error");
            AVScopePtr<CAVGRoomLogic> redirect;
            {
                std::lock_guard<std::mutex> guard(m_logicLock);
                redirect = std::move(m_pRedirect);
            }
            // The timer can be armed more than once for one failure. The first run takes the
            // logic, and later ones find the slot empty and report nothing.
            if (!redirect) break;
            redirect->Destroy();
            const int error = static_cast<int>(m_dwRedirectError.load());
            const int status = static_cast<int>(m_dwRedirectStatus.load());
            Forward([&](IAVGRoomSink* s) { s->OnIpRedirectStatus(nullptr, error, status); });
            m_dwRedirectStatus = 0;
            m_dwRedirectError = 0;
            break;
        }
        case kTimerRedirectQuitOrigin: {
            VYX_LOGI(kTag, "Timer: Room Redirect Quit Origin Room");
            if (AVScopePtr<CAVGRoomLogic> origin = Origin()) {
                // m_pQuitCb2 leads to OnOrginRoomQuitCallback, which arms the swap; another
                // callback here would leave the redirect unfinished.
                origin->Quit(3, m_pQuitCb2.get());
                origin->SetFetchAllUserInfoTimer(0, 0);
            }
            break;
        }
        case kTimerSwitchStart:
            Forward([](IAVGRoomSink* s) { s->OnRoomSwitchStart(nullptr); });
            break;
        case kTimerSwitchStatus: {
            int code;
            uint32_t roomId;
            int roomType;
            {
                // The three values are copied under one lock so they belong to the same outcome,
                // and the lock is released before the sink runs.
                std::lock_guard<std::mutex> guard(m_stateLock);
                code = m_nSwitchCode;
                roomId = m_dwSwitchRoomId;
                roomType = m_nSwitchRoomType;
            }
            Forward([&](IAVGRoomSink* s) { s->OnRoomSwitchStatus(nullptr, code, roomId, roomType); });
            break;
        }
        default:
            break;
    }
}

}  // namespace korvane::av
