/*
 * Joins the application's context calls to the core, the speech channel, the audio-control facade
 * and room administration. Calls go down from the application, mostly with a log line, an argument
 * check and a forward to the core. Room events come back up through a wrapper and a hook to the
 * handlers at the end, which move to the main thread, tidy up what depends on the room and then
 * tell the application's delegate. That delegate is the one given to the latest EnterRoom.
 * CreateInstance must have run before GetContext can give a core.
 */
#include "api/av_context_proxy.h"

#include <cctype>
#include <string_view>

#include "api/asr_room_delegate_sink.h"
#include "api/av_error_codes.h"
#include "api/av_ptt_proxy.h"
#include "api/im_manager_impl.h"
#include "cloud/im_channel.h"
#include "platform/settings/settings.h"
#include "ptt/ptt_manager.h"
#include "report/logupload/log_reporter.h"
#include "report/logupload/log_reporter_for_s3.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "sdk/av_audio_recording_impl.h"
#include "sdk/av_core_context.h"
#include "sdk/av_room_callback_on_main_thread_proxy.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
// In bytes and inclusive: EnterRoom takes a ticket of 511 and refuses one of 512.
constexpr int kMaxTicketLength = 511;
constexpr int kPollLogEvery = 300;

// The process's one facade, made by CreateInstance and removed by DestroyInstance. No lock guards
// it, so the two must not run at the same time.
AVContextProxy* g_instance = nullptr;

void LogRet(int ret) {
    VYX_LOGE(kTag, "[API]ret=%d", ret);
}

// The leading decimal digits of text as a number (0 without any; saturating).
uint32_t LeadingNumber(const char* text) {
    // Wider than the result, so one more digit cannot overflow it before the test below. "12ab"
    // gives 12, and "4294967296" stops at 4294967295.
    uint64_t value = 0;
    // The cast matters because isdigit is undefined for negative char values.
    for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// The authority bits an enter asks for: all 64 when the configured ticket bits are all set.
uint64_t EnterAuthBits() {
    const uint32_t bits = vyx::settings::TicketAuthBits();
    // Plain widening of 0xFFFFFFFF would leave the upper 32 bits clear, hence the special case; a
    // value of 3 stays 3.
    return bits == 0xFFFFFFFFu ? ~0ULL : bits;
}

}  // namespace

// The facade's own room delegate: forwards to the facade's room handlers while the facade lives.
class AVContextProxyHook : public IAVCoreRoomMultiDelegate {
public:
    explicit AVContextProxyHook(AVContextProxy* host) : m_host(host) {}
    // Called by the facade's destructor. A hook that is still referenced afterwards finds no host,
    // and its handlers do nothing.
    void ClearHost() { m_host = nullptr; }
    void OnEnterRoomComplete(int32_t code, const std::string& text) override {
        if (m_host) m_host->OnEnterRoomComplete(code, text);
    }
    void OnExitRoomComplete() override {
        if (m_host) m_host->OnExitRoomComplete();
    }
    void OnRoomDisconnect(int32_t code, const std::string& text) override {
        if (m_host) m_host->OnRoomDisconnect(code, text);
    }
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override {
        if (m_host) m_host->OnEndpointsUpdateInfo(eventId, std::move(ids));
    }
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override {
        if (m_host) m_host->OnDeviceStateChangedEvent(kind, std::move(device), started);
    }
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        if (m_host) m_host->OnRoomEvent(event, sub, data);
    }
    void OnDisableAudioIssue() override {
        if (m_host) m_host->OnDisableAudioIssue();
    }

private:
    AVContextProxy* m_host;
};

AVContextProxy* AVContextProxy::CreateInstance() {
    if (!g_instance) {
        VYX_LOGI(kTag, "context create.");
        g_instance = new AVContextProxy;
    }
    return g_instance;
}

void AVContextProxy::DestroyInstance() {
    VYX_LOGI(kTag, "context destroy.");
    // The pointer is cleared before the destructor runs, so GetContext already answers null during
    // it. A repeated call deletes null, which does nothing.
    delete std::exchange(g_instance, nullptr);
}

AVCoreContext* AVContextProxy::GetContext() {
    // Does not create the facade: before CreateInstance the answer is null.
    return g_instance ? g_instance->m_core : nullptr;
}

std::string AVContextProxy::GetVersion() {
    return VersionHelp::GetVersionText();
}

AVContextProxy::AVContextProxy() : m_asr(std::make_unique<AVASRChannel>()) {
    m_hook.Attach(new AVContextProxyHook(this));
    LogWriter::GetInstance()->EnableWriteLog(true);
    // Borrowed: the destructor detaches from the core but does not delete it.
    m_core = AVCoreContext::GetInstance();
    // After a room switch the speech channel stops and takes the new room's id and ticket, so that its
    // next connection speaks for the room the member is in now.
    m_core->SetRoomSwitchListener([this](const std::string& relationId, const std::string& ticket) {
        OnRoomSwitched(relationId, ticket);
    });
}

AVContextProxy::~AVContextProxy() {
    // A core that still holds the hook calls nothing from now on.
    m_hook->ClearHost();
    // The listener captured this facade, so it must be gone before the facade is.
    m_core->SetRoomSwitchListener(nullptr);
}

// Compared anew at each call, so a change of the custom host takes effect at once. The answer
// picks the log reporter and turns speech recognition off.
bool AVContextProxy::IsOverseasHost() {
    const std::string& host = IMChannel::s_CustomHost;
    return host == vyx::ptt::AV_AWS_DOMAIN_NAME || host == vyx::ptt::AV_AWS_DOMAIN_NAME_TEST;
}

int AVContextProxy::GetState() {
    return static_cast<int>(m_core->GetState());
}

int AVContextProxy::Start(const char* appId, const char* openId) {
    VYX_LOG(0, kTag, "[API]sdkAppID=%s, identifier=%s", appId ? appId : "", openId ? openId : "");
    if (!appId || !openId) {
        LogRet(AV_ERR_INVALID_ARGUMENT);
        return AV_ERR_INVALID_ARGUMENT;
    }
    AVContext::StartParam param;
    // The id is passed twice: as a number for the core and as full text two lines on. "1400abc"
    // becomes 1400 here and stays whole there.
    param.sdk_app_id = LeadingNumber(appId);
    param.account_type = "0";
    param.app_id_at3rd = appId;
    param.identifier = openId;
    // The start completion is reported to nobody: the first start completes at a later Poll.
    AVScopePtr<AVCallbackSafeOnMainThread> callback(ScopePtrNew);
    // Reporting starts before the core does, so a failed start is covered as well.
    if (IsOverseasHost()) {
        LogReporterForS3::GetInstance()->SetAppInfo(appId, openId, GetVersion());
        LogReporterForS3::GetInstance()->ReportLog();
    } else {
        LogReporter::GetInstance()->SetAppInfo(appId, openId, GetVersion());
        LogReporter::GetInstance()->ReportLog();
    }
    // The deferral spans just the core's Start and has to be lifted afterwards, so no early return
    // may come between the two calls.
    callback->SetDeferred(true);
    const int ret = m_core->Start(param, callback.get());
    callback->SetDeferred(false);
    // Started whatever the core answered; Stop likewise stops it without looking at the core's
    // result.
    AVPTTProxy::GetInstance().start();
    if (ret != 0) LogRet(ret);
    return ret;
}

int AVContextProxy::Stop() {
    VYX_LOG(0, kTag, "[API]");
    const int ret = m_core->Stop();
    AVPTTProxy::GetInstance().stop();
    return ret;
}

// The outcome arrives through the delegate. The return value is 0 even for refused arguments, so
// it says nothing about having entered.
int AVContextProxy::EnterRoom(const char* roomId, int roomType, const uint8_t* ticket, int length,
                              IAVCoreRoomMultiDelegate* delegate) {
    VYX_LOG(0, kTag, "[API]roomid=%s, roomtype=%d, buffLen=%d", roomId ? roomId : "", roomType, length);
    AVScopePtr<AVRoomCallbackOnMainThreadProxy> wrapper;
    wrapper.Attach(new AVRoomCallbackOnMainThreadProxy(m_hook.get()));
    // Set ahead of the argument check, because the error for bad arguments travels through the
    // wrapper and the hook to this very delegate.
    m_appDelegate = delegate;
    if (!roomId || !ticket || length < 1 || length > kMaxTicketLength) {
        wrapper->OnEnterRoomComplete(AV_ERR_INVALID_ARGUMENT, AV_ERR_INVALID_ARGUMENT_INFO);
        return 0;
    }
    // The speech channel takes the id and ticket only when no room is in use. Otherwise it would
    // speak for the new room before the switch is done; OnRoomSwitched updates it then.
    if (m_core->GetRoomState() == AVRoomMulti::STATE_NONE) {
        m_asr->setRoomid(roomId);
        m_asr->setAuthBuffer(reinterpret_cast<const char*>(ticket), length);
    }
    AVCoreRoomMulti::EnterParam param;
    param.relation_id = roomId;
    param.auth_bits = EnterAuthBits();
    // Copied by length, not as C text, so zero bytes inside the ticket survive.
    param.auth_buffer.assign(reinterpret_cast<const char*>(ticket), static_cast<size_t>(length));
    param.room_type = roomType;
    m_core->EnterRoom(wrapper.get(), param);
    wrapper->SetInCall(false);
    return 0;
}

int AVContextProxy::ExitRoom() {
    VYX_LOG(0, kTag, "[API]");
    // The feed stops before the channel closes, so no audio is sent into a closed channel. The
    // core leaves the room last, once the audio work tied to it has been stopped.
    m_audioCtrl.StopSpeechFeedForRoomExit();
    m_asr->Close();
    m_audioCtrl.StopEffectsAndAccompanyForRoomExit();
    return m_core->ExitRoom();
}

int AVContextProxy::Poll() {
    // Logs at the counts 0, 300, 600 and so on, printed as 0, 1, 2; a line for each poll would
    // flood the log.
    if (m_pollCount % kPollLogEvery == 0) {
        VYX_LOG(0, kTag, "[API]VYXPoll:[%llu]", static_cast<unsigned long long>(m_pollCount / kPollLogEvery));
    }
    ++m_pollCount;
    m_core->Poll();
    return 0;
}

int AVContextProxy::Pause() {
    VYX_LOG(0, kTag, "[API]");
    m_audioCtrl.PauseAudio();
    // Playback and recording on this side are ended, not paused, so Resume brings back the room
    // audio alone.
    AVPTTProxy::GetInstance().StopPlayFile();
    AVPTTProxy::GetInstance().CancelRecording();
    return 0;
}

int AVContextProxy::Resume() {
    VYX_LOG(0, kTag, "[API]");
    return m_audioCtrl.ResumeAudio();
}

int AVContextProxy::SetLogLevel(int levelWrite, int levelPrint) {
    // Set before the line is logged, so that line is already subject to the new levels.
    const int ret = m_core->SetLogLevel(levelWrite, levelPrint);
    VYX_LOG(0, kTag, "[API]levelWrite=%d,levelPrint=%d", levelWrite, levelPrint);
    if (ret != 0) LogRet(ret);
    return ret;
}

int AVContextProxy::SetLogDir(const char* dir) {
    VYX_LOG(0, kTag, "[API]logDir=%s", dir ? dir : "");
    if (!dir) {
        LogRet(AV_ERR_INVALID_ARGUMENT);
        return AV_ERR_INVALID_ARGUMENT;
    }
    const int ret = m_core->SetLogDir(dir);
    if (ret != 0) {
        LogRet(ret);
        return ret;
    }
    // Reached only when the core accepted the directory; a refused one starts no report.
    if (!IsOverseasHost()) LogReporter::GetInstance()->LogReportInitiativeForLogPathChange();
    return 0;
}

const char* AVContextProxy::GetLogDir() {
    // Kept in a member so the returned pointer has something to point into. It is good until the
    // next GetLogDir call or the facade's end.
    m_logDirText = m_core->GetLogDir();
    return m_logDirText.c_str();
}

int AVContextProxy::SetParameter(const char* key, const char* value) {
    VYX_LOG(0, kTag, "[API]key=%s, object=%s", key ? key : "", value ? value : "");
    if (!key || !value) {
        LogRet(AV_ERR_INVALID_ARGUMENT);
        return AV_ERR_INVALID_ARGUMENT;
    }
    const int ret = m_core->SetParameter(key, value);
    if (ret != 0) LogRet(ret);
    return ret;
}

const char* AVContextProxy::GetParameter(const char* key) {
    VYX_LOG(0, kTag, "[API]key=%s", key ? key : "");
    // The same lifetime holds here: the next GetParameter call replaces the text, even when it
    // asks for another key. A null key gives empty text.
    m_parameterText = key ? m_core->GetParameter(key) : std::string();
    return m_parameterText.c_str();
}

void AVContextProxy::SetRegion(const char* region) {
    VYX_LOG(0, kTag, "[API]pRegion=%s", region ? region : "");
    // Runs through SetParameter, which logs a failure; nothing is returned to the caller. A null
    // region changes nothing.
    if (region) SetParameter("EndPoint", region);
}

void AVContextProxy::SetAppVersion(const char* version) {
    VYX_LOG(0, kTag, "[API]version=%s", version ? version : "");
    // Unlike a null region, a null version is passed on, as empty text.
    m_core->SetAppVersion(version ? version : "");
}

int AVContextProxy::SetRangeAudioMode(int mode) {
    VYX_LOG(0, kTag, "[API]audiomode=%d", mode);
    const int ret = m_core->SetRangeAudioMode(mode);
    if (ret != 0) LogRet(ret);
    return ret;
}

int AVContextProxy::SetRangeAudioTeamID(int teamId) {
    VYX_LOG(0, kTag, "[API]teamID=%d", teamId);
    const int ret = m_core->SetRangeAudioTeamID(teamId);
    if (ret != 0) LogRet(ret);
    return ret;
}

int AVContextProxy::StartAudioEngine(bool speakerOn) {
    VYX_LOG(0, kTag, "[API]isSpeakerOn: %s", speakerOn ? "on" : "off");
    return m_core->AsynStartAudioEngine(speakerOn);
}

int AVContextProxy::StopAudioEngine() {
    VYX_LOG(0, kTag, "[API] ");
    return m_core->AsynStopAudioEngine();
}

int AVContextProxy::CheckMicPermission() {
    VYX_LOGI(kTag, "CheckMicPermission retCode is: %d", 0);
    return 0;
}

int AVContextProxy::StartRealTimeASR(const char* language) {
    // The first check that fails decides the code: host, then thread, then room.
    if (IsOverseasHost()) return AV_ERR_NOT_IMPLEMENTED;
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    if (!util::IsAVCoreRoomMultiEntered()) return AV_ERR_ROOM_NOT_EXIST;
    const std::string logSwitch = m_core->GetParameter("OpenASRLog");
    // Any text other than empty or "0" turns the payload log on, so "1" and "false" both do.
    m_asr->setPayloadLog(!logSwitch.empty() && logSwitch != "0");
    // Built from the delegate of the latest EnterRoom, and set before the network thread starts,
    // so the channel has its receiver by the time it connects.
    m_asr->setCallBack(std::make_shared<AsrRoomDelegateSink>(m_appDelegate.get()));
    m_asr->startNetThread();
    m_asr->Connect(vyx::settings::PttSpeechHost(), language ? language : "");
    // The audio feed begins last, after the connection has been asked for.
    return m_audioCtrl.StartRealTimeASR(m_asr.get());
}

int AVContextProxy::StopRealTimeASR() {
    if (IsOverseasHost()) return AV_ERR_NOT_IMPLEMENTED;
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    if (!util::IsAVCoreRoomMultiEntered()) return AV_ERR_ROOM_NOT_EXIST;
    const int ret = m_audioCtrl.StopRealTimeASR();
    // Closed whatever the audio control answered, so a failed stop does not leave the connection
    // open.
    m_asr->Close();
    VYX_LOGI(kTag, "StopRealTimeASR ret :%d", ret);
    // The bare -1 is turned into a public error code; other results pass through unchanged.
    return ret == -1 ? AV_ERR_HAS_IN_THE_STATE : ret;
}

void AVContextProxy::SetASRRoomID(const char* roomId) {
    m_asr->setRoomid(roomId ? roomId : "");
}

void AVContextProxy::SetASRAuthBuff(const uint8_t* ticket, int length) {
    m_asr->setAuthBuffer(reinterpret_cast<const char*>(ticket), length);
}

// ---- room handlers: on the main thread, or pushed there with copies of their arguments

void AVContextProxy::OnRoomSwitched(const std::string& relationId, const std::string& ticket) {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnRoomSwitched",
                          [this, relationId, ticket] { OnRoomSwitched(relationId, ticket); }))
        return;
    VYX_LOGI(kTag, "room switched to %s: the speech channel stops and takes the new room",
             relationId.c_str());
    // The running session has to end before the channel's ticket and id change below. The result
    // is ignored, so both are stored even when the stop was refused.
    StopRealTimeASR();
    SetASRAuthBuff(reinterpret_cast<const uint8_t*>(ticket.data()), static_cast<int>(ticket.size()));
    SetASRRoomID(relationId.c_str());
}

void AVContextProxy::OnEnterRoomComplete(int32_t code, const std::string& info) {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnEnterRoomComplete",
                          [this, code, info] { OnEnterRoomComplete(code, info); }))
        return;
    VYX_LOG(0, kTag, "[API]code=%d, info=%s, delegate=%p", code, info.c_str(),
            static_cast<void*>(m_appDelegate.get()));
    // Done before the code is looked at, so it also runs after a failed enter.
    m_audioCtrl.SetHardWareDelay();
    if (code == 0) {
        // Room administration follows the room just entered.
        IMManagerImpl* admin = IMManagerImpl::GetInstance();
        // Set up before the delegate is told, so administration calls made from the application's
        // callback meet the new room. The group's name is the room id in decimal.
        admin->SetServerRoomID(m_room.GetRoomId());
        admin->EnterGroup(std::to_string(m_room.GetRoomId()));
    }
    if (m_appDelegate) m_appDelegate->OnEnterRoomComplete(code, info);
}

void AVContextProxy::OnExitRoomComplete() {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnExitRoomComplete", [this] { OnExitRoomComplete(); }))
        return;
    VYX_LOG(0, kTag, "[API]delegate=%p", static_cast<void*>(m_appDelegate.get()));
    // The old room's group and recording task go before the delegate is told. An application that
    // enters its next room from that callback would otherwise have the new room's state torn down.
    IMManagerImpl::GetInstance()->QuiteGroup();
    AVAudioRecordingImpl::CreateInstance()->DestroyRecordingTask();
    if (m_appDelegate) m_appDelegate->OnExitRoomComplete();
}

void AVContextProxy::OnRoomDisconnect(int32_t code, const std::string& info) {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnRoomDisconnect",
                          [this, code, info] { OnRoomDisconnect(code, info); }))
        return;
    VYX_LOG(0, kTag, "[API]code=%d, info=%s, delegate=%p", code, info.c_str(),
            static_cast<void*>(m_appDelegate.get()));
    // ExitRoom closes the speech channel itself, but a disconnect arrives without that call, so
    // the stop is asked for here. As on exit, the delegate hears of it last.
    StopRealTimeASR();
    IMManagerImpl::GetInstance()->QuiteGroup();
    AVAudioRecordingImpl::CreateInstance()->DestroyRecordingTask();
    if (m_appDelegate) m_appDelegate->OnRoomDisconnect(code, info);
}

void AVContextProxy::OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) {
    // The closure holds its own copy of the list; the original is moved on only when already on
    // the main thread.
    if (!StayOnMainThread("tag_ac_AVContextProxyOnEndpointsUpdateInfo",
                          [this, eventId, ids] { OnEndpointsUpdateInfo(eventId, ids); }))
        return;
    if (m_appDelegate) m_appDelegate->OnEndpointsUpdateInfo(eventId, std::move(ids));
}

void AVContextProxy::OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnDeviceStateChangedEvent", [this, kind, device, started] {
            OnDeviceStateChangedEvent(kind, device, started);
        }))
        return;
    if (m_appDelegate) m_appDelegate->OnDeviceStateChangedEvent(kind, std::move(device), started);
}

void AVContextProxy::OnRoomEvent(int32_t event, int32_t sub, void* data) {
    // Just the pointer is captured, not the object behind it, so whoever raises the event must
    // keep that object alive until the queued call has run.
    if (!StayOnMainThread("tag_ac_AVContextProxyOnRoomEvent",
                          [this, event, sub, data] { OnRoomEvent(event, sub, data); }))
        return;
    if (event == 406) {
        auto* object = static_cast<Json::Value*>(data);
        if (sub == 10 && object && object->isObject()) {
            constexpr std::string_view kKey = "ErrorCode";
            // A lookup with find adds nothing when the key is absent, whereas operator[] would
            // insert a null member.
            const Json::Value* code = object->find(kKey.data(), kKey.data() + kKey.size());
            // On a reported success the chorus accompaniment is stopped and the code is replaced
            // by that call's result, so the application sees 0 only if both steps worked. An
            // existing error is left as it is.
            if (code && code->isInt() && code->asInt() == 0) {
                (*object)["ErrorCode"] = m_room.StopChorusVocalAccompainement();
            }
        }
        // Renumbering comes after the block above on purpose of order: a 12 goes out as 10 without
        // stopping the chorus, which it would do if renamed first. An 11 goes out as 6, and other
        // values are unchanged.
        if (sub == 11) sub = 6;
        if (sub == 12) sub = 10;
    }
    if (m_appDelegate) m_appDelegate->OnRoomEvent(event, sub, data);
}

void AVContextProxy::OnDisableAudioIssue() {
    if (!StayOnMainThread("tag_ac_AVContextProxyOnDisableAudioIssue", [this] { OnDisableAudioIssue(); }))
        return;
    if (m_appDelegate) m_appDelegate->OnDisableAudioIssue();
}

}  // namespace korvane::av
