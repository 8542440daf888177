#pragma once
// Shared fixture pieces of the device tests: a virtual device world installed as the process's
// audio backend, and the engine log collected for assertions.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"

namespace device_test {

// Collects the engine's log lines while alive.
class LogCollector {
public:
    LogCollector() {
        Lines().clear();
        TE::CZOFTExtLog::SetLogMethodEx(&Collect);
    }
    ~LogCollector() { TE::CZOFTExtLog::SetLogMethodEx(nullptr); }
    // Lines containing part.
    static int Count(const std::string& part) {
        std::lock_guard guard(Lock());
        int n = 0;
        for (const auto& line : Lines()) n += line.find(part) != std::string::npos;
        return n;
    }

private:
    static void Collect(int, const char*, const char* line) {
        std::lock_guard guard(Lock());
        Lines().emplace_back(line);
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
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
