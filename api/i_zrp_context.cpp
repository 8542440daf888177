/*
 * The application's entry point: a singleton that owns the controllers, forwards engine, room and
 * parameter calls to the process facade, and carries events back to the delegate. Results come
 * back through m_roomDelegate and the controllers, which call eventNotifyResult or eventNotifyMsg.
 * The application has to call Poll regularly, since it is what delivers queued results and timer
 * ticks on the calling thread.
 */
#include "vyx/i_zrp_context.h"

#include <algorithm>
#include <string>

#include "api/av_context_proxy.h"
#include "api/av_error_codes.h"
#include "api/av_ptt_proxy.h"
#include "api/room_delegate_imp.h"
#include "api/room_event_mapping.h"
#include "api/vyx_module_initializer.h"
#include "cloud/im_channel.h"
#include "platform/http/http_transfer.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_core_context.h"
#include "vyx/i_zrp_audio_ctrl.h"
#include "vyx/i_zrp_audio_effect_ctrl.h"
#include "vyx/i_zrp_ptt.h"
#include "vyx/i_zrp_room.h"
#include "vyx/i_zrp_room_manager.h"

using korvane::av::AVContextProxy;
using korvane::av::AVPTTProxy;

namespace {

AVContextProxy* Facade() {
    return AVContextProxy::CreateInstance();
}

// The crash-report registration is scheduled when the SDK is loaded.
[[maybe_unused]] const bool g_moduleInitialized = (korvane::av::VYXModuleInitializer(), true);

}  // namespace

IZRPContext* IZRPContext::GetInstance() {
    static IZRPContext* instance = new IZRPContext;
    return instance;
}

// Runs while GetInstance is still initialising its static, so a constructor called here must use
// the pointer it is given; calling GetInstance again from inside it would be undefined.
IZRPContext::IZRPContext() {
    m_roomDelegate = new korvane::av::RoomDelegateImp(this);
    m_audioCtrl = new IZRPAudioCtrl(this);
    m_audioEffectCtrl = new IZRPAudioEffectCtrl(this);
    m_ptt = new IZRPPTT(this);
    m_roomManager = new IZRPRoomManager;
}

void IZRPContext::Poll() {
    AVContextProxy* facade = Facade();
    // The defaults store is opened only when a report is due, so an ordinary Poll pays for no more
    // than this check.
    if (korvane::av::SharedReportDue()) {
        vyx::platform::UserDefaults defaults;
        korvane::av::RunDueSharedReport(defaults, AVContextProxy::GetVersion());
    }
    facade->Poll();
}

long IZRPContext::Pause() {
    return Facade()->Pause();
}

long IZRPContext::Resume() {
    return Facade()->Resume();
}

int IZRPContext::SetLogLevel(int levelWrite, int levelPrint) {
    return Facade()->SetLogLevel(levelWrite, levelPrint);
}

int IZRPContext::SetLogPath(const std::string& path) {
    return Facade()->SetLogDir(path.c_str());
}

int IZRPContext::InitEngine(const std::string& appId, const std::string& openId) {
    // Voice messages get the ids before the facade starts, and keep them even when Start returns
    // an error.
    AVPTTProxy::GetInstance().SetAppInfo(appId, openId);
    return Facade()->Start(appId.c_str(), openId.c_str());
}

int IZRPContext::Uninit() {
    // Stopped first, and its code is kept: the cancelling below does not change what the caller
    // sees.
    const int result = Facade()->Stop();
    // Reports still on their way (a room that failed against a silent server posts some) are
    // cancelled and their threads joined: none may outlive the SDK or reach an object it tore down.
    vyx::http::CancelAllExchanges();
    return result;
}

int IZRPContext::CheckMicPermission() {
    // Limits the answer to 0 through 3. The unsigned cast brings negative values to the top end as
    // well: 2 stays 2, 7 becomes 3, and -1 becomes 4294967295 and then 3.
    return static_cast<int>(std::min(static_cast<unsigned>(Facade()->CheckMicPermission()), 3u));
}

std::string IZRPContext::GetSDKVersion() {
    return AVContextProxy::GetVersion();
}

int IZRPContext::SetRangeAudioMode(int mode) {
    return Facade()->SetRangeAudioMode(mode);
}

int IZRPContext::SetRangeAudioTeamID(int teamId) {
    return Facade()->SetRangeAudioTeamID(teamId);
}

void IZRPContext::SetAppVersion(const std::string& version) {
    // Called only for its effect: the facade must exist before its static context is used on the
    // next line.
    Facade();
    AVContextProxy::GetContext()->SetAppVersion(version);
}

void IZRPContext::SetRegion(const std::string& region) {
    Facade()->SetRegion(region.c_str());
}

bool IZRPContext::IsRoomEntered() {
    // As in SetAppVersion, makes sure the facade exists before the state is read.
    Facade();
    return korvane::av::util::IsAVCoreRoomMultiEntered();
}

// Returning 0 does not mean the room was entered. Even a refused ticket size gives 0 here, and the
// refusal follows at the next Poll through m_roomDelegate.
int IZRPContext::EnterRoom(const std::string& roomId, int roomType, const std::vector<uint8_t>& authBuffer) {
    return Facade()->EnterRoom(roomId.c_str(), roomType, authBuffer.data(),
                               static_cast<int>(authBuffer.size()), m_roomDelegate);
}

int IZRPContext::ExitRoom() {
    // The volume report ends before the room does, so no later tick asks for the members of a room
    // being left. It ends even if ExitRoom then returns an error.
    m_audioCtrl->StopTrackingVolume();
    return Facade()->ExitRoom();
}

long IZRPContext::StartRealTimeASR(const std::string& language) {
    // Checked before the facade is asked, so an empty language gives this error outside a room
    // too.
    if (language.empty()) return korvane::av::AV_ERR_INVALID_ARGUMENT;
    return Facade()->StartRealTimeASR(language.c_str());
}

long IZRPContext::StartRealTimeASR() {
    return Facade()->StartRealTimeASR("cmn-Hans-CN");
}

long IZRPContext::StopRealTimeASR() {
    return Facade()->StopRealTimeASR();
}

int IZRPContext::StartAudioEngine(bool speakerOn) {
    return Facade()->StartAudioEngine(speakerOn);
}

int IZRPContext::StopAudioEngine() {
    return Facade()->StopAudioEngine();
}

// Knows a single command; others are ignored and also return 0, as does a failed SetParameter.
int IZRPContext::execute(const std::string& command, const std::string& param) {
    if (command != "overrideOutputAudioPort") return 0;
    const bool speaker = param == "AVAudioSessionPortOverrideSpeaker";
    // Set opposite to the parameter below: it records that the speaker was switched off and has to
    // be forced back when the room ends. Choosing the speaker clears it, as nothing is left to
    // restore.
    korvane::av::RoomDelegateImp::s_defaultToSpeaker = !speaker;
    Facade()->SetParameter("DefaultToSpeaker", speaker ? "1" : "0");
    return 0;
}

long IZRPContext::SetRecvMixStreamCount(int count) {
    return Facade()->SetParameter("RecvMixStreamCount", std::to_string(count).c_str());
}

int IZRPContext::SetTestEnv(bool on) {
    korvane::av::IMChannel::s_testEnv = on;
    return 0;
}

long IZRPContext::SetAdvanceParams(const std::string& key, const std::string& value) {
    return Facade()->SetParameter(key.c_str(), value.c_str());
}

std::string IZRPContext::GetAdvanceParams(const std::string& key) {
    return Facade()->GetParameter(key.c_str());
}

long IZRPContext::SetDefaultAudienceAudioCategory(unsigned long category) {
    VYX_LOGI(LogWriter::kTag, "[API]SetDefaultAudienceAudioCategory. audioCategory=%d",
             static_cast<int>(category));
    // Both parts are set before either result is looked at, so a failure of one does not keep the
    // category from the other.
    const int ptt = AVPTTProxy::GetInstance().SetAudioCategory(category);
    const int context = Facade()->SetParameter("AudienceAudioCategory", std::to_string(category).c_str());
    return ptt != 0 || context != 0 ? korvane::av::AV_ERR_INVALID_ARGUMENT : 0;
}

// Made on first use, unlike the other controllers. There is no lock, so first calls must not come
// from two threads at once.
IZRPRoom* IZRPContext::GetRoom() {
    if (!m_room) m_room = new IZRPRoom(this);
    return m_room;
}

IZRPAudioCtrl* IZRPContext::GetAudioCtrl() {
    return m_audioCtrl;
}

IZRPAudioEffectCtrl* IZRPContext::GetAudioEffectCtrl() {
    return m_audioEffectCtrl;
}

IZRPRoomManager* IZRPContext::GetRoomManager() {
    return m_roomManager;
}

IZRPPTT* IZRPContext::GetPTT() {
    return m_ptt;
}

void IZRPContext::eventNotifyResult(int event, int code, const std::string& text) {
    if (m_delegate) m_delegate->OnEvent(event, korvane::av::ResultEventData(code, text));
}

// Calls the delegate directly on the caller's thread; bringing the event to the main thread is the
// sender's job. With no delegate set the event is dropped, not kept for later.
void IZRPContext::eventNotifyMsg(int event, const Json::Value& data) {
    if (m_delegate) m_delegate->OnEvent(event, data);
}
