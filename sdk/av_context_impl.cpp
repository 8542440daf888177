/*
 * Runs the SDK context from start to stop as one process-wide object. Start sets STATE_STARTING
 * and prepares the audio device; the local configuration load, or an m_contextStart kept from
 * before, leads to Start_OnComplete, which settles the state, stores the tiny id, informs the
 * caller and then continues a waiting room entry. SetState creates and drops the audio control
 * along the way. Stop leaves the room first, then takes down audio, state and worker. Lower layers
 * reach the context through ContextQuery and ContextParameters, which are registered as global
 * pointers.
 */
#include "sdk/av_context_impl.h"

#include <ctime>

#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"
#include "cloud/diagnosis/vyx_net_diagnose_helper_impl.h"
#include "cloud/i_config_pb_protocol.h"
#include "cloud/im_channel.h"
#include "cloud/open_id_manager.h"
#include "engine/facade/zoft_factory.h"
#include "engine/facade/zoft_instance.h"
#include "platform/settings/settings.h"
#include "report/av_basic_info_record.h"
#include "report/av_node_report.h"
#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "report/two_second_report.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/session/zoft_singleton_helper.h"
#include "room/transport/avg_inside_param_impl.h"
#include "runtime/base/xp_number.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/cmac_dev_info.h"
#include "runtime/sdk/cpu_level.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "runtime/task/xp_task_base.h"
#include "sdk/av_audio_ctrl_impl.h"
#include "sdk/av_audio_device_mgr.h"
#include "sdk/av_config_extension.h"
#include "sdk/av_context_info_internal.h"
#include "sdk/av_context_start.h"
#include "cloud/av_room_multi_info.h"
#include "sdk/client_info.h"
#include "sdk/context_node_marks.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = LogWriter::kTag;

}  // namespace

// Receives the start's completion and hands it to the context while the context lives.
class AVContextImpl::StartDelegate : public AVCallback {
public:
    // The context owns this delegate, so it keeps a weak pointer back; a strong one would form a
    // cycle.
    explicit StartDelegate(AVContextImpl* host) : m_host(host->GetWeakPtr<AVContextImpl>()) {}
    void OnComplete(int code, const std::string& info) override {
        AVScopePtr<AVContextImpl> host;
        // A completion that arrives after the context is gone is dropped here.
        if (!m_host.GetScopePtr(host)) return;
        host->Start_OnComplete(code, info);
    }

private:
    AVWeakPtr<AVContextImpl> m_host;
};

// What the base services ask of the context.
class AVContextImpl::ContextQuery : public AVCoreContextQuery {
public:
    // A plain pointer is enough: the context owns the query and unregisters it in its destructor.
    explicit ContextQuery(AVContextImpl* host) : m_host(host) {}
    int GetState() override { return m_host->GetState(); }
    int GetRoomState() override { return m_host->GetRoomState(); }
    bool IsCurrentRoomInited() override {
        AVScopePtr<AVCoreRoomMulti> room;
        AVCoreRoomMulti* raw = nullptr;
        // A successful call adds a reference for the caller; room takes it over and releases it on
        // return.
        if (!m_host->GetAVCoreRoomMulti(&raw)) return false;
        room.Attach(raw);
        return room->IsInited();
    }
    // True when the room logic and the audio logic both exist and the room has been entered. The
    // audio logic is fetched just to test that it is there.
    bool IsRoomLogicConnected() override {
        IAVGRoomLogic* raw = nullptr;
        if (!m_host->GetRoomLogic(&raw)) return false;
        AVScopePtr<IAVGRoomLogic> logic;
        logic.Attach(raw);
        IAVGAudioLogic* audio = nullptr;
        if (!m_host->GetAudioLogic(&audio)) return false;
        AVScopePtr<IAVGAudioLogic> audioLogic;
        audioLogic.Attach(audio);
        return logic->GetRoomState() == EAVGROOM_STATE_ENTERED;
    }

    bool GetAudioLogic(IAVGAudioLogic** out) override { return m_host->GetAudioLogic(out); }

private:
    AVContextImpl* m_host;
};

// The parameters as the layers below the context read them.
class AVContextImpl::ContextParameters : public AVContextParameters {
public:
    explicit ContextParameters(AVContextImpl* host) : m_host(host) {}
    std::string GetParameter(const std::string& key) override { return m_host->GetParameter(key); }
    std::string GetParameterStorage(const std::string& key) override {
        return m_host->GetParameterStorage(key);
    }

private:
    AVContextImpl* m_host;
};

// tm_gmtoff holds seconds east of UTC, daylight saving included. The division drops part hours
// towards zero: 19800 (UTC+5:30) gives 5 and -12600 (UTC-3:30) gives -3.
int AVContextImpl::TimeZoneHours(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    return static_cast<int>(local.tm_gmtoff / 3600);
}

// Created on the first call. The static is a plain pointer, so the end of the process does not run
// the context's destructor.
AVCoreContext* AVCoreContext::GetInstance() {
    static AVContextImpl* s_context = new AVContextImpl();
    return s_context;
}

AVContextImpl* AVContextImpl::GetInstance() {
    // The cast holds because AVCoreContext::GetInstance creates an AVContextImpl and nothing else.
    return static_cast<AVContextImpl*>(AVCoreContext::GetInstance());
}

// Applies the local log and report settings, records the device facts, and then makes the context
// reachable for the lower layers. The query and parameter objects must exist before their pointers
// are registered.
AVContextImpl::AVContextImpl() {
    LogWriter* log = LogWriter::GetInstance();
    m_startDelegate.Attach(new StartDelegate(this));
    m_changeTeamIdAdapter.Attach(NewChangeTeamIdAdapter());

    // The developer's local overrides of the log and report levels.
    m_logConfig.Read();
    m_reportConfig.Read();
    // Without a configured level the logger keeps the level it already has.
    if (m_logConfig.IsLevelStringExits()) log->SetLogLevel(m_logConfig.GetLevel(), m_logConfig.GetLevel());
    log->EnableWriteXpLog(m_logConfig.GetXplatformDetail());
    CAVGInsideParamImpl::GetInstance()->SetUdtLogDetail(m_logConfig.GetUdtDetail());
    {
        AVGQualityStatistics* raw = nullptr;
        if (AVGQualityStatistics::GetInstance(&raw)) {
            raw->SetReportLevel(static_cast<REPORT_LEVEL>(m_reportConfig.GetLevel()));
            // GetInstance added a reference to the raw pointer, so it has to be released by hand.
            raw->Release();
        }
    }

    CMacDevInfo dev;
    util::tagDeviceInfo facts;
    facts.device_name = dev.getDevName();
    facts.os_version = dev.getOSType();
    facts.hardware = "MAC";
    facts.cpu_score = static_cast<uint8_t>(GetCpuLevel());
    util::SetDeviceInfo(facts);

    state_ = AVContext::STATE_STOPPED;
    roomState_ = AVRoomMulti::STATE_NONE;
    MainThreadHelp::GetInstance()->Init();

    // The engine the session's helper creates, its log, and the network diagnosis.
    ZoftSingletonHelper::SetFactory(
        {&ZOFT_WinDLL_CreateInstanceConfigStr, &ZOFT_WinDLL_DestroyInstance, &ZOFT_WinDLL_SetLogFuncEx});
    VYXNetDiagnoseHelperImpl::getInstance();

    m_query = std::make_unique<ContextQuery>(this);
    m_parameters = std::make_unique<ContextParameters>(this);
    // Both setters receive raw pointers to objects this context owns, so the destructor has to set
    // them back to null.
    util::SetAVCoreContext(m_query.get());
    AVContextParameters::SetInstance(m_parameters.get());
    AVContextInfoInternal::Register();
    InitRoomAdapters();
}

// The body runs before the members are destroyed, so both global pointers are cleared while the
// objects behind them still exist.
AVContextImpl::~AVContextImpl() {
    AVScopePtr<AVNodeReport> report;
    if (AVNodeReport::GetInstance(report)) report->Uninit();
    state_ = AVContext::STATE_STOPPED;
    m_destroying = true;
    VYX_LOGI(kTag, "AVContextImpl::~AVContextImpl");
    util::SetAVCoreContext(nullptr);
    AVContextParameters::SetInstance(nullptr);
}

// Null until the start has completed, although SetState creates the control as soon as starting
// begins. The caller gets no reference of its own, and SetState drops the control on stop and on
// the next start.
AVCoreAudioCtrl* AVContextImpl::GetAVCoreAudioCtrl() {
    return state_ == AVContext::STATE_STARTED ? m_audioCtrl.get() : nullptr;
}

// Not tied to state_, unlike the neighbouring getters: the manager is available from
// InitAudioDevice until UninitAudioDevice.
AVAudioDeviceMgr* AVContextImpl::GetAVAudioDeviceMgr() {
    return m_deviceMgr.get();
}

AVCoreRoomMulti* AVContextImpl::GetAVCoreRoomMulti() {
    return state_ == AVContext::STATE_STARTED ? m_room.get() : nullptr;
}

// Does not look at state_, unlike the overload above. Under the lock it takes a reference and
// passes it to the caller, who must release it; without a room *out is null and the result is
// false.
bool AVContextImpl::GetAVCoreRoomMulti(AVCoreRoomMulti** out) {
    std::lock_guard<std::mutex> guard(m_roomLock);
    AVScopePtr<AVCoreRoomMulti> room(m_room.get());
    *out = room.Detach();
    return *out != nullptr;
}

AVRoomMultiInfo* AVContextImpl::GetAVRoomMultiInfo() {
    return state_ == AVContext::STATE_STARTED ? m_roomInfo.get() : nullptr;
}

// Flag and path are stored before the session is looked up, so they are kept even when 1201
// reports that there is none. Stop clears both.
int AVContextImpl::InitSpatializer(const std::string& path) {
    m_spatializerEnabled = true;
    m_spatializerPath = path;
    if (m_session) return m_session->InitSpatializer(true, path);
    return 1201;
}

void AVContextImpl::SetAppVersion(std::string version) {
    m_appVersion = std::move(version);
}

AVContext::State AVContextImpl::GetState() {
    return state_;
}

void AVContextImpl::Poll() {
    MainThreadHelp::GetInstance()->Poll();
}

// Starts the worker, checks the conditions, then loads the configuration or reuses what an earlier
// start left. A return of 0 means the start was accepted; its outcome goes to callback, which may
// already have run by then.
int AVContextImpl::Start(const AVContext::StartParam& param, AVCallback* callback) {
    if (!m_appVersion.empty()) VYX_LOG(0, kTag, "App %s", m_appVersion.c_str());
    VYX_LOG(0, kTag, "SDK Version = %s(%u).", VersionHelp::GetVersionText().c_str(),
            VersionHelp::GetVersion());
    VYX_LOG(0, kTag, "Server Environment Type = %s.", IMChannel::s_testEnv ? "Test Env" : "Publish Env");
    const util::tagDeviceInfo facts = util::GetDeviceInfo();
    VYX_LOG(0, kTag, "Platform: Mac. OS: %s. DeviceName: %s. PackageName: %s", facts.os_version.c_str(),
            facts.device_name.c_str(), ClientInfo::GetInstance()->getPackageName().c_str());
    VYX_LOG(0, kTag, "TimeZone: UTC%d.", TimeZoneHours(time(nullptr)));

    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    if (AVWorkerThreadTaskSchedule::GetInstance(worker)) {
        VYX_LOGI(kTag, "******CXPTaskBase Start StartTask");
        worker->StartTask();
        // The work task is fetched once and kept across Stop; the two audio engine calls return
        // 1101 without it.
        if (!m_workTask) worker->GetWorkTask(m_workTask);
    }

    uint64_t openId = 0;
    // The identifier must parse as a non-zero unsigned 64-bit number. The parsed value serves this
    // check alone; later code uses the text in param.
    if (!xp_str2uint64(param.identifier.c_str(), &openId) || openId == 0) return 1004;

    LogWriter* log = LogWriter::GetInstance();
    const std::string logDir = log->GetLogFileDir();
    const int reportLevel = m_reportConfig.GetLevel();
    {
        AVScopePtr<AVNodeReport> report;
        if (AVNodeReport::GetInstance(report)) {
            report->SetAppVersion(m_appVersion);
            report->Init(nullptr, logDir);
            report->SetReportLevel(reportLevel);
        }
        TwoSecondReport* two = nullptr;
        if (TwoSecondReport::GetInstance(&two)) {
            two->SetReportLevel(static_cast<REPORT_LEVEL>(reportLevel));
            two->SetDir(logDir);
            two->Release();
        }
    }

    std::string errorInfo;
    // The first check that fails supplies both the code and the error text, and the remaining ones
    // are skipped.
    int code = util::IsOnMainThreadNow(errorInfo);
    if (code == 0) code = AVContextStart::CheckState(state_, errorInfo);
    if (code == 0) code = AVContextStart::CheckStartParam(param, errorInfo);
    if (code != 0) {
        VYX_LOGI(kTag, "AVContext::Start() complete:result=%d, error_info=%s", code, errorInfo.c_str());
        if (callback) callback->OnComplete(code, errorInfo);
        return code;
    }

    // Has to come before the log below and the later steps, which read the identifier and
    // application ids back from AVContextInfoInternal.
    AVContextInfoInternal::SetStartParam(param);
    VYX_LOGI(kTag, "AVContext::Start():sdk_app_id=%d, account_type=%s, app_id_at3rd=%s, identifier=%s",
             static_cast<int>(param.sdk_app_id), param.account_type.c_str(), param.app_id_at3rd.c_str(),
             AVContextInfoInternal::selfIdentifier().c_str());

    ContextNodeMarks::ResetForStart();
    ContextNodeMarks::Mark(1000, 1000, 0);

    m_startCallback.reset();
    // State and callback must be in place before anything below can complete: Start_OnComplete
    // ignores a completion outside STATE_STARTING and informs whatever m_startCallback then holds.
    SetState(AVContext::STATE_STARTING);
    AVMultiCallback::CreateInstance(m_startCallback);
    m_startCallback->AddCallback(callback);
    VYX_LOGI(kTag, "AVContext::Start()...");

    InitAudioDevice();

    // Stop leaves m_contextStart in place, so a later start skips the configuration and completes
    // within this call; the callback then runs before Start returns.
    if (m_contextStart) {
        Start_OnComplete(0, "");
    } else {
        AVConfigExtension::CreateInstance(m_configExtension);
        AVCoreCloudLornEngineCtrl* controller = nullptr;
        if (AVCoreCloudLornEngineCtrl::CreateInstance(param, &controller)) m_cloudCtrl.Attach(controller);
        AVContextStart::CreateInstance(m_contextStart);

        AVScopePtr<AVCallbackSafeOnMainThread> adapter(ScopePtrNew);
        adapter->SetSink(m_startDelegate.get());
        adapter->SetDeferred(true);
        // This load is what finishes the start: its completion travels through the adapter and
        // m_startDelegate to Start_OnComplete.
        IConfigPBProtocol::GetInstance()->loadLocalConfig(adapter.get());
        adapter->SetDeferred(false);

        m_contextStart->SetRoleConfigurationListener([this](int result) { OnRoleConfigurationUpdated(result); });
        // The null callback means the outcome of this step does not complete the start; role
        // changes arrive separately through the listener set above.
        m_contextStart->Start(m_configExtension.get(), m_cloudCtrl.get(), param, nullptr);
    }

    log->DeleteOldLogFile(log->GetLogFileDir());
    return 0;
}

// Accepts a completion just once per start: after Stop, or after an earlier completion, the state
// is no longer STATE_STARTING and the call does nothing.
void AVContextImpl::Start_OnComplete(int result, const std::string& info) {
    if (state_ != AVContext::STATE_STARTING) return;
    SetState(result == 0 ? AVContext::STATE_STARTED : AVContext::STATE_STOPPED);
    VYX_LOGI(kTag, "AVContext::Start() complete:result=%d, error_info=%s", result, info.c_str());
    AVScopePtr<AVNodeReport> report;
    AVNodeReport::GetInstance(report);
    if (report) report->Report(AVNodeReport::kPartSdkBackup);

    if (result == 0) {
        uint64_t tinyId = 0;
        AVScopePtr<IMChannel> channel;
        if (IMChannel::GetInstance(channel)) tinyId = channel->GetSelfTinyId();
        VYX_LOGI(kTag, "AVContext::Start() selfTinyId = %s", LogWriter::LogTrimUin(tinyId).c_str());
        // Must precede the steps below, as the node record, the id table and AVGAPI_SetSDKEnv read
        // the tiny id back from AVContextInfoInternal. It stays 0 when there is no channel.
        AVContextInfoInternal::SetSelfTinyId(tinyId);
    }
    SetNodeRecordBasicInfo();
    ContextNodeMarks::Mark(1000, 1999, result);

    if (result != 0) {
        if (report) report->Report(AVNodeReport::kPartSdkCur);
        // Undoes the InitAudioDevice call made by Start.
        UninitAudioDevice();
    } else {
        AVScopePtr<OpenIdManager> ids;
        if (OpenIdManager::GetInstance(ids)) {
            // Links the user's own tiny id with the identifier; SetState clears the table again on
            // stop.
            ids->Save({{AVContextInfoInternal::selfTinyId(), AVContextInfoInternal::selfIdentifier()}});
        }
        AVGAPI_SetSDKEnv(AVContextInfoInternal::sdkAppId(), AVContextInfoInternal::selfTinyId(),
                         AVContextInfoInternal::terminalType(), VersionHelp::GetVersion());
        TwoSecondReport* two = nullptr;
        if (TwoSecondReport::GetInstance(&two)) {
            two->SetSelfTinyID(AVContextInfoInternal::selfTinyId());
            two->Release();
        }
        if (report) report->Save(AVNodeReport::kPartSdkCur, false);
    }

    if (m_startCallback) {
        // Moved out before the call, so the callback runs once and may itself call Start, which
        // installs a new m_startCallback.
        AVScopePtr<AVMultiCallback> callback = std::move(m_startCallback);
        callback->OnComplete(result, info);
    }

    // Last on purpose: the caller learns the result of the start before a waiting room entry goes
    // on.
    OnStartCompleteEnterRoom(result, info);
}

// Continues a room entry that was waiting for the start. If the start failed, the room delegate
// receives the same code and text; otherwise the entry runs with the saved parameters. With
// nothing pending and stage at 4, the delegate is told that the exit is complete.
void AVContextImpl::OnStartCompleteEnterRoom(int result, const std::string& info) {
    EnterRoomRetry& retry = m_enterRoomRetry;
    if (retry.pending) {
        VYX_LOGI(kTag, "******Context start complete and enterroom.");
        // Cleared before the delegate or EnterRoom is called, so the same entry cannot run again
        // on a later start.
        retry.pending = false;
        retry.stage = 1;
        AVScopePtr<IAVCoreRoomMultiDelegate> delegate = retry.delegate;
        if (result != 0) {
            if (delegate) delegate->OnEnterRoomComplete(result, info);
        } else {
            EnterRoom(delegate.get(), retry.param);
        }
    } else if (retry.stage == 4) {
        if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = retry.delegate) delegate->OnExitRoomComplete();
    }
}

// Setting the current state again has no effect. STATE_STARTING replaces the audio control with a
// new one, STATE_STOPPED drops it and clears the id table, and other states are just stored.
void AVContextImpl::SetState(AVContext::State state) {
    if (state == state_) return;
    state_ = state;
    if (state == AVContext::STATE_STARTING) {
        m_audioCtrl.reset();
        AVCoreAudioCtrl* ctrl = nullptr;
        if (AVAudioCtrlImpl::CreateInstance(&ctrl)) m_audioCtrl.Attach(ctrl);
    } else if (state == AVContext::STATE_STOPPED) {
        m_audioCtrl.reset();
        AVScopePtr<OpenIdManager> ids;
        if (OpenIdManager::GetInstance(ids)) {
            ids->Clear();
        } else {
            VYX_LOGE(kTag, "openIdService is null,failed to clear idlist");
        }
    }
}

void AVContextImpl::InitAudioDevice() {
    ContextNodeMarks::Mark(10000, 10500, 0);
    // An existing manager is kept, so a repeated call creates no second one. If creation fails,
    // m_deviceMgr stays null and Start carries on.
    if (!m_deviceMgr) {
        AVAudioDeviceMgr* mgr = nullptr;
        if (AVAudioDeviceMgr::CreateInstance(&mgr)) m_deviceMgr.Attach(mgr);
    }
}

void AVContextImpl::UninitAudioDevice() {
    ContextNodeMarks::Mark(40000, 40300, 0);
    m_deviceMgr.reset();
    ContextNodeMarks::Mark(40000, 40400, 0);
}

// Main thread only. The room is left first, because its exit needs the queue polled and the
// context still running; the worker is stopped last. A context that is already stopped yields
// 1003.
int AVContextImpl::Stop() {
    VYX_LOGI(kTag, "******StopContext");
    if (!util::CheckOnMainThread()) {
        return 1007;
    }
    if (roomState_ != AVRoomMulti::STATE_NONE) {
        VYX_LOGE(kTag, "******ERROR. StopContext ExitRoom first. roomState_ = %d.", roomState_);
        ExitRoom();
        WaitForRoomExit();
    }
    if (GetState() == AVContext::STATE_STOPPED) return 1003;

    AsynStopAudioEngineinternal();
    UninitAudioDevice();
    SetState(AVContext::STATE_STOPPED);
    // Dropped without being called. A completion that still arrives is ignored by
    // Start_OnComplete, since the state is already STATE_STOPPED.
    m_startCallback.reset();
    m_spatializerPath.clear();
    m_spatializerEnabled = false;

    ContextNodeMarks::ResetPath(50000);
    ContextNodeMarks::Mark(50000, 50000, 0);
    ContextNodeMarks::Mark(50000, 59999, 0);
    AVScopePtr<AVNodeReport> report;
    if (AVNodeReport::GetInstance(report)) report->Save(AVNodeReport::kPartSdkCur, false);

    VYX_LOGI(kTag, "******CXPTaskBase StopContext StopTask");
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    if (AVWorkerThreadTaskSchedule::GetInstance(worker)) worker->StopTask();
    return 0;
}

void AVContextImpl::WaitForRoomExit() {
    // The exit completes through the main-thread queue; the wait is bounded so that a room stack that
    // never answers cannot hold the stop forever.
    const uint64_t limitMs = vyx::settings::StopExitWaitMs();
    const uint64_t start = util::GetCurTimeTick();
    // Waits only while the exit is in progress; if ExitRoom has already finished or did not begin
    // an exit, the loop is not entered. With a limit of 1000 ms there are at most about 100 passes
    // of 10 ms.
    while (roomState_ == AVRoomMulti::STATE_EXITING) {
        if (util::GetCurTimeTick() - start >= limitMs) {
            VYX_LOGE(kTag, "StopContext: room exit not completed after %llu ms, finished locally",
                     static_cast<unsigned long long>(limitMs));
            FinishRoomExitLocally();
            break;
        }
        // Polling here is essential: this thread is the one that serves the queue, so sleeping
        // alone would always run into the limit.
        MainThreadHelp::GetInstance()->Poll();
        vyx_xp_msleep(10);
    }
}

// Clears roomId first, so a failed call leaves it empty rather than holding an old id. The id is
// available only once the room has been entered.
int AVContextImpl::GetRoomID(std::string& roomId) {
    roomId.clear();
    if (!util::CheckOnMainThread("ERROR. AV_ERR_NOT_IN_MAIN_THREAD.")) {
        return 1007;
    }
    if (roomState_ != AVRoomMulti::STATE_ENTER_OK) {
        VYX_LOGE(kTag, "******ERROR. ExitRoom failed. AV_ERR_CONTEXT_NOT_START state_ = %d.",
                 static_cast<int>(state_));
        return 1201;
    }
    if (!m_roomInfo) return 1201;
    roomId = m_roomInfo->GetRelationId();
    return 0;
}

// 0 means the request was passed on, not that the speaker is already on: the change normally runs
// later on the work task.
int AVContextImpl::AsynStartAudioEngine(bool speakerOn) {
    if (!m_workTask || state_ == AVContext::STATE_STOPPED) return 1101;
    AsynStartAudioEngineinternal(speakerOn);
    return 0;
}

int AVContextImpl::AsynStopAudioEngine() {
    if (!m_workTask || state_ == AVContext::STATE_STOPPED) return 1101;
    AsynStopAudioEngineinternal();
    return 0;
}

void AVContextImpl::AsynStartAudioEngineinternal(bool speakerOn) {
    if (m_workTask && !util::IsWorkThread()) {
        // The closure holds a reference, so the context stays alive until the work task has run
        // it. On the second pass IsWorkThread is true and the code below is reached.
        AVScopePtr<AVContextImpl> self(this);
        CXPTaskBase::PushTask(
            m_workTask.get(),
            BindClosure(MakeClosure("tag_ac_AVContextImplAsynStartAudioEngineinternal",
                                    [self, speakerOn] { self->AsynStartAudioEngineinternal(speakerOn); })));
        return;
    }
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    helper->lockEnginelock();
    helper->setSpeakerState(speakerOn);
    helper->unlockEnginelock();
}

// Runs on the calling thread, unlike the start variant, so in Stop the speaker state is already
// off before the audio device is taken down.
void AVContextImpl::AsynStopAudioEngineinternal() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    helper->lockEnginelock();
    helper->setSpeakerState(false);
    helper->unlockEnginelock();
}

// Refills node record 1 with the terminal, application and user facts. Start_OnComplete calls it
// after storing the tiny id, as the record reads it.
void AVContextImpl::SetNodeRecordBasicInfo() {
    AVNodeWrapper* wrapper = nullptr;
    if (!AVNodeWrapper::GetInstance(&wrapper)) return;
    AVScopePtr<AVNodeWrapper> held;
    held.Attach(wrapper);
    wrapper->ResetNodeInternal(1);
    const util::tagDeviceInfo facts = util::GetDeviceInfo();
    ClientInfo* client = ClientInfo::GetInstance();
    nodeinfo::tagBasicInfo info;
    info.sdkversion = VersionHelp::GetVersionText();
    info.sdkversion_int = static_cast<int32_t>(VersionHelp::GetVersion());
    info.devicename = facts.device_name;
    info.ostype = 4;
    info.osversion = facts.os_version;
    info.cpuscore = facts.cpu_score;
    info.sdkappid = static_cast<int32_t>(AVContextInfoInternal::sdkAppId());
    // atoi turns text that does not begin with a number into 0, so such an id is recorded as 0.
    info.appid3rd = atoi(AVContextInfoInternal::appIdAt3rd().c_str());
    info.accounttype = atoi(AVContextInfoInternal::accountType().c_str());
    info.identifierstr = AVContextInfoInternal::selfIdentifier();
    info.tinyid = AVContextInfoInternal::selfTinyId();
    info.hardware = facts.hardware;
    info.device_identifier = client->getDeviceIdentifier();
    info.package_name = client->getPackageName();
    wrapper->SetNodeInternal(1, &info);
}

// Resets the statistics before filling in the application and user facts, so nothing from an
// earlier session remains. The values come from the start parameters and the stored tiny id, so
// they are complete only after a successful start.
void AVContextImpl::InitAVGQualityStatisticsAppInfo() {
    AVGQualityStatistics* raw = nullptr;
    if (!AVGQualityStatistics::GetInstance(&raw)) {
        VYX_LOGE(kTag, "AVGQualityStatistics::GetInstance failed");
        return;
    }
    AVScopePtr<AVGQualityStatistics> stats;
    stats.Attach(raw);
    stats->Reset();
    stats->WithContent([](AVGReportContent::tagAVGAllReportContent& content) {
        content.basicInfo.sAppIdAt3rd = AVContextInfoInternal::appIdAt3rd();
        content.basicInfo.sIdentifier = AVContextInfoInternal::selfIdentifier();
        content.basicInfo.ddwTinyID = AVContextInfoInternal::selfTinyId();
        content.basicInfo.dwAppInfoTag1 = 7;
        content.basicInfo.dwAppInfoTag2 = 6;
        content.basicInfo.dwAppID = AVContextInfoInternal::sdkAppId();
        content.connectInfo.dwStartMark = 1;
    });
}

}  // namespace korvane::av
