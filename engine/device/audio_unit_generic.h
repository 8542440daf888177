#pragma once

#include <cstdint>

#include "engine/device/dev_stat.h"
#include "engine/device/zoft_scene.h"
#include "engine/graph/sigslot.h"

// One buffer of a buffer list: interleaved channels, byte size, data.
struct ZoftAudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;  // bytes
    void* mData;
};
// The block a device callback passes: one buffer in this system.
struct ZoftAudioBufferList {
    uint32_t mNumberBuffers;
    ZoftAudioBuffer mBuffers[1];
};

// Data flow of the device unit: 0 playout, 1 capture.
enum ZoftAudioUnitDataFlow : int { eZoftAudioUnitPlayout = 0, eZoftAudioUnitCapture = 1 };

// Kinds of device error records.
enum EAudioDevErrorType : int { eAudioDevErr0 = 0, eAudioDevErr1 = 1, eAudioDevErr2 = 2 };
enum EOrientation : int {};
enum EPolarPattern : int {};

// Implemented by the capture and render nodes: the device unit calls it on the audio thread with
// 16-bit mono PCM at 48000 Hz. timeStamp is opaque (may be null).
class AudioUnitCallbackDelegate {
public:
    virtual ~AudioUnitCallbackDelegate() = default;
    virtual int32_t AUCallbackHandler(uint32_t* ioActionFlags, const void* timeStamp, uint32_t busNumber,
                                      uint32_t numberFrames, ZoftAudioBufferList* data,
                                      bool formatChanged) = 0;
    // The device under the delegate's direction moved or went (the audio layer's listener thread).
    virtual void OnDeviceChanged() {}
};

class CVRTick;

// The device unit seen by the engine: the one object that touches the audio hardware.
class AudioUnitGeneric {
public:
    virtual ~AudioUnitGeneric() = default;

    // Raised after every successful device-state switch.
    TE::signal<> m_sigStateSwitched;
    // Raised when the device is reactivated (never by this implementation).
    TE::signal<> m_sigDeviceReactivated;

    virtual void RegisterCallbackContext(ZoftAudioUnitDataFlow flow, AudioUnitCallbackDelegate* delegate) = 0;
    virtual int32_t InitAudioUnit() = 0;
    virtual int32_t UninitAudioUnit() = 0;
    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual int32_t SwitchToDevState(EDevState state, EZOFTScene scene, bool asyn) = 0;
    virtual EDevState GetCurrentDevState() = 0;
    virtual const char* GetDevStateDescription() = 0;
    virtual int BypassVoiceProcessingDsp(bool bypass) = 0;
    virtual bool GetBypassVoiceProcessingDspState() = 0;
    virtual int GetCapSr() = 0;  // Hz
    virtual int GetCapCh() = 0;
    virtual int GetRndSr() = 0;  // Hz
    virtual int GetRndCh() = 0;
    virtual float GetIOBufSet() = 0;  // s
    virtual bool NeedMic() = 0;
    virtual bool IsHighQuanlityState() = 0;
    virtual bool IsVoIPState() = 0;
    virtual bool IsIdleState() = 0;
    virtual bool IsGameState() = 0;
    virtual int ReleaseAudioDevice() = 0;
    virtual bool IsAudioDeviceRelease() = 0;
    virtual int AcquireAudioDevice() = 0;
    virtual int PhoneInterruptBegin() = 0;
    virtual int PhoneInterruptEnd() = 0;
    virtual EDevState CaluDevState(EZOFTScene scene, EDevState state, bool loopback, bool enableWWise) = 0;
    virtual int SetScene(int scene) = 0;
    virtual int GetScene() = 0;
    virtual int ClearAllState() = 0;
    virtual int SaveAudioSessionParam() = 0;
    virtual int RecoverAudioSessionParam() = 0;
    virtual const char* GetMode() = 0;
    virtual uint32_t GetIOsubtype() = 0;
    virtual int GetAsynSwitchState() = 0;
    virtual CVRTick* GetTickPointer() = 0;
    virtual bool IsInited() = 0;
    virtual const char* GetTips() = 0;
    virtual float GetHardwareIobuf() = 0;  // s
    virtual bool NeedMixWithOthers() = 0;
    virtual int SetMixWithOthers(bool mix) = 0;
    virtual int SetMicOrientationAndPolarPattern(EOrientation, EPolarPattern, bool) = 0;
    virtual int SetLoopbackFirstRead() = 0;
    virtual int RecoverDefaultInputGain() = 0;
    virtual int RecoverDefaultInputGainHighQualiaty() = 0;
    virtual int SetRecordingAudioDeviceID(uint32_t id) = 0;
    virtual int SetPlaybackAudioDeviceID(uint32_t id) = 0;
    virtual uint32_t GetRecordingAudioDeviceID() = 0;
    virtual uint32_t GetPlaybackAudioDeviceID() = 0;
    virtual bool IsEnableWWise() = 0;
    virtual int EnableWWise(bool on) = 0;
    virtual int getDevState(iOSDevStat_t* out) = 0;
    virtual int OnReportDevError(EAudioDevErrorType kind, int code, int status) = 0;
    virtual int ShowTipsOnTopView() = 0;
    virtual bool IsHFPBlueAvailble() = 0;
    virtual int getCapPlayDelay() = 0;  // ms
};

// Makes IsHighQuanlityState answer true in every state; the unit follows at the next InitAudioUnit.
void SetForceHighQuanlityState(bool force);
