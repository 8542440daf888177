#pragma once
// Test double of the session's audio logic: every operation answers a neutral value, except the
// capture-stream switch and the mix count, which the test sets, and the codec parameters, which it
// records.
#include <vector>

#include "room/session/i_avg_audio_logic.h"

namespace korvane::av::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class AudioLogicDouble : public IAVGAudioLogic {
public:
    void InitAudEngine() override {}
    void UnInitAudEngine() override {}
    int PauseEngine() override { return {}; }
    void StartEngine() override {}
    void EnableAudioCapture(bool enable) override {}
    void EnableAudioPlay(bool enable) override {}
    void SetRecDeviceID(xp::strutf16 id, bool force) override {}
    void SetPlayDeviceID(xp::strutf16 id, bool force) override {}
    int EnableLoopback(bool enable) override { return {}; }
    bool IsRecDeviceEnabled() override { return {}; }
    bool IsPlayDeviceEnabled() override { return {}; }
    bool IsRecStreamEnabled() override { return recStreamEnabled; }
    bool IsPlayStreamEnabled() override { return {}; }
    void EnableAudioSend(bool enable) override {}
    void EnableAudioRecv(bool enable) override {}
    bool GetRecVolumn(uint32_t* out) override { return {}; }
    void SetRecVolumn(uint32_t volume) override {}
    int GetRecDynamicVolumn(uint32_t* out) override { return {}; }
    int GetRecDeviceVolumn(uint32_t* out) override { return {}; }
    void SetRecDeviceVolumn(uint32_t volume) override {}
    bool GetPlayVolumn(uint32_t* out) override { return {}; }
    void SetPlayVolumn(uint32_t volume) override {}
    int GetPlayDynamicVolumn(uint32_t* out) override { return {}; }
    uint32_t GetDynamicVolume(uint64_t id) override { return {}; }
    int GetPlayDeviceVolumn(uint32_t* out) override { return {}; }
    void SetPlayDeviceVolumn(uint32_t volume) override {}
    int SetSpeakerVolumeByOpenID(uint64_t id, int volume) override { return {}; }
    int GetSpeakerVolumeByOpenID(uint64_t id) override { return {}; }
    void AsyncSetScene(int scene) override {}
    void UpdateScene() override {}
    int SetScene(int scene) override { return {}; }
    int GetScene() override { return {}; }
    int ClearAudioRecvState() override { return {}; }
    void SetCheckTimer(uint32_t intervalMs, uint32_t threshold) override {}
    bool GetAllSpeakingUin(bi_array** out) override { return {}; }
    bool IsUinSpeaking(uint64_t id) override { return {}; }
    void Blacklist_Add(uint64_t id) override {}
    void Blacklist_Remove(uint64_t id) override {}
    void Blacklist_Clear() override {}
    bool Blacklist_Exist(uint64_t id) override { return {}; }
    bool Blacklist_GetAll(bi_array** out) override { return {}; }
    void AudioStampAccount(uint64_t id, uint64_t stamp) override {}
    bool GetUserAudioStamp(uint64_t id, uint64_t& out, bool stored) override { return {}; }
    bool GetStat(tagMEAudioStatDef* out, bool refresh) override { return {}; }
    bool GetEngineStat(char* text, int size) override { return {}; }
    bool GetErrorInfo(tagMEAudioErrorInfoDef* out) override { return {}; }
    void GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) override {}
    bool GetPushAudioParam(tagMEAudParam* out) override { return {}; }
    bool SetAudioCodecParam(tagAudParam* param) override {
        codecParams.push_back(*param);
        return true;
    }
    int RegAudioDataCb(int type, AudioDataCallback callback, void* user, int fadeInMs) override { return {}; }
    int UnregAudioDataCb(int type, AudioDataCallback callback, int fadeOutMs) override { return {}; }
    int UnregAudioDataCb(int type) override { return {}; }
    int SetAudioDataFormat(int type, AudioDataFormat* format) override { return {}; }
    int GetAudioDataFormat(int type, AudioDataFormat* format) override { return {}; }
    int SetAudioDataVolume(int type, AudioDataCallback callback, float volume) override { return {}; }
    int GetAudioDataVolume(int type, AudioDataCallback callback, float* volume) override { return {}; }
    int SetAudioDataDBVolume(int type, AudioDataCallback callback, int db) override { return {}; }
    int GetAudioDataDBVolume(int type, AudioDataCallback callback, int* db) override { return {}; }
    int SetAudioFeatureParam(int kind, int value) override { return {}; }
    int GetAudioFeatureParam(int kind, int* value) override { return {}; }
    int GetRecvMixStreamCount() override { return recvMixStreamCount; }
    int SetAudioMixCount(int count) override { return {}; }
    int GetCapPlayDelay() override { return {}; }
    int SetVoiceChangeType(int type) override { return {}; }
    int SetKaraokeType(int type) override { return {}; }
    int SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER* equalizer,
                       _tag_IZRP_VOICE_TYPE_REVERB* reverb) override {
        return {};
    }
    int EnableSpatializer(bool enable) override { return {}; }
    bool IsEnableSpatializer() override { return {}; }
    int UpdateSpatializer(uint64_t id, float x, float y, float z) override { return {}; }
    int FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels, int bits) override {
        return {};
    }
    int EnableExternalCap(bool enable) override { return {}; }
    bool IsEnableExternalCap() override { return {}; }
    int EnableExternalRnd(bool enable) override { return {}; }
    bool IsEnableExternalRnd() override { return {}; }
    int ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels, int bits) override {
        return {};
    }
    int SetAccompanyKey(int key) override { return {}; }
    int StartAccompany(const char* path, bool loopBack, int loopCount, int duckerInMs,
                       uint32_t extra) override {
        return {};
    }
    int StopAccompany(int duckerOutMs) override { return {}; }
    int PauseAccompany() override { return {}; }
    int ResumeAccompany() override { return {}; }
    bool IsAccompanyPlayEnd() override { return {}; }
    int EnableAccompanyPlay(bool enable) override { return {}; }
    int EnableAccompanyLoopBack(bool enable) override { return {}; }
    int SetAccompanyVolume(int volume) override { return {}; }
    int GetAccompanyVolume() override { return {}; }
    uint32_t GetAccompanyFileTotalTimeByMs() override { return {}; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs() override { return {}; }
    uint32_t GetAccompanyFileTotalTimeByMs(const char* id) override { return {}; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs(const char* id) override { return {}; }
    void SetOtherAccompanyTimeByMs(const char* id, uint32_t totalMs, uint32_t playedMs) override {}
    int SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms) override { return {}; }
    int StartChorusVocalAccompaniment(const char* id) override { return {}; }
    int StopChorusVocalAccompaniment() override { return {}; }
    int GetEffectsVolume() override { return {}; }
    int SetEffectsVolume(int volume) override { return {}; }
    int GetEffectVolume(int soundId) override { return {}; }
    int SetEffectVolume(int soundId, int volume) override { return {}; }
    int PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan, int volume) override {
        return {};
    }
    int PauseEffect(int soundId) override { return {}; }
    int PauseAllEffects() override { return {}; }
    int ResumeEffect(int soundId) override { return {}; }
    int ResumeAllEffects() override { return {}; }
    int StopEffect(int soundId) override { return {}; }
    int StopAllEffects() override { return {}; }
    int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                    bool remote) override {
        return {};
    }
    int StopRecord() override { return {}; }
    int PauseRecord() override { return {}; }
    int ResumeRecord() override { return {}; }
    int EnableRecordLocalMic(bool enable) override { return {}; }
    int EnableRecordAccompany(bool enable) override { return {}; }
    int EnableRecordRemote(bool enable) override { return {}; }
    int StartRecordForHardwareDelayTest() override { return {}; }
    int StopRecordForHardwareDelayTest() override { return {}; }
    void SetHardWareDelay(int ms) override {}
    int StartPreviewDelayTest() override { return {}; }
    int StopPreviewDelayTest() override { return {}; }
    bool IsPreviewDelayTestEnd() override { return {}; }
    bool IsHardWareDelayRecordOverFlow() override { return {}; }

    bool recStreamEnabled = false;
    int recvMixStreamCount = -1;
    std::vector<tagAudParam> codecParams;
};
#pragma GCC diagnostic pop

}  // namespace korvane::av::testing
