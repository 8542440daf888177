#pragma once
// Shared fixture pieces of the device tests: a virtual device world installed as the process's
// audio backend, and the engine log collected for assertions.

#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/graph/test_nodes.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"

namespace device_test {

// Collects the engine's log lines while alive.
class LogCollector {
public:
    // Lines seen so far that contain part.
    int Count(const std::string& part) {
        for (std::string& line : TE::testing::EngineLogCapture::Take()) m_lines.push_back(std::move(line));
        int n = 0;
        for (const auto& line : m_lines) n += line.find(part) != std::string::npos;
        return n;
    }

private:
    TE::testing::EngineLogCapture m_capture;
    std::vector<std::string> m_lines;
};

// Installs a backend as the process's audio backend and resets the shared device unit; undoes both.
class DeviceWorld {
public:
    explicit DeviceWorld(std::shared_ptr<vyx::platform::audio::AudioBackend> backend) {
        vyx::platform::audio::SetSharedAudioBackend(std::move(backend));
        TE::CZOFTEngineStat::GetEngineStatInstance()->m_nOutRoute = 2;
        GetSharedAudioUnitGenericInstance()->ClearAllState();
    }
    ~DeviceWorld() {
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        unit->StopRecording();
        unit->StopPlayout();
        unit->UninitAudioUnit();
        unit->RegisterCallbackContext(eZoftAudioUnitCapture, nullptr);
        unit->RegisterCallbackContext(eZoftAudioUnitPlayout, nullptr);
        vyx::platform::audio::SetSharedAudioBackend(nullptr);
    }
    DeviceWorld(const DeviceWorld&) = delete;
    DeviceWorld& operator=(const DeviceWorld&) = delete;
};

}  // namespace device_test
