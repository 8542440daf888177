#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/device/audio_unit_generic.h"
#include "engine/device/cvr_tick.h"
#include "engine/device/dev_stat.h"
#include "engine/device/dev_state_table.h"
#include "engine/device/zoft_scene.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/observer/observer_device.h"
#include "engine/observer/ring_buf.h"
#include "engine/os/sys_lock.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/sample_converter.h"

// The process-wide device unit over the platform audio layer. Single-unit mode uses one
// voice-processing unit for both directions; two-unit (high-quality) mode one output unit per
// direction. Idle states run the tick instead of hardware.
class AudioUnitGenericImpl : public AudioUnitGeneric, public TE::CObserverDevice, public TE::CNodeDevUnit {
public:
    AudioUnitGenericImpl();
    ~AudioUnitGenericImpl() override;

    void RegisterCallbackContext(ZoftAudioUnitDataFlow flow, AudioUnitCallbackDelegate* delegate) override;
    int32_t InitAudioUnit() override;
    int32_t UninitAudioUnit() override;
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    int32_t SwitchToDevState(EDevState state, EZOFTScene scene, bool asyn) override;
    EDevState GetCurrentDevState() override { return m_nState; }
    const char* GetDevStateDescription() override;
    int BypassVoiceProcessingDsp(bool bypass) override;
    bool GetBypassVoiceProcessingDspState() override;
    int GetCapSr() override;
    int GetCapCh() override;
    int GetRndSr() override;
    int GetRndCh() override;
    float GetIOBufSet() override;
    bool NeedMic() override;
    bool IsHighQuanlityState() override;
    // The audio backend's answer, read when the units are created (false before).
    bool HasSystemEchoControl() override { return m_bSystemEcho.load(std::memory_order_relaxed); }
    bool IsVoIPState() override;
    bool IsIdleState() override;
    bool IsGameState() override;
    int ReleaseAudioDevice() override;
    bool IsAudioDeviceRelease() override { return IsIdleState(); }
    int AcquireAudioDevice() override;
    int PhoneInterruptBegin() override { return 0; }
    int PhoneInterruptEnd() override { return 0; }
    EDevState CaluDevState(EZOFTScene scene, EDevState state, bool loopback, bool enableWWise) override;
    int SetScene(int scene) override;
    int GetScene() override;
    int ClearAllState() override;
    int SaveAudioSessionParam() override { return 0; }
    int RecoverAudioSessionParam() override { return 0; }
    const char* GetMode() override { return ""; }
    uint32_t GetIOsubtype() override { return m_nIOSubtype.load(std::memory_order_relaxed); }
    int GetAsynSwitchState() override { return m_nAsynSwitchState; }
    CVRTick* GetTickPointer() override { return &m_oTick; }
    bool IsInited() override;
    const char* GetTips() override;
    float GetHardwareIobuf() override { return m_fHardwareIOBuf; }
    bool NeedMixWithOthers() override { return m_bMixWithOthers; }
    int SetMixWithOthers(bool mix) override;
    int SetMicOrientationAndPolarPattern(EOrientation, EPolarPattern, bool) override { return 0; }
    int SetLoopbackFirstRead() override;
    int RecoverDefaultInputGain() override { return 0; }
    int RecoverDefaultInputGainHighQualiaty() override { return 0; }
    // Store the preferred device of a direction (0: the system default), used at the next
    // InitAudioUnit; once initialised, the stored ids are the devices the units were opened on.
    int SetRecordingAudioDeviceID(uint32_t id) override;
    int SetPlaybackAudioDeviceID(uint32_t id) override;
    uint32_t GetRecordingAudioDeviceID() override;
    uint32_t GetPlaybackAudioDeviceID() override;
    bool IsEnableWWise() override { return m_bEnableWWise; }
    int EnableWWise(bool on) override;
    int getDevState(iOSDevStat_t* out) override;
    int OnReportDevError(EAudioDevErrorType kind, int code, int status) override;
    int ShowTipsOnTopView() override { return 0; }
    bool IsHFPBlueAvailble() override { return false; }
    int getCapPlayDelay() override { return 0; }

    // The data observer's external feeds: one frame through the registered capture delegate (bus 1)
    // or render delegate (bus 0) on the caller's thread; -1 without one. 16-bit frames at the
    // current state's capture or render format.
    int RunCaptureCallback(uint8_t* frame, int bytes) override;
    int RunRenderCallback(uint8_t* frame, int bytes) override;

    // I/O unit sub-types reported by GetIOsubtype.
    static constexpr uint32_t kSubtypeVoiceProcessing = 0x7670696f;  // "vpio"
    static constexpr uint32_t kSubtypeOutput = 0x6168616c;           // "ahal"

    // The unit's audio-thread entries (the platform unit's render and input callbacks).
    int PlayoutHandler(float* out, uint32_t frames);
    int RecordingHandler(uint32_t frames);

    // Whether the engine is shut (run state E_UNINIT or E_DESTROY).
    static bool EngineGone();

    // What the audio layer tells of the devices under the initialised units (a direction opened on
    // the default stays on the default there, as the system's sound service keeps it): whether the output or the input
    // runs without a device now, and how often the input moved to another device or lost its own
    // (also between two initialisations: units that find no input device where the last ones had
    // one, or the other way round). False and unchanged before the first initialisation and in idle
    // states. Any thread.
    bool HasNoOutputDevice();
    bool HasNoInputDevice();
    uint32_t GetInputDeviceChanges();
    // Whether the initialised units run now on these devices: the output on playback and, when the
    // state needs the microphone, the input on recording (neither 0). False before an initialisation
    // succeeded and in idle states. Any thread.
    bool RunsOn(uint32_t playback, uint32_t recording);

private:
    int LoadDefaultConfig();
    void DestoryInstance();
    bool ShouldUseDefaultDevice();
    int EnableHardWareInput(vyx::platform::audio::AudioUnit* unit, bool on);
    int EnableHardWareOutput(vyx::platform::audio::AudioUnit* unit, bool on);
    int StartUnits(bool playoutFirst);
    int32_t StopUnits(bool playoutFirst);
    const DevStateConfig_t& Row() const;
    // Whether a direction of the units in use has no device now (under the lock).
    bool NoDevice(vyx::platform::audio::Direction dir);

    std::shared_ptr<vyx::platform::audio::AudioUnit> m_oRecordingAU;
    std::shared_ptr<vyx::platform::audio::AudioUnit> m_oPlaybackAU;
    uint32_t m_nRecordingDeviceId = 0;  // 0: system default
    uint32_t m_nPlaybackDeviceId = 0;
    std::unique_ptr<vyx::platform::audio::SampleConverter> m_pToUnit;    // int16 -> float
    std::unique_ptr<vyx::platform::audio::SampleConverter> m_pFromUnit;  // float -> int16
    uint32_t m_nClientBits = 32;
    std::atomic<bool> m_bInited{false};
    std::atomic<bool> m_bSystemEcho{false};
    // Input device changes of the recording units disposed of so far.
    uint32_t m_nPastInputDeviceChanges = 0;
    // Whether the recording unit was initialised with its input on, and the device the last such
    // unit ran on when it was disposed of (0: none), once there was one.
    bool m_bInputRan = false;
    bool m_bHasLastInput = false;
    uint32_t m_nLastInputDevice = 0;
    std::atomic<bool> m_bRecordingStarted{false};
    std::atomic<bool> m_bPlayoutStarted{false};
    AudioUnitCallbackDelegate* m_pCapDelegate = nullptr;
    AudioUnitCallbackDelegate* m_pPlayDelegate = nullptr;
    TE::CSysLock m_oLock;
    bool m_bLoopbackFirstRead = true;
    CVRTick m_oTick;
    std::atomic<EDevState> m_nState{0};
    std::atomic<int> m_nScene{0};
    bool m_bSceneChanging = false;
    int m_nAsynSwitchState = -1;
    float m_fHardwareIOBuf = 0.0f;  // s
    TE::CRingBuf m_oSpareRing;      // 19200 bytes, emptied by every initialisation; nothing else uses it
    std::atomic<uint32_t> m_nIOSubtype{0xFFFFFFFF};  // read by the statistics text on any thread
    bool m_bFirstRenderSeen = false;
    char m_szTips[512] = {};
    bool m_bFirstCapCallback = true;
    bool m_bFirstPlayCallback = true;
    uint32_t m_nSilentCapBytes = 0;
    uint32_t m_nRecCallbackLogCount = 0;
    int64_t m_nInitStartMs = 0;  // wall clock
    // Error records of kinds 0, 1, 2: (code << 32) | status; read by the statistics text.
    std::atomic<uint64_t> m_nErr[3] = {};
    uint32_t m_nInitDurationMs = 0, m_nStartDurationMs = 0, m_nInitToRunMs = 0;
    bool m_bMixWithOthers = true;
    std::vector<float> m_capScratch;  // 96000 bytes of float client audio
    std::vector<int16_t> m_pcmBlock;  // the 16-bit block handed to a delegate
    bool m_bEnableWWise = false;
    // Counters of the callbacks (touched only under the lock).
    uint32_t m_nPlayCount = 0, m_nPlayBytes = 0, m_nLastRecMs = 0, m_nSilenceCount = 0;
};

// The one process-wide device unit, created on first use.
AudioUnitGenericImpl* GetSharedAudioUnitGenericInstance();
