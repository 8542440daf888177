// The context's entering and leaving of rooms: the checks of an enter, the remembered enter, the
// enter command's answers, the session and room made on the worker task, the enter and exit
// completions, and the context's handlers of the room's events on their way to the upper layer.
#include <sys/time.h>

#include <algorithm>
#include <ctime>

#include "cloud/diagnosis/vyx_net_diagnose_helper_impl.h"
#include "cloud/im_channel.h"
#include "report/av_node_report.h"
#include "report/av_node_wrapper.h"
#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/transport/network_impl.h"
#include "runtime/base/xp_number.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/cmac_dev_info.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "runtime/sdk/xp_task_manager.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_core_room_multi_delegate_adapter.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_event_data.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/avg_session_sink_adapter.h"
#include "sdk/context_node_marks.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = LogWriter::kTag;
// The path is the first argument of each node mark. Enter marks use nodes from 10000 to 19999 with
// kPathEnter, exit marks use 40000 to 49999 with kPathExit.
constexpr int kPathEnter = 10000;
constexpr int kPathExit = 40000;

// A replacement of the room stack's session factory (null: the room stack's own).
std::atomic<IAVGSDK*> g_sessionFactory{nullptr};

uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// The tick is cut to 32 bits. Durations still come out right across a wrap because the subtraction
// is unsigned: from 0xFFFFFFF0 to 0x10 gives 0x20, which is 32 ms.
uint32_t NowMs32() {
    return static_cast<uint32_t>(util::GetCurTimeTick());
}

// The enter command's answers of one enter, to the context while it lives.
class CEnterRoomCallback : public multi::app::EnterRoomCallback {
public:
    // Holds the context weakly, so a request in flight does not keep it alive. The id is fixed at
    // the time of the request, and the context compares it with its current one to tell a late
    // answer from a valid one.
    CEnterRoomCallback(AVContextImpl* context, uint64_t enterId)
        : m_context(context->GetWeakPtr<AVContextImpl>()), m_enterId(enterId) {}
    void OnSuccess(int code, tag_bi_buf* key, multi::app::RoomServerInfo* servers, unsigned count) override {
        AVScopePtr<AVContextImpl> context;
        if (m_context.GetScopePtr(context))
            context->EnterRoom_OnSuccess(m_enterId, code, key, servers, count);
    }
    void OnError(int code, const std::string& text) override {
        AVScopePtr<AVContextImpl> context;
        if (m_context.GetScopePtr(context)) context->EnterRoom_OnError(m_enterId, code, text);
    }

private:
    AVWeakPtr<AVContextImpl> m_context;
    uint64_t m_enterId;
};

// Writes fn(connection record) of the quality report's content.
template <class F>
void WithConnectInfo(F fn) {
    // GetInstance hands out a reference, which the Release at the end gives back. When there are
    // no statistics fn is not called, so callers cannot rely on its side effects.
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats) || !stats) {
        VYX_LOGE(kTag, "AVGQualityStatistics::GetInstance failed");
        return;
    }
    stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& c) { fn(c.connectInfo); });
    stats->Release();
}

void DoQualityReport() {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats) || !stats) return;
    stats->DoReport();
    stats->Release();
}

void ReportNodePart(int part) {
    AVScopePtr<AVNodeReport> report;
    if (AVNodeReport::GetInstance(report)) report->Report(part);
}

template <class F>
void WithNodeWrapper(F fn) {
    AVNodeWrapper* raw = nullptr;
    if (!AVNodeWrapper::GetInstance(&raw) || !raw) return;
    AVScopePtr<AVNodeWrapper> wrapper;
    // Attach takes over the reference that GetInstance handed out, so it is given back at the end
    // of the scope without a call to Release.
    wrapper.Attach(raw);
    fn(*wrapper);
}

}  // namespace

// The context as the room sees it.
class AVContextImpl::RoomContext : public AVRoomContext {
public:
    // The host owns this object through m_roomContext, so a plain pointer back is enough; a
    // counted one would make a cycle and keep the context alive.
    explicit RoomContext(AVContextImpl* host) : m_host(host) {}
    int GetRoomState() override { return m_host->GetRoomState(); }
    void SetRoomState(int state) override { m_host->SetRoomState(static_cast<AVRoomMulti::State>(state)); }
    void AddSessionSink(IAVGSessionSink* sink) override { m_host->AddSessionSink(sink); }
    void RemoveSessionSink(IAVGSessionSink* sink) override { m_host->RemoveSessionSink(sink); }
    void FillAVAbility(int roomType) override { m_host->FillAVAbility(roomType); }
    void OnRoomSwitched(const std::string& relationId, const std::string& ticket) override {
        m_host->OnRoomSwitched(relationId, ticket);
    }

private:
    AVContextImpl* m_host;
};

// The pointer is stored without a reference, so the caller has to keep the factory alive while an
// enter may use it. It is atomic because AsynInitAVSDKCore reads it on the worker task. Passing
// null restores the default.
void AVContextImpl::SetSessionFactory(IAVGSDK* factory) {
    g_sessionFactory.store(factory);
}

// Has to run before the first enter: the session is created with m_sessionSinkMgr and the room
// with m_roomDelegateAdapter. Through these two adapters the events of the session and the room
// come back to this context.
void AVContextImpl::InitRoomAdapters() {
    m_sessionSinkMgr.Attach(new CAVGSessionSinkAdapterMgr);
    auto* own = new CAVGSessionSinkAdapter<AVContextImpl>;
    own->SetAdapterHost(this);
    m_ownSessionSink.Attach(own);
    m_sessionSinkMgr->AddSink(own);
    auto* adapter = new AVCoreRoomMultiDelegateAdapter<AVContextImpl>;
    adapter->SetAdapterHost(this);
    m_roomDelegateAdapter.Attach(adapter);
    m_roomContext = std::make_shared<RoomContext>(this);
    AVRoomContext::SetInstance(m_roomContext.get());
}

void AVContextImpl::SetRoomSwitchListener(RoomSwitchListener listener) {
    std::lock_guard<std::mutex> guard(m_switchListenerLock);
    m_switchListener = std::move(listener);
}

void AVContextImpl::OnRoomSwitched(const std::string& relationId, const std::string& ticket) {
    RoomSwitchListener listener;
    {
        std::lock_guard<std::mutex> guard(m_switchListenerLock);
        // The listener is copied under the lock and called outside it, so it may itself set
        // another listener without a deadlock.
        listener = m_switchListener;
    }
    if (listener) listener(relationId, ticket);
}

void AVContextImpl::AddSessionSink(IAVGSessionSink* sink) {
    // Before InitRoomAdapters there is no manager, and a sink added then is silently ignored, not
    // kept for later.
    if (m_sessionSinkMgr) m_sessionSinkMgr->AddSink(sink);
}

void AVContextImpl::RemoveSessionSink(IAVGSessionSink* sink) {
    if (m_sessionSinkMgr) m_sessionSinkMgr->RemoveSink(sink);
}

// The room reaches this setter through RoomContext. When EXITING arrives this way the exit path is
// opened here; ExitRoom writes roomState_ directly and makes the same marks itself, so they are
// not made twice.
void AVContextImpl::SetRoomState(AVRoomMulti::State state) {
    roomState_ = state;
    if (state == AVRoomMulti::STATE_EXITING) {
        ContextNodeMarks::ResetPath(kPathExit);
        ContextNodeMarks::Mark(kPathExit, 40000, 0);
        SetNodeRecordRoomInfo();
    }
}

// Lets a method send itself to the main thread. False means the caller is already there and has to
// do the work now. True means the caller must return: the call is queued or, without a schedule,
// dropped.
template <class F>
bool AVContextImpl::PushToMain(const char* name, F fn) {
    if (util::IsOnMainThreadNow()) return false;
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return true;
    // fn usually captures a bare this, so the closure also holds a counted reference that keeps
    // the context alive until the task has run.
    AVScopePtr<AVContextImpl> self(this);
    schedule->PushTask(static_cast<AVMultiThreadObjectBase*>(this),
                       BindClosure(MakeClosure(name, [self, fn = std::move(fn)]() mutable { fn(); })));
    return true;
}

// The same contract as PushToMain, for the worker task: false tells the caller to go on, true
// tells it to return. Without a worker or its task the work is dropped and the answer is still
// true.
template <class F>
bool AVContextImpl::PushToWorker(const char* name, F fn) {
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    if (!AVWorkerThreadTaskSchedule::GetInstance(worker)) return true;
    if (worker->IsOnThread()) return false;
    // The context belongs to the main-thread schedule, so the hop goes to the worker task itself.
    AVScopePtr<CXPTaskBase> task;
    if (!worker->GetWorkTask(task)) return true;
    AVScopePtr<AVContextImpl> self(this);
    CXPTaskBase::PushTask(task.get(),
                          BindClosure(MakeClosure(name, [self, fn = std::move(fn)]() mutable { fn(); })));
    return true;
}

// Queues even when the caller is on the main thread, unlike PushToMain, so fn runs after the
// current call has returned and not inside it.
template <class F>
void AVContextImpl::PostToMain(const char* name, F fn) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    AVScopePtr<AVContextImpl> self(this);
    schedule->PostTask(static_cast<AVMultiThreadObjectBase*>(this),
                       BindClosure(MakeClosure(name, [self, fn = std::move(fn)]() mutable { fn(); })));
}

void AVContextImpl::ReportEnterRefusal(IAVCoreRoomMultiDelegate* delegate, int code,
                                       const std::string& text) {
    if (delegate)
        delegate->OnEnterRoomComplete(code, text);
    else
        VYX_LOGE(kTag, "room_multi_delegate is NULL");
}

// Goes through three stages. An enter during an exit or a running start is remembered; otherwise
// the room state decides on a refusal; then the room info and app logic are made and the request
// is sent. Acceptance has no return value: the delegate hears the result later, from
// OnEnterRoomCompleteInternal.
void AVContextImpl::EnterRoom(IAVCoreRoomMultiDelegate* delegate, AVCoreRoomMulti::EnterParam param) {
    if (!m_appVersion.empty()) VYX_LOGI(kTag, "App %s", m_appVersion.c_str());
    VYX_LOGI(kTag, "SDK Version = %s(%u).", VersionHelp::GetVersionText().c_str(), VersionHelp::GetVersion());
    VYX_LOGI(kTag, "Server Environment Type = %s.", IMChannel::s_testEnv ? "Test Env" : "Publish Env");

    std::string firstText;
    // A wrong thread or a stopped context is noted here but reported only in the switch's default
    // case, so a refusal because of the room state wins. Called while an enter is running, a
    // stopped context would answer 1001, not 1101.
    int firstCode = util::IsOnMainThreadNow(firstText);
    if (firstCode == 0) {
        if (state_ == AVContext::STATE_STARTING || state_ == AVContext::STATE_STARTED) {
            firstCode = 0;
        } else {
            firstCode = 1101;
            firstText = AV_ERR_INFO_CONTEXT_NOT_START;
        }
    }

    // A start counts as running while its callback is still waiting for the result. An enter made
    // in that time is kept, not refused.
    const bool startRunning = state_ == AVContext::STATE_STARTING && m_startCallback;
    if (roomState_ == AVRoomMulti::STATE_EXITING || startRunning) {
        EnterRoomRetry& retry = m_enterRoomRetry;
        if (!retry.pending) {
            VYX_LOGI(kTag, "******EnterRoom exiting state and return.");
            // There is one slot for a remembered enter. It takes a copy of the parameters, and the
            // delegate hears nothing yet; after an exit, OnExitRoomCompleteInternal takes the slot
            // and enters.
            retry.pending = true;
            retry.stage = 2;
            retry.param = param;
            retry.delegate = delegate;
            return;
        }
        // The slot is already taken. The newer call is refused with 1001 and the enter remembered
        // first keeps its place.
        if (delegate) {
            VYX_LOGE(kTag, "******EnterRoom exiting state and return repeated opeartion.");
            delegate->OnEnterRoomComplete(1001, AV_ERR_INFO_REPETITIVE_OPERATION);
            return;
        }
    }

    // The last enter's error is cleared only from here on, so an enter that was merely remembered,
    // or refused as a repetition above, leaves it readable.
    m_enterErrorCode = 0;
    m_enterErrorMessage.clear();

    switch (roomState_) {
        case AVRoomMulti::STATE_ENTERING:
            VYX_LOGE(kTag, "******ERROR. EnterRoom failed. AV_ERR_REPETITIVE_OPERATION.");
            ReportEnterRefusal(delegate, 1001, AV_ERR_INFO_REPETITIVE_OPERATION);
            return;
        case AVRoomMulti::STATE_ENTER_OK:
            // Both the relation id and the room type have to match for 1003. In room "100" of type
            // 1, an enter for "100" with type 2 counts as another room and gets 7007.
            if (m_roomInfo && m_roomInfo->GetRelationId() == param.relation_id &&
                m_roomInfo->GetRoomType() == param.room_type) {
                VYX_LOGE(kTag, "******ERROR. EnterRoom failed. AV_ERR_HAS_IN_THE_STATE.");
                ReportEnterRefusal(delegate, 1003, AV_ERR_HAS_IN_THE_STATE_INFO);
            } else {
                VYX_LOGE(kTag, "******ERROR. EnterRoom failed. AV_ERR_IN_OTHER_ROOM.");
                ReportEnterRefusal(delegate, 7007, "already in other room");
            }
            return;
        case AVRoomMulti::STATE_EXITING:
            VYX_LOGE(kTag, "******ERROR. EnterRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
            ReportEnterRefusal(delegate, 1002, AV_ERR_EXCLUSIVE_OPERATION_INFO);
            return;
        default:
            if (firstCode != 0) {
                ReportEnterRefusal(delegate, firstCode, firstText);
                return;
            }
            break;
    }

    // The enter is accepted.
    ReportNodePart(AVNodeReport::kPartRoomBackup);
    // The two counters hold the other members' cameras and audio, so they have to start at 0 for
    // each room; a rest from the last room would keep the states derived from them on.
    m_cameraCount = 0;
    m_audioCount = 0;
    WithNodeWrapper([](AVNodeWrapper& w) {
        w.ResetNodeInternal(2);
        w.SetNodeInternal(2, 1, 1);
        w.ResetNodeInternal(0, 23000);
        w.ResetNodeInternal(0, 60000);
        w.SetNodeInternal(0, kPathEnter, 10000, 0, 0);
        w.ResetQualityInternal(1);
        w.ResetQualityInternal(2);
    });
    // The info is made first because the app logic is created from it. Both are replaced for each
    // enter.
    m_roomInfo.reset();
    AVRoomMultiInfoImpl::CreateInstance(param, m_roomInfo);
    m_appLogic.reset();
    AVMultiAppLogic::CreateInstance(m_roomInfo.get(), m_appLogic);

    VYX_LOGI(kTag,
             "******EnterRoom. room_multi_delegate = %p, relation id = %s, auth_bits = %llx, \t\t"
             "auth_buffer_len = %d, room_type = %d, \t\tteamId = %d, audioMode = %d",
             static_cast<void*>(delegate), param.relation_id.c_str(),
             static_cast<unsigned long long>(param.auth_bits), static_cast<int>(param.auth_buffer.size()),
             m_roomInfo->GetRoomType(), m_teamId, m_rangeAudioMode);

    // State, delegate and enter id are all set before the request goes out, because the answer
    // handlers check them. An answer that came back inside the call would otherwise be dropped or
    // have no one to report to.
    roomState_ = AVRoomMulti::STATE_ENTERING;
    m_roomDelegate = delegate;
    InitAVGQualityStatisticsAppInfo();
    WithConnectInfo([](AVGReportContent::tagAVGConnectInfo& c) { c.dwInterfacePort = 2; });
    m_pendingEndpoints.clear();
    m_enterReported = false;

    // Each accepted enter gets its own number. When enter 3 is running, an answer that carries 2
    // belongs to an enter given up earlier and is dropped by the handlers.
    const uint64_t enterId = ++m_enterId;
    AVScopePtr<CEnterRoomCallback> callback;
    callback.Attach(new CEnterRoomCallback(this, enterId));
    if (!m_appLogic || !m_appLogic->EnterRoom(callback.get())) {
        VYX_LOGE(kTag, "******ERROR. EnterRoom failed. AV_ERR_UNKNOWN.");
        // The enter never started: back to no room, and the delegate is released, so a later enter
        // is not refused as a repetition.
        roomState_ = AVRoomMulti::STATE_NONE;
        // The delegate is moved out before it is told, so if it starts a new enter from its
        // callback, the delegate set by that enter is not cleared afterwards.
        AVScopePtr<IAVCoreRoomMultiDelegate> told = std::move(m_roomDelegate);
        m_appLogic.reset();
        ReportEnterRefusal(told.get(), 10004, "send request failed");
    }
}

// Takes the answer to the enter command. A server list leads on to the worker task, which makes
// the session and the room; without a list the enter fails with 10004, whatever the code says.
void AVContextImpl::EnterRoom_OnSuccess(uint64_t enterId, int code, tag_bi_buf* roomKey,
                                        multi::app::RoomServerInfo* servers, unsigned count) {
    if (enterId != m_enterId) {
        VYX_LOGI(kTag, "EnterRoom_OnSuccess of an enter given up, dropped");
        return;
    }
    m_enterErrorCode = code;
    m_enterErrorMessage.clear();
    if (servers && count != 0 && m_roomInfo) {
        ContextNodeMarks::Mark(kPathEnter, 10200, 0);
        m_roomInfo->SetServerInfoList(servers, count);
        m_roomInfo->SetRoomKey(roomKey);
        // An exit may have begun while the request was running, and it does not change the enter
        // id. The server data is then stored, but nothing is built.
        if (roomState_ != AVRoomMulti::STATE_ENTERING) return;
        // Whatever an earlier room left behind is dropped before the worker task builds the new
        // pair, so the two do not mix.
        SetSession(nullptr);
        {
            std::lock_guard<std::mutex> guard(m_roomLock);
            m_room.reset();
        }
        ContextNodeMarks::Mark(kPathEnter, 10300, 0);
        AsynInitAVSDKCore(enterId);
        return;
    }
    // A timeout and any other code are both reported as 10004. The difference shows in the text,
    // the log and the mark.
    if (code == 1005) {
        ContextNodeMarks::Mark(kPathEnter, 10200, 1005);
        VYX_LOGE(kTag, "ERROR. AV_ERR_TIMEOUT. ret_code = %d.", code);
        OnEnterRoomComplete(10004, "request timeout");
    } else {
        VYX_LOGE(kTag, "ERROR. IMSDK_ERROR. ret_code = %d.", code);
        ContextNodeMarks::Mark(kPathEnter, 10200, code);
        OnEnterRoomComplete(10004, AV_ERR_SERVER_REQUEST_ROOM_ADDRESS_FAIL_INFO);
    }
}

void AVContextImpl::EnterRoom_OnError(uint64_t enterId, int code, const std::string& text) {
    if (enterId != m_enterId) {
        VYX_LOGI(kTag, "EnterRoom_OnError of an enter given up, dropped");
        return;
    }
    VYX_LOGE(kTag, "EnterRoom_OnSuccess,errCode = %d,errinfo=%s", code, text.c_str());
    m_enterErrorCode = code;
    m_enterErrorMessage = text;
    std::string message = text.empty() ? std::string(AV_ERR_SERVER_FAIL_INFO) : text;
    ContextNodeMarks::Mark(kPathEnter, 10200, code);
    // This value stands when no error table can be had. With one, the server's code is translated,
    // and m_enterErrorCode above keeps the untranslated one.
    int mapped = 7004;
    AVScopePtr<ErrorBase> errors;
    if (ErrorBase::GetInstance(errors))
        mapped = errors->ToAVErrorImpl(static_cast<AppMultiCsReturnCode>(code));
    if (mapped == 0) {
        // An answer without a server list is a failure even when its code says success.
        mapped = 10004;
        message = AV_ERR_SERVER_REQUEST_ROOM_ADDRESS_FAIL_INFO;
    }
    OnEnterRoomComplete(mapped, message);
}

// Called on the main thread, this queues itself and returns; the second call runs on the worker
// task, where PushToWorker gives false and the body follows. The enter id travels along, so the
// result can be checked back on the main thread.
void AVContextImpl::AsynInitAVSDKCore(uint64_t enterId) {
    if (PushToWorker("tag_ac_AVContextImplAsynInitAVSDKCore",
                     [this, enterId] { AsynInitAVSDKCore(enterId); }))
        return;
    VYX_LOGI(kTag, "InitAVSDKCore");
    AVScopePtr<IAVGSession> session;
    IAVGSDK* factory = g_sessionFactory.load();
    if (!factory) factory = AVGAPI_GetSDKInstance();
    if (factory) {
        // The session's reference passes from the factory to the scoped pointer. If no session
        // comes back, no room is made either, and the main thread reports the failure.
        IAVGSession* raw = nullptr;
        factory->CreateSession(m_sessionSinkMgr.get(), &raw);
        session.Attach(raw);
    }
    AVScopePtr<AVCoreRoomMulti> room;
    if (session) {
        std::lock_guard<std::mutex> guard(m_roomLock);
        AVCoreRoomMulti::CreateInstance(m_roomInfo.get(), m_appLogic.get(), session.get(),
                                        m_roomDelegateAdapter.get(), room);
    }
    // The members are not touched here. The new session and room travel inside the closure, which
    // keeps them alive, and the main thread installs them once it has checked that this enter is
    // still wanted.
    PostToMain("tag_ac_AVContextImplOnApplyEnterRoomCallbackInternal",
               [this, enterId, session, room] { OnApplyEnterRoomCallbackInternal(enterId, session, room); });
}

void AVContextImpl::OnApplyEnterRoomCallbackInternal(uint64_t enterId, AVScopePtr<IAVGSession> session,
                                                     AVScopePtr<AVCoreRoomMulti> room) {
    // An exit or a newer enter has overtaken this one. The new pair was not installed, so it is
    // taken down here, and m_session and m_room are left alone because they may already belong to
    // another enter.
    if (roomState_ != AVRoomMulti::STATE_ENTERING || enterId != m_enterId) {
        session.reset();
        if (room) room->Destroy();
        std::lock_guard<std::mutex> guard(m_roomLock);
        room.reset();
        return;
    }
    VYX_LOGI(kTag, "OnApplyEnterRoomCallbackInternal, roomState_ = %d.", roomState_);
    // Installed even when there is no room, because the failure path below ends in
    // UninitAVSDKCore, which drops the session again.
    SetSession(session.get());
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        m_room = room;
    }
    if (!room) {
        VYX_LOGE(kTag, "ERROR. Init failed.");
        ContextNodeMarks::Mark(kPathEnter, 10400, 0x10000);
        OnEnterRoomComplete(0x10000, "InitAVSDKCore failed");
        return;
    }
    // Comes before RequestToEnterRoom, so the session has its spatializer settings before the room
    // begins to enter.
    if (m_session) m_session->InitSpatializer(m_spatializerEnabled, m_spatializerPath);
    // These five steps have no separate moments here, so they are marked together as passed before
    // the room's own enter begins.
    for (int node : {10400, 10500, 10600, 10700, 10800}) ContextNodeMarks::Mark(kPathEnter, node, 0);
    RequestToEnterRoom();
}

void AVContextImpl::RequestToEnterRoom() {
    PrepareEncParam();
    VYX_LOGI(kTag, "RequestToEnterRoom.");
    AVScopePtr<AVCoreRoomMulti> room;
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        // The room is copied under the lock and called outside it. Its EnterRoom may lead back
        // into handlers such as OnEndpointsUpdateInfo, which take m_roomLock themselves and would
        // block.
        room = m_room;
    }
    if (room) room->EnterRoom();
    IAVGRoomLogic* raw = nullptr;
    if (GetInstance()->GetRoomLogic(&raw) && raw) {
        AVScopePtr<IAVGRoomLogic> logic;
        logic.Attach(raw);
        // The context holds the audio mode and team id across rooms, so they have to be handed to
        // the room logic of each new session.
        logic->SetGameAudioMode(m_rangeAudioMode);
        logic->SetTeamId(static_cast<int64_t>(m_teamId));
    }
}

void AVContextImpl::OnEnterRoomComplete(int code, const std::string& text) {
    if (code == 0) {
        // A success goes straight on and, when it arises on the main thread, is reported inside
        // the current call.
        OnEnterRoomCompleteInternal(code, text);
        return;
    }
    // A failure always waits for a later poll, also when it arises on the main thread.
    PostToMain("tag_ac_AVContextImplOnEnterRoomCompleteInternal",
               [this, code, text] { OnEnterRoomCompleteInternal(code, text); });
}

// Ends an enter, good or bad, on the main thread. The state is settled first, then the delegate is
// told, then the audio engine is started on success, so a delegate that asks for the state sees
// the final one.
void AVContextImpl::OnEnterRoomCompleteInternal(int code, const std::string& text) {
    if (PushToMain("tag_ac_AVContextImplOnEnterRoomCompleteInternal",
                   [this, code, text] { OnEnterRoomCompleteInternal(code, text); }))
        return;
    // An exit or an earlier result has already moved the state on. Without this check a late
    // success would turn a room that is being left back into ENTER_OK.
    if (roomState_ != AVRoomMulti::STATE_ENTERING) {
        VYX_LOGI(kTag, "enter result %d after the enter was given up, dropped", code);
        return;
    }
    const bool ok = code == 0;
    WithConnectInfo([](AVGReportContent::tagAVGConnectInfo& c) { c.dwEnterroomTime = NowSeconds(); });
    SetNodeRecordRoomInfo();
    if (!ok) {
        VYX_LOGE(kTag, "******ERROR. Enter Room Failed.");
        UninitAVSDKCore();
        roomState_ = AVRoomMulti::STATE_NONE;
        WithConnectInfo([](AVGReportContent::tagAVGConnectInfo& c) {
            c.dwExitroomTime = NowSeconds();
            c.dwConneted = 2;
        });
        DoQualityReport();
    } else {
        roomState_ = AVRoomMulti::STATE_ENTER_OK;
        // A team id that was waiting for the room is applied once the state is ENTER_OK. The flag
        // is cleared first, so the next enter does not apply it again.
        if (m_teamIdPending) {
            m_teamIdPending = false;
            SetRangeAudioTeamID(m_teamId);
        }
    }
    ContextNodeMarks::Mark(kPathEnter, 19999, code);
    // A failed enter has no exit to follow, so its room part is reported here. After a success the
    // report waits for OnExitRoomCompleteInternal.
    if (!ok) ReportNodePart(AVNodeReport::kPartRoomCur);
    AVContextInfo* info = AVContextInfo::Current();
    const std::string self = LogWriter::LogTrimUin(info ? info->selfTinyId() : 0);
    if (ok)
        VYX_LOGI(kTag, "******EnterRoom OK. ret_code = %d, roomState_ = %d. Self tiny id = %s", code,
                 roomState_, self.c_str());
    else
        VYX_LOGE(kTag,
                 "******ERROR. ******EnterRoom failed. ret_code = %d, roomState_ = %d. Self tiny id = %s",
                 code, roomState_, self.c_str());

    // The local reference keeps the delegate alive through both calls, even if its callback makes
    // the context let go of it.
    AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate;
    if (delegate) {
        delegate->OnEnterRoomComplete(code, text);
        // Endpoints that arrived during the enter were held back. They go out as one event 1 after
        // the result, so the upper layer does not hear of members before it knows how the enter
        // ended.
        if (!m_pendingEndpoints.empty()) delegate->OnEndpointsUpdateInfo(1, m_pendingEndpoints);
    }
    m_pendingEndpoints.clear();
    // From here on OnEndpointsUpdateInfo passes its events straight to the delegate and no longer
    // collects them.
    m_enterReported = true;
    if (!ok) {
        m_roomDelegate.reset();
    } else {
        IAVGAudioLogic* raw = nullptr;
        if (GetAudioLogic(&raw) && raw) {
            AVScopePtr<IAVGAudioLogic> audio;
            audio.Attach(raw);
            audio->InitAudEngine();
        }
    }
    // The flag is true only for a failure with 7004 or 7001. A request timeout, for example,
    // arrives here as 10004 and passes false, just as a success does.
    if (VYXNetDiagnoseHelperImpl* diagnosis = VYXNetDiagnoseHelperImpl::getInstance())
        diagnosis->DoSSONetDiagnoseAsyn(!ok && (code == 7004 || code == 7001));
}

// Gathers what is known of the room at this moment. It runs at the end of an enter and at the
// start of an exit, so any source may be absent, and its fields then keep the record's defaults.
void AVContextImpl::SetNodeRecordRoomInfo() {
    nodeinfo::tagRoomInfo record;
    if (m_roomInfo) {
        record.relation_type = static_cast<int32_t>(m_roomInfo->GetRelationType());
        const std::string id = m_roomInfo->GetRelationId();
        uint32_t number = 0;
        // An id that reads as a number is recorded as that number, "1234" as 1234. Any other text
        // has no number of its own and is recorded by its hash.
        record.app_room_id = xp_str2uint32(id.c_str(), &number) ? number : util::calc_string_hash(id.c_str());
        const auto servers = m_roomInfo->GetServerInfoList();
        record.int_svr_ip_cnt = static_cast<int32_t>(servers.size());
        record.int_svr_conn_info.clear();
        // Each server adds one group that ends in a semicolon, in the order ip, port, isTcp, isOc,
        // so two servers give two groups in one string.
        for (const auto& s : servers)
            record.int_svr_conn_info +=
                util::FormatString("%s,%d,%d,%d;", xpnet_iptostr(s.ip).c_str(), s.port, s.isTcp, s.isOc);
    }
    IAVGRoomLogic* raw = nullptr;
    if (GetRoomLogic(&raw) && raw) {
        AVScopePtr<IAVGRoomLogic> logic;
        logic.Attach(raw);
        record.ex_sdk_room_id = logic->GetExSDKRoomId();
        record.acc_type = logic->GetAccType();
        record.is_enable_udt = logic->IsEnableUDT() ? 1 : 0;
    }
    CMacDevInfo dev;
    const std::string apn = dev.getCurrentAPN();
    if (!apn.empty()) record.apn = apn;
    record.ap_type = dev.getAPType();
    uint32_t ip = 0;
    uint16_t port = 0;
    multi::room::NetworkImpl::GetClientConnInfo(ip, port);
    record.client_ip = ip;
    record.client_port = port;
    bool connected = false, tcp = false;
    uint8_t failedTcp = 0, failedUdp = 0;
    multi::room::NetworkImpl::GetConnRes(connected, tcp, failedTcp, failedUdp);
    // The result is set only when something was tried, so an untouched field means no attempt. No
    // connection, tcp false and two failed UDP attempts give result 2 and type 2.
    if (connected || failedTcp != 0 || failedUdp != 0) {
        record.connect_res = connected ? 1 : 2;
        record.connect_type = tcp ? 1 : 2;
    }
    record.failed_tcp_connect_cnt = failedTcp;
    record.failed_udp_connect_cnt = failedUdp;
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        if (m_room) record.endpoint_cnt = m_room->GetEndpointCount();
    }
    WithNodeWrapper([&](AVNodeWrapper& w) {
        w.ResetNodeInternal(2);
        w.SetNodeInternal(2, 0, &record);
    });
}

// Shared by a failed enter and by each exit that completes. The room is moved out under the lock
// and destroyed outside it, because its teardown may call back into code that takes m_roomLock.
// Without a room only the session is dropped.
void AVContextImpl::UninitAVSDKCore() {
    VYX_LOGI(kTag, "UninitAVSDKCore");
    ContextNodeMarks::Mark(kPathExit, 40700, 0);
    SetSession(nullptr);
    AVScopePtr<AVCoreRoomMulti> room;
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        room = std::move(m_room);
    }
    if (room) room->Destroy();
    room.reset();
    ContextNodeMarks::Mark(kPathExit, 40800, 0);
}

// Checks and starts an exit; 0 means that it is under way, not done. The end comes through
// OnExitRoomCompleteInternal, which tells the delegate.
int AVContextImpl::ExitRoom() {
    WithConnectInfo([](AVGReportContent::tagAVGConnectInfo& c) { c.dwEndResult = 121; });
    VYX_LOGI(kTag, "******ExitRoom.");
    if (!util::CheckOnMainThread()) {
        return 1007;
    }
    m_enterErrorCode = 0;
    m_enterErrorMessage.clear();
    // A remembered enter is cancelled before the state checks. So a call during an exit still
    // answers 1001, but the enter that was waiting for that exit no longer follows it.
    if (m_enterRoomRetry.pending) {
        m_enterRoomRetry.pending = false;
        m_enterRoomRetry.stage = 4;
    }
    if (state_ != AVContext::STATE_STARTED) {
        VYX_LOGE(kTag, "******ERROR. ExitRoom failed. AV_ERR_CONTEXT_NOT_START state_ = %d.", state_);
        return 1003;
    }
    // The exit already running goes on undisturbed and will report its own end.
    if (roomState_ == AVRoomMulti::STATE_EXITING) {
        VYX_LOGE(kTag, "******ERROR. ExitRoom failed. AV_ERR_REPETITIVE_OPERATION.");
        return 1001;
    }
    if (roomState_ == AVRoomMulti::STATE_NONE) {
        VYX_LOGE(kTag, "******ERROR. ExitRoom failed. AV_ERR_HAS_IN_THE_STATE.");
        return 1003;
    }
    ContextNodeMarks::ResetPath(kPathExit);
    ContextNodeMarks::Mark(kPathExit, 40000, 0);
    SetNodeRecordRoomInfo();
    // Has to follow SetNodeRecordRoomInfo, which resets node 2 and would wipe this value.
    WithNodeWrapper([](AVNodeWrapper& w) { w.SetNodeInternal(2, 1, 0); });
    VYX_LOGI(kTag, "******ExitRooming...");
    // Set before the hop to the worker task. From here on a new enter is remembered, and a late
    // result of the enter being left is dropped.
    roomState_ = AVRoomMulti::STATE_EXITING;
    m_cameraCount = 0;
    m_audioCount = 0;
    AsyncExitRoomInternal();
    return 0;
}

void AVContextImpl::AsyncExitRoomInternal() {
    if (PushToWorker("tag_ac_AVContextImplAsyncExitRoomInternal", [this] { AsyncExitRoomInternal(); }))
        return;
    // The room may have ended on the main thread while this call was waiting in the worker's
    // queue. There is nothing left to ask the room for then.
    if (roomState_ == AVRoomMulti::STATE_NONE) {
        OnExitRoomCompleteInternal(0, std::string());
        return;
    }
    // The app logic is created on the main thread in EnterRoom and is released there too, so the
    // two cannot overlap.
    PostToMain("tag_ac_AVContextImplReleaseAppLogic", [this] { m_appLogic.reset(); });
    const int result = RequestToExitRoom(0);
    // With 0 the room has taken the request and reports the end later through OnExitRoomComplete.
    // Any other result means that no such report will come, so the exit is completed here.
    if (result != 0) OnExitRoomCompleteInternal(result, std::string());
}

int AVContextImpl::RequestToExitRoom(int reason) {
    VYX_LOGI(kTag, "RequestToExitRoom. reason = %d.", reason);
    m_exitStartMs = NowMs32();
    // The duration field first holds the start tick. The completion overwrites it with the
    // difference: a start at 5000 and an end at 5300 leave 300.
    WithConnectInfo([this](AVGReportContent::tagAVGConnectInfo& c) { c.dwExitDurationMs = m_exitStartMs; });
    AVScopePtr<AVCoreRoomMulti> room;
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        room = m_room;
    }
    // This result stands when there is no room yet, as when an enter is left before its room was
    // made. The completion turns it into 0, so the upper layer sees a normal exit.
    int result = 1201;
    if (room) {
        result = room->ExitRoom(reason);
        VYX_LOGI(kTag, "RequestToExitRoom. reason = %d", reason);
    } else {
        VYX_LOGE(kTag, "ERROR. RequestToExitRoom failed. ret_code = %d.", result);
    }
    VYX_LOGI(kTag, "RequestToExitRoom. reason = %d ret_code = %d.", reason, result);
    return result;
}

void AVContextImpl::OnExitRoomComplete() {
    OnExitRoomCompleteInternal(0, std::string());
}

void AVContextImpl::OnRoomDisconnect(int code, const std::string& text) {
    OnExitRoomCompleteInternal(code, text);
}

// The common end of a requested exit and a disconnect. The order matters: teardown, state NONE,
// quality report, delegate, and last the remembered enter, which needs a context with no room.
void AVContextImpl::OnExitRoomCompleteInternal(int code, const std::string& text) {
    if (PushToMain("tag_ac_AVContextImplOnExitRoomCompleteInternal",
                   [this, code, text] { OnExitRoomCompleteInternal(code, text); }))
        return;
    // The first completion wins. If a disconnect and an exit completion both arrive, the second
    // finds NONE and the delegate is told once.
    if (roomState_ == AVRoomMulti::STATE_NONE) return;
    if (code == 1201) code = 0;
    UninitAVSDKCore();
    // Moved out so that the context no longer holds it when it is told. With the state already
    // NONE, the delegate may enter another room from its callback, and the delegate of that enter
    // stays in place.
    AVScopePtr<IAVCoreRoomMultiDelegate> delegate = std::move(m_roomDelegate);
    roomState_ = AVRoomMulti::STATE_NONE;
    if (code == 0)
        VYX_LOGI(kTag, "******ExitRoom OK. ret_code = %d, roomState_ = %d.", code, 0);
    else
        VYX_LOGE(kTag, "******ERROR. ExitRoom failed. ret_code = %d, roomState_ = %d.", code, 0);
    const uint32_t now = NowMs32();
    WithConnectInfo([&](AVGReportContent::tagAVGConnectInfo& c) {
        c.dwExitroomTime = NowSeconds();
        c.dwConneted = code == 0 ? 1 : 2;
        c.dwExitDurationMs = now - m_exitStartMs;
    });
    AVGQualityStatistics* stats = nullptr;
    if (AVGQualityStatistics::GetInstance(&stats) && stats) {
        stats->WithContent([](AVGReportContent::tagAVGAllReportContent& c) {
            c.basicInfo.dwSDKversion = VersionHelp::GetVersion();
        });
        stats->DoReport();
        stats->Release();
    }
    TimeConsumeInfo record;
    WithNodeWrapper([&](AVNodeWrapper& w) { w.GetNodeInternal(0, 3, &record); });
    // The record lives on this stack frame, so the delegate may use the pointer only during the
    // call. It comes before the exit callback, while the delegate still counts as in the room.
    if (delegate) delegate->OnRoomEvent(kRoomEventEnterTime, 1, &record);
    ContextNodeMarks::Mark(kPathExit, 49999, code);
    ReportNodePart(AVNodeReport::kPartRoomCur);
    if (delegate) {
        // Only 0 is an exit to the upper layer. Every other code, also one from a failed exit
        // request, arrives as a disconnect with its code and text.
        if (code == 0)
            delegate->OnExitRoomComplete();
        else
            delegate->OnRoomDisconnect(code, text);
    }
    EnterRoomRetry& retry = m_enterRoomRetry;
    if (retry.pending) {
        // The slot is freed before the enter runs, so a further enter can be remembered again. The
        // local reference keeps the delegate alive should the slot be rewritten meanwhile.
        retry.pending = false;
        retry.stage = 5;
        AVScopePtr<IAVCoreRoomMultiDelegate> next = retry.delegate;
        EnterRoom(next.get(), retry.param);
    }
}

// Keeps the member counters and passes the event on, or holds it back while the enter is
// unreported. Events 3 and 4 raise and lower the camera count, 5 and 6 the audio count, and 1 and
// 2 add to and take from the held list.
void AVContextImpl::OnEndpointsUpdateInfo(int eventId, std::vector<std::string> ids) {
    if (PushToMain("tag_ac_AVContextImplOnEndpointsUpdateInfo",
                   [this, eventId, ids] { OnEndpointsUpdateInfo(eventId, ids); }))
        return;
    for (const auto& id : ids)
        VYX_LOGI(kTag, "OnEndpointsUpdateInfo. eventid = %d, identifier = %s", eventId,
                 LogWriter::LogTrimUin(id.c_str()).c_str());
    // Outside a room, and also during an exit, the event is dropped before it can change the
    // counters, which ExitRoom has already set to 0.
    if (roomState_ != AVRoomMulti::STATE_ENTERING && roomState_ != AVRoomMulti::STATE_ENTER_OK) {
        VYX_LOGI(kTag, "roomState_ != AVRoomMulti::STATE_ENTER_OK and return,  roomState_=%d", roomState_);
        return;
    }
    AVContextInfo* info = AVContextInfo::Current();
    const std::string self = info ? info->selfIdentifier() : std::string();
    for (const auto& id : ids) {
        // The own user has separate states in the quality report and is left out of the counters,
        // so these speak of the others alone.
        const bool own = id == self;
        switch (eventId) {
            case 3:
            case 4:
                if (own)
                    AVQualityReport::GetInstance()->SetUserState(1, eventId == 3);
                else
                    m_cameraCount += eventId == 3 ? 1 : -1;
                break;
            case 5:
            case 6:
                if (own)
                    AVQualityReport::GetInstance()->SetUserState(0, eventId == 5);
                else
                    m_audioCount += eventId == 5 ? 1 : -1;
                break;
            default:
                break;
        }
    }
    // The states say whether at least one other member is active. Two members with event 3 and one
    // of them with event 4 leave a count of 1, so state 3 stays on.
    AVQualityReport::GetInstance()->SetUserState(3, m_cameraCount > 0);
    AVQualityReport::GetInstance()->SetUserState(2, m_audioCount > 0);
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        if (!m_room || !m_room->IsInited()) {
            VYX_LOGI(kTag, "!roomMulti and return");
            return;
        }
    }
    // After the enter's result each event goes straight on. Before it only events 1 and 2 leave a
    // trace for the delegate; the others have done their work in the counters above.
    if (m_enterReported) {
        if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate)
            delegate->OnEndpointsUpdateInfo(eventId, ids);
        else
            VYX_LOGI(kTag, "!room_multi_delegate_ and return");
        return;
    }
    if (eventId == 1) {
        m_pendingEndpoints.insert(m_pendingEndpoints.end(), ids.begin(), ids.end());
    } else if (eventId == 2) {
        // A member who leaves before the result takes back one earlier arrival: with "a" and "b"
        // held, event 2 for "a" leaves "b". An id that is not held changes nothing.
        for (const auto& id : ids) {
            auto it = std::find(m_pendingEndpoints.begin(), m_pendingEndpoints.end(), id);
            if (it != m_pendingEndpoints.end()) m_pendingEndpoints.erase(it);
        }
    }
}

void AVContextImpl::OnRoomEvent(int event, int sub, void* data) {
    if (!util::IsOnMainThreadNow()) {
        // The room rewrites some records (the hello's quality record) for the next event: the posted
        // call carries its own copy of the known event data.
        std::shared_ptr<std::vector<uint8_t>> copy = RoomEventData::Copy(event, data);
        // When there is no copy for this event, the caller's own pointer is passed on and has to
        // stay valid until the posted call. The closure holds the copy as well, since passed is
        // only a bare pointer into it.
        void* passed = copy ? static_cast<void*>(copy->data()) : data;
        PushToMain("tag_ac_AVContextImplOnRoomEvent",
                   [this, event, sub, copy, passed] { OnRoomEvent(event, sub, passed); });
        return;
    }
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate)
        delegate->OnRoomEvent(event, sub, data);
}

void AVContextImpl::OnDisableAudioIssue() {
    if (PushToMain("tag_ac_AVContextImplOnDisableAudioIssue", [this] { OnDisableAudioIssue(); })) return;
    VYX_LOGI(kTag, "AVContextImpl::OnDisableAudioIssue");
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate) delegate->OnDisableAudioIssue();
}

void AVContextImpl::AudioLogic_OnDeviceStart(const std::string& device, int value) {
    if (PushToMain("tag_ac_AVContextImplAudioLogic_OnDeviceStart",
                   [this, device, value] { AudioLogic_OnDeviceStart(device, value); }))
        return;
    // The microphone's path gives kind 1 and every other device kind 2. The value itself is not
    // passed on; the last argument tells a start, true, from a stop, false.
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate)
        delegate->OnDeviceStateChangedEvent(device == "\\audio\\mic" ? 1 : 2, device, true);
}

void AVContextImpl::AudioLogic_OnDeviceStop(const std::string& device, int value) {
    if (PushToMain("tag_ac_AVContextImplAudioLogic_OnDeviceStop",
                   [this, device, value] { AudioLogic_OnDeviceStop(device, value); }))
        return;
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_roomDelegate)
        delegate->OnDeviceStateChangedEvent(device == "\\audio\\mic" ? 1 : 2, device, false);
}

}  // namespace korvane::av
