#pragma once
// Enumeration of the usable input and output devices, their names and the default devices.

#include <cstdint>

// Four-character codes of directions and default-device selectors, as the log lines show them.
constexpr uint32_t ZoftFourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) | static_cast<uint8_t>(code[3]);
}
constexpr uint32_t kZoftScopeInput = ZoftFourCC("inpt");
constexpr uint32_t kZoftScopeOutput = ZoftFourCC("outp");
constexpr uint32_t kZoftDefaultOutputDevice = ZoftFourCC("dOut");
constexpr uint32_t kZoftDefaultInputDevice = ZoftFourCC("dIn ");
constexpr int kZoftErrBadDevice = static_cast<int>(ZoftFourCC("!dev"));

// Default device for selector kZoftDefaultOutputDevice or kZoftDefaultInputDevice: 0, -1 for a
// null id, or the backend's status.
int ZoftAudioObjectDefaultDevice(uint32_t selector, uint32_t* id);
// Number of usable devices in a direction (kZoftScopeInput / kZoftScopeOutput); 0 when none.
int ZoftAudioObjectDevicesNumber(uint32_t direction);
// Name of a device in a direction into buffer (at most length bytes, NUL-terminated): 0, -1 for
// bad arguments, or the backend's status (kZoftErrBadDevice when the device is gone).
int ZoftAudioObjectDeviceName(uint32_t direction, uint32_t id, char* buffer, int length);
// Ids of up to count usable devices of a direction, in the system's order: 0 or -1.
int ZoftAudioObjectDeviceIDs(uint32_t direction, uint32_t* ids, int count);
// Name and decimal id of the usable device at index: 0, or -1 for bad arguments or an index out of
// range, or a failure status.
int ZoftAudioObjectOutputDeviceDescription(uint32_t index, char* name, uint32_t nameSize, char* id,
                                           int idSize);
int ZoftAudioObjectInputDeviceDescription(uint32_t index, char* name, uint32_t nameSize, char* id,
                                          int idSize);

// The id of the usable device at index of a direction, for a device node's selection; caller names
// the node in the log lines ("CAudioUnitCapture::SelDev"). 0, -1 for an index out of range, or the
// status of a failed id fetch.
int ZoftAudioObjectSelectDevice(uint32_t direction, int index, const char* caller, uint32_t* id);
