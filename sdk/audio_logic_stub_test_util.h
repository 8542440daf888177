/*
 * Gives tests a concrete audio logic with no engine behind it, so code that calls IAVGAudioLogic
 * can run by itself. Calls keep no state and leave output parameters untouched, so a caller sees
 * whatever it put there before the call. A derived double replaces single operations and inherits
 * the rest.
 */
#pragma once
// Test helper: an audio logic whose every operation answers 0, false or nothing, so doubles override
// only what a test checks.
#include "room/session/i_avg_audio_logic.h"

namespace korvane::av::testing {

// Must override each pure virtual operation of the interface; one left out makes this class and
// its doubles abstract. The override keyword turns a changed signature in the interface into a
// compile error here.
class AudioLogicStub : public IAVGAudioLogic {
public:
    void InitAudEngine() override {}
    void UnInitAudEngine() override {}
    int PauseEngine() override { return {}; }
    void StartEngine() override {}
    void EnableAudioCapture(bool) override {}
    void EnableAudioPlay(bool) override {}
    void SetRecDeviceID(xp::strutf16, bool) override {}
    void SetPlayDeviceID(xp::strutf16, bool) override {}
    int EnableLoopback(bool) override { return {}; }
    // With this answer AVAudioCtrlImpl drops microphone and loopback blocks before they reach the
    // application's tap; a test of those taps has to override it with true.
    bool IsRecDeviceEnabled() override { return false; }
    bool IsPlayDeviceEnabled() override { return false; }
    bool IsRecStreamEnabled() override { return false; }
    bool IsPlayStreamEnabled() override { return false; }
    void EnableAudioSend(bool) override {}
    void EnableAudioRecv(bool) override {}
    // The output is not written, so AVAudioCtrlImpl::GetMicVolume, which presets 100 and ignores
    // the result, reports 100 over this stub.
    bool GetRecVolumn(uint32_t*) override { return false; }
    void SetRecVolumn(uint32_t) override {}
    // The caller's preset stands here too: AVAudioCtrlImpl::GetMicDynamicVolume starts from 0 and
    // so reports 0.
    int GetRecDynamicVolumn(uint32_t*) override { return {}; }
    int GetRecDeviceVolumn(uint32_t*) override { return {}; }
    void SetRecDeviceVolumn(uint32_t) override {}
    bool GetPlayVolumn(uint32_t*) override { return false; }
    void SetPlayVolumn(uint32_t) override {}
    int GetPlayDynamicVolumn(uint32_t*) override { return {}; }
    uint32_t GetDynamicVolume(uint64_t) override { return {}; }
    int GetPlayDeviceVolumn(uint32_t*) override { return {}; }
    void SetPlayDeviceVolumn(uint32_t) override {}
    int SetSpeakerVolumeByOpenID(uint64_t, int) override { return {}; }
    int GetSpeakerVolumeByOpenID(uint64_t) override { return {}; }
    void AsyncSetScene(int) override {}
    void UpdateScene() override {}
    int SetScene(int) override { return {}; }
    int GetScene() override { return {}; }
    int ClearAudioRecvState() override { return {}; }
    void SetCheckTimer(uint32_t, uint32_t) override {}
    bool GetAllSpeakingUin(bi_array**) override { return false; }
    bool IsUinSpeaking(uint64_t) override { return false; }
    void Blacklist_Add(uint64_t) override {}
    void Blacklist_Remove(uint64_t) override {}
    void Blacklist_Clear() override {}
    bool Blacklist_Exist(uint64_t) override { return false; }
    bool Blacklist_GetAll(bi_array**) override { return false; }
    void AudioStampAccount(uint64_t, uint64_t) override {}
    // A false answer means no stamp, so AVAudioCtrlImpl hands out frames whose timeStamp keeps its
    // initial value.
    bool GetUserAudioStamp(uint64_t, uint64_t&, bool) override { return false; }
    bool GetStat(tagMEAudioStatDef*, bool) override { return false; }
    bool GetEngineStat(char*, int) override { return false; }
    bool GetErrorInfo(tagMEAudioErrorInfoDef*) override { return false; }
    void GetAudioQuality(uint64_t&, uint64_t&, uint64_t&) override {}
    bool GetPushAudioParam(tagMEAudParam*) override { return false; }
    bool SetAudioCodecParam(tagAudParam*) override { return false; }
    void ApplyAudioCodecParam() override {}
    // Reports success but drops the callback and its user pointer, so no block is ever delivered;
    // a test that needs one has to keep the callback in its double and call it.
    int RegAudioDataCb(int, AudioDataCallback, void*, int) override { return {}; }
    int UnregAudioDataCb(int, AudioDataCallback, int) override { return {}; }
    int UnregAudioDataCb(int) override { return {}; }
    int SetAudioDataFormat(int, AudioDataFormat*) override { return {}; }
    // Success with the format left unwritten: AVAudioCtrlImpl::GetAudioDataFormat passes in a
    // zeroed struct and so returns 0 with a rate, channel count and bit depth of 0.
    int GetAudioDataFormat(int, AudioDataFormat*) override { return {}; }
    int SetAudioDataVolume(int, AudioDataCallback, float) override { return {}; }
    int GetAudioDataVolume(int, AudioDataCallback, float*) override { return {}; }
    int SetAudioDataDBVolume(int, AudioDataCallback, int) override { return {}; }
    int GetAudioDataDBVolume(int, AudioDataCallback, int*) override { return {}; }
    // Over this stub only the success branch is reached. AVAudioCtrlImpl::SetAudioFeatureParam
    // turns 1 into 1004 and other nonzero results into 65536, so a double must return those values
    // to cover the mapping.
    int SetAudioFeatureParam(int, int) override { return {}; }
    int GetAudioFeatureParam(int, int*) override { return {}; }
    int GetRecvMixStreamCount() override { return {}; }
    int SetAudioMixCount(int) override { return {}; }
    int GetCapPlayDelay() override { return {}; }
    int SetVoiceChangeType(int) override { return {}; }
    int SetKaraokeType(int) override { return {}; }
    // Both overloads need a body here; a double that overrides only one of them hides the other
    // name when called through the double's own type.
    int SetKaraokeType(float*, float*) override { return {}; }
    int EnableSpatializer(bool) override { return {}; }
    bool IsEnableSpatializer() override { return false; }
    int UpdateSpatializer(uint64_t, float, float, float) override { return {}; }
    // Counts as an accepted frame, so over this stub a nonzero result of
    // AVAudioCtrlImpl::FillExternalAudioFrame comes from its own checks.
    int FillExternalAudioFrame(char*, int, int, int, int) override { return {}; }
    int EnableExternalCap(bool) override { return {}; }
    bool IsEnableExternalCap() override { return false; }
    int EnableExternalRnd(bool) override { return {}; }
    bool IsEnableExternalRnd() override { return false; }
    int ExternalPullRndBuffer(char*, int, int, int, int) override { return {}; }
    int SetAccompanyKey(int) override { return {}; }
    // The 0 counts as a started run, so AVAudioCtrlImpl keeps the completion and starts its status
    // timer.
    int StartAccompany(const char*, bool, int, int, uint32_t) override { return {}; }
    int StopAccompany(int) override { return {}; }
    int PauseAccompany() override { return {}; }
    int ResumeAccompany() override { return {}; }
    // Since the run never reports its end, the status timer never finishes it; the completion
    // comes only from an explicit stop, with finished false.
    bool IsAccompanyPlayEnd() override { return false; }
    int EnableAccompanyPlay(bool) override { return {}; }
    int EnableAccompanyLoopBack(bool) override { return {}; }
    int SetAccompanyVolume(int) override { return {}; }
    int GetAccompanyVolume() override { return {}; }
    uint32_t GetAccompanyFileTotalTimeByMs() override { return {}; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs() override { return {}; }
    // AVAudioCtrlImpl replaces a null path with an empty string before this call, so an override
    // reached through it gets a valid string.
    uint32_t GetAccompanyFileTotalTimeByMs(const char*) override { return {}; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs(const char*) override { return {}; }
    void SetOtherAccompanyTimeByMs(const char*, uint32_t, uint32_t) override {}
    int SetAccompanyFileCurrentPlayedTimeByMs(uint32_t) override { return {}; }
    int StartChorusVocalAccompaniment(const char*) override { return {}; }
    int StopChorusVocalAccompaniment() override { return {}; }
    int GetEffectsVolume() override { return {}; }
    int SetEffectsVolume(int) override { return {}; }
    int GetEffectVolume(int) override { return {}; }
    int SetEffectVolume(int, int) override { return {}; }
    int PlayEffect(int, const char*, bool, double, double, int) override { return {}; }
    int PauseEffect(int) override { return {}; }
    int PauseAllEffects() override { return {}; }
    int ResumeEffect(int) override { return {}; }
    int ResumeAllEffects() override { return {}; }
    int StopEffect(int) override { return {}; }
    int StopAllEffects() override { return {}; }
    int StartRecord(const char*, int, int, bool, bool, bool) override { return {}; }
    int StopRecord() override { return {}; }
    int PauseRecord() override { return {}; }
    int ResumeRecord() override { return {}; }
    int EnableRecordLocalMic(bool) override { return {}; }
    int EnableRecordAccompany(bool) override { return {}; }
    int EnableRecordRemote(bool) override { return {}; }
    int StartRecordForHardwareDelayTest() override { return {}; }
    int StopRecordForHardwareDelayTest() override { return {}; }
    void SetHardWareDelay(int) override {}
    int StartPreviewDelayTest() override { return {}; }
    // A result of 0 lets AVAudioCtrlImpl::StopPreviewDelayTest call the completion; a double that
    // returns another value keeps it from being called.
    int StopPreviewDelayTest() override { return {}; }
    // Stays false, so the polling timer does not end a preview test by itself; override it with
    // true to drive the automatic stop.
    bool IsPreviewDelayTestEnd() override { return false; }
    bool IsHardWareDelayRecordOverFlow() override { return false; }
};

}  // namespace korvane::av::testing
