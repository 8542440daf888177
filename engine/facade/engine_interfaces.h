#pragma once

#include <cstdint>

namespace TE {

// The engine instance the factory hands out; every feature is fetched from it by string id.
class CZOFTInstance {
public:
    // Answers the interface called id in *out: 0, 0x80000001 for a null out or id, 0x80000006
    // for an unknown id (*out stays null).
    virtual int GetInterface(const char* id, void** out) = 0;

protected:
    ~CZOFTInstance() = default;
};

// The user's sink of numbered engine events (1 member stream, 2 member stream event, 3 voice
// activity, 4 silent capture, 5 weak capture, 6 engine ready, 7 engine started).
class CSpeechNotify {
public:
    virtual int SpeechNotify(uint32_t event, uint32_t a, uint32_t b) = 0;
    virtual ~CSpeechNotify() = default;
};

// Device description: name and device id as decimal text, both NUL-terminated (1024 bytes).
struct DEV_INFO_t {
    char szName[512];
    char szId[512];
};

// Playback device control. Results: 0, 0x80000001 without a graph or for a missing argument,
// -1 for the operations the engine does not support, otherwise the graph's result.
class CSpeakerControl {
public:
    virtual int GetDeviceCount(int* count) = 0;
    virtual int DescribeDevice(int index, DEV_INFO_t* info) = 0;
    virtual int SelectDevice(int index) = 0;
    virtual int GetSelectedDevice(int* index) = 0;
    virtual int GetVolume(uint32_t* volume) = 0;  // 0..65535
    virtual int SetVolume(uint32_t volume) = 0;   // 0..65535
    virtual int GetHardwareVolume(uint32_t* volume) = 0;
    virtual int SetHardwareVolume(uint32_t volume) = 0;
    virtual int GetLevel(uint32_t* level) = 0;
    virtual int SetSpeakerVolumeByOpenID(uint64_t openId, int volume) = 0;  // percent
    virtual int GetSpeakerVolumeByOpenID(uint64_t openId) = 0;              // percent
    virtual int GetMuteState(bool* mute) = 0;
    // 0 (false) when the render device cannot be used or there is no graph.
    virtual int IsDeviceUseable() = 0;
    virtual int GetCurrentDeviceInfo(DEV_INFO_t* info) = 0;
    virtual int GetRenderSessionVolume(float* volume) = 0;
    virtual int GetRenderSessionMute(bool* mute) = 0;
    virtual int SetRenderSessionVolume(float volume) = 0;
    virtual int SetRenderSessionMute(bool mute) = 0;

protected:
    ~CSpeakerControl() = default;
};

// Capture device control; results as for the speaker control.
class CMicControl {
public:
    virtual int GetDeviceCount(int* count) = 0;
    virtual int DescribeDevice(int index, DEV_INFO_t* info) = 0;
    virtual int SelectDevice(int index) = 0;
    virtual int GetSelectedDevice(int* index) = 0;
    virtual int GetVolume(uint32_t* volume) = 0;  // 0..65535
    virtual int SetVolume(uint32_t volume) = 0;   // 0..65535
    virtual int GetHardwareVolume(uint32_t* volume) = 0;
    virtual int SetHardwareVolume(uint32_t volume) = 0;
    virtual int GetMicBoost(bool* enabled) = 0;
    virtual int SetMicBoost(bool enabled) = 0;
    virtual int GetLevel(uint32_t* level) = 0;
    virtual int GetMuteState(bool* mute) = 0;
    // 0 (false) when the capture device cannot be used or there is no graph.
    virtual int IsDeviceUseable() = 0;
    virtual int GetCurrentDeviceInfo(DEV_INFO_t* info) = 0;

protected:
    ~CMicControl() = default;
};

}  // namespace TE
