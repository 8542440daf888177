// The context's text parameters, log settings, range audio and room read-outs.
#include <json/json.h>

#include <cstdlib>

#include "cloud/im_channel.h"
#include "engine/device/audio_unit_generic.h"
#include "platform/settings/settings.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "runtime/base/xp_number.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_core_audio_ctrl.h"
#include "cloud/av_room_multi_info.h"
#include "sdk/av_voice_message_settings.h"
#include "sdk/i_av_core_room_multi_delegate.h"
#include "sdk/os_product_version.h"

namespace korvane::av {

namespace {

// Turns text key/value pairs into settings and reads them back. SetParameter checks the thread,
// handles the endpoint keys, then requires an integer and sends the value to a context field, a
// static switch of IMChannel or CAVGSession, the log writer or the voice message facade.
// GetParameter answers from those fields or from the live audio control and room. For range audio
// the context keeps a requested and a confirmed team id: SetRangeAudioTeamID starts the change,
// ChangeTeamIdAdapter brings back the answer, and AVContextChangeTeamID_OnCallback confirms the id
// and raises a room event.
constexpr const char* kTag = LogWriter::kTag;

// Only writes the log line; execution goes on, so the caller still has to return its own error.
void LogAssert(const char* message) {
    VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", message);
}

// The custom endpoints one "EndPoint" region code sets; a null member is left as it is.
struct RegionEndpoints {
    // Serves twice: it is compared with the "EndPoint" value and it names the entry looked up
    // through EndpointHost.
    const char* code;
    // When false, a port set by an earlier code stays: "AE_GLOBAL" after "AWS" still has port
    // "80".
    bool setsPort;
    const char* port;
};

// Codes whose row sets only the custom host (from the deployment's host of that code) and the port.
constexpr RegionEndpoints kRegionCodes[] = {
    {"CT", true, "8080"},          {"ZH_ZH", true, "8080"},     {"HK_ZH", true, "8080"},
    {"TW_ZH", true, "8080"},       {"SG_ZH", true, "8080"},     {"VN_ZH", true, "8080"},
    {"TH_ZH", true, "8080"},       {"MY_ZH", true, "8080"},     {"ID_ZH", true, "8080"},
    {"US_ZH", true, "8080"},       {"DE_ZH", true, "8080"},     {"AU_ZH", true, "8080"},
    {"BR_ZH", true, "8080"},       {"KR_ZH", true, "8080"},     {"JP_ZH", true, "8080"},
    {"AE_ZH", true, "8080"},       {"ZH_GLOBAL", true, "8080"}, {"HK_GLOBAL", true, "8080"},
    {"TW_GLOBAL", true, "8080"},   {"SG_GLOBAL", true, "8080"}, {"VN_GLOBAL", true, "8080"},
    {"TH_GLOBAL", true, "8080"},   {"MY_GLOBAL", true, "8080"}, {"ID_GLOBAL", true, "8080"},
    {"US_GLOBAL", true, "8080"},   {"DE_GLOBAL", true, "8080"}, {"AU_GLOBAL", true, "8080"},
    {"BR_GLOBAL", true, "8080"},   {"KR_GLOBAL", true, "8080"}, {"JP_GLOBAL", true, "8080"},
    {"AE_GLOBAL", false, nullptr}, {"AWS", true, "80"},         {"AWS_TEST", true, "80"},
};

// Sets the custom endpoints of a region code; false for an unknown code. The port only takes effect
// on plain HTTP, which the signalling channel uses only when the settings allow it.
bool SetRegionEndpoints(const std::string& code) {
    // Handled ahead of the table because it sets five hosts, where a table row sets one. The ACC
    // host shares the "SG" entry; the log, lorn and speech hosts have entries of their own.
    if (code == "SG") {
        IMChannel::s_CustomHost = vyx::settings::EndpointHost("SG");
        IMChannel::s_CustomACCHost = IMChannel::s_CustomHost;
        IMChannel::s_CustomAccDomainLogReportHost = vyx::settings::EndpointHost("SG_LOG");
        IMChannel::s_CustomAccDomainLornHost = vyx::settings::EndpointHost("SG_LORN");
        IMChannel::s_CustomDomainSpeechHost = vyx::settings::EndpointHost("SG_SPEECH");
        // Drops the port of an earlier code, so that "80" from "AWS" does not stay behind with the
        // SG hosts.
        IMChannel::s_CustomHostHttpPort.clear();
        return true;
    }
    for (const RegionEndpoints& region : kRegionCodes) {
        if (code != region.code) continue;
        // Assigned even when the deployment has no host for the code, in which case the custom
        // host becomes empty instead of keeping the previous one.
        IMChannel::s_CustomHost = vyx::settings::EndpointHost(code);
        // The flag also guards the assignment: port is null in a row without one, and a
        // std::string must not be assigned a null pointer.
        if (region.setsPort) IMChannel::s_CustomHostHttpPort = region.port;
        return true;
    }
    // Nothing has been written by now, so an unknown code leaves the earlier endpoints as they
    // were.
    return false;
}

// Has to cover every string SetRegionEndpoints can write. One added there but not here would
// survive an empty "EndPoint" value.
void ClearCustomEndpoints() {
    IMChannel::s_CustomHost.clear();
    IMChannel::s_CustomACCHost.clear();
    IMChannel::s_CustomAccDomainLogReportHost.clear();
    IMChannel::s_CustomAccDomainLornHost.clear();
    IMChannel::s_CustomDomainSpeechHost.clear();
    IMChannel::s_CustomHostHttpPort.clear();
}

}  // namespace

// Completion of a team-id change: forwards to the context while it lives.
class AVContextImpl::ChangeTeamIdAdapter : public IAVGChangeTeamIDCallBack {
public:
    // Holds the context weakly, because the context itself keeps its adapter in
    // m_changeTeamIdAdapter; a strong pointer back would tie the two together and neither would be
    // released.
    explicit ChangeTeamIdAdapter(AVContextImpl* host) : m_host(host->GetWeakPtr<AVContextImpl>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, int retCode, const std::string& text, long teamId) override {
        AVScopePtr<AVContextImpl> host;
        // The strong pointer holds the context for the length of the call. If the context is gone,
        // the answer is dropped.
        if (m_host.GetScopePtr(host)) host->AVContextChangeTeamID_OnCallback(result, retCode, text, teamId);
    }

private:
    AVWeakPtr<AVContextImpl> m_host;
};

IAVGChangeTeamIDCallBack* AVContextImpl::NewChangeTeamIdAdapter() {
    return new ChangeTeamIdAdapter(this);
}

// Writes out only on success, so a caller's default survives a refusal. Surrounding spaces and
// hexadecimal pass (" 7 ", "0x5"); "abc" and an empty text do not.
bool AVContextImpl::IsIntNumberic(const std::string& text, int& out) {
    int value = 0;
    if (xp_str2int(text.c_str(), &value)) {
        out = value;
        return true;
    }
    VYX_LOGE(kTag, "IsIntNumberic isSuccessful == NO , stringNumber = %s", text.c_str());
    return false;
}

// Answers 1007 off the main thread and 0 for an accepted key. 1004 means refused or unknown, but
// it is also the answer of keys that do take effect, such as "EndPoint", "AECFlag" and
// "MAX_LOG_FILE_COUNT", so a caller cannot take it as proof that nothing changed.
int AVContextImpl::SetParameter(const std::string& key, const std::string& value) {
    if (!util::CheckOnMainThread("ERROR. AV_ERR_NOT_IN_MAIN_THREAD.")) {
        return 1007;
    }
    // The two endpoint keys come before the integer check because their values are words such as
    // "US_ZH", which that check would refuse.
    if (key == "EndPoint") {
        if (value.empty()) {
            ClearCustomEndpoints();
        } else {
            SetRegionEndpoints(value);
        }
        return 1004;
    }
    if (key == "CustomEndPoint") {
        // An empty value is ignored here, unlike for "EndPoint", where it clears everything. Only
        // the host changes; a port or another host set by a region code stays.
        if (!value.empty()) IMChannel::s_CustomHost = value;
        return 1004;
    }
    int n = 0;
    // Each key from here on needs an integer, including those that keep only the text:
    // "AudienceAudioCategory" with an empty value ends here and keeps its old text.
    if (!IsIntNumberic(value, n)) {
        LogAssert("SetParameter ERROR. AV_ERR_INVALID_ARGUMENT.");
        return 1004;
    }
    // Keys that store the text when N is 0 or more.
    struct StoredKey {
        const char* key;
        // A pointer to member is bound to a context only at this->*field, so the one static table
        // serves every instance.
        std::string AVContextImpl::*field;
        // Both bounds are inclusive: for "RecvMixStreamCount", 1 and 20 are accepted, 0 and 21
        // refused.
        int min;
        int max;
    };
    static const StoredKey kStored[] = {
        {"RecvMixStreamCount", &AVContextImpl::m_recvMixStreamCount, 1, 20},
        {"MixAudioFadeInTime", &AVContextImpl::m_mixAudioFadeInTime, 0, INT32_MAX},
        {"MixAudioFadeOutTime", &AVContextImpl::m_mixAudioFadeOutTime, 0, INT32_MAX},
        {"SetSpeakerStreamType", &AVContextImpl::m_speakerStreamType, 0, INT32_MAX},
    };
    for (const StoredKey& stored : kStored) {
        if (key != stored.key) continue;
        // Checked before the store, so a refusal keeps the earlier text: after "20", the value
        // "21" returns 1004 and "20" remains.
        if (n < stored.min || n > stored.max) {
            VYX_LOGE(kTag, "SetParameter key == %s, objectValue= %d", stored.key, n);
            return 1004;
        }
        // Keeps the caller's text and not n: "0x5" stays "0x5" and " 7 " keeps its spaces, so a
        // later reader has to parse it again.
        this->*stored.field = value;
        VYX_LOGE(kTag, "key == %s", stored.key);
        return 0;
    }
    if (key == "TestEnv") {
        if (n < 0) {
            VYX_LOGE(kTag, "SetParameter key == TestEnv, objectValue= %d", n);
            return 1004;
        }
        // Works one way: the exact text "1" turns the switch on, and no value of this key turns it
        // off. "0" is accepted and leaves it as it is.
        if (value == "1") IMChannel::s_testEnv = true;
        VYX_LOGE(kTag, "key == TestEnv korvane::av::IMChannel::s_testEnv=%d", IMChannel::s_testEnv ? 1 : 0);
        return 0;
    }
    if (key == "ConnectH5") {
        if (n != 0 && n != 1) {
            VYX_LOGE(kTag, "SetParameter key == ConnectH5, objectValue= %d", n);
            return 1004;
        }
        // Kept so that the transport parameters of the next enter can read it.
        m_connectH5 = value;
        VYX_LOGE(kTag, "key == connectH5_");
        return 0;
    }
    if (key == "ANSLevel" || key == "AECLevel") {
        VYX_LOGE(kTag, "GetAVCoreAudioCtrl()->SetAudioFeatureParam audioFeatureType = %d value = %d", 0, n);
        return 1004;
    }
    struct FlagKey {
        const char* key;
        // Atomic, so a reader on another thread gets a whole value without a lock.
        std::atomic<int> AVContextImpl::*field;
        // Used only in the log line; the field pointer decides what is written.
        int type;
    };
    static const FlagKey kFlags[] = {
        {"AECFlag", &AVContextImpl::m_nAppForceSetAudioEngineAECFlag, 2},
        {"AGCFlag", &AVContextImpl::m_nAppForceSetAudioEngineAGCFlag, 3},
        {"ANSFlag", &AVContextImpl::m_nAppForceSetAudioEngineANSFlag, 4},
        {"VADFlag", &AVContextImpl::m_nAppForceSetAudioEngineVADFlag, 5},
    };
    // Flags have no range check, so any integer is kept, for example 12345. The answer is 1004
    // although the value was stored; GetParameter shows it.
    for (const FlagKey& flag : kFlags) {
        if (key != flag.key) continue;
        (this->*flag.field).store(n);
        VYX_LOGE(kTag, "GetAVCoreAudioCtrl()->SetAudioFeatureParam audioFeatureType = %d value = %d",
                 flag.type, n);
        return 1004;
    }
    if (key == "AudienceAudioCategory") {
        // Stored without a range check, so a negative number such as "-2" is kept too.
        m_audienceAudioCategory = value;
        return 0;
    }
    if (key == "SetStreamingRecTimeOut") {
        // Current() is null while no facade is registered; the value is then dropped and the key
        // still answers 0.
        if (AVVoiceMessageSettings* ptt = AVVoiceMessageSettings::Current()) {
            ptt->SetStreamingRecTimeOut(atoi(value.c_str()));
        }
        return 0;
    }
    if (key == "OpenSSODiagnose") return 0;
    static const char* const kNotOnThisPlatform[] = {
        "ResumeInterruption",     "ForceAllowBluetooth", "OptionMixWithOthers",
        "OptionDuckOthers",       "ReleaseAudioFoucus",  "DefaultToSpeaker",
        "DefaultToSpeaker_Force", "EnableSpeakerSwitch", "LowDelayLoopBack",
    };
    for (const char* name : kNotOnThisPlatform) {
        if (key == name) return 1004;
    }
    if (key == "ForceHighQuanlityState") {
        if (value != "0") return 1004;
        const std::optional<double> version = OsProductVersion();
        // Without a known product version the state is left alone, and the key answers 0 all the
        // same.
        if (version && *version > 10.14) {
            VYX_LOGE(kTag, "SetForceHighQuanlityState(true)");
            SetForceHighQuanlityState(true);
        }
        return 0;
    }
    if (key == "SetPTTRecordMinTime") {
        if (AVVoiceMessageSettings* ptt = AVVoiceMessageSettings::Current())
            ptt->SetMinRecordTime(atoi(value.c_str()));
        return 0;
    }
    if (key == "SetForceUseMediaVol") {
        // "1" and "2" each raise their own switch and leave the other alone, so sending both in
        // turn leaves both on. Only "0" lowers them, and it lowers both. Other integers change
        // nothing and still answer 0.
        if (value == "1") {
            CAVGSession::isForceUseMediaVolumeType1 = true;
        } else if (value == "2") {
            CAVGSession::isForceUseMediaVolumeType2 = true;
        } else if (value == "0") {
            CAVGSession::isForceUseMediaVolumeType1 = false;
            CAVGSession::isForceUseMediaVolumeType2 = false;
        }
        return 0;
    }
    if (key == "OpenASRLog") {
        m_openASRLog = value;
        VYX_LOGE(kTag, "key == OpenASRLog isOpenASRLog=%s", value.c_str());
        return 0;
    }
    if (key == "MAX_LOG_FILE_SIZE_MB") {
        LogWriter::GetInstance()->SetMaxFileSize(atoi(value.c_str()));
        return 1004;
    }
    if (key == "MAX_LOG_FILE_COUNT") {
        LogWriter::SetMaxFileNum(atoi(value.c_str()));
        return 1004;
    }
    return 1004;
}

// An empty text can mean an unknown key, a figure that is unavailable outside a room, or a stored
// text that is empty. "SetSpeakerStreamType" is not answered here, only by GetParameterStorage.
std::string AVContextImpl::GetParameter(std::string key) {
    if (key == "RecvMixStreamCount") {
        // Reports the live count of the audio control, not the text SetParameter stored. With
        // "0x5" stored and no room entered, the answer is empty.
        if (util::IsAVCoreRoomMultiEntered() && m_audioCtrl) {
            return std::to_string(m_audioCtrl->GetRecvMixStreamCount());
        }
        return "";
    }
    if (key == "ANSLevel" || key == "AECLevel") return "-1";
    if (key == "AECFlag") return std::to_string(m_nAppForceSetAudioEngineAECFlag.load());
    if (key == "AGCFlag") return std::to_string(m_nAppForceSetAudioEngineAGCFlag.load());
    if (key == "ANSFlag") return std::to_string(m_nAppForceSetAudioEngineANSFlag.load());
    if (key == "VADFlag") return std::to_string(m_nAppForceSetAudioEngineVADFlag.load());
    if (key == "MixAudioFadeInTime" || key == "MixAudioFadeOutTime" || key == "AudienceAudioCategory") {
        return GetParameterStorage(key);
    }
    if (key == "RoomSeverInfo") return GetRoomSvrInfo();
    if (key == "NumberofAudioStreams") return GetRoomNumberofAudioStreams();
    if (key == "NumberofAllUser") return GetRoomAllUserNum();
    if (key == "NumberofACCUser") return GetRoomAccUserNum();
    if (key == "NumberofProxyUser") return GetRoomProxyUserNum();
    if (key == "OpenASRLog") return m_openASRLog;
    return "";
}

// Returns the text exactly as it was set, in or out of a room. "wwise.enable" can be read here,
// but SetParameter has no key for it.
std::string AVContextImpl::GetParameterStorage(const std::string& key) {
    if (key == "RecvMixStreamCount") return m_recvMixStreamCount;
    if (key == "MixAudioFadeInTime") return m_mixAudioFadeInTime;
    if (key == "MixAudioFadeOutTime") return m_mixAudioFadeOutTime;
    if (key == "AudienceAudioCategory") return m_audienceAudioCategory;
    if (key == "SetSpeakerStreamType") return m_speakerStreamType;
    if (key == "wwise.enable") return m_wwiseEnable;
    return "";
}

std::string AVContextImpl::GetRoomSvrInfo() {
    if (!m_roomInfo) return "";
    const std::vector<multi::app::RoomServerInfo> servers = m_roomInfo->GetServerInfoList();
    // Returning early keeps the "IP list:" heading from standing alone.
    if (servers.empty()) return "";
    std::string text = "IP list:";
    for (const multi::app::RoomServerInfo& server : servers) {
        // The address is printed as one unsigned number, not in dotted form: 0x0100007F appears as
        // 16777343. The casts give %d the int it expects.
        text += util::FormatString("\n ip:%u, port:=%u, isTcp=%d, isOc=%d", server.ip, server.port,
                                   static_cast<int>(server.isTcp), static_cast<int>(server.isOc));
    }
    return text;
}

// Shared guard of the four room read-outs below: get runs only when the enter has succeeded and a
// room exists, so it may take the room by reference. Otherwise the figure is an empty text, which
// differs from a real "0".
template <class Get>
std::string AVContextImpl::RoomFigure(Get get) {
    if (roomState_ != AVRoomMulti::STATE_ENTER_OK || !m_room) return "";
    return std::to_string(get(*m_room));
}

std::string AVContextImpl::GetRoomNumberofAudioStreams() {
    return RoomFigure([](AVCoreRoomMulti& room) { return room.GetNumberofAudioStreams(); });
}

std::string AVContextImpl::GetRoomAllUserNum() {
    return RoomFigure([](AVCoreRoomMulti& room) { return room.GetAllUserNum(); });
}

std::string AVContextImpl::GetRoomAccUserNum() {
    return RoomFigure([](AVCoreRoomMulti& room) { return room.GetAccUserNum(); });
}

std::string AVContextImpl::GetRoomProxyUserNum() {
    return RoomFigure([](AVCoreRoomMulti& room) { return room.GetProxyUserNum(); });
}

int AVContextImpl::SetLogLevel(int fileLevel, int consoleLevel) {
    // A level from the local log configuration wins over the caller; the request is refused before
    // it reaches the log writer, and both outputs keep their level.
    if (m_logConfig.IsLevelStringExits()) {
        VYX_LOGE(kTag, "can not set log level");
        return 0x10000;
    }
    return LogWriter::GetInstance()->SetLogLevel(fileLevel, consoleLevel);
}

int AVContextImpl::SetLogDir(std::string dir) {
    return LogWriter::GetInstance()->SetLogPath(dir.c_str());
}

std::string AVContextImpl::GetLogDir() {
    return LogWriter::GetInstance()->GetLogFileDir();
}

int AVContextImpl::SetRangeAudioMode(int mode) {
    if (!util::CheckOnMainThread("ERROR. AV_ERR_NOT_IN_MAIN_THREAD.")) {
        return 1007;
    }
    // Repeating the current mode ends here, so the room logic hears only of changes.
    if (mode == m_rangeAudioMode) return 0;
    m_rangeAudioMode = mode;
    IAVGRoomLogic* raw = nullptr;
    // Without a room logic the mode is just remembered in m_rangeAudioMode, and the call still
    // succeeds.
    if (GetRoomLogic(&raw)) {
        AVScopePtr<IAVGRoomLogic> logic;
        // Attach takes over the reference that came with the raw pointer, so it is given back when
        // logic goes out of scope.
        logic.Attach(raw);
        logic->SetGameAudioMode(mode);
        // The team id goes along with each new mode: with team 4 set earlier, switching to mode 1
        // sends 1 and then 4.
        logic->SetTeamId(m_teamId);
    }
    return 0;
}

int AVContextImpl::SetRangeAudioTeamID(int teamId) {
    if (!util::CheckOnMainThread("ERROR. AV_ERR_NOT_IN_MAIN_THREAD.")) {
        return 1007;
    }
    // Outside a room nobody has to agree to the id, so it counts as requested and confirmed at
    // once.
    if (roomState_ != AVRoomMulti::STATE_ENTER_OK) {
        m_teamId = teamId;
        m_confirmedTeamId = teamId;
        // Marks an id that came in during the enter; the in-room path below clears the mark when
        // it sends a newer one.
        if (roomState_ == AVRoomMulti::STATE_ENTERING) m_teamIdPending = true;
        return 0;
    }
    // Compares with the confirmed id, not the last requested one, so an id whose change failed can
    // be sent again.
    if (teamId == m_confirmedTeamId) {
        VYX_LOGE(kTag, "current teamid  is equal to teamID %ld ", static_cast<long>(teamId));
        return 1004;
    }
    IAVGRoomLogic* raw = nullptr;
    // Leaves before any field is touched, so a missing room logic changes neither id.
    if (!GetRoomLogic(&raw)) return 1201;
    AVScopePtr<IAVGRoomLogic> logic;
    logic.Attach(raw);
    m_teamIdPending = false;
    // A request that could not be started leaves m_teamId at its old value. One that was started
    // sets it right away, while m_confirmedTeamId waits for the answer.
    if (!logic->ChangeTeamID(teamId, m_changeTeamIdAdapter.get())) return 10001;
    m_teamId = teamId;
    return 0;
}

// Maps the outcome to a text and a code, and reports failures as well as success. Only the last
// branch moves the confirmed id, so after a failure SetRangeAudioTeamID still compares with the
// old one.
void AVContextImpl::AVContextChangeTeamID_OnCallback(int result, int retCode, const std::string&,
                                                     int64_t teamId) {
    std::string text;
    int code = 0;
    if (result == EAVGCALLBACK_FAIL) {
        text = "net request failed";
        code = 7004;
    } else if (result == EAVGCALLBACK_TIMEOUT) {
        text = "net request timeout";
        code = 1005;
    } else if (result == EAVGCALLBACK_SUCC && retCode != 0) {
        // The request came back but was turned down: a retCode of 12 gives "request failed error
        // code is :12", and the event carries 10001 instead of the 12.
        text = util::FormatString("request failed error code is :%d", retCode);
        code = 10001;
    } else {
        // Takes the id from the answer, not from m_teamId, and narrows it to the width
        // SetRangeAudioTeamID works with.
        m_confirmedTeamId = static_cast<int32_t>(teamId);
    }
    Json::Value event(Json::objectValue);
    event["error_info"] = text;
    event["ErrorCode"] = code;
    event["teamid"] = static_cast<Json::Int64>(teamId);
    // The event is a local, so the pointer is good only during this call. With no delegate the
    // report is dropped, but the confirmed id has already been updated.
    if (m_roomDelegate) m_roomDelegate->OnRoomEvent(452, 452, &event);
}

}  // namespace korvane::av
