#pragma once
// Test helpers of the SDK context: a private data folder and a refusing application host for the
// whole process (the context lives for the process, so each test case runs in its own process), the
// log capture, main-thread polling, and a peer that reaches the context's room-side fields.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"
#include "cloud/im_channel.h"
#include "cloud/kev_http_channel.h"
#include "platform/http/http_transfer.h"
#include "room/protocol/ability_option.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/task/task_test_util.h"
#include "sdk/av_context_impl.h"
#include "cloud/av_room_multi_info.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVContextImplTestPeer {
public:
    static void SetSession(AVContextImpl* c, IAVGSession* s) { c->SetSession(s); }
    static void SetRoom(AVContextImpl* c, AVCoreRoomMulti* r) { c->m_room = r; }
    static void SetRoomInfo(AVContextImpl* c, AVRoomMultiInfo* i) { c->m_roomInfo = i; }
    static void SetRoomDelegate(AVContextImpl* c, IAVCoreRoomMultiDelegate* d) { c->m_roomDelegate = d; }
    static void SetCloudCtrl(AVContextImpl* c, AVCoreCloudLornEngineCtrl* ctrl) { c->m_cloudCtrl = ctrl; }
    static int ConfirmedTeamId(AVContextImpl* c) { return c->m_confirmedTeamId; }
};

namespace testing {

// Runs the main-thread queue until pred holds (at most timeoutMs); whether it held.
inline bool PollUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    return WaitFor(
        [&] {
            MainThreadHelp::GetInstance()->Poll();
            return pred();
        },
        timeoutMs);
}

// Per test case: a fresh data folder and no reachable application server, before the context exists.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-context-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        m_dir = dir;
        setenv("VYX_DATA_DIR", (m_dir + "/data").c_str(), 1);
        IMChannel::s_CustomHost = "127.0.0.1:1";
        m_log = std::make_unique<SdkLogCapture>();
    }
    void TearDown() override {
        // A launched first start leaves two requests running on their own threads: let them finish
        // before the process ends. A worker task stopped for good holds the role-configuration update
        // back; then only the channel's requests are waited for. A start after the stop lets the
        // update run again, so it is waited for too.
        if (m_log->Count("AVContext::Start()...") > 0) {
            PollUntil([&] {
                const bool request = m_log->Count("OnRequestComplet complete") > 0;
                const bool update = m_log->Count("TryUpdateParamOnlyOnce() complete") > 0;
                const bool heldBack = m_log->Count("StopContext StopTask") > 0 &&
                                      Context()->GetState() == AVContext::STATE_STOPPED;
                return request && (update || heldBack) && KEVHttpChannel::LiveCount() == 0 &&
                       vyx::http::HttpTransfer::Unjoined() == 0;
            });
        }
        m_log.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    static AVContext::StartParam Param(const std::string& openId = "10001", uint32_t appId = 1400000001) {
        AVContext::StartParam p;
        p.sdk_app_id = appId;
        p.account_type = "0";
        p.app_id_at3rd = "1400000001";
        p.identifier = openId;
        return p;
    }
    // The context, created by the first call on this (the main) thread.
    static AVContextImpl* Context() { return AVContextImpl::GetInstance(); }
    const std::string& Dir() const { return m_dir; }

    std::string m_dir;
    std::unique_ptr<SdkLogCapture> m_log;
};

// Records the room events the context raises.
class RecordingRoomDelegate : public IAVCoreRoomMultiDelegate {
public:
    struct Event {
        int32_t event;
        int32_t sub;
        std::string json;
    };
    void OnEnterRoomComplete(int32_t code, const std::string& info) override {
        enters.push_back({code, 0, info});
    }
    void OnExitRoomComplete() override { ++exits; }
    void OnRoomDisconnect(int32_t, const std::string&) override {}
    void OnEndpointsUpdateInfo(int32_t, std::vector<std::string>) override {}
    void OnDeviceStateChangedEvent(int32_t, std::string, bool) override {}
    // Data of the events recorded here is a JSON object.
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        events.push_back(
            {event, sub, data ? Json::writeString(writer, *static_cast<Json::Value*>(data)) : ""});
    }
    void OnDisableAudioIssue() override {}

    std::vector<Event> enters;
    std::vector<Event> events;
    int exits = 0;
};

// A room logic that records the range-audio calls and keeps the team-change callback.
class RoomLogicDouble : public IAVGRoomLogic {
public:
    uint32_t GetRoomID() override { return 1; }
    bool GetServerInfo(tagRoomSvrInfo*) override { return false; }
    EAVGROOM_STATE GetRoomState() override { return state; }
    bool SetGameAudioMode(int mode) override {
        modes.push_back(mode);
        return true;
    }
    void SetTeamId(int64_t id) override { teamIds.push_back(id); }
    bool ChangeTeamID(int64_t id, IAVGChangeTeamIDCallBack* cb) override {
        changes.push_back(id);
        callback = cb;
        return acceptChange;
    }

    EAVGROOM_STATE state = EAVGROOM_STATE_ENTERED;
    bool acceptChange = true;
    std::vector<int> modes;
    std::vector<int64_t> teamIds;
    std::vector<int64_t> changes;
    AVScopePtr<IAVGChangeTeamIDCallBack> callback;
};

// A session that hands out its room logic and audio logic and records what the context gives it;
// every other operation answers a neutral value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class SessionDouble : public IAVGSession {
public:
    int GetLornScene() override { return {}; }
    int GetRoomType() override { return {}; }
    int GetLornRoleTypeFromRoomType(int roomType, int kind) override { return {}; }
    bool GetAudioLogic(IAVGAudioLogic** out) override { return Hand(audioLogic.get(), out); }
    bool FillAbilityOption(tagAVGAbilityOption* option) override { return {}; }
    int GetAudioCategory() override { return {}; }
    bool SetallUserNum(uint32_t count) override { return {}; }
    bool SetaccUserNum(uint32_t count) override { return {}; }
    bool SetproxyUserNum(uint32_t count) override { return {}; }
    bool SetUDTParam(const tagSpeciUDTParam* param) override {
        udtParams.push_back(*param);
        return true;
    }
    bool Request(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption* option,
                 const uint8_t* sig, uint32_t sigLen, IAVGRoomRequestCallback* callback, int flag) override {
        return {};
    }
    void Open() override {}
    void Close(int reason, IAVGRoomQuitCallback* callback) override {}
    bool GetRoomLogic(IAVGRoomLogic** out) override { return Hand(roomLogic.get(), out); }
    bool QueryAudioLogic(IAVGAudioLogic** out) override { return Hand(audioLogic.get(), out); }
    bool AVRoomIPRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                          tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) override {
        return {};
    }
    bool IsRoomRedirecting() override { return {}; }
    bool QuitRoomBeforeRoomSwitch() override { return {}; }
    bool ResetInterceptReceiveDataState() override { return {}; }
    bool RoomSwitch(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                    tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) override {
        return {};
    }
    bool IsRoomSwitching() override { return {}; }
    int GetRealAudioCategory() override { return {}; }
    void SetRoomType(int roomType) override {}
    bool SetaudioStreamsNum(uint32_t n) override { return {}; }
    uint32_t GetaudioStreamsNumber() override { return {}; }
    uint32_t GetallUserNum() override { return {}; }
    uint32_t GetaccUserNum() override { return {}; }
    uint32_t GetproxyUserNum() override { return {}; }
    int GetLornRoleType() override { return {}; }
    void SetRecvMixStreamCount(int count) override {}
    int GetRecvMixStreamCount() override { return {}; }
    void SetSpeakerStreamType(int type) override {}
    int GetSpeakerStreamType() override { return {}; }
    void SetWWisePluginMode(int mode) override {}
    int GetWWisePluginMode() override { return {}; }
    void SetDefaultAudienceAudioCategory(int category) override {}
    void AVGQuality_SetAudioStat() override {}
    int SendCustomData(const uint8_t* data, int len, int flag) override { return {}; }
    void resetCustomSeqCache(uint64_t member) override {}
    int StopSendCustomData() override { return {}; }
    int InitSpatializer(bool enabled, const std::string& path) override {
        spatializer.emplace_back(enabled, path);
        return 0;
    }

    AVScopePtr<IAVGRoomLogic> roomLogic;
    AVScopePtr<IAVGAudioLogic> audioLogic;
    std::vector<tagSpeciUDTParam> udtParams;
    std::vector<std::pair<bool, std::string>> spatializer;

private:
    template <class T>
    static bool Hand(T* object, T** out) {
        *out = object;
        if (object) object->AddRef();
        return object != nullptr;
    }
};
#pragma GCC diagnostic pop

// A room with fixed figures that records its connection-keeping switches.
class RoomDouble : public AVCoreRoomMulti {
public:
    void Destroy() override { ++destroyed; }
    bool IsInited() override { return true; }
    void EnterRoom() override {}
    int ExitRoom(int) override { return 0; }
    void EnsureDC(bool on) override { ensureDC.push_back(on); }
    uint32_t GetRoomId() override { return 1; }
    int GetNumberofAudioStreams() override { return 3; }
    int GetAllUserNum() override { return 12345; }
    int GetAccUserNum() override { return 0; }
    int GetProxyUserNum() override { return -7; }
    int GetEndpointCount() override { return 0; }
    std::string GetQualityTips() override { return ""; }
    int GetRoomType() override { return 1; }

    int destroyed = 0;
    std::vector<bool> ensureDC;
};

// Room parameters with a room type and a server list.
class RoomInfoDouble : public AVRoomMultiInfo {
public:
    uint32_t GetBussType() override { return 7; }
    uint32_t GetRelationType() override { return 6; }
    std::string GetRelationId() override { return "room-7"; }
    uint64_t GetAuthBits() override { return ~0ULL; }
    std::string GetAuthBuffer() override { return ""; }
    uint32_t GetRoomId() override { return 7; }
    std::string GetRoomKey() override { return ""; }
    bool IsForceUseRawHttp() override { return false; }
    int32_t GetRoomType() override { return roomType; }
    void SetRoomType(int32_t type) override { roomType = type; }
    std::vector<multi::app::RoomServerInfo> GetServerInfoList() override { return servers; }
    void SetRelationId(const std::string&) override {}
    void SetAuthBits(uint64_t) override {}
    void SetAuthBuffer(const std::string&) override {}
    void SetRoomId(uint32_t) override {}
    void SetRoomKey(const tag_bi_buf*) override {}
    void SetServerInfoList(const multi::app::RoomServerInfo* list, unsigned count) override {
        servers.assign(list, list + count);
    }
    uint32_t GetEnterRoomTime() override { return 0; }
    void SetEnterRoomTime(uint32_t) override {}
    uint32_t GetExitRoomTime() override { return 0; }
    void SetExitRoomTime(uint32_t) override {}
    bool IsConnected() override { return false; }
    void SetIsConnected(bool) override {}
    uint32_t GetConnectErrorCode() override { return 0; }
    void SetConnectErrorCode(uint32_t) override {}
    uint32_t GetExitResult() override { return 0; }
    void SetExitResult(uint32_t) override {}

    int32_t roomType = 1;
    std::vector<multi::app::RoomServerInfo> servers;
};

}  // namespace testing
}  // namespace korvane::av
