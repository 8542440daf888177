/*
 * Runs the life of one room for the session that owns it. Create stores servers and signature,
 * Request opens a connection and starts the enter job, Quit starts the leave job, and Destroy cuts
 * the links. SetRoomState passes a state change on to the connection, the held pushes and the
 * sink, while results for callers are moved to the main thread. Connection, state handler, sink
 * and server list are guarded by m_lock, which is released before calls into them. Member queries
 * go to the member manager, which asks back here for a fetch job.
 */
#include "room/session/avg_room_logic.h"

#include "cloud/diagnosis/vyx_net_diagnose_helper.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "room/session/room_pb_request_handler.h"
#include "room/transport/network_impl.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {

// Decides in the two callback methods below whether the callback runs directly or is posted.
bool OnMainThread() {
    return CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId();
}
}  // namespace

CAVGRoomLogic::CAVGRoomLogic() {
    // State handlers are given this proxy instead of the logic itself, so Destroy and the
    // destructor can cut the link while a handler still holds it.
    m_pSelf.Attach(new CRefObjectProxy<ICoreRoomLogic>(this));
    m_pRoomInfo = MakeRecord<tagRoomInfo>();
    m_pCsSink.Attach(new AVGCsSinkDelegate<CAVGRoomLogic>);
    m_pCsSink->SetAdapterHost(this);
    m_pUserInfoSink.Attach(new CAVGUserInfoSink<CAVGRoomLogic>);
    m_pUserInfoSink->SetAdapterHost(this);
    // Made once, before any media thread can count into it (it was made by the first hello, while
    // the sending thread might be reading the pointer).
    m_pHelloInfo.Attach(new CHelloInfo());
    VYX_LOGI(LogWriter::kTag, "CAVGRoomLogic::CAVGRoomLogic");
}

CAVGRoomLogic::~CAVGRoomLogic() {
    VYX_LOGI(LogWriter::kTag, "CAVGRoomLogic::~CAVGRoomLogic");
    // A room logic that quit and was let go (the old one after a redirect or a switch) still holds
    // its connection, which goes with it; one that is let go while in the room was never destroyed.
    if (m_pCsProcessor) {
        // Destroy moves the connection out, so a logic that went through it does not get here.
        if (GetRoomState() == EAVGROOM_STATE_NONE)
            VYX_LOGI(LogWriter::kTag,
                     "CAVGRoomLogic::~CAVGRoomLogic releases the connection of a room it quit");
        else
            AVAssertFail();
    }
    if (m_pSelf) m_pSelf->SetObject(nullptr);
}

AVScopePtr<CAVGUserInfoMgr> CAVGRoomLogic::NewUserInfoMgr() {
    return AVScopePtr<CAVGUserInfoMgr>(ScopePtrNew);
}

// Only stores what the room needs; no connection is opened until Request. An empty server list or
// signature is refused before anything is changed.
bool CAVGRoomLogic::Create(uint32_t roomId, const tagRoomSvrInfo* list, uint32_t count, const uint8_t* sig,
                           uint32_t len, CRefObjectProxy<ICoreSession>* session, IAVGRoomSink* sink) {
    VYX_LOGI(LogWriter::kTag, "Create. room id = %d", static_cast<int>(roomId));
    if (list == nullptr || count == 0 || sig == nullptr || len == 0) return AVAssertFail();
    m_pRoomInfo->SetRoomID(roomId);
    m_pRoomInfo->SetSig(sig, len);
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t i = 0; i < count; ++i) {
        m_vecSvrInfo.push_back(list[i]);
        VYX_LOGI(LogWriter::kTag, list[i].bTCP ? "tcp server %s:%d" : "udp server %s:%d",
                 xpnet_iptostr(list[i].dwIP).c_str(), static_cast<int>(list[i].wPort));
    }
    // -1 means no server has been picked: the next CreateCsProcessor adds 1 and takes entry 0, and
    // GetServerInfo returns false until then.
    m_nSvrIndex = -1;
    m_pSession = session;
    m_pSink = sink;
    if (!m_pUserInfoMgr) {
        m_pUserInfoMgr = NewUserInfoMgr();
        m_pUserInfoMgr->SetSink(m_pUserInfoSink.get());
    }
    return true;
}

bool CAVGRoomLogic::NewCsProcessor(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                                   ICoreCsProcessor** out) {
    return ICoreCsProcessor::CreateInstance(room, server, sink, out);
}

// Replaces the connection with one to the next server in the list. With two servers the first call
// takes index 0 and the second index 1; a third computes 2, finds it past the end and returns
// false, leaving the current connection and index as they are.
bool CAVGRoomLogic::CreateCsProcessor(bool trace, ICoreCsProcessor** out) {
    tagRoomSvrInfo server;
    AVScopePtr<ICoreCsProcessor> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int32_t next = m_nSvrIndex + 1;
        if (m_nSvrIndex < -1 || next >= static_cast<int32_t>(m_vecSvrInfo.size())) return false;
        old = std::move(m_pCsProcessor);
        m_nSvrIndex = next;
        server = m_vecSvrInfo[static_cast<size_t>(next)];
    }
    old.reset();  // released outside the lock: its tear-down may call back
    if (VYXNetDiagnoseHelper* helper = VYXNetDiagnoseHelper::Current())
        helper->DoInterfaceTraceAysn(server.dwIP, trace);
    ICoreCsProcessor* raw = nullptr;
    // By now the old connection is gone and the index has moved, so after a failure m_pCsProcessor
    // stays empty and another call tries the following server.
    if (!NewCsProcessor(m_pRoomInfo.get(), &server, m_pCsSink.get(), &raw) || raw == nullptr) return false;
    AVScopePtr<ICoreCsProcessor> created;
    // Takes over the reference that came with raw, without adding one.
    created.Attach(raw);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pCsProcessor = created;
    }
    // The member manager may still point at the connection released above, so it is given the new
    // one.
    if (m_pUserInfoMgr) m_pUserInfoMgr->SetCsProcessor(created.get());
    std::unique_ptr<tagSpeciUDTParam> kept;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copied under the lock and applied after it is released, so the new connection gets the
        // parameters kept so far; with none kept, SetUDTParam receives null.
        if (m_pUDTParam) kept = std::make_unique<tagSpeciUDTParam>(*m_pUDTParam);
    }
    SetUDTParam(kept.get());
    if (out) {
        // This reference belongs to the caller, who has to release it.
        created->AddRef();
        *out = created.get();
    }
    return true;
}

// Returns a borrowed pointer: the lock covers the read and no reference is added. Code that must
// hold on to the connection takes a counted copy under the lock, as UserInfo_OnNeedFetchAll does.
ICoreCsProcessor* CAVGRoomLogic::GetCsProcessor() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pCsProcessor.get();
}

// The counted copy keeps the sink alive through a call made after the lock is released, even if
// Destroy empties m_pSink meanwhile.
AVScopePtr<IAVGRoomSink> CAVGRoomLogic::Sink() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pSink;
}

AVScopePtr<CRoomStateHandler> CAVGRoomLogic::StateHandler() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pStateHandler;
}

void CAVGRoomLogic::SetStateHandler(CRoomStateHandler* handler) {
    // Declared before the guard and so destroyed after it: the replaced handler is released with
    // the lock already free, and its tear-down may call methods that take m_lock.
    AVScopePtr<CRoomStateHandler> old;
    std::lock_guard<std::mutex> guard(m_lock);
    old = std::move(m_pStateHandler);
    m_pStateHandler = handler;
}

bool CAVGRoomLogic::Request(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback, int scene,
                            int roomType) {
    // The room's report records that an enter request went out (10200; it reads 10001 otherwise).
    AVGQualityStatistics* stats = nullptr;
    if (AVGQualityStatistics::GetInstance(&stats)) {
        stats->WithContent([](AVGReportContent::tagAVGAllReportContent& content) {
            content.connectInfo.ddwErrcode = 10200;
        });
        stats->Release();
    } else {
        VYX_LOGE(LogWriter::kTag, "AVGQualityStatistics::GetInstance fialed");
    }
    // A handler left from before trips the assert but does not stop the request; SetStateHandler
    // below replaces it.
    if (StateHandler()) AVAssertFail();
    // The order matters: a connection is made, and a server used up, only when the state is
    // already REQUESTING and a sink is present. The caller therefore sets the state first.
    if (GetRoomState() != EAVGROOM_STATE_REQUESTING || !Sink() || !CreateCsProcessor(false, nullptr))
        return AVAssertFail();

    AVScopePtr<CRoomPBRequestHandler> handler(ScopePtrNew);
    multi::room::NetworkImpl::ResetConnRes();
    m_pAbilityOption = option;
    handler->SetRoomLogic(m_pSelf.get());
    handler->SetCsProcessor(GetCsProcessor());
    // Installed before the request starts, so that connection changes arriving during the start
    // already reach it through CsSink_OnCsStateChanged.
    SetStateHandler(handler.get());
    if (handler->Request(m_pRoomInfo.get(), option, callback, scene, GetTeamId(), GetGameAudioMode(),
                         roomType)) {
        VYX_LOGI(LogWriter::kTag, "Request Start");
        return true;
    }
    VYX_LOGE(LogWriter::kTag, "Request Error");
    SetStateHandler(nullptr);
    return AVAssertFail();
}

// Returns true only if a quit job was started. Reasons 2 and 3 end the quit here when there is a
// callback, with a time-out result for 2 and a failure for 3; without a callback they take the
// ordinary path.
bool CAVGRoomLogic::Quit(QUIT_REASON reason, IAVGRoomQuitCallback* callback) {
    if (GetRoomState() != EAVGROOM_STATE_ENTERED || !Sink()) return false;
    if ((reason == 2 || reason == 3) && callback) {
        // These reasons end the quit at once: no quit command goes out.
        Quit_AsynCallback(this, callback, reason == 2 ? EAVGCALLBACK_TIMEOUT : EAVGCALLBACK_FAIL, nullptr);
        // Off the main thread the callback above is only queued, so the state can become NONE
        // before it runs.
        SetRoomState(EAVGROOM_STATE_NONE);
        // False although the room has been left: no quit job is running.
        return false;
    }
    // The quit job sends its command only on a live connection and refuses on one that has ended,
    // which leaves the room entered: the breakup rule or the room's release ends it. That refusal is
    // expected once the connection has gone, so it is told as information, not as a fault.
    ICoreCsProcessor* cs = GetCsProcessor();
    if (cs != nullptr && cs->GetCsState() != EAVGCS_STATE_CONNECTED) {
        VYX_LOGI(LogWriter::kTag, "Quit not started (dwRoomID=%u): the room connection is down (state %u)",
                 GetRoomID(), static_cast<unsigned>(cs->GetCsState()));
        return false;
    }
    AVScopePtr<CRoomQuitHandler> handler(ScopePtrNew);
    handler->SetRoomLogic(m_pSelf.get());
    handler->SetCsProcessor(GetCsProcessor());
    SetStateHandler(handler.get());
    if (handler->Quit(m_pRoomInfo.get(), reason, callback)) {
        VYX_LOGI(LogWriter::kTag, "Quit Start(dwRoomID=%u)", GetRoomID());
        return true;
    }
    VYX_LOGE(LogWriter::kTag, "Quit Error");
    SetStateHandler(nullptr);
    return AVAssertFail();
}

EAVGROOM_STATE CAVGRoomLogic::SetRoomState(EAVGROOM_STATE state) {
    EAVGROOM_STATE old = m_eRoomState.load();
    // Setting the current state again notifies nobody.
    if (old == state) return old;
    VYX_LOGI(LogWriter::kTag, "Room State Changed - OldState = %u, NewState = %u", static_cast<unsigned>(old),
             static_cast<unsigned>(state));
    // Stored before the steps below, so code they call already reads the new state.
    m_eRoomState.store(state);
    if (state == EAVGROOM_STATE_QUITTING ||
        (state == EAVGROOM_STATE_NONE && old == EAVGROOM_STATE_QUITTING)) {
        // The session lives until the quit completes.
        AVScopePtr<ICoreSession> session;
        ICoreSession* raw = nullptr;
        // GetSession hands over a counted reference, which Attach takes without adding another.
        if (GetSession(&raw)) session.Attach(raw);
        AVScopePtr<RefCountObjectPool> pool;
        if (session && (RefCountObjectPool::GetInstance(pool) || RefCountObjectPool::CreateInstance(pool))) {
            if (state == EAVGROOM_STATE_QUITTING) {
                // The pool holds the session from QUITTING until the change from QUITTING to NONE
                // removes it. A direct step from ENTERED to NONE, as for quit reasons 2 and 3,
                // leaves the pool alone because nothing was added.
                pool->AddObject(session.get());
            } else {
                pool->RemoveObject(session.get());
            }
        }
    }
    if (state == EAVGROOM_STATE_ENTERED) {
        if (ICoreCsProcessor* processor = GetCsProcessor()) {
            processor->SetUDTRoomState(EAVGROOM_STATE_ENTERED);
        } else {
            VYX_LOGE(LogWriter::kTag, "SetRoomState_fail: m_pCsProcessor is NULL!");
        }
        ApplyHeldPushes();
    } else if (state != EAVGROOM_STATE_REQUESTING) {
        ApplyHeldPushes();  // never entered: the kept pushes were for a room not reached
    }
    // The sink hears of the change last, after the connection and the held pushes have been dealt
    // with. It gets both states, and the local reference keeps it alive if it drops itself from
    // this logic.
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnStateChanged(this, old, state);
    return old;
}

void CAVGRoomLogic::CsSink_OnCsStateChanged(uint32_t oldState, uint32_t newState) {
    // Keeps this logic alive to the end of the method, since the handler or the sink may let go of
    // the last other reference.
    AVScopePtr<CAVGRoomLogic> self(this);
    VYX_LOGI(LogWriter::kTag, "CAVGRoomLogic::CsSink_OnCsStateChanged - OldState = %u, NewState = %u",
             oldState, newState);
    // The handler goes first, so the room state tested below already includes any change it makes.
    if (AVScopePtr<CRoomStateHandler> handler = StateHandler()) handler->OnCsStateChanged(oldState, newState);
    // Only the loss of an established connection counts as a breakup. While the room is still
    // being requested, the handler alone is told.
    if (oldState == EAVGCS_STATE_CONNECTED && newState == EAVGCS_STATE_DISCONNECTED &&
        GetRoomState() != EAVGROOM_STATE_REQUESTING) {
        m_pRoomInfo->ClearDecodeGap();
        if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnConnectBreakup(this);
    }
}

void CAVGRoomLogic::CsSink_OnRoomEvent(int event, int value, void* data) {
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnRoomEvent(this, event, value, data);
}

// On the main thread the callback runs at once; from another thread the method posts a call to
// itself, which then takes the direct branch. A null callback ends it silently.
void CAVGRoomLogic::Quit_AsynCallback(AVObject* logic, IAVGRoomQuitCallback* callback,
                                      EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
    if (callback == nullptr) return;
    if (OnMainThread()) {
        callback->OnCallback(callback, result, reply);
        return;
    }
    // Copied into the closure, these references hold the logic, callback and reply until the task
    // runs, after the caller has returned. The closure holds this as a plain pointer, which keep
    // covers when logic is this object, as in Quit.
    AVScopePtr<AVObject> keep(logic);
    AVScopePtr<IAVGRoomQuitCallback> target(callback);
    CScopePtr<tagCsCmdDataReply> held(reply);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGRoomLogicQuit_AsynCallback", [this, keep, target, result, held] {
            Quit_AsynCallback(keep.get(), target.get(), result, held.get());
        })));
}

// Works like Quit_AsynCallback; the room ids, the new-room flag and the room type travel in the
// closure by value.
void CAVGRoomLogic::Request_AsynCallback(AVObject* logic, IAVGRoomRequestCallback* callback,
                                         EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply,
                                         uint32_t roomId, bool newRoom, uint32_t roomIdHigh, int roomType) {
    if (callback == nullptr) return;
    if (OnMainThread()) {
        VYX_LOGI(LogWriter::kTag, "Request_AsynCallback dwRoomType=%d", roomType);
        callback->OnCallback(callback, result, reply, roomId, newRoom, roomIdHigh, roomType);
        return;
    }
    AVScopePtr<AVObject> keep(logic);
    AVScopePtr<IAVGRoomRequestCallback> target(callback);
    CScopePtr<tagCsCmdDataReply> held(reply);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGRoomLogicRequest_AsynCallback",
                                [this, keep, target, result, held, roomId, newRoom, roomIdHigh, roomType] {
                                    Request_AsynCallback(keep.get(), target.get(), result, held.get(), roomId,
                                                         newRoom, roomIdHigh, roomType);
                                })));
}

// Cuts the links to the member manager, sink, connection and handler without changing the room
// state or sending a quit command.
void CAVGRoomLogic::Destroy() {
    // Moved out of the member first, so later member calls find no manager and end in
    // AVAssertFail.
    if (AVScopePtr<CAVGUserInfoMgr> members = std::move(m_pUserInfoMgr)) {
        members->KillFetchAllTimer();
        members->SetSink(nullptr);
    }
    // Declared outside the locked block: the references are dropped when the method returns, with
    // m_lock free, because a tear-down may call back into methods that take it.
    AVScopePtr<IAVGRoomSink> sink;
    AVScopePtr<ICoreCsProcessor> processor;
    AVScopePtr<CRoomStateHandler> handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sink = std::move(m_pSink);
        processor = std::move(m_pCsProcessor);
        handler = std::move(m_pStateHandler);
    }
    // From here on, holders of the proxy no longer reach this logic.
    m_pSelf->SetObject(nullptr);
    m_pAbilityOption.reset();
}

bool CAVGRoomLogic::SetFetchAllUserInfoTimer(uint32_t intervalMs, uint32_t maxTimeOut) {
    // The local reference keeps the manager alive for the whole call, even if something it calls
    // runs Destroy. The member methods below do the same.
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    if (!members) return AVAssertFail();
    members->SetMaxTimeOut(maxTimeOut);
    // An interval of 0 stops the timer. The time-out limit is set before this, so a started timer
    // finds it in place.
    if (intervalMs != 0) {
        members->StartFetchAllTimer(intervalMs);
    } else {
        members->KillFetchAllTimer();
    }
    return true;
}

bool CAVGRoomLogic::FetchAllUserInfo() {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    return members ? members->FetchAll() : AVAssertFail();
}

bool CAVGRoomLogic::ResetAllUserInfo(const std::vector<tagUserInfo>& list) {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    if (!members) return AVAssertFail();
    members->ResetAll(list);
    return true;
}

bool CAVGRoomLogic::ClearAllUserInfo() {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    if (!members) return AVAssertFail();
    members->ClearAll();
    return true;
}

uint32_t CAVGRoomLogic::GetUserCount() {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    // The false from AVAssertFail becomes 0 here, so a count of 0 means either no members or no
    // manager.
    if (!members) return AVAssertFail();
    return members->GetCount();
}

uint32_t CAVGRoomLogic::GetActiveUserCount() {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    if (!members) return AVAssertFail();
    return members->GetActiveUserCount();
}

bool CAVGRoomLogic::GetAllUserInfo(bi_array** out) {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    return members ? members->GetAllInfo(out) : AVAssertFail();
}

bool CAVGRoomLogic::GetAllActiveUserInfo(bi_array** out) {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    return members ? members->GetAllActiveUserInfo(out) : AVAssertFail();
}

bool CAVGRoomLogic::QueryUserInfo(uint64_t uin, tagAVGUserInfo** out) {
    AVScopePtr<CAVGUserInfoMgr> members = m_pUserInfoMgr;
    return members ? members->Query(uin, out) : AVAssertFail();
}

// Supplies the job with which the member manager fetches the list. It returns false outside an
// entered room, and *out is then left untouched.
bool CAVGRoomLogic::UserInfo_OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob** out) {
    if (out == nullptr || GetRoomState() != EAVGROOM_STATE_ENTERED) return false;
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    // A lost connection cannot carry the fetch; the next tick tries again.
    if (!processor || processor->GetCsState() != EAVGCS_STATE_CONNECTED) return false;
    AVScopePtr<Cs0x0B_0x0C::CCsCmdJob> job(ScopePtrNew);
    job->SetCsProcessor(processor.get());
    // The local pointer gives up its reference on return; this extra one goes to the caller.
    job->AddRef();
    *out = job.get();
    return true;
}

void CAVGRoomLogic::UserInfo_OnServerRefused(uint16_t cmd, int code) {
    // A refused member list ends the keep-alive as well.
    KillRoomTimer(kTimerHello);
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnServerRefused(this, cmd, code);
}

// Takes the sink method as a pointer, so one forwarder serves the member events that share this
// signature. Without a sink the event is dropped.
void CAVGRoomLogic::UserInfo_OnEvent(void (IAVGRoomSink::*event)(IAVGRoomLogic*, bi_array*),
                                     bi_array* users) {
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) (sink.get()->*event)(this, users);
}

bool CAVGRoomLogic::GetStat(tagAVGRoomStat* stat) {
    if (stat == nullptr) return AVAssertFail();
    tagRoomSvrInfo server;
    // GetServerInfo takes and releases m_lock before m_statLock is taken, so the two locks are not
    // nested here.
    const bool hasServer = GetServerInfo(&server);
    std::lock_guard<std::mutex> guard(m_statLock);
    if (hasServer) {
        m_stat.dwValue[18] = server.dwIP;
        // Port in the upper 16 bits, TCP flag in the lowest: port 8000 (0x1F40) with bTCP 1 gives
        // 0x1F400001.
        m_stat.dwValue[19] = (static_cast<uint32_t>(server.wPort) << 16) | server.bTCP;
    }
    *stat = m_stat;
    return true;
}

void CAVGRoomLogic::SetSpecialInfo(int type, void* info) {
    // Only type 0 is handled, and info must then point to a tagAVSpecialInfo, because the cast
    // below cannot check it.
    if (type != 0 || info == nullptr) return;
    const auto* special = static_cast<const tagAVSpecialInfo*>(info);
    m_syncStat.SetSpecialInfo(special->u64Uin, special->dwFirst, special->dwSecond);
}

uint32_t CAVGRoomLogic::GetRoomID() {
    return m_pRoomInfo->GetRoomID();
}

void CAVGRoomLogic::SetRoomID(uint32_t roomId) {
    m_pRoomInfo->SetRoomID(roomId);
}

uint32_t CAVGRoomLogic::GetLocation() {
    return m_pRoomInfo->GetLocation();
}

void CAVGRoomLogic::SetLocation(uint32_t location) {
    m_pRoomInfo->SetLocation(location);
}

uint64_t CAVGRoomLogic::GetExSDKRoomId() {
    // 0 stands for not yet computed. A non-zero id is reused, so the room id and its high word
    // belong in place before the first call.
    uint64_t cached = m_u64ExRoomId.load();
    if (cached != 0) return cached;
    // The high word fills the upper 32 bits: high word 1 and room id 5 give 0x100000005.
    uint64_t id = (static_cast<uint64_t>(m_pRoomInfo->GetHighRoomWord()) << 32) | m_pRoomInfo->GetRoomID();
    m_u64ExRoomId.store(id);
    return id;
}

uint8_t CAVGRoomLogic::GetAccType() {
    return m_pRoomInfo->GetAccType();
}

bool CAVGRoomLogic::GetServerInfo(tagRoomSvrInfo* out) {
    if (out == nullptr) return AVAssertFail();
    std::lock_guard<std::mutex> guard(m_lock);
    // Before the first connection attempt the index is -1, so there is no server to report.
    if (m_nSvrIndex < 0 || m_nSvrIndex >= static_cast<int32_t>(m_vecSvrInfo.size())) return false;
    *out = m_vecSvrInfo[static_cast<size_t>(m_nSvrIndex)];
    return true;
}

// On success the caller owns a reference to the session, which SetRoomState takes over with
// Attach. It returns false when no proxy was set or the proxy yields no session; the proxy is
// copied under the lock and asked outside it.
bool CAVGRoomLogic::GetSession(ICoreSession** out) {
    AVScopePtr<CRefObjectProxy<ICoreSession>> session;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        session = m_pSession;
    }
    return session && session->GetObject(out);
}

}  // namespace korvane::av
