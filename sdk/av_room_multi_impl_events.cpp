// The room's connection keeping, its two timers, the hello hook and the room-level session events.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "room/protocol/avg_user_info.h"
#include "room/session/avg_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/session/me_audio_stat.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_multi_impl.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";

// Process and system CPU figures above this are clamped (hundredths of a percent).
constexpr uint16_t kCpuFull = 10000;

// Turns a percentage into hundredths, so 12.34 becomes 1234. The negated comparison also sends NaN
// to 0, which a plain test for zero or less would let through.
uint16_t CpuFigure(float percent) {
    if (!(percent > 0)) return 0;
    const float hundredths = percent * 100.0f;
    // The limit is tested before the cast because converting a float beyond the range of uint16_t
    // is undefined. 700 percent gives 70000 and is held at 65535, which ClampHelloCpu then brings
    // down.
    return hundredths >= 65535.0f ? 65535 : static_cast<uint16_t>(hundredths);
}

}  // namespace

// Switching on checks the connection at once and then leaves further checks to the timer, whose
// ticks arrive through AVTimer_OnTimer. Switching on again repeats the immediate check but keeps
// the timer that already exists.
void AVRoomMultiImpl::EnsureDC(bool on) {
    VYX_LOGI(kTag, "EnsureDC. ensureDC = %d", on ? 1 : 0);
    if (!on) {
        AVScopePtr<AVTimer> timer;
        {
            // The timer is moved out under the lock, so IsEnsureDCOn sees it gone at once, while
            // the local pointer keeps it alive until Stop has returned with the lock released.
            std::lock_guard<std::mutex> guard(m_lock);
            timer = std::move(m_dcTimer);
        }
        if (timer) timer->Stop();
        return;
    }
    RemoveOCInterfaceFromList();
    EnsureConnectionInternal();
    // Taken after the connection check, so that a redirect started there does not run under
    // m_lock. The test for an existing timer and its creation share one hold of the lock, which
    // keeps two callers from creating two.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_dcTimer) return;
    AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
    onMain.Attach(new CAVTimerCallBackOnMainThread);
    onMain->SetSink(m_dcTimerCallback.get());
    if (CreateAVTimer(m_dcTimer, onMain.get())) m_dcTimer->Start(kEnsureDCIntervalMs, false);
}

bool AVRoomMultiImpl::IsEnsureDCOn() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<bool>(m_dcTimer);
}

bool AVRoomMultiImpl::HasQualityTipsTimer() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<bool>(m_tipsTimer);
}

// Returns true when the connected server is still in the server list. False covers two cases, no
// connection at all and a redirect just started, so a caller that must tell them apart has to ask
// IsConnected itself, as EnsureDCInternal does.
bool AVRoomMultiImpl::EnsureConnectionInternal() {
    if (!IsConnected()) return false;
    tagRoomSvrInfo current;
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogic()) logic->GetServerInfo(&current);
    // Only the address counts: the same server over another port or transport is still listed.
    for (const auto& s : m_info->GetServerInfoList())
        if (s.ip == current.dwIP) return true;
    VYX_LOGI(kTag, "EnsureDC Room Redirecting");
    // The connection is still up here; the breakup and retry paths pass true instead.
    AVRoomIPRedirectInternal(false);
    return false;
}

// Sends a redirect request through the app logic. Each missing piece (connection, session, room
// logic, app logic) or an access type other than 1 ends it quietly, and the next tick may try
// again.
void AVRoomMultiImpl::EnsureDCInternal() {
    if (!IsConnected()) return;
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return;
    AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get());
    if (!logic || logic->GetAccType() != 1) return;
    AVScopePtr<AVMultiAppLogic> appLogic;
    if (!m_appLogic.GetScopePtr(appLogic)) return;
    VYX_LOGI(kTag, "EnsureDC sending 0x1");
    // A named local rather than a temporary, because the buffer below is built from its raw
    // pointer and the bytes must stay in place until Redirect returns.
    const std::string ticket = m_info->GetAuthBuffer();
    tag_bi_buf buffer(reinterpret_cast<const uint8_t*>(ticket.data()), static_cast<int>(ticket.size()));
    appLogic->Redirect(buffer, m_redirectAdapter.get());
}

// One sink serves four timers, told apart by the address of their callback object. A new timer
// needs its own callback member and a branch here, otherwise its ticks are dropped without a
// trace. The text that GetQualityTips returns is not used on this path; its log line is what
// remains.
void AVRoomMultiImpl::AVTimer_OnTimer(AVTimerCallBack* callback) {
    if (callback == m_dcTimerCallback.get())
        EnsureDCTick();
    else if (callback == m_tipsTimerCallback.get())
        GetQualityTips();
    else if (callback == m_chorusTimerCallback.get())
        OnChorusTimerOnMainThread();
    else if (callback == m_retryTimerCallback.get())
        RedirectRetryTick();
}

void AVRoomMultiImpl::EnsureDCTick() {
    // The check runs on every tick, even with m_needRedirect unset, because it starts a redirect
    // by itself when the server is no longer listed.
    if (!EnsureConnectionInternal() && m_needRedirect) {
        VYX_LOGI(kTag, "EnsureDC currentIP Not OK && Need Redirect");
        EnsureDCInternal();
    }
}

// Brings both figures to at most 10000 and keeps the process figure no higher than the system one.
// Process 12000 with system 9000 gives 7000; with system 11000 the results are 8000 and 10000.
void AVRoomMultiImpl::ClampHelloCpu(uint16_t& process, uint16_t& system) {
    if (process > kCpuFull) process = system > kCpuFull ? 8000 : static_cast<uint16_t>(system - 2000);
    if (system > kCpuFull) system = kCpuFull;
    // This must stay last. With process 12000 and system 1500 the subtraction above wraps to
    // 65036, and this line brings it back to 1500.
    if (process > system) process = system;
}

// Picks a base loss from the packet count or the transport, then raises it to the average of the
// members' reports if that is larger. The result is in percent.
float AVRoomMultiImpl::ReceivedLossPercent(const tagMEAudioStatDef& stat, bool udt) {
    // The packets of the last period that did not reach this member's connection.
    const uint32_t expected = stat.expected, received = stat.received;
    // With 200 expected and 190 received the loss is 5 percent. More received than expected counts
    // as no loss, since the unsigned subtraction would wrap to a huge number.
    float loss = expected != 0 && expected >= received
                     ? static_cast<float>(expected - received) * 100.0f / static_cast<float>(expected)
                     : 0.0f;
    // Over the reliable-UDP transport the engine's loss before retransmission (1/10000) stands for it.
    if (udt) loss = static_cast<float>(stat.arqSummary[0]) / 100.0f;
    // The engine measures each sender's voice packets end to end by their own sequence (1/10000 in each
    // member's receive report); a relay that numbers its packets per receiver hides the sender's
    // up-link losses from the connection's count, so the larger figure is the member's loss.
    const uint32_t reported = stat.reportCount;  // the record is packed: read by value
    // Bounds the loop by the size of the report array, whatever count the record carries.
    const uint32_t reports = std::min<uint32_t>(reported, tagMEAudioStatDef::kMaxReports);
    uint64_t sum = 0;
    uint32_t members = 0;
    for (uint32_t i = 0; i < reports; ++i) {
        // An entry without a member id is left out of both the sum and the divisor, so it does not
        // pull the average down.
        if (stat.reports[i].MemberId() == 0) continue;
        const uint32_t memberLoss = stat.reports[i].rrRest[0];
        // Each report is held at 10000, which is 100 percent, so one absurd value cannot swamp the
        // average. Reports of 300 and 500 average to 400, or 4 percent, and replace a base loss of
        // 2.5.
        sum += std::min<uint32_t>(memberLoss, 10000);
        ++members;
    }
    if (members != 0) loss = std::max(loss, static_cast<float>(sum) / static_cast<float>(members) / 100.0f);
    return loss;
}

// Fills the hello's time and CPU figures, then refreshes the quality record and raises it as an
// event. The three output pointers may be null. They are filled before the audio logic is looked
// up, so a hello without audio still gets its figures, but raises no quality event.
void AVRoomMultiImpl::RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu, uint16_t* systemCpu) {
    uint16_t process = CpuFigure(m_cpu.get_cpu_usage());
    uint16_t system = CpuFigure(m_cpu.get_cpu_rate());
    ClampHelloCpu(process, system);
    if (processCpu) *processCpu = process;
    if (systemCpu) *systemCpu = system;
    if (timeMs) *timeMs = static_cast<uint32_t>(util::GetCurTimeTick());
    ResendRouteOnHello();

    AVScopePtr<IAVGAudioLogic> audio = AudioLogic();
    if (!audio) {
        VYX_LOGE(kTag, "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
        return;
    }
    tagMEAudioStatDef stat;
    audio->GetStat(&stat, false);
    m_quality.weight = static_cast<int32_t>(stat.codecScore);
    bool udt = false;
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogic()) {
        // The transport is on when the server switched it on (as of the room logic's last hello).
        RoomStatParam room;
        udt = logic->GetParas(&room) && room.udtEnable != 0;
    }
    m_quality.loss = ReceivedLossPercent(stat, udt);
    m_quality.delay = static_cast<int32_t>(stat.helloRtt);
    // The event carries a pointer to the room's own record, which the next hello overwrites.
    RaiseRoomEvent(kRoomEventQuality, 0, &m_quality);
}

void AVRoomMultiImpl::RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) {
    // PostToMain returning true means the call was handed on and this thread is finished with it.
    // The lambda enters the same method again, where false lets the body run. The arguments are
    // captured by value because the caller's frame may be gone by then.
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnStateChanged",
                   [this, oldState, newState] { RoomLogic_OnStateChanged(oldState, newState); }))
        return;
    VYX_LOGI(kTag, "eStateOld = %d, eStateNew = %d", static_cast<int>(oldState), static_cast<int>(newState));
}

void AVRoomMultiImpl::RoomLogic_OnServerRefused(uint16_t subCmd, int code) {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnServerRefused",
                   [this, subCmd, code] { RoomLogic_OnServerRefused(subCmd, code); }))
        return;
    VYX_LOGE(kTag, "ERROR. AV_ERR_SERVER_NO_PERMISSION. SubCmd = %d retCode = %d", subCmd,
             static_cast<int>(code));
    // The state changes before ExitRoom, so a retry tick that arrives meanwhile finds a state
    // other than STATE_ENTER_OK and starts no new redirect.
    if (AVRoomContext* context = AVRoomContext::Current()) context->SetRoomState(AVRoomMulti::STATE_EXITING);
    // Server code 1000 leaves with 10007; other codes share 10003 with the kick-out.
    ExitRoom(code == 1000 ? 10007 : 10003);
}

void AVRoomMultiImpl::RoomLogic_OnServerKickOut(uint8_t clientType) {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnServerKickOut",
                   [this, clientType] { RoomLogic_OnServerKickOut(clientType); }))
        return;
    VYX_LOGE(kTag, "ERROR. AV_ERR_SERVER_NO_PERMISSION.");
    if (AVRoomContext* context = AVRoomContext::Current()) context->SetRoomState(AVRoomMulti::STATE_EXITING);
    ExitRoom(10003);
}

void AVRoomMultiImpl::RoomLogic_OnConnectBreakup() {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnConnectBreakup",
                   [this] { RoomLogic_OnConnectBreakup(); }))
        return;
    VYX_LOGE(kTag, "ERROR. AV_ERR_TIMEOUT. Redirecting");
    const uint64_t now = NowMs();
    // Zero means not broken. Only the first breakup sets the mark, so the repeated ones measure
    // from the start of the outage and not from the last report.
    if (m_brokenSinceMs == 0) m_brokenSinceMs = now;
    // The room logic repeats its breakup while nothing arrives: a connection broken for too long is
    // given up even when a redirect still hangs.
    if (now - m_brokenSinceMs >= kBrokenGiveUpMs) {
        GiveUpBrokenRoom(now - m_brokenSinceMs);
        return;
    }
    AVRoomIPRedirectInternal(true);
}

void AVRoomMultiImpl::RoomLogic_OnConnectResume() {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnConnectResume",
                   [this] { RoomLogic_OnConnectResume(); }))
        return;
    VYX_LOGI(kTag, "Room Redirect Break because of resume");
    // Clearing the mark is also what disarms the retry: the timer is not stopped here, but a later
    // tick sees zero and returns.
    m_brokenSinceMs = 0;
    RaiseRoomEvent(kRoomEventResume, 0, nullptr);
}

uint64_t AVRoomMultiImpl::NowMs() {
    // The steady clock does not follow changes of the system time, so a clock correction can
    // neither cut an outage short nor stretch it.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Starts or restarts the wait before the next redirect attempt. The timer is created on first use
// and kept; if it cannot be created, no retry is scheduled.
void AVRoomMultiImpl::ArmRedirectRetry(uint32_t delayMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_retryTimer) {
        AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
        onMain.Attach(new CAVTimerCallBackOnMainThread);
        onMain->SetSink(m_retryTimerCallback.get());
        if (!CreateAVTimer(m_retryTimer, onMain.get())) return;
    }
    // Stopping first makes a new call replace a wait that is still running, so the latest delay
    // counts.
    m_retryTimer->Stop();
    m_retryTimer->Start(delayMs, true);
}

void AVRoomMultiImpl::RedirectRetryTick() {
    // A tick can outlive its reason: the connection may have resumed, or the room may have been
    // left. Without these checks it would redirect a healthy or closed room.
    if (m_brokenSinceMs == 0 || !m_inited) return;
    AVRoomContext* context = AVRoomContext::Current();
    if (context && context->GetRoomState() != AVRoomMulti::STATE_ENTER_OK) return;
    const uint64_t broken = NowMs() - m_brokenSinceMs;
    if (broken >= kBrokenGiveUpMs) {
        GiveUpBrokenRoom(broken);
        return;
    }
    VYX_LOGI(kTag, "Room Redirect again, the connection is broken for %llu ms",
             static_cast<unsigned long long>(broken));
    AVRoomIPRedirectInternal(true);
}

void AVRoomMultiImpl::GiveUpBrokenRoom(uint64_t brokenMs) {
    VYX_LOGE(kTag, "ERROR. AV_ERR_TIMEOUT. The room connection stayed broken for %llu ms: leaving the room",
             static_cast<unsigned long long>(brokenMs));
    // Reset before leaving, so that a tick already on its way does nothing.
    m_brokenSinceMs = 0;
    {
        // The inner scope releases m_lock before ExitRoom is called.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_retryTimer) m_retryTimer->Stop();
    }
    if (AVRoomContext* context = AVRoomContext::Current()) {
        // A room that is already leaving or gone must not be left a second time. Without a current
        // context this test is skipped and ExitRoom runs.
        if (context->GetRoomState() == AVRoomMulti::STATE_EXITING ||
            context->GetRoomState() == AVRoomMulti::STATE_NONE)
            return;
        context->SetRoomState(AVRoomMulti::STATE_EXITING);
    }
    ExitRoom(1005);
}

void AVRoomMultiImpl::RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy) {
    // Stored before the event is raised, so a listener that calls the three count getters sees the
    // new numbers.
    m_userCount = {all, acc, proxy};
    RaiseRoomEvent(kRoomEventUserCount, 0, &m_userCount);
}

void AVRoomMultiImpl::RoomLogic_OnAudioStreamsNumUpdate() {
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return;
    // Every hello answer asks for the count. One that reaches the room while it is being left finds
    // it no longer connected and counts no streams, as the query does; that is no fault.
    int streams = 0;
    if (IsConnected())
        streams = GetNumberofAudioStreams();
    else
        VYX_LOGI(kTag,
                 "AV_ERR_ROOM_NOT_EXIST. A hello answer after the room's connection ended counts no audio "
                 "streams.");
    // A false result ends the update without an event. Otherwise the number reported is read back
    // from the session rather than taken from the local count.
    if (!session->SetaudioStreamsNum(static_cast<uint32_t>(streams))) return;
    m_audioStreams = session->GetaudioStreamsNumber();
    RaiseRoomEvent(kRoomEventStreamCount, 0, &m_audioStreams);
}

int AVRoomMultiImpl::GetNumberofAudioStreams() {
    return m_members->GetNumberofAudioStreams();
}

int AVRoomMultiImpl::GetAllUserNum() {
    return static_cast<int>(m_userCount.all);
}

int AVRoomMultiImpl::GetAccUserNum() {
    return static_cast<int>(m_userCount.acc);
}

int AVRoomMultiImpl::GetProxyUserNum() {
    return static_cast<int>(m_userCount.proxy);
}

void AVRoomMultiImpl::RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType) {
    VYX_LOGI(kTag, "OnRoomTypeChanged old:%d, new:%d", oldType, newType);
    // Type 0 is logged but not applied, so the stored type and the role stay as they were.
    if (newType == 0) return;
    // The type is stored before the event and the role change, so both find the new value in
    // place.
    m_info->SetRoomType(newType);
    m_newRoomType = newType;
    RaiseRoomEvent(kRoomEventRoomType, 2, &m_newRoomType);
    ChangeRoleByRoomType(newType, m_roleChangeAdapter.get());
}

void AVRoomMultiImpl::RoomLogic_OnSelfAudioBeSelected(bool selected) {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnSelfAudioBeSelected",
                   [this, selected] { RoomLogic_OnSelfAudioBeSelected(selected); }))
        return;
    VYX_LOGI(kTag, "OnSelfAudioBeSelected bSelected[%d]", selected ? 1 : 0);
    // The exchange stores the new value and yields the old one in one step, so a repeated notice
    // of the same state ends here and does not touch the speaking list again.
    if (m_selfSelected.exchange(selected) == selected) return;
    AVContextInfo* info = AVContextInfo::Current();
    UpdateSpeakingEndpointList(info ? info->selfTinyId() : 0, selected);
}

// The member tiny ids of a member-record array, for the log.
static std::string MemberIds(bi_array* users) {
    std::string ids;
    // Each id brings its own leading space, which is why the log formats below put the list
    // directly after the name; an empty array adds nothing.
    for (const auto& user : AVRoomMembers::ReadUsers(users)) ids += " " + LogWriter::LogTrimUin(user->u64Uin);
    return ids;
}

void AVRoomMultiImpl::RoomLogic_OnUserJoin(bi_array* users) {
    VYX_LOGI(kTag, "RoomLogic_OnUserJoin%s", MemberIds(users).c_str());
    m_members->RoomLogic_OnUserJoin(users);
}

void AVRoomMultiImpl::RoomLogic_OnUserDelete(bi_array* users) {
    VYX_LOGI(kTag, "RoomLogic_OnUserDelete%s", MemberIds(users).c_str());
    m_members->RoomLogic_OnUserDelete(users);
}

void AVRoomMultiImpl::RoomLogic_OnUserInfoUpdate(bi_array* users) {
    m_members->RoomLogic_OnUserInfoUpdate(users);
}

// The first two lists are passed on to the member handling; the last two are ignored.
void AVRoomMultiImpl::AudioLogic_OnUserSwitch(const std::vector<uint64_t>& started,
                                              const std::vector<uint64_t>& stopped,
                                              const std::vector<uint64_t>&, const std::vector<uint64_t>&) {
    m_members->UpdateSpeakingEndpointList(started, stopped);
}

void AVRoomMultiImpl::UpdateSpeakingEndpointList(uint64_t id, bool speaking) {
    // The speaking lists belong to the member handling; the room records the change.
    VYX_LOGI(kTag, "UpdateSpeakingEndpointList id=%s speaking=%d", LogWriter::LogTrimUin(id).c_str(),
             speaking ? 1 : 0);
    // The member handling takes a list of started and a list of stopped ids, so the single id goes
    // into one and the other stays empty.
    if (speaking) {
        m_members->UpdateSpeakingEndpointList({id}, {});
    } else {
        m_members->UpdateSpeakingEndpointList({}, {id});
    }
}

}  // namespace korvane::av
