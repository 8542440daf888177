#pragma once
// IAudioSink: what the audio logic reports to its session: devices started and stopped, members who
// began or stopped speaking, and audio-data problems the engine detected.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAudioSink : public AVObject {
public:
    // A device ("\audio\mic" capture, "\audio\player" playback) was switched on; the integer is 0.
    virtual void OnDeviceStart(std::string device, int value) = 0;
    // The device was switched off; the integer is 0.
    virtual void OnDeviceStop(std::string device, int value) = 0;
    // Members who began speaking, who stopped speaking, and two lists that stay empty.
    virtual void OnUserSwitch(const std::vector<uint64_t>& began, const std::vector<uint64_t>& stopped,
                              const std::vector<uint64_t>& third, const std::vector<uint64_t>& fourth) = 0;
    // The engine detected a problem in the audio data (its code).
    virtual void OnDetectAudioDataIssue(uint32_t code) = 0;
};

}  // namespace korvane::av
