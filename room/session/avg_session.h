#pragma once
// CAVGSession: the AV session of one room. It owns the room-logic proxy (and through it the room
// logics), the audio logic and the engine bridge; carries every voice packet between the bridge and
// the room logic in both directions; relays room and audio events to one IAVGSessionSink on the main
// thread; and feeds the hello and the quality statistics. IAVGSDK makes sessions.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/vjx_detail_stat.h"
#include "report/vjx_sample_stat.h"
#include "room/protocol/ability_option.h"
#include "room/session/avg_room_logic_proxy.h"
#include "room/session/core_session.h"
#include "room/session/i_audio_sink.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/session/i_avg_session_sink.h"
#include "room/session/i_media_engine_sink.h"
#include "room/session/i_multi_media_engine.h"
#include "room/session/ref_object_proxy.h"
#include "room/session/room_sink_adapters.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"

namespace AVREST {
class IBandEstimator;
}

namespace korvane::av {

using AVREST::IBandEstimator;
class CMultiMediaEngine;
struct tagMEAudioErrorInfoDef;
struct tagStreamPacket;

class IAVGSession;

// The room stack's entry: makes sessions.
class IAVGSDK {
public:
    virtual ~IAVGSDK() = default;
    // Makes a session reporting to sink into *out (with a reference); *out stays unchanged on failure.
    // Always 0.
    virtual int CreateSession(IAVGSessionSink* sink, IAVGSession** out) = 0;
};
// The process-wide entry (made on first call, no reference added).
IAVGSDK* AVGAPI_GetSDKInstance();

// The session as the room layer above it sees it.
class IAVGSession : public ICoreSession {
public:
    virtual bool SetUDTParam(const tagSpeciUDTParam* param) = 0;
    virtual bool Request(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                         tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen,
                         IAVGRoomRequestCallback* callback, int flag) = 0;
    virtual void Open() = 0;
    virtual void Close(int reason, IAVGRoomQuitCallback* callback) = 0;
    virtual bool GetRoomLogic(IAVGRoomLogic** out) = 0;
    virtual bool QueryAudioLogic(IAVGAudioLogic** out) = 0;
    virtual bool AVRoomIPRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                                  tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) = 0;
    virtual bool IsRoomRedirecting() = 0;
    virtual bool QuitRoomBeforeRoomSwitch() = 0;
    virtual bool ResetInterceptReceiveDataState() = 0;
    virtual bool RoomSwitch(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                            tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) = 0;
    virtual bool IsRoomSwitching() = 0;
    // The engine's error summary (through the bridge): the error code, the large and small speech
    // breaks, and the loss-protection group failures. Without a bridge the counts answer 0 and the
    // breaks leave their outputs as they were.
    virtual uint32_t GetAudioEngineErrorCode() { return 0; }
    virtual void GetAudioBreakNum(uint32_t& /*large*/, uint32_t& /*small*/) {}
    virtual uint32_t GetRSGroupeFail() { return 0; }
    virtual int GetAudioCategory() = 0;
    virtual int GetRealAudioCategory() = 0;
    virtual void SetRoomType(int roomType) = 0;
    virtual bool SetaudioStreamsNum(uint32_t n) = 0;
    virtual uint32_t GetaudioStreamsNumber() = 0;
    virtual bool SetallUserNum(uint32_t n) = 0;
    virtual uint32_t GetallUserNum() = 0;
    virtual bool SetaccUserNum(uint32_t n) = 0;
    virtual uint32_t GetaccUserNum() = 0;
    virtual bool SetproxyUserNum(uint32_t n) = 0;
    virtual uint32_t GetproxyUserNum() = 0;
    virtual int GetLornRoleType() = 0;
    virtual void SetRecvMixStreamCount(int count) = 0;
    virtual int GetRecvMixStreamCount() = 0;
    virtual void SetSpeakerStreamType(int type) = 0;
    virtual int GetSpeakerStreamType() = 0;
    virtual void SetWWisePluginMode(int mode) = 0;
    virtual int GetWWisePluginMode() = 0;
    virtual void SetDefaultAudienceAudioCategory(int category) = 0;
    virtual void AVGQuality_SetAudioStat() = 0;
    // Tells the room logic whether a spatializer resource path is set and hands the path to the engine
    // bridge; 65536 when the session has no bridge.
    virtual int InitSpatializer(bool enable, const std::string& resourcePath) = 0;
    virtual int SendCustomData(const uint8_t* data, int len, int flag) = 0;
    virtual void resetCustomSeqCache(uint64_t member) = 0;
    virtual int StopSendCustomData() = 0;
};

// Forwards the audio logic's events to the session while it lives.
template <class Host>
class CAudioSink : public IAudioSink {
public:
    explicit CAudioSink(Host* host) : m_pHost(host->template GetWeakPtr<Host>()) {}
    void OnDeviceStart(std::string device, int value) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->AudioLogic_OnDeviceStart(device, value);
    }
    void OnDeviceStop(std::string device, int value) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->AudioLogic_OnDeviceStop(device, value);
    }
    void OnUserSwitch(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                      const std::vector<uint64_t>& c, const std::vector<uint64_t>& d) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->AudioLogic_OnUserSwitch(a, b, c, d);
    }
    void OnDetectAudioDataIssue(uint32_t code) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->AudioLogic_OnDetectAudioDataIssue(code);
    }

private:
    AVWeakPtr<Host> m_pHost;
};

// Forwards the bridge's callbacks to the session while it lives.
template <class Host>
class CMediaEngineSink : public IMediaEngineSink {
public:
    explicit CMediaEngineSink(Host* host) : m_pHost(host->template GetWeakPtr<Host>()) {}
    void OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
                            uint8_t* sent) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) {
            h->OnMESendStreamData(head, headLen, data, len, stamp, sent);
        } else if (sent != nullptr) {
            *sent = 0;
        }
    }
    void OnMEEvent(uint32_t index, uint32_t event, uint32_t param0, uint64_t param1) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->OnMEEvent(index, event, param0, param1);
    }
    void OnMEArqRequest(uint64_t member, uint32_t kind, uint32_t* list, uint32_t count) override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->OnMEArqRequest(member, kind, list, count);
    }
    void OnAsyResumeZOFT() override {
        AVScopePtr<Host> h;
        if (m_pHost.GetScopePtr(h)) h->OnAsyResumeZOFT();
    }

private:
    AVWeakPtr<Host> m_pHost;
};

class CAVGSession : public IAVGSession, public CAsynCall {
public:
    // Class-wide switches the SDK sets from its context parameters.
    static inline std::atomic<bool> isForceUseMediaVolumeRecord{false};
    static inline std::atomic<bool> isForceUseMediaVolumeType1{false};
    static inline std::atomic<bool> isForceUseMediaVolumeType2{false};
    // Result of custom-data operations without a room.
    static constexpr int kNoRoom = 1201;

    CAVGSession();
    ~CAVGSession() override;

    // Keeps sink. True.
    bool Create(IAVGSessionSink* sink);

    // IAVGSession
    bool SetUDTParam(const tagSpeciUDTParam* param) override;
    bool Request(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption* option,
                 const uint8_t* sig, uint32_t sigLen, IAVGRoomRequestCallback* callback, int flag) override;
    // Makes the bridge (once) and the audio logic; on the worker task.
    void Open() override;
    // Releases the audio side and closes the room; the quit completes on the main thread.
    void Close(int reason, IAVGRoomQuitCallback* callback) override;
    bool GetRoomLogic(IAVGRoomLogic** out) override;
    bool GetAudioLogic(IAVGAudioLogic** out) override;
    bool QueryAudioLogic(IAVGAudioLogic** out) override;
    bool AVRoomIPRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                          tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) override;
    bool IsRoomRedirecting() override;
    bool QuitRoomBeforeRoomSwitch() override;
    bool ResetInterceptReceiveDataState() override;
    bool RoomSwitch(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                    tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) override;
    // Whether a switch room logic is in place.
    bool IsRoomSwitching() override;
    uint32_t GetAudioEngineErrorCode() override;
    void GetAudioBreakNum(uint32_t& large, uint32_t& small) override;
    uint32_t GetRSGroupeFail() override;
    int GetAudioCategory() override;
    int GetRealAudioCategory() override;
    void SetRoomType(int roomType) override;
    int GetRoomType() override { return m_nRoomType.load(); }
    bool SetaudioStreamsNum(uint32_t n) override;
    uint32_t GetaudioStreamsNumber() override { return m_dwAudioStreams.load(); }
    bool SetallUserNum(uint32_t n) override;
    uint32_t GetallUserNum() override { return m_dwAllUsers.load(); }
    bool SetaccUserNum(uint32_t n) override;
    uint32_t GetaccUserNum() override { return m_dwAccUsers.load(); }
    bool SetproxyUserNum(uint32_t n) override;
    uint32_t GetproxyUserNum() override { return m_dwProxyUsers.load(); }
    int GetLornScene() override { return 3; }
    int GetLornRoleType() override { return GetLornRoleTypeFromRoomType(GetRoomType(), false); }
    void SetRecvMixStreamCount(int count) override;
    int GetRecvMixStreamCount() override { return m_nRecvMixStreamCount.load(); }
    void SetSpeakerStreamType(int type) override;
    int GetSpeakerStreamType() override { return m_nSpeakerStreamType.load(); }
    void SetWWisePluginMode(int mode) override { m_nWWisePluginMode = mode; }
    int GetWWisePluginMode() override { return m_nWWisePluginMode.load(); }
    void SetDefaultAudienceAudioCategory(int category) override;
    void AVGQuality_SetAudioStat() override;
    // Switches the current room's 3D voice by whether a resource path is given, then loads the
    // spatializer's resources in the bridge: its result, or 65536 without a bridge.
    int InitSpatializer(bool enable, const std::string& resourcePath) override;
    int SendCustomData(const uint8_t* data, int len, int flag) override;
    void resetCustomSeqCache(uint64_t member) override;
    int StopSendCustomData() override;
    bool FillAbilityOption(tagAVGAbilityOption* option) override;
    int GetLornRoleTypeFromRoomType(int roomType, int force) override;

    bool GetCoreAudioLogic(ICoreAudioLogic** out);
    bool QueryCoreAudioLogic(ICoreAudioLogic** out);
    bool GetCoreMediaEngine(IMultiMediaEngine** out);
    bool QueryCoreRoomLogic(CAVGRoomLogic** out);
    EAVGROOM_STATE GetRoomState();
    void CloseAV();
    // Voice packets handed to the room logic and audio packets handed to the engine so far.
    uint64_t SentPackets() const { return m_u64SentPackets.load(); }
    uint64_t ReceivedPackets() const { return m_u64RecvPackets.load(); }
    // Whether received voice packets are held back from the engine (after a switch's quit).
    bool IsInterceptingReceive() const { return m_bInterceptReceiveData.load(); }

    // Engine side (through the engine sink).
    void OnMEArqRequest(uint64_t member, uint32_t kind, uint32_t* list, uint32_t count);
    void OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
                            uint8_t* sent);
    void OnMEEvent(uint32_t index, uint32_t event, uint32_t param0, uint64_t param1);
    void OnAsyResumeZOFT();

    // Room-logic events (through the room sink).
    void RoomLogic_OnStateChanged(IAVGRoomLogic* logic, uint32_t oldState, uint32_t newState);
    void RoomLogic_OnUserDelete(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserInfoUpdate(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserJoin(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserPosChanged(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnChangeAbilityOption(IAVGRoomLogic* logic, tagAVGAbilityOption* option);
    void RoomLogic_OnHelloBegin(IAVGRoomLogic* logic, Cs0x115_0x116::tagDataSend* hello);
    void RoomLogic_OnHelloEnd(IAVGRoomLogic* logic, uint32_t rtt, uint16_t loss);
    void RoomLogic_OnRecvQosPush(IAVGRoomLogic* logic, tagAudioControl* a, tagVideoControl* v,
                                 tagNetControl* n);
    void RoomLogic_OnUserNetStateNotify(IAVGRoomLogic* logic, bi_array* states);
    void RoomLogic_OnSelfAudioBeSelected(IAVGRoomLogic* logic, bool selected);
    void RoomLogic_OnRecvOtherScPush(IAVGRoomLogic* logic, tagScPushPacketRecv* push);
    void RoomLogic_OnRecvStream(IAVGRoomLogic* logic, tagStreamPacket* packet, int* result, uint32_t counter);
    void RoomLogic_OnServerRefused(IAVGRoomLogic* logic, uint16_t cmd, int code);
    void RoomLogic_OnConnectBreakup(IAVGRoomLogic* logic);
    void RoomLogic_OnConnectResume(IAVGRoomLogic* logic);
    void RoomLogic_OnServerKickOut(IAVGRoomLogic* logic, uint8_t type);
    void RoomLogic_OnRecvIpRedirectScPush(IAVGRoomLogic* logic, const xp::strutf8& address, uint32_t type,
                                          uint32_t value);
    void RoomLogic_OnIpRedirectStatus(IAVGRoomLogic* logic, int error, int status);
    void RoomLogic_OnRoomSwitchStart(IAVGRoomLogic* logic);
    void RoomLogic_OnRoomSwitchStatus(IAVGRoomLogic* logic, int code, uint32_t roomId, int roomType);
    void RoomLogic_OnNeedSyncAudioBanRequest(IAVGRoomLogic* logic);
    void RoomLogic_OnRoomEvent(IAVGRoomLogic* logic, int id, int value, void* data);
    void RoomLogic_OnRoomTypeChanged(IAVGRoomLogic* logic, int oldType, int newType);
    void RoomLogic_OnRoomUserUpdate(IAVGRoomLogic* logic, uint32_t all, uint32_t access, uint32_t proxy);
    void RoomLogic_OnAudioStreamsNumUpdate(IAVGRoomLogic* logic);
    void RoomLogic_OnUinPositionChanged(IAVGRoomLogic*, uint64_t, int, int, int) {}
    void RoomLogic_OnSelfPositionChanged(IAVGRoomLogic*, int*, float*, float*, float*, int) {}

    // Audio-logic events (through the audio sink).
    void AudioLogic_OnDeviceStart(const std::string& device, int value);
    void AudioLogic_OnDeviceStop(const std::string& device, int value);
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>& began, const std::vector<uint64_t>& stopped,
                                 const std::vector<uint64_t>& third, const std::vector<uint64_t>& fourth);
    void AudioLogic_OnDetectAudioDataIssue(uint32_t code);

    // The own quit callback's completion.
    void RoomQuit_OnCallback(IAVGRoomQuitCallback* callback, EAVGCALLBACK_RESULT result,
                             tagCsCmdDataReply* reply);

    // Quality feed steps (run by the hello).
    void AVGQuality_UpdateAudioStat(const tagMEAudioStatDef& stat);
    void AVGQuality_UpdateAVStat();
    void AVGQuality_UpdateDurations();
    void AVGQuality_UpdateRoomStat(uint32_t memberCount);
    uint32_t GetAudioBandwidth();
    uint32_t GetAudioBandwidthStatus();
    void EnableAudioKalman(bool on);
    void SetKalmanThreshold(uint32_t threshold);
    void OnRecvAudioKalman(uint32_t bytes, uint32_t stamp, uint32_t timeMs);
    // Whether the bandwidth estimator exists.
    bool HasBandEstimator();

    // The session's end-report histograms, in the order of their table.
    enum EndReport {
        kSendBitRate,
        kRecvBitRate,
        kJitter,
        kPesq,
        kLossBeforeArq,
        kLossAfterArq,
        kBitRateBeforeArq,
        kBitRateAfterArq,
        kArqMaxRequests,
        kArqAvgRequests,
        kArqMaxCost,
        kArqAvgCost,
        kEndReportCount,
    };
    const CVjxDetailStat& EndReportHistogram(EndReport which) const { return m_endReport[which]; }
    // Bytes of received audio the sampler was given.
    CVjxSampleStat& RecvSizeSampler() { return m_recvSizeStat; }

protected:
    // Makes the audio logic (tests give theirs).
    virtual AVScopePtr<ICoreAudioLogic> NewAudioLogic();
    // Makes the bridge for this session's category and counts.
    virtual bool NewMediaEngine(IMultiMediaEngine** out);
    // Makes the room-logic proxy.
    virtual AVScopePtr<CAVGRoomLogicProxy> NewRoomLogicProxy();

private:
    AVScopePtr<IRoomLogicProxy> Proxy();
    AVScopePtr<ICoreAudioLogic> AudioLogic();
    AVScopePtr<CAVGRoomLogic> CurrentRoomLogic();
    CMultiMediaEngine* Bridge();  // under the engine lock
    // The bridge's error summary into out; false without a bridge.
    bool AudioErrorInfo(tagMEAudioErrorInfoDef& out);
    void AsynRequest(CScopePtr<tagAVGAbilityOption> option, AVScopePtr<IAVGRoomRequestCallback> callback,
                     int flag);
    bool FillGeneralLimit(stMediaEngineAbilityDef* table, tagAVGAbilityOption* option);
    void AsynCheckUserAudio(uint64_t member);
    void AsyncReselectAudioDevice(bool playback);
    // Runs fn on the main thread: at once when already there (unless queued), else at the next poll.
    template <class F>
    void Relay(const char* name, bool queued, F&& fn);
    void RoomEventOnMain(int id, int value, void* data);
    bool OnSessionTask() const;
    void PostToTask(const char* name, std::function<void()> fn);

    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    AVScopePtr<IAVGSessionSink> m_pSink;
    std::recursive_mutex m_sessionLock;  // the proxy and the caller's quit callback
    AVScopePtr<IRoomLogicProxy> m_pProxy;
    AVScopePtr<IAVGRoomQuitCallback> m_pRoomQuitCallback;
    AVScopePtr<CAVGRoomQuitCallback<CAVGSession>> m_pOwnQuitCallback;
    AVScopePtr<CMediaEngineSink<CAVGSession>> m_pEngineSink;
    AVScopePtr<AVGRoomSinkDelegate<CAVGSession>> m_pRoomSink;
    AVScopePtr<CAudioSink<CAVGSession>> m_pAudioSink;
    AVScopePtr<CRefObjectProxy<ICoreSession>> m_pSessionHandle;
    std::recursive_mutex m_audioLogicLock;
    AVScopePtr<ICoreAudioLogic> m_pAudioLogic;
    std::recursive_mutex m_engineLock;  // the bridge pointer and the session's calls into the bridge
    AVScopePtr<IMultiMediaEngine> m_pMMEngine;
    std::mutex m_udtLock;
    std::unique_ptr<tagSpeciUDTParam> m_pUDTParam;
    std::atomic<int> m_nRoomType{-1};
    std::atomic<int> m_nRecvMixStreamCount{12};
    std::atomic<int> m_nDefaultAudienceAudioCategory{0};
    std::atomic<int> m_nSpeakerStreamType{0};
    std::atomic<int> m_nWWisePluginMode{0};
    std::atomic<uint32_t> m_dwAllUsers{0}, m_dwAccUsers{0}, m_dwProxyUsers{0}, m_dwAudioStreams{0};
    std::atomic<bool> m_bUserNumLatch{true}, m_bStreamNumLatch{true};
    std::atomic<bool> m_bInterceptReceiveData{false};
    std::atomic<uint64_t> m_u64SentPackets{0}, m_u64RecvPackets{0};
    std::mutex m_estimatorLock;
    IBandEstimator* m_pBandEstimator = nullptr;
    std::atomic<uint32_t> m_dwBandwidthQueries{0};
    std::mutex m_statLock;  // the sampler and the end-report histograms
    CVjxSampleStat m_recvSizeStat{1};
    CVjxDetailStat m_endReport[kEndReportCount];
};

}  // namespace korvane::av
