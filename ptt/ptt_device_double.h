#pragma once
// Test doubles of the voice device and of the engine's sink.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ptt/av_ptt_audio_engine.h"
#include "ptt/ptt_audio_device.h"

namespace vyx::ptt::testing {

// A device that records what it was asked; a capture device ends the recording when stopped (as the
// real one does after its last buffer), unless told to hold the end back.
class DeviceDouble : public IPTTAudioDevice {
public:
    struct Shared {
        std::mutex lock;
        std::vector<DeviceDouble*> devices;  // the devices alive
        size_t made = 0;                     // devices made since the scope began
        int32_t initResult = 0;
        int32_t startRecordingResult = 0;
        int32_t startPlaybackResult = 0;
        bool endOnStop = true;
        int32_t peak = 0;
    };
    explicit DeviceDouble(Shared& shared) : m_shared(shared) {}
    ~DeviceDouble() override {
        std::lock_guard<std::mutex> guard(m_shared.lock);
        std::erase(m_shared.devices, this);
    }
    int32_t Init(EStremMode mode, AudioPTTInfo* info) override {
        this->mode = mode;
        channel = info ? info->channel : nullptr;
        ++inits;
        return m_shared.initResult;
    }
    void UnInit() override { ++uninits; }
    int32_t StartPlayback(const std::string& path, int32_t, int32_t voiceType) override {
        playedPath = path;
        lastVoiceType = voiceType;
        return m_shared.startPlaybackResult;
    }
    int32_t StopPlayback() override {
        ++playbackStops;
        return 0;
    }
    int32_t StartRecording() override {
        ++recordingStarts;
        return m_shared.startRecordingResult;
    }
    int32_t StopRecording() override {
        ++recordingStops;
        if (m_shared.endOnStop && channel) channel->OnCaptureDataOK(0, false);
        return 0;
    }
    int32_t GetDynamicInVol(int32_t* peak) override {
        *peak = m_shared.peak;
        return 0;
    }
    int32_t SetInGain(int32_t gain) override {
        inGain = gain;
        return 0;
    }
    int32_t GetDynamicOutVol(int32_t* peak) override {
        *peak = m_shared.peak;
        return 0;
    }
    int32_t SetOutGain(int32_t gain) override {
        outGain = gain;
        return 0;
    }

    EStremMode mode = kStreamModePlayback;
    CAudioDataChannel* channel = nullptr;
    int inits = 0, uninits = 0, recordingStarts = 0, recordingStops = 0, playbackStops = 0;
    int32_t inGain = -1, outGain = -1, lastVoiceType = -1;
    std::string playedPath;

private:
    Shared& m_shared;
};

// Installs the double as the platform's device for the life of the object. The devices' shared
// settings live for the process, as the manager's engine keeps its devices from test to test; each
// scope starts them afresh.
class DeviceFactoryScope {
public:
    DeviceFactoryScope() : shared(Process()) {
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            shared.made = 0;
            shared.initResult = shared.startRecordingResult = shared.startPlaybackResult = shared.peak = 0;
            shared.endOnStop = true;
        }
        SetPttAudioDeviceFactory([this]() -> IPTTAudioDevice* {
            auto* device = new DeviceDouble(shared);
            std::lock_guard<std::mutex> guard(shared.lock);
            shared.devices.push_back(device);
            ++shared.made;
            return device;
        });
    }
    ~DeviceFactoryScope() { SetPttAudioDeviceFactory({}); }
    size_t Made() {
        std::lock_guard<std::mutex> guard(shared.lock);
        return shared.made;
    }
    DeviceDouble* Of(EStremMode mode) {
        std::lock_guard<std::mutex> guard(shared.lock);
        for (auto it = shared.devices.rbegin(); it != shared.devices.rend(); ++it)
            if ((*it)->mode == mode && (*it)->inits > 0) return *it;
        return nullptr;
    }
    DeviceDouble::Shared& shared;

private:
    static DeviceDouble::Shared& Process() {
        static auto* shared = new DeviceDouble::Shared();
        return *shared;
    }
};

// One encoded frame as a device hands it: 16-bit little-endian length, then the payload.
inline std::vector<uint8_t> CapturedFrame(uint8_t fill, uint16_t payloadBytes = 30) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(payloadBytes), static_cast<uint8_t>(payloadBytes >> 8)};
    frame.insert(frame.end(), payloadBytes, fill);
    return frame;
}

// Records the engine's reports.
class EngineSink : public SilkAudioManagerEvent {
public:
    struct Record {
        int32_t code;
        std::string path;
    };
    struct MaxTime {
        std::string path;
        int32_t ms;
    };
    void OnRecordComplete(int32_t code, bool, const std::string& path) override {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back({code, path});
    }
    void OnPlayComplete(bool, bool, const std::string& path) override {
        std::lock_guard<std::mutex> guard(lock);
        plays.push_back(path);
    }
    void OnCaptureMaxTime(bool reached, const std::string& path, int32_t ms) override {
        std::lock_guard<std::mutex> guard(lock);
        if (reached) maxTimes.push_back({path, ms});
    }
    void OnCaptureData(const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock);
        forwarded.emplace_back(data, data + length);
    }
    std::mutex lock;
    std::vector<Record> records;
    std::vector<std::string> plays;
    std::vector<MaxTime> maxTimes;
    std::vector<std::vector<uint8_t>> forwarded;
};

}  // namespace vyx::ptt::testing
