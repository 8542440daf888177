#pragma once
// AVContextImpl: the SDK context. Start and its checks, the completion of the start, stop, polling,
// state, the accessors of audio control, the device manager and the room, the engine speaker hops,
// the text parameters, logging, range audio and the role-derived audio and transport parameters.
// Entering and leaving rooms are operations of the same object (their own source file).

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/av_multi_app_logic.h"
#include "cloud/config/av_log_config.h"
#include "cloud/config/av_report_config.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/av_context_parameters.h"
#include "runtime/sdk/av_core_context.h"
#include "sdk/av_core_context.h"
#include "sdk/avg_session_sink_adapter_mgr.h"

namespace korvane::av {

class AVConfigExtension;
class AVContextStart;
class AVCoreCloudLornEngineCtrl;
class CXPTaskBase;
class IAVGChangeTeamIDCallBack;
class AVConfigValue;
class IAVGSDK;

class AVContextImpl : public AVCoreContext {
public:
    // The process-wide context (forwards to AVCoreContext::GetInstance).
    static AVContextImpl* GetInstance();

    AVCoreAudioCtrl* GetAVCoreAudioCtrl() override;
    AVAudioDeviceMgr* GetAVAudioDeviceMgr() override;
    AVCoreRoomMulti* GetAVCoreRoomMulti() override;
    bool GetAVCoreRoomMulti(AVCoreRoomMulti** out) override;
    AVRoomMultiInfo* GetAVRoomMultiInfo() override;
    int InitSpatializer(const std::string& path) override;
    int Start(const AVContext::StartParam& param, AVCallback* callback) override;
    int Stop() override;
    void Poll() override;
    AVContext::State GetState() override;
    int GetRoomID(std::string& roomId) override;
    void SetState(AVContext::State state) override;
    void EnterRoom(IAVCoreRoomMultiDelegate* delegate, AVCoreRoomMulti::EnterParam param) override;
    int SetParameter(const std::string& key, const std::string& value) override;
    std::string GetParameter(std::string key) override;
    std::string GetParameterStorage(const std::string& key) override;
    int ExitRoom() override;
    void SetAppVersion(std::string version) override;
    AVRoomMulti::State GetRoomState() override;
    void SetRoomState(AVRoomMulti::State state) override;
    bool GetSession(IAVGSession** out) override;
    bool GetRoomLogic(IAVGRoomLogic** out) override;
    bool GetAudioLogic(IAVGAudioLogic** out) override;
    void AddSessionSink(IAVGSessionSink* sink) override;
    void RemoveSessionSink(IAVGSessionSink* sink) override;
    void SetRelationType(unsigned short type) override;
    void SetBussType(unsigned int type) override;
    void SetExtraData(const std::string& data) override;
    int GetEnterErrorCode() override;
    std::string GetEnterRetMessesage() override;
    std::map<std::string, int> GetRoleInfoByAVControlRole(std::string roleName) override;
    std::string GetRoleNameByRoomType(int roomType) override;
    std::map<std::string, int> GetRoleInfoByRoomType(int roomType) override;
    void FillAVAbility(int roomType) override;
    int SetLogLevel(int fileLevel, int consoleLevel) override;
    int SetLogDir(std::string dir) override;
    std::string GetLogDir() override;
    int SetRangeAudioMode(int mode) override;
    int SetRangeAudioTeamID(int teamId) override;
    int AsynStartAudioEngine(bool speakerOn) override;
    int AsynStopAudioEngine() override;
    void AsynStartAudioEngineinternal(bool speakerOn) override;
    void AsynStopAudioEngineinternal() override;

    // The start's completion (main thread): state, own tiny id, reports, the start callback and a
    // remembered enter.
    void Start_OnComplete(int result, const std::string& info);
    // The role type of a room type and the capture stream (1..6).
    int GetLornRoleTypeFromRoomType(int roomType);
    // Builds the role's audio and transport parameter records and hands them to the session.
    void PrepareEncParam();
    // The role configuration's update completed with result bits (main thread). A downloaded
    // document that arrives while a session exists (entering or in a room) is the room's setting from
    // now on: its parameters go to the session again and, with a stream running, to the engine.
    void OnRoleConfigurationUpdated(int result);
    // The basic-information node record from the start parameters and the device facts.
    void SetNodeRecordBasicInfo();
    // Resets the quality statistics and fills their application fields.
    void InitAVGQualityStatisticsAppInfo();
    // The completion of a team-id change: room event 452 with the outcome.
    void AVContextChangeTeamID_OnCallback(int result, int retCode, const std::string& info, int64_t teamId);
    // The local time's offset from UTC at when, in whole hours (8 for UTC+8).
    static int TimeZoneHours(time_t when);
    // Whether text is an integer for xp_str2int (value in out).
    static bool IsIntNumberic(const std::string& text, int& out);

    // The room figures and the server list as texts (empty outside a room).
    std::string GetRoomSvrInfo();
    std::string GetRoomNumberofAudioStreams();
    std::string GetRoomAllUserNum();
    std::string GetRoomAccUserNum();
    std::string GetRoomProxyUserNum();

    // A remembered enter: taken by the start completion or the exit completion.
    struct EnterRoomRetry {
        bool pending = false;
        AVCoreRoomMulti::EnterParam param;
        AVScopePtr<IAVCoreRoomMultiDelegate> delegate;
        int32_t stage = 0;  // 0 none, 2 remembered, 1 taken by the start, 4 cancelled, 5 taken by the exit
    };

    // Entering and leaving rooms (av_context_room.cpp).
    // Replaces the room stack's session factory (null: the room stack's own again).
    static void SetSessionFactory(IAVGSDK* factory);
    // Answers of the enter command; enterId ties each to its enter (answers of an enter given up are
    // dropped).
    void EnterRoom_OnSuccess(uint64_t enterId, int code, tag_bi_buf* roomKey,
                             multi::app::RoomServerInfo* servers, unsigned count);
    void EnterRoom_OnError(uint64_t enterId, int code, const std::string& text);
    // The room's results (through the context's room-delegate adapter) and the context's handlers.
    void OnEnterRoomComplete(int code, const std::string& text);
    void OnExitRoomComplete();
    void OnRoomDisconnect(int code, const std::string& text);
    void OnEndpointsUpdateInfo(int eventId, std::vector<std::string> ids);
    void OnRoomEvent(int event, int sub, void* data);
    void OnDisableAudioIssue();
    void SetRoomSwitchListener(RoomSwitchListener listener) override;
    // The room moved to relationId with ticket: the listener hears of it.
    void OnRoomSwitched(const std::string& relationId, const std::string& ticket);
    void AudioLogic_OnDeviceStart(const std::string& device, int value);
    void AudioLogic_OnDeviceStop(const std::string& device, int value);
    // The enter and exit steps.
    void AsynInitAVSDKCore(uint64_t enterId);
    void OnApplyEnterRoomCallbackInternal(uint64_t enterId, AVScopePtr<IAVGSession> session,
                                          AVScopePtr<AVCoreRoomMulti> room);
    void RequestToEnterRoom();
    void OnEnterRoomCompleteInternal(int code, const std::string& text);
    void SetNodeRecordRoomInfo();
    void UninitAVSDKCore();
    void AsyncExitRoomInternal();
    int RequestToExitRoom(int reason);
    void OnExitRoomCompleteInternal(int code, const std::string& text);
    // The number of the current enter (0 before the first).
    uint64_t CurrentEnterId() const { return m_enterId; }
    // The session-sink fan-out the sessions report to.
    CAVGSessionSinkAdapterMgr* GetSessionSinkMgr() { return m_sessionSinkMgr.get(); }

protected:
    AVContextImpl();
    ~AVContextImpl() override;

private:
    friend class AVCoreContext;
    friend class AVContextImplTestPeer;
    // Replaces the session (main thread); the old one is released after the lock.
    void SetSession(IAVGSession* session);
    // The session with a reference, taken under the lock (any thread); null while destroying.
    AVScopePtr<IAVGSession> SessionRef();
    class StartDelegate;
    class ContextQuery;
    class ContextParameters;
    class ChangeTeamIdAdapter;

    void InitAudioDevice();
    void UninitAudioDevice();
    // Sets up the room-side adapters at construction.
    void InitRoomAdapters();
    // Runs or answers an enter remembered while the start ran.
    void OnStartCompleteEnterRoom(int result, const std::string& info);
    // Drains the main-thread queue until the room exit completes, at most the stop's wait setting.
    void WaitForRoomExit();
    // Ends a room exit that did not complete in time: drops room and session and reports the exit.
    void FinishRoomExitLocally();
    IAVGChangeTeamIDCallBack* NewChangeTeamIdAdapter();
    // The room figure getter's value as decimal text, when in a room.
    template <class Get>
    std::string RoomFigure(Get get);

    AVScopePtr<AVMultiCallback> m_startCallback;
    AVScopePtr<AVContextStart> m_contextStart;
    AVScopePtr<StartDelegate> m_startDelegate;
    AVContext::State state_ = AVContext::STATE_STOPPED;
    bool m_destroying = false;
    int32_t roomState_ = AVRoomMulti::STATE_NONE;
    AVScopePtr<AVCoreAudioCtrl> m_audioCtrl;
    AVScopePtr<AVAudioDeviceMgr> m_deviceMgr;
    // The room's session: replaced on the main thread only (SetSession), read by the audio threads'
    // taps and recorder through GetSession/GetRoomLogic/GetAudioLogic, which copy it under the lock.
    AVScopePtr<IAVGSession> m_session;
    std::mutex m_sessionLock;
    AVScopePtr<AVCoreRoomMulti> m_room;
    std::mutex m_roomLock;
    AVScopePtr<IAVCoreRoomMultiDelegate> m_roomDelegate;
    AVScopePtr<IAVGChangeTeamIDCallBack> m_changeTeamIdAdapter;
    AVScopePtr<AVRoomMultiInfo> m_roomInfo;
    AVLogConfig m_logConfig;
    AVReportConfig m_reportConfig;
    AVScopePtr<AVCoreCloudLornEngineCtrl> m_cloudCtrl;
    AVScopePtr<AVConfigExtension> m_configExtension;
    int32_t m_rangeAudioMode = 0;
    int32_t m_teamId = 0;
    int32_t m_confirmedTeamId = 0;
    AVScopePtr<CXPTaskBase> m_workTask;
    EnterRoomRetry m_enterRoomRetry;
    bool m_teamIdPending = false;
    int32_t m_enterErrorCode = 0;
    std::string m_enterErrorMessage;
    uint16_t m_relationType = 0;
    uint32_t m_bussType = 0;
    std::string m_extraData;
    bool m_spatializerEnabled = false;
    std::string m_spatializerPath;
    std::string m_appVersion;

    // Parameter texts kept by SetParameter.
    std::string m_recvMixStreamCount = "0";
    std::string m_mixAudioFadeInTime = "0";
    std::string m_mixAudioFadeOutTime = "0";
    std::string m_audienceAudioCategory = "0";
    std::string m_speakerStreamType;
    std::string m_wwiseEnable = "0";
    std::string m_openASRLog;
    std::string m_connectH5;
    // The application's forced audio-processing switches read by the engine bridge on its threads:
    // 0 off, 1 on, anything else (-1 until set) leaves the bridge's choice.
    std::atomic<int> m_nAppForceSetAudioEngineAECFlag{-1};
    std::atomic<int> m_nAppForceSetAudioEngineAGCFlag{-1};
    std::atomic<int> m_nAppForceSetAudioEngineANSFlag{-1};
    std::atomic<int> m_nAppForceSetAudioEngineVADFlag{-1};

    std::unique_ptr<ContextQuery> m_query;
    std::unique_ptr<ContextParameters> m_parameters;

    // Entering and leaving rooms (av_context_room.cpp).
    class RoomContext;
    template <class F>
    bool PushToMain(const char* name, F fn);
    template <class F>
    void PostToMain(const char* name, F fn);
    // Off the worker task: queues fn there (holding the context) and returns true; on it: false.
    template <class F>
    bool PushToWorker(const char* name, F fn);
    void ReportEnterRefusal(IAVCoreRoomMultiDelegate* delegate, int code, const std::string& text);
    AVScopePtr<CAVGSessionSinkAdapterMgr> m_sessionSinkMgr;
    AVScopePtr<IAVGSessionSink> m_ownSessionSink;
    AVScopePtr<IAVCoreRoomMultiDelegate> m_roomDelegateAdapter;
    AVScopePtr<AVMultiAppLogic> m_appLogic;
    uint64_t m_enterId = 0;  // the number of the current enter (answers of older enters are dropped)
    std::vector<std::string> m_pendingEndpoints;
    bool m_enterReported = false;
    int32_t m_cameraCount = 0;
    int32_t m_audioCount = 0;
    uint32_t m_exitStartMs = 0;
    std::shared_ptr<RoomContext> m_roomContext;
    std::mutex m_switchListenerLock;
    RoomSwitchListener m_switchListener;
};

}  // namespace korvane::av
