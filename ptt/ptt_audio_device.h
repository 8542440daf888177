#pragma once
// The voice device interface: one device captures encoded voice frames, another plays voice files.
// A device reports back through CAudioDataChannel. The base class answers every operation with
// 1006; the platform's device is installed through SetPttAudioDeviceFactory.

#include <cstdint>
#include <functional>
#include <string>

namespace vyx::ptt {

// Result of an operation the device does not implement.
inline constexpr int32_t kPttErrNotImplemented = 1006;

// 1 for a capture device, 0 for a playback device.
enum EStremMode : int32_t { kStreamModePlayback = 0, kStreamModeCapture = 1 };

// What a captured piece of data is; devices pass 1 (one encoded frame).
enum EAudioDataType : int32_t { kAudioDataPcm = 0, kAudioDataEncodedFrame = 1 };

// The way back from a device to its owner.
class CAudioDataChannel {
public:
    // One captured piece: an encoded frame as stored in a voice file (16-bit little-endian length,
    // then the payload), 20 ms of audio; the answer is 0.
    virtual int32_t OnCaptureData(EAudioDataType type, const uint8_t* data, uint32_t length) = 0;
    // The recording has ended with code.
    virtual void OnCaptureDataOK(int32_t code, bool flag) = 0;
    // The playback has ended with code.
    virtual void OnPlayDataOK(bool first, bool second, int32_t code) = 0;
    virtual ~CAudioDataChannel() = default;
};

// What a device is initialised with: the channel to report to and two values the owner fills with
// -1 and 1 (not read by the devices).
struct AudioPTTInfo {
    CAudioDataChannel* channel = nullptr;
    int32_t reserved1 = -1;
    int32_t reserved2 = 1;
};

class IPTTAudioDevice {
public:
    // A new device of the platform: the installed factory's, else the base device.
    static IPTTAudioDevice* Create();
    // Destroys a device made by Create; null is allowed.
    static void Destroy(IPTTAudioDevice* device);

    // 0 on success.
    virtual int32_t Init(EStremMode mode, AudioPTTInfo* info);
    virtual void UnInit();
    // Plays the voice file with the audio category (only logged) and the voice-change type (0..12);
    // -1 means the device refused.
    virtual int32_t StartPlayback(const std::string& path, int32_t audioCategory, int32_t voiceType);
    virtual int32_t StopPlayback();
    // 0 when capture started.
    virtual int32_t StartRecording();
    virtual int32_t StopRecording();
    // The peak (0..32768) of the last captured or played buffer.
    virtual int32_t GetDynamicInVol(int32_t* peak);
    virtual int32_t SetInGain(int32_t gainIndex);
    virtual int32_t GetDynamicOutVol(int32_t* peak);
    virtual int32_t SetOutGain(int32_t gainIndex);
    virtual ~IPTTAudioDevice() = default;
};

// Makes the platform's device for IPTTAudioDevice::Create; an empty function restores the base
// device. Installed once by the platform's voice device (and by tests).
void SetPttAudioDeviceFactory(std::function<IPTTAudioDevice*()> factory);

}  // namespace vyx::ptt
