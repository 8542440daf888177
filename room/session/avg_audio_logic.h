#pragma once
// CAVGAudioLogic: the per-room controller of the local audio. It turns the upper layer's wishes
// (devices, streams, volumes, scene) into calls on the engine bridge on the shared worker task,
// reports device changes and speaking members to its sink, keeps the local black list, the audio
// stamps and the audio parameters, decodes the engine's audio capability, and passes the engine's
// accompaniment, effect, recording, audio-data and spatializer operations through with public codes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "room/session/audio_capability.h"
#include "room/session/core_session.h"
#include "room/session/i_audio_sink.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/session/me_aud_param.h"
#include "room/session/multi_media_engine.h"
#include "room/session/ref_object_proxy.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_weak_ref.h"

namespace korvane::av {

class CAVGAudioLogic : public ICoreAudioLogic, public CAsynCall {
public:
    // Device names reported to the sink.
    static constexpr const char* kMicName = "\\audio\\mic";
    static constexpr const char* kPlayerName = "\\audio\\player";
    // Direction masks of the worker operations.
    static constexpr uint32_t kCapture = 1;
    static constexpr uint32_t kPlayback = 2;

    struct tagAudioDevice {
        xp::strutf16 currentId;             // the id last selected in the bridge
        xp::strutf16 wantedId{"0"};         // "0": system default; "": select nothing
        std::atomic<uint8_t> deviceOn{0};   // the upper layer's device switch
        std::atomic<uint8_t> streamOn{0};   // capture: send; playback: receive
        std::atomic<uint32_t> volume{100};  // percent
        std::atomic<uint8_t> force{0};      // select even when the id is the current one
    };

    CAVGAudioLogic();
    ~CAVGAudioLogic() override;

    // ICoreAudioLogic
    bool Create(IMultiMediaEngine* bridge, CRefObjectProxy<ICoreSession>* session, IAudioSink* sink) override;
    void Destroy() override;
    bool FillAudioLimit(stMediaEngineAbilityDef* table, tagAVGAbilityOption* option) override;
    void OnRecvQosPush(tagAudioControl* control) override;
    void CheckUserAudio(uint64_t id) override;
    void OnHelloEnd(uint32_t rtt, uint16_t value) override;
    void OnDetectAudioDataIssue(uint32_t code) override;
    void ClearCheckMap() override;
    uint32_t GetKalmanThreshold() override;

    // IAVGAudioLogic: engine, devices, streams, volumes, scene
    void InitAudEngine() override;
    void UnInitAudEngine() override;
    int PauseEngine() override;
    void StartEngine() override;
    void EnableAudioCapture(bool enable) override;
    void EnableAudioPlay(bool enable) override;
    void SetRecDeviceID(xp::strutf16 id, bool force) override;
    void SetPlayDeviceID(xp::strutf16 id, bool force) override;
    int EnableLoopback(bool enable) override;
    bool IsRecDeviceEnabled() override { return m_recorder.deviceOn.load() != 0; }
    bool IsPlayDeviceEnabled() override { return m_player.deviceOn.load() != 0; }
    bool IsRecStreamEnabled() override { return m_recorder.streamOn.load() != 0; }
    bool IsPlayStreamEnabled() override { return m_player.streamOn.load() != 0; }
    void EnableAudioSend(bool enable) override;
    void EnableAudioRecv(bool enable) override;
    bool GetRecVolumn(uint32_t* out) override;
    void SetRecVolumn(uint32_t volume) override;
    int GetRecDynamicVolumn(uint32_t* out) override;
    int GetRecDeviceVolumn(uint32_t* out) override;
    void SetRecDeviceVolumn(uint32_t volume) override;
    bool GetPlayVolumn(uint32_t* out) override;
    void SetPlayVolumn(uint32_t volume) override;
    int GetPlayDynamicVolumn(uint32_t* out) override;
    uint32_t GetDynamicVolume(uint64_t id) override;
    int GetPlayDeviceVolumn(uint32_t* out) override;
    void SetPlayDeviceVolumn(uint32_t volume) override;
    int SetSpeakerVolumeByOpenID(uint64_t id, int volume) override;
    int GetSpeakerVolumeByOpenID(uint64_t id) override;
    void AsyncSetScene(int scene) override;
    void UpdateScene() override;
    int SetScene(int scene) override;
    int GetScene() override;
    int ClearAudioRecvState() override;

    // Speaking check, black list, stamps, statistics, parameters
    void SetCheckTimer(uint32_t intervalMs, uint32_t threshold) override;
    bool GetAllSpeakingUin(bi_array** out) override;
    bool IsUinSpeaking(uint64_t id) override;
    void Blacklist_Add(uint64_t id) override;
    void Blacklist_Remove(uint64_t id) override;
    void Blacklist_Clear() override;
    bool Blacklist_Exist(uint64_t id) override;
    bool Blacklist_GetAll(bi_array** out) override;
    void AudioStampAccount(uint64_t id, uint64_t stamp) override;
    bool GetUserAudioStamp(uint64_t id, uint64_t& out, bool stored) override;
    bool GetStat(tagMEAudioStatDef* out, bool refresh) override;
    bool GetEngineStat(char* text, int size) override;
    bool GetErrorInfo(tagMEAudioErrorInfoDef* out) override;
    void GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) override;
    bool GetPushAudioParam(tagMEAudParam* out) override;
    bool SetAudioCodecParam(tagAudParam* param) override;
    void ApplyAudioCodecParam() override;

    // Engine pass-throughs
    int RegAudioDataCb(int type, AudioDataCallback callback, void* user, int fadeInMs) override;
    int UnregAudioDataCb(int type, AudioDataCallback callback, int fadeOutMs) override;
    int UnregAudioDataCb(int type) override;
    int SetAudioDataFormat(int type, AudioDataFormat* format) override;
    int GetAudioDataFormat(int type, AudioDataFormat* format) override;
    int SetAudioDataVolume(int type, AudioDataCallback callback, float volume) override;
    int GetAudioDataVolume(int type, AudioDataCallback callback, float* volume) override;
    int SetAudioDataDBVolume(int type, AudioDataCallback callback, int db) override;
    int GetAudioDataDBVolume(int type, AudioDataCallback callback, int* db) override;
    int SetAudioFeatureParam(int kind, int value) override;
    int GetAudioFeatureParam(int kind, int* value) override;
    int GetRecvMixStreamCount() override;
    int SetAudioMixCount(int count) override;
    int GetCapPlayDelay() override;
    int SetVoiceChangeType(int type) override;
    int SetKaraokeType(int type) override;
    int SetKaraokeType(float* equalizer, float* reverb) override;
    int EnableSpatializer(bool enable) override;
    bool IsEnableSpatializer() override;
    int UpdateSpatializer(uint64_t id, float x, float y, float z) override;
    int FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels, int bits) override;
    int EnableExternalCap(bool enable) override;
    bool IsEnableExternalCap() override;
    int EnableExternalRnd(bool enable) override;
    bool IsEnableExternalRnd() override;
    int ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels, int bits) override;
    int SetAccompanyKey(int key) override;
    int StartAccompany(const char* path, bool loopBack, int loopCount, int duckerInMs,
                       uint32_t extra) override;
    int StopAccompany(int duckerOutMs) override;
    int PauseAccompany() override;
    int ResumeAccompany() override;
    bool IsAccompanyPlayEnd() override;
    int EnableAccompanyPlay(bool enable) override;
    int EnableAccompanyLoopBack(bool enable) override;
    int SetAccompanyVolume(int volume) override;
    int GetAccompanyVolume() override;
    uint32_t GetAccompanyFileTotalTimeByMs() override;
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs() override;
    uint32_t GetAccompanyFileTotalTimeByMs(const char* id) override;
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs(const char* id) override;
    void SetOtherAccompanyTimeByMs(const char* id, uint32_t totalMs, uint32_t playedMs) override;
    int SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms) override;
    int StartChorusVocalAccompaniment(const char* id) override;
    int StopChorusVocalAccompaniment() override;
    int GetEffectsVolume() override;
    int SetEffectsVolume(int volume) override;
    int GetEffectVolume(int soundId) override;
    int SetEffectVolume(int soundId, int volume) override;
    int PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan, int volume) override;
    int PauseEffect(int soundId) override;
    int PauseAllEffects() override;
    int ResumeEffect(int soundId) override;
    int ResumeAllEffects() override;
    int StopEffect(int soundId) override;
    int StopAllEffects() override;
    int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                    bool remote) override;
    int StopRecord() override;
    int PauseRecord() override;
    int ResumeRecord() override;
    int EnableRecordLocalMic(bool enable) override;
    int EnableRecordAccompany(bool enable) override;
    int EnableRecordRemote(bool enable) override;
    int StartRecordForHardwareDelayTest() override;
    int StopRecordForHardwareDelayTest() override;
    void SetHardWareDelay(int ms) override;
    int StartPreviewDelayTest() override;
    int StopPreviewDelayTest() override;
    bool IsPreviewDelayTestEnd() override;
    bool IsHardWareDelayRecordOverFlow() override;

    // The current capture and playback device ids: bridge result, 0 without a bridge.
    int GetRecDeviceID(xp::strutf16& out);
    int GetPlayDeviceID(xp::strutf16& out);
    // Worker-task operations (each hops to the worker task when called elsewhere).
    void AsyncInitAudEngine(AVObject* obj);
    void AsyncUnInitAudEngine(AVObject* obj);
    void AsynUpdateScene(AVObject* obj);
    void AsyncSetSceneInner(AVObject* obj, int scene);
    void AsynUpdateDevice(AVObject* obj, uint32_t mask);
    void AsynCheckStream(AVObject* obj, uint32_t mask);
    void AsynSetVolumn(AVObject* obj, uint32_t capture, uint32_t playback, uint32_t mask);
    void AsynSetDeviceVolumn(AVObject* obj, uint32_t capture, uint32_t playback, uint32_t mask);
    void StartCheckTimer(uint32_t intervalMs, AVObject* obj);
    void KillCheckTimer(AVObject* obj);
    // One tick of the speaking check (the id is not looked at).
    void OnTimer(uint32_t id);
    // Fills the option's special audio parameters from the codec parameter copy. True.
    bool FillSpeciLimit(tagAVGAbilityOption* option);

    // Engine codes to public result codes.
    static int ParseAccompanyErrorCode(int code);
    // logLevel: the level of the failure line (an expected failure is logged at info level).
    static int ParseEffectErrorCode(int code, int logLevel = LOG_LEVEL_ERROR);
    static int ParseRecordErrorCode(int code);
    // The parameter applied while no QoS push has arrived, built from the codec parameter copy.
    tagMEAudParam BuildSpeciAudParam() const;

protected:
    // The periodic speaking-check timer on the worker task (replaced by tests).
    virtual void ArmCheckTimer(uint32_t intervalMs);
    virtual void StopCheckTimers();

private:
    class Timer;
    // The bridge with a reference, or empty when there is none any more.
    AVScopePtr<CMultiMediaEngine> Bridge();
    // The session with a reference, or empty.
    AVScopePtr<ICoreSession> Session();
    // Runs fn now when on the worker task, else posts it there under name holding obj. True when it ran.
    bool OnWorker(const char* name, AVObject* obj, std::function<void()> fn);
    void UpdateDirection(CMultiMediaEngine* bridge, ICoreSession* session, tagAudioDevice& device,
                         uint8_t type);
    void ApplyAudParam(CMultiMediaEngine* bridge);
    void NotifyDevice(const char* name, bool on);
    void NotifySwitch(const std::vector<uint64_t>& began, const std::vector<uint64_t>& stopped);
    static bool MakeIdArray(const std::set<uint64_t>& ids, bi_array** out);

    std::atomic<uint32_t> m_dwSpeakThreshold{0};  // timer ticks; 0: check off
    std::mutex m_speakLock;
    std::map<uint64_t, uint64_t> m_mapSpeak;  // member -> ticks since its last speaking event
    std::mutex m_blackLock;
    std::set<uint64_t> m_setBlackList;
    struct AccInfo {
        uint32_t total = 0;   // ms
        uint32_t played = 0;  // ms
        uint32_t age = 0;     // timer ticks
    };
    std::mutex m_accLock;
    std::map<std::string, AccInfo> m_mapOtherAcc;
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    std::mutex m_bridgeLock;  // the holder pointer and session proxy
    CXPEntityHolder<IMultiMediaEngine>* m_pHolder = nullptr;
    AVScopePtr<CRefObjectProxy<ICoreSession>> m_pSession;
    std::mutex m_sinkLock;
    AVScopePtr<IAudioSink> m_pSink;
    std::mutex m_deviceLock;  // the two records' id texts
    tagAudioDevice m_recorder;
    tagAudioDevice m_player;
    std::mutex m_stampLock;
    std::map<uint64_t, uint64_t> m_mapStamp;
    mutable std::mutex m_paramLock;  // the pushed parameter and the codec parameter copy
    std::unique_ptr<tagMEAudParam> m_pPushParam;
    tagAudParam m_codecParam;
    std::unique_ptr<Timer> m_pTimer;
};

// Creates an audio logic with its creation reference in *out. True.
bool CreateAudioLogic(ICoreAudioLogic** out);

}  // namespace korvane::av
