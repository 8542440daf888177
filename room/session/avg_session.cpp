/*
 * Runs one audio/video session: it owns the media engine, the audio logic and the proxy to the
 * current room, and ties their lifetimes together. Open builds the engine and then the audio
 * logic; Request installs a room proxy and continues on the session task. Close fills the report,
 * tears the media down and asks the proxy to quit, and the quit answer removes the proxy on the
 * main thread. Proxy, audio logic and engine each have their own lock, and callers work on counted
 * copies, so that calls into them can mostly run unlocked.
 */
#include "room/session/avg_session.h"

#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/session/avg_audio_logic.h"
#include "room/session/avg_env_param.h"
#include "room/session/multi_media_engine.h"
#include "room/transport/band_estimator.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/cmac_dev_info.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;

// Factory for sessions. CreateSession returns 0 on every path, so the result shows only in *out,
// which is written on success alone; a caller should set it to null beforehand and test it
// afterwards.
class CAVGSDK : public IAVGSDK {
public:
    int CreateSession(IAVGSessionSink* sink, IAVGSession** out) override {
        if (out == nullptr) {
            AVAssertFail();
            return 0;
        }
        AVScopePtr<CAVGSession> session(ScopePtrNew);
        if (!session->Create(sink)) {
            AVAssertFail();
            return 0;
        }
        // This reference is the caller's; the local scope pointer drops its own on return.
        session->AddRef();
        *out = session.get();
        return 0;
    }
};
}  // namespace

// The instance is created on first use, with thread-safe initialisation by the language, and is
// never deleted, so it stays usable while static objects are destroyed at exit.
IAVGSDK* AVGAPI_GetSDKInstance() {
    static CAVGSDK* sdk = new CAVGSDK();
    return sdk;
}

// Creates the callback objects through which engine, room and audio logic reach the session, and
// sets the bucket bounds of the end-report distributions. Attach takes each new object over
// without adding a reference.
CAVGSession::CAVGSession() {
    m_pOwnQuitCallback.Attach(new CAVGRoomQuitCallback<CAVGSession>(this));
    m_pEngineSink.Attach(new CMediaEngineSink<CAVGSession>(this));
    m_pRoomSink.Attach(new AVGRoomSinkDelegate<CAVGSession>(this));
    m_pAudioSink.Attach(new CAudioSink<CAVGSession>(this));
    m_pSessionHandle.Attach(new CRefObjectProxy<ICoreSession>(this));
    // The first argument is the number of bounds that follow, so it must change together with the
    // list: eight here, seven for kPesq.
    m_endReport[kSendBitRate].SetInterval(8, 0, 10, 30, 50, 100, 150, 32767, 0xFFFFFFFFu);
    m_endReport[kRecvBitRate].SetInterval(8, 0, 10, 30, 50, 100, 150, 32767, 0xFFFFFFFFu);
    m_endReport[kJitter].SetInterval(8, 50, 100, 200, 400, 600, 1000, 20000, 0xFFFFFFFFu);
    m_endReport[kPesq].SetInterval(7, 0, 10, 20, 30, 40, 50, 0xFFFFFFFFu);
    for (EndReport loss : {kLossBeforeArq, kLossAfterArq})
        m_endReport[loss].SetInterval(8, 2, 5, 10, 20, 30, 40, 50, 100);
    for (EndReport rate : {kBitRateBeforeArq, kBitRateAfterArq})
        m_endReport[rate].SetInterval(8, 10, 30, 60, 100, 150, 250, 400, 3000);
    for (EndReport count : {kArqMaxRequests, kArqAvgRequests})
        m_endReport[count].SetInterval(8, 0, 1, 2, 3, 4, 5, 7, 20);
    for (EndReport cost : {kArqMaxCost, kArqAvgCost})
        m_endReport[cost].SetInterval(8, 50, 100, 200, 300, 450, 700, 1000, 3000);
}

// Takes the session apart from the media side to the room. CloseAV runs first, while the session
// handle still works; clearing the handle then cuts the way back for objects that outlive the
// session.
CAVGSession::~CAVGSession() {
    CloseAV();
    m_pSessionHandle->SetObject(nullptr);
    AVScopePtr<IRoomLogicProxy> proxy;
    {
        std::lock_guard<std::recursive_mutex> guard(m_sessionLock);
        proxy = std::move(m_pProxy);
    }
    // Destroy runs after the session lock is released, because the proxy's events take that lock
    // while holding the proxy's own sink lock; the opposite order could deadlock.
    if (proxy) proxy->Destroy();
    // The engine lock is not taken inside the session lock: the bridge's send path holds its own
    // lock while it reaches the session.
    {
        std::lock_guard<std::recursive_mutex> engine(m_engineLock);
        if (m_pMMEngine) {
            m_pMMEngine->SetMediaEngineSink(nullptr);
            m_pMMEngine.reset();
        }
    }
    std::lock_guard<std::mutex> estimator(m_estimatorLock);
    if (m_pBandEstimator) IBandEstimator::DestroyBandEstimator(m_pBandEstimator);
    m_pBandEstimator = nullptr;
    VYX_LOGI(kTag, "CAVGSession::~CAVGSession");
}

// Only stores the sink. The engine and the audio logic come with Open, the room with Request.
bool CAVGSession::Create(IAVGSessionSink* sink) {
    VYX_LOGI(kTag, "CreateSession");
    m_pSink = sink;
    return true;
}

bool CAVGSession::OnSessionTask() const {
    return CXPTaskBase::GetCurrentTask() == m_task.get();
}

// Queues fn to run later on the session task. The caller may have returned by then, so fn has to
// own or count whatever it uses, as AsynRequest does by capturing a counted pointer to the
// session.
void CAVGSession::PostToTask(const char* name, std::function<void()> fn) {
    CXPTaskBase::PushTask(m_task.get(), BindClosure(MakeClosure(name, std::move(fn))));
}

// Returns a counted copy, so the caller can use the proxy without the lock even if the quit answer
// clears the member meanwhile. The result is empty when there is no room.
AVScopePtr<IRoomLogicProxy> CAVGSession::Proxy() {
    std::lock_guard<std::recursive_mutex> guard(m_sessionLock);
    return m_pProxy;
}

AVScopePtr<ICoreAudioLogic> CAVGSession::AudioLogic() {
    std::lock_guard<std::recursive_mutex> guard(m_audioLogicLock);
    return m_pAudioLogic;
}

// GetRoomLogic hands out a reference that Attach takes over, so the logic is released when the
// returned pointer goes. Empty without a room.
AVScopePtr<CAVGRoomLogic> CAVGSession::CurrentRoomLogic() {
    AVScopePtr<CAVGRoomLogic> logic;
    CAVGRoomLogic* raw = nullptr;
    if (AVScopePtr<IRoomLogicProxy> proxy = Proxy(); proxy && proxy->GetRoomLogic(&raw)) logic.Attach(raw);
    return logic;
}

// The raw pointer carries no reference, so callers hold m_engineLock for as long as they use it.
CMultiMediaEngine* CAVGSession::Bridge() {
    return static_cast<CMultiMediaEngine*>(m_pMMEngine.get());
}

// Keeps the parameters for rooms requested later and applies them to the current room at once.
// Null clears both. The room logic is given a private copy, so the call into it runs without
// m_udtLock.
bool CAVGSession::SetUDTParam(const tagSpeciUDTParam* param) {
    std::unique_ptr<tagSpeciUDTParam> copy;
    {
        std::lock_guard<std::mutex> guard(m_udtLock);
        if (param == nullptr) {
            m_pUDTParam.reset();
        } else {
            if (!m_pUDTParam) m_pUDTParam = std::make_unique<tagSpeciUDTParam>();
            *m_pUDTParam = *param;
            copy = std::make_unique<tagSpeciUDTParam>(*m_pUDTParam);
        }
    }
    if (AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic()) logic->SetUDTParam(copy.get());
    return true;
}

bool CAVGSession::NewMediaEngine(IMultiMediaEngine** out) {
    // GetAudioCategory may take the audio-logic lock, and Open calls this with the engine lock
    // held. That fixes the lock order as engine before audio logic.
    return CreateMultiMediaEngine(Util::AVGSDK::GetDataDirectory().c_str(), out, GetAudioCategory(),
                                  GetRecvMixStreamCount(), GetSpeakerStreamType(), GetWWisePluginMode() != 0);
}

AVScopePtr<ICoreAudioLogic> CAVGSession::NewAudioLogic() {
    AVScopePtr<CAVGAudioLogic> audio(ScopePtrNew);
    return AVScopePtr<ICoreAudioLogic>(audio.get());
}

AVScopePtr<CAVGRoomLogicProxy> CAVGSession::NewRoomLogicProxy() {
    return AVScopePtr<CAVGRoomLogicProxy>(ScopePtrNew);
}

// Does nothing while an engine exists. If the engine can't be made, no audio logic is created
// either, and a later call can try again.
void CAVGSession::Open() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        if (m_pMMEngine) return;
        IMultiMediaEngine* bridge = nullptr;
        if (!NewMediaEngine(&bridge) || bridge == nullptr) return;
        m_pMMEngine.Attach(bridge);
        m_pMMEngine->SetMediaEngineSink(m_pEngineSink.get());
        m_pMMEngine->SetUserID(Util::AVGSDK::GetSelfUin());
    }
    // Called for its side effect: the first GetAudioLogic creates the audio logic, which by now
    // receives the new engine. The session keeps its own reference, so the one returned here is
    // released at once.
    IAVGAudioLogic* audio = nullptr;
    if (GetAudioLogic(&audio)) audio->Release();
}

// Returns the audio logic, creating it on first use. The caller receives a reference and must
// release it or attach it to a scope pointer. The lock is held through creation, so two threads
// can't build two of them.
bool CAVGSession::GetCoreAudioLogic(ICoreAudioLogic** out) {
    if (out == nullptr) return AVAssertFail();
    // The bridge is read first: the engine lock is never taken inside the audio-logic lock.
    AVScopePtr<IMultiMediaEngine> bridge;
    {
        std::lock_guard<std::recursive_mutex> engine(m_engineLock);
        bridge = m_pMMEngine;
    }
    std::lock_guard<std::recursive_mutex> guard(m_audioLogicLock);
    if (!m_pAudioLogic) {
        AVScopePtr<ICoreAudioLogic> audio = NewAudioLogic();
        if (!audio || !audio->Create(bridge.get(), m_pSessionHandle.get(), m_pAudioSink.get()))
            return AVAssertFail();
        // Stored only after Create succeeded; a failed attempt leaves the member empty, and the
        // next call starts afresh.
        m_pAudioLogic = audio;
    }
    m_pAudioLogic->AddRef();
    *out = m_pAudioLogic.get();
    return true;
}

// Unlike GetCoreAudioLogic this creates nothing: before Open or after CloseAV it simply returns
// false.
bool CAVGSession::QueryCoreAudioLogic(ICoreAudioLogic** out) {
    if (out == nullptr) return AVAssertFail();
    std::lock_guard<std::recursive_mutex> guard(m_audioLogicLock);
    if (!m_pAudioLogic) return false;
    m_pAudioLogic->AddRef();
    *out = m_pAudioLogic.get();
    return true;
}

bool CAVGSession::GetAudioLogic(IAVGAudioLogic** out) {
    ICoreAudioLogic* core = nullptr;
    // out is tested first, so no reference is taken that could not be handed over. The local is
    // needed because a pointer to the derived pointer does not convert to a pointer to the base
    // pointer.
    if (out == nullptr || !GetCoreAudioLogic(&core)) return false;
    *out = core;
    return true;
}

bool CAVGSession::QueryAudioLogic(IAVGAudioLogic** out) {
    ICoreAudioLogic* core = nullptr;
    if (out == nullptr || !QueryCoreAudioLogic(&core)) return false;
    *out = core;
    return true;
}

bool CAVGSession::GetCoreMediaEngine(IMultiMediaEngine** out) {
    if (out == nullptr) return false;
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (!m_pMMEngine) return false;
    // The reference is added under the lock; otherwise CloseAV could release the engine between
    // the test and the AddRef.
    m_pMMEngine->AddRef();
    *out = m_pMMEngine.get();
    return true;
}

bool CAVGSession::GetRoomLogic(IAVGRoomLogic** out) {
    CAVGRoomLogic* logic = nullptr;
    if (out == nullptr || !QueryCoreRoomLogic(&logic)) return false;
    *out = logic;
    return true;
}

bool CAVGSession::QueryCoreRoomLogic(CAVGRoomLogic** out) {
    if (out == nullptr) return AVAssertFail();
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy && proxy->GetRoomLogic(out);
}

EAVGROOM_STATE CAVGSession::GetRoomState() {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy ? proxy->GetRoomState() : EAVGROOM_STATE_NONE;
}

// Starts a request for a room; true means only that it was started, since the outcome arrives
// through the callback. It fails while a proxy is installed, which lasts after Close until the
// quit answer has been handled.
bool CAVGSession::Request(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                          tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen,
                          IAVGRoomRequestCallback* callback, int flag) {
    if (Proxy()) return AVAssertFail();
    // The proxy is made outside the session lock: its room events take the session lock inside the
    // proxy's sink lock, so the session never holds its lock while calling into the proxy.
    AVScopePtr<CAVGRoomLogicProxy> proxy = NewRoomLogicProxy();
    if (!proxy ||
        !proxy->Create(roomId, servers, count, sig, sigLen, m_pSessionHandle.get(), m_pRoomSink.get()))
        return AVAssertFail();
    bool installed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_sessionLock);
        // Tested again because another thread may have installed a proxy since the first test. The
        // loser destroys its own proxy outside the lock.
        if (!m_pProxy) {
            m_pProxy = proxy.get();
            installed = true;
        }
    }
    if (!installed) {
        proxy->Destroy();
        return AVAssertFail();
    }
    CAVGRoomLogic* raw = nullptr;
    if (option == nullptr || !proxy->GetRoomLogic(&raw)) return AVAssertFail();
    AVScopePtr<CAVGRoomLogic> logic;
    logic.Attach(raw);
    proxy->SaveAVGAbilityOption(option, callback);
    {
        std::lock_guard<std::mutex> guard(m_udtLock);
        // Applies parameters that were set before this room existed.
        logic->SetUDTParam(m_pUDTParam.get());
    }
    // Must precede AsynRequest, which gives up silently in any other state.
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    AsynRequest(CScopePtr<tagAVGAbilityOption>(option), AVScopePtr<IAVGRoomRequestCallback>(callback), flag);
    return true;
}

void CAVGSession::AsynRequest(CScopePtr<tagAVGAbilityOption> option,
                              AVScopePtr<IAVGRoomRequestCallback> callback, int flag) {
    // Off the session task the method posts itself and returns. The closure holds the session, the
    // option and the callback, so they live until it runs.
    if (!OnSessionTask()) {
        AVScopePtr<CAVGSession> self(this);
        PostToTask("tag_ac_CAVGSessionAsynRequest",
                   [self, option, callback, flag] { self->AsynRequest(option, callback, flag); });
        return;
    }
    AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic();
    // The room may have been closed or have changed state while the closure was waiting; such a
    // request is no longer sent.
    if (!logic || logic->GetRoomState() != EAVGROOM_STATE_REQUESTING) return;
    bool ok = FillAbilityOption(option.get());
    if (ok) ok = logic->Request(option.get(), callback.get(), GetLornScene(), flag);
    // A request that could not be filled or sent is answered as a timeout, so the caller isn't
    // left waiting for a reply.
    if (!ok && callback)
        logic->Request_AsynCallback(logic.get(), callback.get(), EAVGCALLBACK_TIMEOUT, nullptr, 0, false, 0,
                                    0);
}

// Starts leaving the room and returns before that is finished. The proxy stays installed until
// RoomQuit_OnCallback removes it.
void CAVGSession::Close(int reason, IAVGRoomQuitCallback* callback) {
    VYX_LOGI(kTag, "CloseSession, this=%p, m_pRoomQuitCallback=%p", static_cast<void*>(this),
             static_cast<void*>(callback));
    AVGQuality_SetAudioStat();
    // The room's traffic distributions and averages go into the room's report before the room quits.
    if (AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic()) {
        AVGQualityStatistics* raw = nullptr;
        if (AVGQualityStatistics::GetInstance(&raw)) {
            AVScopePtr<AVGQualityStatistics> stats;
            stats.Attach(raw);
            stats->WithContent([&logic](AVGReportContent::tagAVGAllReportContent& content) {
                logic->GetAVQulityInfo(&content);
            });
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_sessionLock);
        // Stored before the proxy is told to close, since the quit answer takes the callback from
        // this member and could otherwise find it empty.
        m_pRoomQuitCallback = callback;
    }
    // Clears the stored parameters so that the next room doesn't inherit them.
    SetUDTParam(nullptr);
    CloseAV();
    if (AVScopePtr<IRoomLogicProxy> proxy = Proxy())
        proxy->Close(static_cast<uint32_t>(reason), m_pOwnQuitCallback.get());
    VYX_LOGI(kTag, "CloseSession end, this=%p", static_cast<void*>(this));
}

// Removes the audio logic before the engine it was created with. Close and the destructor both
// come here; a second run finds the members empty and only logs.
void CAVGSession::CloseAV() {
    VYX_LOGI(kTag, "CloseAV. this=%p", static_cast<void*>(this));
    AVScopePtr<ICoreAudioLogic> audio;
    {
        std::lock_guard<std::recursive_mutex> guard(m_audioLogicLock);
        // Moved out under the lock and destroyed outside it, so new callers no longer find the
        // audio logic and Destroy runs without the lock.
        audio = std::move(m_pAudioLogic);
    }
    if (audio) {
        VYX_LOGI(kTag, "Close Audio.");
        audio->Destroy();
        audio.reset();
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        if (m_pMMEngine) {
            // The sink goes first, so shutting the engine down raises no events into the session.
            m_pMMEngine->SetMediaEngineSink(nullptr);
            m_pMMEngine->UnInitAudEngine();
            m_pMMEngine.reset();
        }
    }
    VYX_LOGI(kTag, "CloseAV end. this=%p", static_cast<void*>(this));
}

void CAVGSession::RoomQuit_OnCallback(IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT result,
                                      tagCsCmdDataReply* reply) {
    VYX_LOGI(kTag, "room quit");
    // The reply belongs to the quit job; the closure holds its own reference for the hop.
    AVScopePtr<CAVGSession> self(this);
    CScopePtr<tagCsCmdDataReply> held(reply);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGSessionOnRoomQuitCallback", [self, result, held] {
            VYX_LOGI(kTag, "room quit");
            AVScopePtr<IRoomLogicProxy> proxy;
            AVScopePtr<IAVGRoomQuitCallback> cb;
            {
                std::lock_guard<std::recursive_mutex> guard(self->m_sessionLock);
                // Both members are taken in one locked step, so a repeated quit answer finds them
                // empty and the callback runs once at most for each Close.
                proxy = std::move(self->m_pProxy);
                cb = std::move(self->m_pRoomQuitCallback);
            }
            // The proxy is gone before the callback runs, so the callback may call Request for
            // another room straight away.
            if (proxy) proxy->Destroy();
            if (cb) cb->OnCallback(cb.get(), result, held.get());
        })));
}

bool CAVGSession::AVRoomIPRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                                   tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy && proxy->RoomRedirect(roomId, servers, count, option, sig, sigLen);
}

bool CAVGSession::IsRoomRedirecting() {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy && proxy->IsRoomRedirecting();
}

bool CAVGSession::IsRoomSwitching() {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    // The cast relies on Request, which installs a CAVGRoomLogicProxy.
    return proxy && static_cast<CAVGRoomLogicProxy*>(proxy.get())->IsRoomSwitching();
}

// Leaves the current room ahead of a switch. After success interception stays on until
// ResetInterceptReceiveDataState is called; after a failure it is switched off again here.
bool CAVGSession::QuitRoomBeforeRoomSwitch() {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    if (!proxy) {
        VYX_LOGI(kTag, "Switch Room RoomLogicProxy == NULL.");
        return false;
    }
    VYX_LOGI(kTag, "Room Switch m_bInterceptReceiveData == true");
    // Set before the quit, so there is no moment in which the room is being left and data is not
    // yet intercepted.
    m_bInterceptReceiveData = true;
    if (proxy->QuitRoomBeforeRoomSwitch()) {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        if (m_pMMEngine) Bridge()->ResetJitterBuffer();
        return true;
    }
    m_bInterceptReceiveData = false;
    VYX_LOGI(kTag, "Room Switch QuitRoomBeforeRoomSwitch failed. m_bInterceptReceiveData == false");
    return false;
}

bool CAVGSession::ResetInterceptReceiveDataState() {
    m_bInterceptReceiveData = false;
    return true;
}

bool CAVGSession::RoomSwitch(uint32_t, const tagRoomSvrInfo* servers, uint32_t count,
                             tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy && proxy->SwitchRoom(servers, count, option, sig, sigLen);
}

// Maps a room type to a role, with one value for speaking and one for listening. A non-zero force
// assumes speaking without asking the audio logic; otherwise a missing audio logic counts as
// listening. Room type 2 with force 0 and no audio logic gives 3, with force 1 it gives 2.
int CAVGSession::GetLornRoleTypeFromRoomType(int roomType, int force) {
    bool speaking = force != 0;
    if (!speaking) {
        AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
        speaking = audio && audio->IsRecStreamEnabled();
    }
    switch (roomType) {
        case 3:
            return speaking ? 5 : 6;
        case 2:
            return speaking ? 2 : 3;
        case 1:
            return speaking ? 1 : 4;
        default:
            return 1;
    }
}

// Picks the audio category for the engine. Outside scene 3 it is 8; inside, a disabled or missing
// recording device selects the audience value, 2 or 7. Otherwise the role decides: room type 2
// gives role 2 and category 6, or 5 when one of its force flags is set.
int CAVGSession::GetAudioCategory() {
    if (GetLornScene() != 3) return 8;
    // With force 1 the role can only be 5, 2 or 1, so the default branch below is just a fallback.
    const int role = GetLornRoleTypeFromRoomType(GetRoomType(), 1);
    AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
    if (!audio || !audio->IsRecDeviceEnabled()) return m_nDefaultAudienceAudioCategory != 0 ? 2 : 7;
    switch (role) {
        case 5:
            return 5;
        case 2:
            return isForceUseMediaVolumeRecord || isForceUseMediaVolumeType2 ? 5 : 6;
        case 1:
            return isForceUseMediaVolumeRecord || isForceUseMediaVolumeType1 ? 5 : 8;
        default:
            return 8;
    }
}

// Same choice as GetAudioCategory but without the force flags: room type 2 with recording enabled
// gives 6 here even where the other returns 5.
int CAVGSession::GetRealAudioCategory() {
    if (GetLornScene() != 3) return 8;
    const int role = GetLornRoleTypeFromRoomType(GetRoomType(), 1);
    AVScopePtr<ICoreAudioLogic> audio = AudioLogic();
    if (!audio || !audio->IsRecDeviceEnabled()) return m_nDefaultAudienceAudioCategory != 0 ? 2 : 7;
    return role == 5 ? 5 : (role == 2 ? 6 : 8);
}

void CAVGSession::SetRoomType(int roomType) {
    VYX_LOGI(kTag, "SetRoomType m_nRoomType=%d roomType= %d", m_nRoomType.load(), roomType);
    m_nRoomType = roomType;
}

// Only stores the value; a running engine is not told from here.
void CAVGSession::SetRecvMixStreamCount(int count) {
    VYX_LOGI(kTag, "SetRecvMixStreamCount m_nRecvMixStreamCount=%d new= %d", m_nRecvMixStreamCount.load(),
             count);
    m_nRecvMixStreamCount = count;
}

void CAVGSession::SetSpeakerStreamType(int type) {
    VYX_LOGI(kTag, "SetSpeakerStreamType m_nSpeakerStreamType=%d new= %d", m_nSpeakerStreamType.load(), type);
    m_nSpeakerStreamType = type;
}

void CAVGSession::SetDefaultAudienceAudioCategory(int category) {
    VYX_LOGI(kTag, "SetDefaultAudienceAudioCategory old=%d new=%d", m_nDefaultAudienceAudioCategory.load(),
             category);
    m_nDefaultAudienceAudioCategory = category;
}

// Tells whether the count is news: true if it changed or if the latch was set. With the latch set
// and an old count of 3, setting 3 returns true, and setting 3 again returns false.
bool CAVGSession::SetaudioStreamsNum(uint32_t n) {
    const uint32_t old = m_dwAudioStreams.exchange(n);
    // Taken in a statement of its own, because inside the || below a short circuit could leave the
    // latch set.
    const bool first = m_bStreamNumLatch.exchange(false);
    return first || old != n;
}

namespace {
// Applies the rule of SetaudioStreamsNum to a given field and latch. The three user counts share
// one latch, so the first setter called after it was set consumes it, and the others then report
// only real changes.
bool SetCount(std::atomic<uint32_t>& field, std::atomic<bool>& latch, uint32_t n) {
    const uint32_t old = field.exchange(n);
    const bool first = latch.exchange(false);
    return first || old != n;
}
}  // namespace

bool CAVGSession::SetallUserNum(uint32_t n) {
    return SetCount(m_dwAllUsers, m_bUserNumLatch, n);
}
bool CAVGSession::SetaccUserNum(uint32_t n) {
    return SetCount(m_dwAccUsers, m_bUserNumLatch, n);
}
bool CAVGSession::SetproxyUserNum(uint32_t n) {
    return SetCount(m_dwProxyUsers, m_bUserNumLatch, n);
}

// Without a room the result is kNoRoom; otherwise it is the proxy's own result.
int CAVGSession::SendCustomData(const uint8_t* data, int len, int flag) {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy ? proxy->SendCustomData(data, len, flag) : kNoRoom;
}

void CAVGSession::resetCustomSeqCache(uint64_t member) {
    if (AVScopePtr<IRoomLogicProxy> proxy = Proxy()) proxy->resetCustomSeqCache(member);
}

int CAVGSession::StopSendCustomData() {
    AVScopePtr<IRoomLogicProxy> proxy = Proxy();
    return proxy ? proxy->StopSendCustomData() : kNoRoom;
}

int CAVGSession::InitSpatializer(bool, const std::string& resourcePath) {
    // The room is told before the engine is looked up, so its 3D voice setting changes even when
    // there is no engine. An empty path turns it off.
    if (AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic()) logic->Enable3DVoice(!resourcePath.empty());
    AVScopePtr<IMultiMediaEngine> bridge;
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        // The counted copy keeps the engine alive while InitSpatializer runs without the lock.
        bridge = m_pMMEngine;
    }
    if (!bridge) {
        VYX_LOGI(kTag, "m_pMMEngine==NULL");
        return 0x10000;
    }
    return static_cast<CMultiMediaEngine*>(bridge.get())->InitSpatializer(resourcePath.c_str());
}

// Collects what this client can do for the room request. Without an engine it fails, which
// AsynRequest turns into the timeout answer; a missing audio logic merely leaves the audio part
// unfilled.
bool CAVGSession::FillAbilityOption(tagAVGAbilityOption* option) {
    stMediaEngineAbilityDef table;
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        if (option == nullptr || !m_pMMEngine) return AVAssertFail();
        // Copied into a local table so that the engine lock is free again before the audio logic
        // is fetched and possibly created.
        Bridge()->GetLocalAbilityTable(&table);
    }
    // Force 1 requests the speaking role even while nothing is being recorded: room type 1 yields
    // 1, not 4.
    option->limitGeneral.dwGeneralRoleType =
        static_cast<uint32_t>(GetLornRoleTypeFromRoomType(GetRoomType(), 1));
    FillGeneralLimit(&table, option);
    ICoreAudioLogic* raw = nullptr;
    if (GetCoreAudioLogic(&raw)) {
        AVScopePtr<ICoreAudioLogic> audio;
        audio.Attach(raw);
        audio->FillAudioLimit(&table, option);
    }
    if (AVScopePtr<CAVGRoomLogic> logic = CurrentRoomLogic()) logic->FillUDTLimit(option);
    return true;
}

bool CAVGSession::FillGeneralLimit(stMediaEngineAbilityDef* table, tagAVGAbilityOption* option) {
    if (table == nullptr || option == nullptr) return AVAssertFail();
    // The CPU description of this machine, as the device information reads it.
    CMacDevInfo device;
    tagCPULimit& cpu = option->limitGeneral.limitCPU;
    cpu.dwMHz = device.getCpuClockMHz();
    cpu.u64ID = device.getCpuTypeCode();
    cpu.dwCount = device.getCpuCnt();
    cpu.dwCacheL2 = device.getCacheSize(2);
    cpu.dwCacheL3 = device.getCacheSize(3);
    cpu.strName = device.getCpuBrand().c_str();
    cpu.strDevName = device.getDevName().c_str();
    // The bits are ORed in, so flags already set in the option survive.
    option->dwFlags |= 1u << 12;
    option->dwFlags |= 1u;
    // Only the low eight bits fit the field: a value of 258 would be sent as 2.
    option->limitGeneral.cClientType = static_cast<uint8_t>(Util::AVGSDK::GetClientType() & 0xFF);
    option->limitGeneral.strOS = device.getOSType().c_str();
    option->limitGeneral.dwDevice = 5;
    option->limitGeneral.cPeer = static_cast<uint8_t>(device.getAPType());
    return true;
}

}  // namespace korvane::av
