#pragma once
// An I/O unit: moves audio between the application and one input and/or one output device.
// Client audio is interleaved 32-bit float at the format set per direction.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/audio/audio_types.h"

namespace vyx::platform::audio {

// Kinds of unit. A voice-processing unit serves both directions (both enabled at creation); the
// engine's own echo control does the voice processing, the unit only moves audio. An output unit
// serves one direction: output enabled and input disabled at creation.
enum class UnitKind : int { kVoiceProcessing = 0, kOutput = 1 };

// Client stream format: rate in Hz, interleaved float samples.
struct StreamFormat {
    int rate = 48000;
    int channels = 1;
};

// Called on the unit's audio thread when `frames` input frames are ready; the callee fetches them
// with Render before it returns. The result is passed back to the unit (0 on success).
using InputCallback = std::function<int(uint32_t frames)>;
// Called on the unit's audio thread to fill `frames` output frames (channels × frames floats).
using RenderCallback = std::function<int(float* out, uint32_t frames)>;
// Called on the layer's listener thread once a direction of an initialised unit moved to another
// device or lost its device, after CurrentDevice and DeviceChanges tell of it, with none of the
// unit's locks held.
using DeviceChangeCallback = std::function<void(Direction dir)>;

class AudioUnit {
public:
    virtual ~AudioUnit() = default;

    virtual UnitKind Kind() const = 0;
    // Turns a direction on or off; only before Initialize. 0 or kErrState.
    virtual int EnableIO(Direction dir, bool on) = 0;
    virtual bool IsIOEnabled(Direction dir) const = 0;
    // Device of a direction (0: the current default); only before Initialize. 0, kErrBadDevice
    // when no device with that stream exists, kErrState.
    //
    // As the system's sound service does with a stream that plays on the default device, a direction
    // opened on the default (0, or the device that is the default at Initialize) stays on the
    // default: when the default changes the unit moves that direction to the new one, and while the
    // system has none the direction runs without a device (no callbacks, nothing heard) until one
    // comes. A direction opened on another device stays on it; once that device goes the direction
    // runs without one and is never moved (a microphone is never replaced by a speaker's monitor).
    virtual int SetCurrentDevice(Direction dir, uint32_t deviceId) = 0;
    // The device a direction of an initialised unit runs on now; 0 when it has none (or the
    // direction is off). Any thread.
    virtual uint32_t CurrentDevice(Direction dir) const = 0;
    // How often the direction moved to another device or lost its device since Initialize. Any
    // thread.
    virtual uint32_t DeviceChanges(Direction dir) const = 0;
    // Client format of a direction (rate 8000..192000 Hz, 1..8 channels); 0 or kErrBadArgument.
    virtual int SetStreamFormat(Direction dir, const StreamFormat& format) = 0;
    virtual int SetInputCallback(InputCallback callback) = 0;
    virtual int SetRenderCallback(RenderCallback callback) = 0;
    virtual int SetDeviceChangeCallback(DeviceChangeCallback callback) = 0;
    // Sets the unit up for its enabled directions; 0 or an error (a device asked for that is gone,
    // server refused). A direction on the default initialises also while the system has none.
    virtual int Initialize() = 0;
    virtual int Uninitialize() = 0;
    // Starts and stops the audio flow; Start needs Initialize.
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual bool IsRunning() const = 0;
    // Only inside the input callback: copies the ready input (`frames` frames, channels × frames
    // floats) into out; 0, or kErrBadArgument when more frames are asked than are ready.
    virtual int Render(float* out, uint32_t frames) = 0;
    // How long audio spends in the device path of a running direction, as far as the layer knows:
    // for output, from the render callback handing a sample to that sample being played; for input,
    // from a sample being heard to the input callback of the block that holds it, beyond the block's
    // own length. Zero when the direction is not running or the layer does not know yet. Any thread,
    // without waiting.
    virtual std::chrono::microseconds Latency(Direction dir) const = 0;
};

}  // namespace vyx::platform::audio
