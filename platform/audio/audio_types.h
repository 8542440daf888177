#pragma once
// Devices of the audio layer and the values their properties take.

#include <cstdint>
#include <functional>
#include <string>

namespace vyx::platform::audio {

// Direction of a device stream or of an I/O unit element.
enum class Direction : int { kOutput = 0, kInput = 1 };

// What an output device currently plays through.
enum class DataSource : int { kUnknown = 0, kInternalSpeaker = 1, kHeadphones = 2 };

// Status codes of the layer; 0 is success.
constexpr int kOk = 0;
constexpr int kErrBadDevice = -100;    // the device id names no device (any more)
constexpr int kErrBadArgument = -101;  // null pointer, bad size or a value the call cannot take
constexpr int kErrState = -102;        // the call does not fit the unit's state (e.g. start before init)
constexpr int kErrServer = -103;       // the sound server refused or went away
constexpr int kErrNoDevice = -104;     // no default device in that direction

// A device as the layer lists it: ids are never 0 and never reused within the process.
struct DeviceInfo {
    uint32_t id = 0;
    std::string name;
    int inputChannels = 0;   // 0: the device has no input stream
    int outputChannels = 0;  // 0: the device has no output stream
    bool alive = true;
    DataSource dataSource = DataSource::kUnknown;
};

// Property changes a listener hears about.
enum class DeviceEvent : int {
    kDeviceList = 0,     // a device appeared or went away (deviceId 0)
    kDefaultOutput = 1,  // the default output device changed (deviceId: the new default)
    kDefaultInput = 2,   // the default input device changed
    kDataSource = 3,     // an output device's data source changed (deviceId: that device)
};

// Called on a thread of the backend, never with a backend lock held.
using DeviceListener = std::function<void(DeviceEvent event, uint32_t deviceId)>;

}  // namespace vyx::platform::audio
