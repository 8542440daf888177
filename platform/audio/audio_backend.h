#pragma once
// The audio layer's device world: the list of devices, their properties, the default devices,
// property listeners, and the factory of I/O units.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"

namespace vyx::platform::audio {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // "pulse" or "virtual".
    virtual const char* Name() const = 0;
    // The devices in the system's order (alive ones only).
    virtual std::vector<DeviceInfo> Devices() = 0;
    // One device's properties; 0, or kErrBadDevice when the id names no device.
    virtual int GetDevice(uint32_t id, DeviceInfo* out) = 0;
    // The default device of a direction; 0, kErrNoDevice, or kErrBadArgument for null.
    virtual int DefaultDevice(Direction dir, uint32_t* id) = 0;
    // Adds a listener; returns a token (> 0) for RemoveListener.
    virtual int AddListener(DeviceListener listener) = 0;
    // Removes a listener; after the call returns it is not called any more. 0 or kErrBadArgument.
    virtual int RemoveListener(int token) = 0;
    // A new unit of that kind, not yet initialised.
    virtual std::unique_ptr<AudioUnit> CreateUnit(UnitKind kind) = 0;
    // Whether the speaker's echo in the microphone signal of a voice-processing unit is taken care of
    // outside the engine (a system canceller, or microphones that cannot hear the speakers). When it
    // is not, the engine's own echo control has to run in every device state.
    virtual bool HasSystemEchoControl() const = 0;
};

// The process-wide backend, chosen on first use: the setting VYX_AUDIO_BACKEND ("pulse" or
// "virtual"), else the sound server when one answers, else virtual devices. When the setting
// asks for the server and none answers, virtual devices are used and a warning is printed.
std::shared_ptr<AudioBackend> SharedAudioBackend();
// Replaces the process-wide backend (tests and tools that bring their own); null restores the
// automatic choice at the next SharedAudioBackend call.
void SetSharedAudioBackend(std::shared_ptr<AudioBackend> backend);

}  // namespace vyx::platform::audio
