#pragma once
// The audio-control facade: how the public audio classes reach the SDK's audio control, its device
// manager and the room's team-voice switch. Each call fetches the current audio control anew, applies
// the facade's own refusals (room entered, main thread, argument ranges, the remote administration's
// forbid flag), forwards and logs "[API]" lines. It keeps only the forbid flag and the hardware
// delay, which it re-applies after every room entry. One per context facade.

#include "api/av_audio_recording_delegate_proxy.h"
#include "sdk/av_audio_data_types.h"
#include "vyx/izrp_voice_type.h"

namespace korvane::av {

class AVASRChannel;
class AVAccompanyCompleteCallbackSafe;

class AVAudioCtrlProxy {
public:
    AVAudioCtrlProxy() = default;
    AVAudioCtrlProxy(const AVAudioCtrlProxy&) = delete;
    AVAudioCtrlProxy& operator=(const AVAudioCtrlProxy&) = delete;
    virtual ~AVAudioCtrlProxy() = default;

    // Engine pause and resume; 0 whatever the audio control answers, 1101 without one.
    virtual int PauseAudio();
    virtual int ResumeAudio();

    // Volumes in percent (0..200, see the audio control's clamp) and levels (0..100); the getters
    // answer 0 outside a room.
    virtual int GetMicVolume();
    virtual int SetMicVolume(unsigned int volume);
    virtual int GetMicDynamicVolume();
    virtual int GetSpeakerVolume();
    virtual int SetSpeakerVolume(unsigned int volume);
    virtual int GetSpeakerDynamicVolume();
    virtual int SetSpeakerVolumeByOpenID(const char* openId, int volume);
    virtual int GetSpeakerVolumeByOpenID(const char* openId);
    // System device volumes: not available here (1006 / 0).
    virtual int SetMicDeviceVolume(unsigned int volume);
    virtual int GetMicDeviceVolume();
    virtual int SetSpeakerDeviceVolume(unsigned int volume);
    virtual int GetSpeakerDeviceVolume();

    // The four switches (6999 while the forbid flag is set; enabling also runs the log-upload check).
    virtual int EnableAudioCaptureDevice(bool enable);
    virtual int EnableAudioPlayDevice(bool enable);
    virtual bool IsAudioCaptureDeviceEnabled();
    virtual bool IsAudioPlayDeviceEnabled();
    virtual int EnableAudioSend(bool enable);
    virtual int EnableAudioRecv(bool enable);
    virtual bool IsAudioSendEnabled();
    virtual bool IsAudioRecvEnabled();
    virtual int EnableLoopBack(bool enable);

    // Accompaniment pitch in semitones (-10..10).
    virtual int SetAccompanyKey(int key);
    // Delay tests; completion gets (0, true, "") when a test is stopped.
    virtual int StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe* callback);
    virtual int StopRecordForHardwareDelayTest();
    // Stores the hardware delay clamped to -1..5000 ms and applies it; 1004 when it had to clamp.
    virtual int SetHardWareDelay(int delayMs);
    // Applies the stored hardware delay (every completed room entry calls it).
    virtual void SetHardWareDelay();
    // The stored hardware delay in ms (-1 none).
    virtual int GetHardWareDelay();
    virtual int StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe* callback);
    virtual int StopPreviewDelayTest();

    // Accompaniment: path, heard locally, repetitions, ducking, final file size in bytes (0 when
    // whole), completion (result, finished, path).
    virtual int StartAccompany(const char* path, bool loopBack, int loopCount, int ducker,
                               unsigned int fileSize, AVAccompanyCompleteCallbackSafe* callback);
    virtual int StopAccompany(int ducker);
    virtual int PauseAccompany();
    virtual int ResumeAccompany();
    virtual bool IsAccompanyPlayEnd();
    virtual int EnableAccompanyPlay(bool enable);
    virtual int EnableAccompanyLoopBack(bool enable);
    // Volume in percent, applied clamped to 0..200; 1004 when it had to clamp.
    virtual int SetAccompanyVolume(int volume);
    virtual int GetAccompanyVolume();
    // Lengths and positions in ms.
    virtual int GetAccompanyFileTotalTimeByMs();
    virtual int GetAccompanyFileCurrentPlayedTimeByMs();
    virtual int GetAccompanyFileTotalTimeByMs(const char* path);
    virtual int GetAccompanyFileCurrentPlayedTimeByMs(const char* path);
    virtual int SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms);

    // Sound effects (volumes in percent).
    virtual int GetEffectsVolume();
    virtual int SetEffectsVolume(int volume);
    virtual int GetEffectVolume(int soundId);
    virtual int SetEffectVolume(int soundId, int volume);
    virtual int PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan, int volume);
    virtual int PauseEffect(int soundId);
    virtual int PauseAllEffects();
    virtual int ResumeEffect(int soundId);
    virtual int ResumeAllEffects();
    virtual int StopEffect(int soundId);
    virtual int StopAllEffects();

    // Local recording into a file (sample rate in Hz).
    virtual int StartRecord(const char* path, int sampleRate, int channels, bool recordLocalMic,
                            bool recordRemote, bool recordAccompany);
    virtual int StopRecord();
    virtual int PauseRecord();
    virtual int ResumeRecord();
    virtual int EnableRecordLocalMic(bool enable);
    virtual int EnableRecordAccompany(bool enable);
    virtual int EnableRecordRemote(bool enable);

    // Spatial audio.
    virtual int InitSpatializer(const char* path);
    virtual int EnableSpatializer(bool enable, bool applyTeam);
    virtual bool IsEnableSpatializer();
    // Not available here (1006).
    virtual int EnableAudioDispatcher(bool enable);
    // How many received streams are mixed.
    virtual int SetAudioMixCount(int count);

    // The remote administration's forbid flag (no log, no check).
    void setForbidOperator(bool forbid) { m_forbidOperator = forbid; }
    bool getForbidOperator() const { return m_forbidOperator; }

    // Feeds the microphone to the speech channel; -1 from StopRealTimeASR means it was off.
    int StartRealTimeASR(AVASRChannel* channel);
    int StopRealTimeASR();
    // Stop the speech feed, and then every sound effect and the accompaniment, as the room ends (the
    // speech channel closes between the two). Nothing running is the usual case there: the results
    // (-1, 4051 and 4007 then) are logged at info level, not as failures.
    void StopSpeechFeedForRoomExit();
    void StopEffectsAndAccompanyForRoomExit();

    // Taps on the room's audio (see AUDIO_DATA_TYPE); a null callback removes the tap.
    int SetAudioDataCallback(AUDIO_DATA_TYPE type, VYXAudioDataCallback callback, void* userData);
    int SetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc format);
    int GetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc& format);
    int SetAudioDataVolume(AUDIO_DATA_TYPE type, float volume);
    int GetAudioDataVolume(AUDIO_DATA_TYPE type, float* volume);
    int SetAudioDataDBVolume(AUDIO_DATA_TYPE type, int db);
    int GetAudioDataDBVolume(AUDIO_DATA_TYPE type, int* db);

    // Voice changer (0..12) and karaoke effect (0..8, or user-defined values); main thread only.
    int SetVoiceType(int type);
    int SetKaraokeType(int type);
    int SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER* equalizer, _tag_IZRP_VOICE_TYPE_REVERB* reverb);
    // Current level (0..100) of a member ("" or null: what this member sends); 0 without audio control.
    int GetDynamicVolumeById(const char* openId);

    // The karaoke recorder (the process's one), main thread only (else 1007); its results pass
    // through. Completions reach the callbacks on the main thread.
    int StartRecording(AUDIO_RECORDING_TYPE type, const char* dst, const char* accMix, const char* accPlay,
                       RecordCompleteCallback callback);
    int StopRecording();
    int PauseRecording();
    int ResumeRecording();
    int SetAccompanyFile(const char* accPlay);
    int SetRecordingTimeByMs(int timePlay, int timeRecord);
    // Karaoke effect of the recording, 0..8 (else 1004).
    int SetRecordingKaraokeType(int type);
    int StartPreview(PreviewCompleteCallback callback);
    int StopPreview();
    int PausePreview();
    int ResumePreview();
    int SetPreviewTimeByMs(int ms);
    int SetMixWeights(float micWeight, float accWeight);
    int AdjustAudioTimeByMs(int ms);
    int MixRecordingFile(bool needMicData, MixCompleteCallback callback);
    int CancelMixRecordingFile();
    int CleanTask();
    // Getters: any thread, no log.
    int GetAccompanyTotalTimeByMs();
    int GetRecordTimeByMs();
    int GetRecordingFileDurationByMs();
    int GetPreviewTimeByMs();
    // The recorder's delegate (for tests: the stored record callback).
    AVAudioRecordingDelegateProxy& RecordingDelegate() { return m_recordingDelegate; }

private:
    AVAudioRecordingDelegateProxy m_recordingDelegate;
    bool m_forbidOperator = false;
    int m_hardwareDelayMs = -1;
};

}  // namespace korvane::av
