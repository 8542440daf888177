#pragma once
// The SDK's audio control: one per started context. Every operation checks the thread and the room,
// looks up the current session's audio logic and hands the request to it. It watches the running
// accompaniment and the two delay tests with 500 ms status timers and reports their ends through the
// stored completions, and it delivers the engine's PCM at the four tap points to the application.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/av_timer_callback.h"
#include "sdk/av_accompany_complete_callback.h"
#include "sdk/av_core_audio_ctrl.h"

namespace korvane::av {

class AVAudioCtrlImpl : public AVCoreAudioCtrl {
public:
    // A new audio control: its interface in out and, when asked, the object in impl (one reference
    // each). False when out is missing.
    static bool CreateInstance(AVCoreAudioCtrl** out, AVAudioCtrlImpl** impl = nullptr);
    ~AVAudioCtrlImpl() override;

    int PauseAudio() override;
    int ResumeAudio() override;
    int EnableAudioCapture(bool enable) override;
    int EnableAudioPlay(bool enable) override;
    bool IsAudioCaptureEnabled() override;
    bool IsAudioPlayEnabled() override;
    int SetRecDeviceID(const std::string& id, bool force) override;
    int SetPlayDeviceID(const std::string& id, bool force) override;
    int GetMicVolume() override;
    int SetMicVolume(unsigned int volume) override;
    int GetMicDynamicVolume() override;
    int GetSpeakerVolume() override;
    int SetSpeakerVolume(unsigned int volume) override;
    int GetSpeakerDynamicVolume() override;
    int GetDynamicVolume(const std::string& openId) override;
    int SetSpeakerVolumeByOpenID(const std::string& openId, int volume) override;
    int GetSpeakerVolumeByOpenID(const std::string& openId) override;
    int SetMicDeviceVolume(unsigned int volume) override;
    int GetMicDeviceVolume() override;
    int SetSpeakerDeviceVolume(unsigned int volume) override;
    int GetSpeakerDeviceVolume() override;
    int EnableAudioSend(bool enable) override;
    int EnableAudioRecv(bool enable) override;
    bool IsAudioSendEnabled() override;
    bool IsAudioRecvEnabled() override;
    int FillExternalAudioFrame(char* data, int length, int sampleRate, int channels, int bits) override;
    int EnableExternalCap(bool enable) override;
    bool IsEnableExternalCap() override;
    int EnableExternalRnd(bool enable) override;
    bool IsEnableExternalRnd() override;
    int ExternalPullRndBuffer(char* data, int length, int sampleRate, int channels, int bits) override;
    int EnableLoopback(bool enable) override;

    int SetAccompanyKey(int key) override;
    int StartAccompany(const char* path, bool loopBack, int loopCount, int ducker, unsigned int fileSize,
                       AVAccompanyCompleteCallbackSafe* callback) override;
    int StopAccompany(int value) override;
    int PauseAccompany() override;
    int ResumeAccompany() override;
    bool IsAccompanyPlayEnd() override;
    int EnableAccompanyPlay(bool enable) override;
    int EnableAccompanyLoopBack(bool enable) override;
    int SetAccompanyVolume(int volume) override;
    int GetAccompanyVolume() override;
    int GetAccompanyFileTotalTimeByMs() override;
    int GetAccompanyFileCurrentPlayedTimeByMs() override;
    int GetAccompanyFileTotalTimeByMs(const char* path) override;
    int GetAccompanyFileCurrentPlayedTimeByMs(const char* path) override;
    int SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms) override;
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
    int StartRecord(const std::string& path, int sampleRate, int channels, bool recordLocalMic,
                    bool recordRemote, bool recordAccompany) override;
    int StopRecord() override;
    int PauseRecord() override;
    int ResumeRecord() override;
    int EnableRecordLocalMic(bool enable) override;
    int EnableRecordAccompany(bool enable) override;
    int EnableRecordRemote(bool enable) override;

    int SetAudioDataCallback(AUDIO_DATA_TYPE type, VYXAudioDataCallback callback, void* userData) override;
    int SetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc format) override;
    int GetAudioDataFormat(AUDIO_DATA_TYPE type, AudioFrameDesc& format) override;
    int SetAudioDataVolume(AUDIO_DATA_TYPE type, float volume) override;
    int GetAudioDataVolume(AUDIO_DATA_TYPE type, float* volume) override;
    int SetAudioDataDBVolume(AUDIO_DATA_TYPE type, int db) override;
    int GetAudioDataDBVolume(AUDIO_DATA_TYPE type, int* db) override;

    int SetAudioFeatureParam(int type, int value) override;
    int GetAudioFeatureParam(int type, int* value) override;
    int SetAudioMixCount(int count) override;
    int GetRecvMixStreamCount() override;
    int SetVoiceChangeType(int type) override;
    int SetKaraokeType(int type) override;
    int SetKaraokeType(float* equalizer, float* reverb) override;
    int InitSpatializer(const std::string& path) override;
    int EnableSpatializer(bool enable) override;
    bool IsEnableSpatializer() override;
    int StartChorusVocalAccompaniment(const char* openId) override;
    int StopChorusVocalAccompaniment() override;
    int StartRealTimeASR(AVMicDataFeed* feed) override;
    int StopRealTimeASR() override;
    int StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe* callback) override;
    int StopRecordForHardwareDelayTest() override;
    void SetHardWareDelay(int ms) override;
    int StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe* callback) override;
    int StopPreviewDelayTest() override;
    bool IsPreviewDelayTestEnd() override;

    // A status tick (main thread); callback tells the timers apart.
    void AVTimer_OnTimer(AVTimerCallBack* callback);

    // Engine tap entries: the engine's data point of a public type (19 above 3) and back (4 for
    // points without a type).
    static int AudioDataType2ZOFTType(int type);
    static int ZOFTType2AudioDataType(int point);
    // The engine's block callbacks (audio threads; always 0).
    static int AudioDataCallback(int point, char* data, int* length, CZOFTDataInterface::audio_param* format,
                                 CZOFTDataInterface::usr_data* user);
    static int AudioMicDataCallback(int point, char* data, int* length,
                                    CZOFTDataInterface::audio_param* format,
                                    CZOFTDataInterface::usr_data* user);

private:
    AVAudioCtrlImpl();

    // The application's tap of one type; published whole, never changed once published.
    struct TapEntry {
        VYXAudioDataCallback function = nullptr;
        void* userData = nullptr;
    };

    // The accompaniment stop; finished when the status tick found its end.
    int StopAccompanyInternal(int value, bool finished);
    // Whether blocks of type reach the application now (logic: the session's audio logic, or null).
    static bool IsAudioDataEnabled(int type, IAVGAudioLogic* logic);
    // Stops and releases timer.
    static void StopTimer(AVScopePtr<AVTimer>& timer);
    // Creates and starts timer with sink every 500 ms.
    static void StartStatusTimer(AVScopePtr<AVTimer>& timer, AVTimerCallBack* sink);

    AVScopePtr<CAVTimerCallBack<AVAudioCtrlImpl>> m_accompanySink;
    AVScopePtr<AVTimer> m_accompanyTimer;
    std::string m_accompanyPath;
    AVScopePtr<CAVTimerCallBack<AVAudioCtrlImpl>> m_previewSink;
    AVScopePtr<AVTimer> m_previewTimer;
    AVScopePtr<CAVTimerCallBack<AVAudioCtrlImpl>> m_hardwareSink;
    AVScopePtr<AVTimer> m_hardwareTimer;
    AVScopePtr<AVAccompanyCompleteCallbackSafe> m_accompanyCallback;
    AVScopePtr<AVAccompanyCompleteCallbackSafe> m_previewCallback;
    AVScopePtr<AVAccompanyCompleteCallbackSafe> m_hardwareCallback;
    // Taps by AUDIO_DATA_TYPE, read by the audio threads; replaced entries stay alive (retired) until
    // the audio control goes, so a block being delivered never sees a freed or half-written entry.
    std::array<std::atomic<const TapEntry*>, 4> m_taps{};
    std::vector<std::unique_ptr<TapEntry>> m_tapStore;
};

}  // namespace korvane::av
