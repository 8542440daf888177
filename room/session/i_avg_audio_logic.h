#pragma once
// The audio logic of one room as the upper layer (IAVGAudioLogic) and its session (ICoreAudioLogic)
// see it: devices, streams and volumes, the speaking check and black list, audio parameters, and
// the engine's accompaniment, effects, recording, audio-data, spatializer and latency-test
// operations with their public result codes.
#include <cstdint>

#include "engine/observer/zoft_data_interface.h"
#include "runtime/base/strutf16.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class bi_array;
class IMultiMediaEngine;
class ICoreSession;
class IAudioSink;
template <class T>
class CRefObjectProxy;
struct tagMEAudioStatDef;
struct tagMEAudioErrorInfoDef;
struct tagMEAudParam;
struct tagAudioControl;
struct tagAVGAbilityOption;
struct stMediaEngineAbilityDef;

}  // namespace korvane::av

namespace korvane::av {

// The codec parameters derived from the role configuration.
struct tagAudParam {
    uint32_t dwCodec = 0;
    uint32_t dwFs = 0;  // Hz
    uint32_t dwCh = 0;
    uint32_t dwDuration = 0;  // ms per packet
    uint32_t dwBitrate = 0;   // bit/s
    uint32_t dwAecFlag = 0;
    uint32_t dwAgcFlag = 0;
    uint32_t dwAnsFlag = 0;
    uint32_t dwVadFlag = 0;
    uint32_t dwFecFlag = 0;
    uint32_t dwAudJitterMinDelayMs = 0;
    uint32_t dwAudJitterMaxMaxDelayMs = 0;
    uint32_t dwAudJitterMinMaxDelayMs = 0;
    uint32_t dwAudJitterDropScalefactor = 100;
};

class IAVGAudioLogic : public AVObject {
public:
    using AudioDataCallback = CZOFTDataInterface::fcb;
    using AudioDataFormat = CZOFTDataInterface::audio_param;

    // Engine lifecycle (carried out on the worker task) and the application's pause and resume.
    virtual void InitAudEngine() = 0;
    virtual void UnInitAudEngine() = 0;
    // The bridge's result; -1 without a bridge.
    virtual int PauseEngine() = 0;
    virtual void StartEngine() = 0;
    // Device switches and selections (id "0": the system default; "": none); force selects again
    // even when the id is the current one.
    virtual void EnableAudioCapture(bool enable) = 0;
    virtual void EnableAudioPlay(bool enable) = 0;
    virtual void SetRecDeviceID(xp::strutf16 id, bool force) = 0;
    virtual void SetPlayDeviceID(xp::strutf16 id, bool force) = 0;
    // The bridge's result; 0 without a bridge.
    virtual int EnableLoopback(bool enable) = 0;
    virtual bool IsRecDeviceEnabled() = 0;
    virtual bool IsPlayDeviceEnabled() = 0;
    virtual bool IsRecStreamEnabled() = 0;
    virtual bool IsPlayStreamEnabled() = 0;
    // Stream switches: sending (capture) and receiving (playback).
    virtual void EnableAudioSend(bool enable) = 0;
    virtual void EnableAudioRecv(bool enable) = 0;
    // Stream volumes in percent (0..100): getters false for a null out.
    virtual bool GetRecVolumn(uint32_t* out) = 0;
    virtual void SetRecVolumn(uint32_t volume) = 0;
    // Current signal level of the capture device, percent: bridge result, 0 without a bridge.
    virtual int GetRecDynamicVolumn(uint32_t* out) = 0;
    // Device volume in percent (0 while the device is off): bridge result, 0 when off or missing.
    virtual int GetRecDeviceVolumn(uint32_t* out) = 0;
    virtual void SetRecDeviceVolumn(uint32_t volume) = 0;
    virtual bool GetPlayVolumn(uint32_t* out) = 0;
    virtual void SetPlayVolumn(uint32_t volume) = 0;
    virtual int GetPlayDynamicVolumn(uint32_t* out) = 0;
    // A member's signal level in percent (0 or the own id: the send level); 0 without a bridge.
    virtual uint32_t GetDynamicVolume(uint64_t id) = 0;
    virtual int GetPlayDeviceVolumn(uint32_t* out) = 0;
    virtual void SetPlayDeviceVolumn(uint32_t volume) = 0;
    // A member's playback volume (percent): bridge result, 0 without a bridge.
    virtual int SetSpeakerVolumeByOpenID(uint64_t id, int volume) = 0;
    virtual int GetSpeakerVolumeByOpenID(uint64_t id) = 0;
    // Scene (audio category): set on the worker task, or at once with the bridge's result (-1 missing).
    virtual void AsyncSetScene(int scene) = 0;
    virtual void UpdateScene() = 0;
    virtual int SetScene(int scene) = 0;
    virtual int GetScene() = 0;
    // The bridge's receive-state reset: its result, -1 without a bridge.
    virtual int ClearAudioRecvState() = 0;

    // Speaking check: every interval ms, a member silent for more than threshold ticks counts as
    // stopped; a zero value stops the check.
    virtual void SetCheckTimer(uint32_t intervalMs, uint32_t threshold) = 0;
    // Members speaking now, ascending, as a new array with a reference in *out.
    virtual bool GetAllSpeakingUin(bi_array** out) = 0;
    virtual bool IsUinSpeaking(uint64_t id) = 0;
    // The local audio black list: listed members are neither heard nor counted as speaking.
    virtual void Blacklist_Add(uint64_t id) = 0;
    virtual void Blacklist_Remove(uint64_t id) = 0;
    virtual void Blacklist_Clear() = 0;
    virtual bool Blacklist_Exist(uint64_t id) = 0;
    virtual bool Blacklist_GetAll(bi_array** out) = 0;
    // Audio stamps per member; with stored false the monotonic ms count is given instead.
    virtual void AudioStampAccount(uint64_t id, uint64_t stamp) = 0;
    virtual bool GetUserAudioStamp(uint64_t id, uint64_t& out, bool stored) = 0;
    // Statistics and quality of the bridge (0 without a bridge).
    virtual bool GetStat(tagMEAudioStatDef* out, bool refresh) = 0;
    virtual bool GetEngineStat(char* text, int size) = 0;
    virtual bool GetErrorInfo(tagMEAudioErrorInfoDef* out) = 0;
    virtual void GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) = 0;
    // The last pushed audio parameter: false when none was pushed.
    virtual bool GetPushAudioParam(tagMEAudParam* out) = 0;
    // Keeps the codec parameters from the role configuration: false for null.
    virtual bool SetAudioCodecParam(tagAudParam* param) = 0;
    // Hands the kept codec parameters to the engine (on the worker) when a stream already runs and no
    // parameters were pushed, so that a role configuration arriving during a call takes effect then;
    // otherwise the parameters wait for the next stream to start.
    virtual void ApplyAudioCodecParam() = 0;

    // Audio-data callbacks, formats and volumes by source type (below 8); 65536 without a bridge.
    virtual int RegAudioDataCb(int type, AudioDataCallback callback, void* user, int fadeInMs) = 0;
    virtual int UnregAudioDataCb(int type, AudioDataCallback callback, int fadeOutMs) = 0;
    virtual int UnregAudioDataCb(int type) = 0;
    virtual int SetAudioDataFormat(int type, AudioDataFormat* format) = 0;
    virtual int GetAudioDataFormat(int type, AudioDataFormat* format) = 0;
    virtual int SetAudioDataVolume(int type, AudioDataCallback callback, float volume) = 0;
    virtual int GetAudioDataVolume(int type, AudioDataCallback callback, float* volume) = 0;
    virtual int SetAudioDataDBVolume(int type, AudioDataCallback callback, int db) = 0;
    virtual int GetAudioDataDBVolume(int type, AudioDataCallback callback, int* db) = 0;
    // No effect in this system: 0 (-1 without a bridge).
    virtual int SetAudioFeatureParam(int kind, int value) = 0;
    virtual int GetAudioFeatureParam(int kind, int* value) = 0;
    // Streams mixed on receive: -1 without a bridge.
    virtual int GetRecvMixStreamCount() = 0;
    // 0 when the bridge takes it, 1004 otherwise, -1 without a bridge.
    virtual int SetAudioMixCount(int count) = 0;
    // Capture-to-play delay, ms.
    virtual int GetCapPlayDelay() = 0;
    virtual int SetVoiceChangeType(int type) = 0;
    virtual int SetKaraokeType(int type) = 0;
    // The karaoke effect's user-defined equalizer (11 values) and reverb (7 values); either may be null.
    virtual int SetKaraokeType(float* equalizer, float* reverb) = 0;
    // Spatializer: -1 (false) without a bridge.
    virtual int EnableSpatializer(bool enable) = 0;
    virtual bool IsEnableSpatializer() = 0;
    virtual int UpdateSpatializer(uint64_t id, float x, float y, float z) = 0;
    // External capture and render.
    virtual int FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels, int bits) = 0;
    virtual int EnableExternalCap(bool enable) = 0;
    virtual bool IsEnableExternalCap() = 0;
    virtual int EnableExternalRnd(bool enable) = 0;
    virtual bool IsEnableExternalRnd() = 0;
    virtual int ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels, int bits) = 0;
    // Accompaniment: public result codes (0 success, 4000 + n, 7014, 65536 without a bridge).
    virtual int SetAccompanyKey(int key) = 0;
    virtual int StartAccompany(const char* path, bool loopBack, int loopCount, int duckerInMs,
                               uint32_t extra) = 0;
    virtual int StopAccompany(int duckerOutMs) = 0;
    virtual int PauseAccompany() = 0;
    virtual int ResumeAccompany() = 0;
    virtual bool IsAccompanyPlayEnd() = 0;
    virtual int EnableAccompanyPlay(bool enable) = 0;
    virtual int EnableAccompanyLoopBack(bool enable) = 0;
    // Volume in percent.
    virtual int SetAccompanyVolume(int volume) = 0;
    virtual int GetAccompanyVolume() = 0;
    // Own accompaniment file length and position, ms.
    virtual uint32_t GetAccompanyFileTotalTimeByMs() = 0;
    virtual uint32_t GetAccompanyFileCurrentPlayedTimeByMs() = 0;
    // A member's (id as decimal text) accompaniment length and position, ms (0 unknown).
    virtual uint32_t GetAccompanyFileTotalTimeByMs(const char* id) = 0;
    virtual uint32_t GetAccompanyFileCurrentPlayedTimeByMs(const char* id) = 0;
    virtual void SetOtherAccompanyTimeByMs(const char* id, uint32_t totalMs, uint32_t playedMs) = 0;
    virtual int SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms) = 0;
    virtual int StartChorusVocalAccompaniment(const char* id) = 0;
    virtual int StopChorusVocalAccompaniment() = 0;
    // Sound effects; volumes in percent; codes 0 or 4050 + n.
    virtual int GetEffectsVolume() = 0;
    virtual int SetEffectsVolume(int volume) = 0;
    virtual int GetEffectVolume(int soundId) = 0;
    virtual int SetEffectVolume(int soundId, int volume) = 0;
    virtual int PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                           int volume) = 0;
    virtual int PauseEffect(int soundId) = 0;
    virtual int PauseAllEffects() = 0;
    virtual int ResumeEffect(int soundId) = 0;
    virtual int ResumeAllEffects() = 0;
    virtual int StopEffect(int soundId) = 0;
    virtual int StopAllEffects() = 0;
    // File recording; codes 0 or 5000 + n.
    virtual int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                            bool remote) = 0;
    virtual int StopRecord() = 0;
    virtual int PauseRecord() = 0;
    virtual int ResumeRecord() = 0;
    virtual int EnableRecordLocalMic(bool enable) = 0;
    virtual int EnableRecordAccompany(bool enable) = 0;
    virtual int EnableRecordRemote(bool enable) = 0;
    // Hardware latency tests: the engine's own results.
    virtual int StartRecordForHardwareDelayTest() = 0;
    virtual int StopRecordForHardwareDelayTest() = 0;
    virtual void SetHardWareDelay(int ms) = 0;
    virtual int StartPreviewDelayTest() = 0;
    virtual int StopPreviewDelayTest() = 0;
    virtual bool IsPreviewDelayTestEnd() = 0;
    virtual bool IsHardWareDelayRecordOverFlow() = 0;
};

class ICoreAudioLogic : public IAVGAudioLogic {
public:
    // Takes the bridge (by its weak holder), the session proxy and the sink. True.
    virtual bool Create(IMultiMediaEngine* bridge, CRefObjectProxy<ICoreSession>* session,
                        IAudioSink* sink) = 0;
    // Releases the sink, empties the speaking map and black list, stops the speaking check.
    virtual void Destroy() = 0;
    // Fills the option's audio limit and special parameters from the engine's abilities.
    virtual bool FillAudioLimit(stMediaEngineAbilityDef* table, tagAVGAbilityOption* option) = 0;
    // Applies and keeps the server's audio parameters.
    virtual void OnRecvQosPush(tagAudioControl* control) = 0;
    // One speaking event of member id.
    virtual void CheckUserAudio(uint64_t id) = 0;
    // Hello round-trip time (ms) and value, passed to the bridge.
    virtual void OnHelloEnd(uint32_t rtt, uint16_t value) = 0;
    virtual void OnDetectAudioDataIssue(uint32_t code) = 0;
    // Forgets who is speaking without any event.
    virtual void ClearCheckMap() = 0;
    virtual uint32_t GetKalmanThreshold() = 0;
};

}  // namespace korvane::av
