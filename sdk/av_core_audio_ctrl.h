#pragma once
// Audio control as the context, the device manager and the facades reach it. The context creates one
// when it starts and releases it when it stops. Every operation goes to the current room session's
// audio logic; results are public codes (0, 1004, 1007 off the main thread, 1201 without a room or
// audio logic, 0x10000 general, or the audio logic's mapped engine codes).

#include <string>

#include "runtime/sdk/av_object.h"
#include "sdk/av_audio_data_types.h"

namespace korvane::av {

class AVAccompanyCompleteCallbackSafe;
class AVMicDataFeed;

class AVCoreAudioCtrl : public AVObject {
public:
    // Engine pause and resume.
    virtual int PauseAudio() = 0;
    virtual int ResumeAudio() = 0;
    // Devices on and off, and the devices chosen (id "0": the system default; "": none).
    virtual int EnableAudioCapture(bool enable) = 0;
    virtual int EnableAudioPlay(bool enable) = 0;
    virtual bool IsAudioCaptureEnabled() = 0;
    virtual bool IsAudioPlayEnabled() = 0;
    virtual int SetRecDeviceID(const std::string& id, bool force) = 0;
    virtual int SetPlayDeviceID(const std::string& id, bool force) = 0;
    // Volumes in percent (0..200, 100 unity) and current levels.
    virtual int GetMicVolume() = 0;
    virtual int SetMicVolume(unsigned int volume) = 0;
    virtual int GetMicDynamicVolume() = 0;
    virtual int GetSpeakerVolume() = 0;
    virtual int SetSpeakerVolume(unsigned int volume) = 0;
    virtual int GetSpeakerDynamicVolume() = 0;
    // A member's current level ("" or an unknown id: what this member sends).
    virtual int GetDynamicVolume(const std::string& openId) = 0;
    virtual int SetSpeakerVolumeByOpenID(const std::string& openId, int volume) = 0;
    virtual int GetSpeakerVolumeByOpenID(const std::string& openId) = 0;
    // System device volumes: not kept (0).
    virtual int SetMicDeviceVolume(unsigned int volume) = 0;
    virtual int GetMicDeviceVolume() = 0;
    virtual int SetSpeakerDeviceVolume(unsigned int volume) = 0;
    virtual int GetSpeakerDeviceVolume() = 0;
    // Sending the microphone to the room and receiving the room.
    virtual int EnableAudioSend(bool enable) = 0;
    virtual int EnableAudioRecv(bool enable) = 0;
    virtual bool IsAudioSendEnabled() = 0;
    virtual bool IsAudioRecvEnabled() = 0;
    // External capture (PCM pushed in place of the microphone) and render (the mix pulled).
    virtual int FillExternalAudioFrame(char* data, int length, int sampleRate, int channels, int bits) = 0;
    virtual int EnableExternalCap(bool enable) = 0;
    virtual bool IsEnableExternalCap() = 0;
    virtual int EnableExternalRnd(bool enable) = 0;
    virtual bool IsEnableExternalRnd() = 0;
    virtual int ExternalPullRndBuffer(char* data, int length, int sampleRate, int channels, int bits) = 0;
    virtual int EnableLoopback(bool enable) = 0;

    // Accompaniment (completion with (0, finished, path) when it ends or is stopped).
    virtual int SetAccompanyKey(int key) = 0;
    virtual int StartAccompany(const char* path, bool loopBack, int loopCount, int ducker,
                               unsigned int fileSize, AVAccompanyCompleteCallbackSafe* callback) = 0;
    virtual int StopAccompany(int value) = 0;
    virtual int PauseAccompany() = 0;
    virtual int ResumeAccompany() = 0;
    virtual bool IsAccompanyPlayEnd() = 0;
    virtual int EnableAccompanyPlay(bool enable) = 0;
    virtual int EnableAccompanyLoopBack(bool enable) = 0;
    virtual int SetAccompanyVolume(int volume) = 0;
    virtual int GetAccompanyVolume() = 0;
    virtual int GetAccompanyFileTotalTimeByMs() = 0;
    virtual int GetAccompanyFileCurrentPlayedTimeByMs() = 0;
    virtual int GetAccompanyFileTotalTimeByMs(const char* path) = 0;
    virtual int GetAccompanyFileCurrentPlayedTimeByMs(const char* path) = 0;
    virtual int SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms) = 0;
    // Sound effects.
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
    // Local recording.
    virtual int StartRecord(const std::string& path, int sampleRate, int channels, bool recordLocalMic,
                            bool recordRemote, bool recordAccompany) = 0;
    virtual int StopRecord() = 0;
    virtual int PauseRecord() = 0;
    virtual int ResumeRecord() = 0;
    virtual int EnableRecordLocalMic(bool enable) = 0;
    virtual int EnableRecordAccompany(bool enable) = 0;
    virtual int EnableRecordRemote(bool enable) = 0;

    // Taps on the room's audio.
    virtual int SetAudioDataCallback(AUDIO_DATA_TYPE type, VYXAudioDataCallback callback, void* userData) = 0;
    virtual int SetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc format) = 0;
    virtual int GetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc& format) = 0;
    virtual int SetAudioDataVolume(AUDIO_DATA_TYPE type, float volume) = 0;
    virtual int GetAudioDataVolume(AUDIO_DATA_TYPE type, float* volume) = 0;
    virtual int SetAudioDataDBVolume(AUDIO_DATA_TYPE type, int db) = 0;
    virtual int GetAudioDataDBVolume(AUDIO_DATA_TYPE type, int* db) = 0;

    virtual int SetAudioFeatureParam(int type, int value) = 0;
    virtual int GetAudioFeatureParam(int type, int* value) = 0;
    virtual int SetAudioMixCount(int count) = 0;
    // The number of received streams the engine mixes (the codes 1007 and 1201 in its place).
    virtual int GetRecvMixStreamCount() = 0;
    virtual int SetVoiceChangeType(int type) = 0;
    virtual int SetKaraokeType(int type) = 0;
    // The karaoke effect's user-defined equalizer (11 values) and reverb (7 values); either may be null.
    virtual int SetKaraokeType(float* equalizer, float* reverb) = 0;
    virtual int InitSpatializer(const std::string& path) = 0;
    virtual int EnableSpatializer(bool enable) = 0;
    virtual bool IsEnableSpatializer() = 0;
    virtual int StartChorusVocalAccompaniment(const char* openId) = 0;
    virtual int StopChorusVocalAccompaniment() = 0;
    // Microphone feed of real-time speech recognition.
    virtual int StartRealTimeASR(AVMicDataFeed* feed) = 0;
    virtual int StopRealTimeASR() = 0;
    // Delay tests (completion with (0, true, "") when stopped).
    virtual int StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe* callback) = 0;
    virtual int StopRecordForHardwareDelayTest() = 0;
    virtual void SetHardWareDelay(int ms) = 0;
    virtual int StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe* callback) = 0;
    virtual int StopPreviewDelayTest() = 0;
    virtual bool IsPreviewDelayTestEnd() = 0;
};

}  // namespace korvane::av
