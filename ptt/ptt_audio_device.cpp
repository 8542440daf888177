/*
 * Makes voice devices through a replaceable factory and supplies a base device that does nothing
 * but log and return 1006, so callers get a usable object even where no factory is installed.
 */
#include "ptt/ptt_audio_device.h"

#include <mutex>

#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

std::mutex g_factoryLock;

// A local static is built on first use, so a factory can be installed during static initialisation
// of another source file.
std::function<IPTTAudioDevice*()>& Factory() {
    static std::function<IPTTAudioDevice*()> factory;
    return factory;
}

int32_t NotImplemented() {
    VYX_LOGI("VYX", "AV_ERR_NOT_IMPLEMENTED");
    return kPttErrNotImplemented;
}

}  // namespace

void SetPttAudioDeviceFactory(std::function<IPTTAudioDevice*()> factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    Factory() = std::move(factory);
}

IPTTAudioDevice* IPTTAudioDevice::Create() {
    std::function<IPTTAudioDevice*()> factory;
    {
        // Only the copy is made under the lock. The factory runs after its release, so it may take
        // its time or install another factory without deadlocking.
        std::lock_guard<std::mutex> guard(g_factoryLock);
        factory = Factory();
    }
    return factory ? factory() : new IPTTAudioDevice();
}

void IPTTAudioDevice::Destroy(IPTTAudioDevice* device) {
    delete device;
}

int32_t IPTTAudioDevice::Init(EStremMode, AudioPTTInfo*) {
    return NotImplemented();
}
void IPTTAudioDevice::UnInit() {
    // There is no return value here, so the log line is the only trace.
    NotImplemented();
}
int32_t IPTTAudioDevice::StartPlayback(const std::string&, int32_t, int32_t) {
    return NotImplemented();
}
int32_t IPTTAudioDevice::StopPlayback() {
    return NotImplemented();
}
int32_t IPTTAudioDevice::StartRecording() {
    return NotImplemented();
}
int32_t IPTTAudioDevice::StopRecording() {
    return NotImplemented();
}
int32_t IPTTAudioDevice::GetDynamicInVol(int32_t*) {
    return NotImplemented();
}
int32_t IPTTAudioDevice::SetInGain(int32_t) {
    return NotImplemented();
}
int32_t IPTTAudioDevice::GetDynamicOutVol(int32_t*) {
    return NotImplemented();
}
int32_t IPTTAudioDevice::SetOutGain(int32_t) {
    return NotImplemented();
}

}  // namespace vyx::ptt
