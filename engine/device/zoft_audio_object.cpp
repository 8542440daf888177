/*
 * Answers questions about audio devices from the shared backend, with return codes and log lines
 * for each outcome. Listing, counting and describing all go through one filter, so an index means
 * a position in the filtered list of one direction, not in the backend's own list. The list is
 * built afresh on each call and nothing is cached here, so an index can point to another device
 * once devices come or go, whereas the selected id is what callers keep. Name and default-device
 * lookups go straight to the backend without the filter.
 */
#include "engine/device/zoft_audio_object.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/os/zoft_log.h"
#include "platform/audio/audio_backend.h"

namespace audio = vyx::platform::audio;

namespace {

// Holds the text by value, so a temporary made inside a log call lives until that call has
// returned.
struct FourCCText {
    char text[5];
};

// Unpacks the highest byte first, the reverse of ZoftFourCC: the code made from "inpt" gives i, n,
// p, t and then the terminating 0.
FourCCText Text(uint32_t code) {
    return {{static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
             static_cast<char>(code), 0}};
}

// Any value other than kZoftScopeInput is treated as output by the callers; there is no check for
// unknown directions.
bool IsInput(uint32_t direction) {
    return direction == kZoftScopeInput;
}

// The usable devices of a direction, in the system's order; prefix names the caller in log lines.
std::vector<uint32_t> UsableDevices(uint32_t direction, const char* prefix) {
    std::vector<uint32_t> ids;
    const auto devices = audio::SharedAudioBackend()->Devices();
    if (devices.empty()) {
        ZoftLogPrintf(3, __FILE__, __LINE__, "%s -- no devices, '%s'(%d)\n", prefix, Text(direction).text, 0);
        return ids;
    }
    for (const audio::DeviceInfo& dev : devices) {
        // The voice-processing aggregate device never counts; an output named as such never counts as
        // an input.
        if (dev.name.find("VPAUAggregateAudioDevice") != std::string::npos) continue;
        // The filter applies to input only, so the same device can still be listed for output.
        if (IsInput(direction) && dev.name.find("Built-in Output") != std::string::npos) continue;
        // A dead device takes up no index: the devices after it move down by one.
        if (!dev.alive) {
            ZoftLogPrintf(3, __FILE__, __LINE__, "%s -- the device doesn't actually exist, '%s'(%s)\n",
                          prefix, Text(direction).text, dev.name.c_str());
            continue;
        }
        // Channels in the asked direction decide. A headset with 1 input and 2 output channels is
        // listed for both, a speaker with 0 input channels only for output.
        const int channels = IsInput(direction) ? dev.inputChannels : dev.outputChannels;
        if (channels > 0) ids.push_back(dev.id);
    }
    return ids;
}

// Common body of the two description functions. It turns an index into an id with the filter, then
// fetches the name by that id, so both strings describe the same device.
int Description(uint32_t direction, const char* prefix, uint32_t index, char* name, uint32_t nameSize,
                char* id, int idSize) {
    // nameSize is unsigned but goes on as an int; a size above the int range would turn negative
    // there, so the cast value is tested too.
    if (name == nullptr || id == nullptr || nameSize == 0 || static_cast<int>(nameSize) <= 0 || idSize <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s -- invalid parameters, (%d, %p, %d, %p, %d)\n", prefix,
                      static_cast<int>(index), name, static_cast<int>(nameSize), id, idSize);
        return -1;
    }
    const std::vector<uint32_t> ids = UsableDevices(direction, "ZoftAudioObjectDeviceIDs");
    const int n = static_cast<int>(ids.size());
    // With no usable devices n is 0 and even index 0 is refused. The unsigned comparison also
    // turns down a negative index that a caller converted.
    if (index >= static_cast<uint32_t>(n)) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s -- index(%d) is out of range(%d)\n", prefix,
                      static_cast<int>(index), n);
        return -1;
    }
    // This is a second backend query, so it can fail if the device went away after the listing.
    // Then name is an empty string and id is left as it was.
    const int status = ZoftAudioObjectDeviceName(direction, ids[index], name, static_cast<int>(nameSize));
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s -- ZoftAudioObjectOutputDeviceName failed\n", prefix);
        return status;
    }
    // Clears the whole buffer, so no old bytes remain after the digits.
    std::memset(id, 0, static_cast<size_t>(idSize));
    std::snprintf(id, static_cast<size_t>(idSize), "%u", ids[index]);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s -- %d, %s, %s\n", prefix, static_cast<int>(index), name, id);
    return 0;
}

}  // namespace

int ZoftAudioObjectDefaultDevice(uint32_t selector, uint32_t* id) {
    if (id == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "ZoftAudioObjectDefaultDevice -- Invalid parameter, '%s'\n",
                      Text(selector).text);
        return -1;
    }
    // Every selector other than kZoftDefaultInputDevice asks for the output default.
    const auto dir =
        selector == kZoftDefaultInputDevice ? audio::Direction::kInput : audio::Direction::kOutput;
    const int status = audio::SharedAudioBackend()->DefaultDevice(dir, id);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "AudioObjectGetPropertyData -- getting default '%s' device failed, %d\n",
                      Text(selector).text, status);
        return status;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZoftAudioObjectDefaultDevice -- default device id: %d('%s')\n",
                  static_cast<int>(*id), Text(selector).text);
    return 0;
}

int ZoftAudioObjectDevicesNumber(uint32_t direction) {
    const int n = static_cast<int>(UsableDevices(direction, "ZoftAudioObjectDevicesNumber").size());
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZoftAudioObjectDevicesNumber -- device count: %d('%s')\n", n,
                  Text(direction).text);
    return n;
}

// The direction appears only in the log lines; the lookup goes by id alone and does not test
// whether the device has channels that way.
int ZoftAudioObjectDeviceName(uint32_t direction, uint32_t id, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "ZoftAudioObjectDeviceName -- invalid parameters, '%s'(%p, %d)\n", Text(direction).text,
                      buffer, length);
        return -1;
    }
    audio::DeviceInfo info;
    int status = audio::SharedAudioBackend()->GetDevice(id, &info);
    // Whatever the backend's failure status was, callers get kZoftErrBadDevice. The buffer becomes
    // an empty string because the log line after the branches prints it on this path too.
    if (status != 0) {
        status = kZoftErrBadDevice;
        buffer[0] = 0;
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "ZoftAudioObjectDeviceName -- getting device name failed, '%s'(%d)\n",
                      Text(direction).text, status);
    } else {
        std::snprintf(buffer, static_cast<size_t>(length), "%s", info.name.c_str());
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZoftAudioObjectDeviceName -- device name: %s('%s', %d)\n", buffer,
                  Text(direction).text, status);
    return status;
}

int ZoftAudioObjectDeviceIDs(uint32_t direction, uint32_t* ids, int count) {
    if (ids == nullptr || count <= 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "ZoftAudioObjectDeviceIDs -- invalid parameters, '%s'(%p, %d)\n",
                      Text(direction).text, ids, count);
        return -1;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZoftAudioObjectDeviceIDs -- preferred device count: %d('%s')\n",
                  count, Text(direction).text);
    const std::vector<uint32_t> usable = UsableDevices(direction, "ZoftAudioObjectDeviceIDs");
    // Stops at the shorter of the two lengths. With 2 usable devices and a count of 4, ids[2] and
    // ids[3] keep their old values and the result is still 0, so callers must preset the array or
    // ask for the number first.
    for (size_t i = 0; i < usable.size() && i < static_cast<size_t>(count); ++i) ids[i] = usable[i];
    return 0;
}

int ZoftAudioObjectOutputDeviceDescription(uint32_t index, char* name, uint32_t nameSize, char* id,
                                           int idSize) {
    return Description(kZoftScopeOutput, "ZoftAudioObjectOutputDeviceDescription", index, name, nameSize, id,
                       idSize);
}

int ZoftAudioObjectInputDeviceDescription(uint32_t index, char* name, uint32_t nameSize, char* id,
                                          int idSize) {
    return Description(kZoftScopeInput, "ZoftAudioObjectInputDeviceDescription", index, name, nameSize, id,
                       idSize);
}

int ZoftAudioObjectSelectDevice(uint32_t direction, int index, const char* caller, uint32_t* id) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s -- index: %d\n", caller, index);
    // Must come before the negative-index branch, which already writes through id.
    if (id == nullptr) return -1;
    // A negative index asks for the system's default device (the room asks for it with -2), which
    // the device unit knows as id 0.
    if (index < 0) {
        *id = 0;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s -- the default device\n", caller);
        return 0;
    }
    const int n = ZoftAudioObjectDevicesNumber(direction);
    // Also ends the call when there are no devices, so the vector below has at least one element
    // and the id fetch gets a positive count.
    if (index >= n) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s -- index(%d) is out of range(%d)\n", caller, index, n);
        return -1;
    }
    std::vector<uint32_t> ids(static_cast<size_t>(n));
    const int status = ZoftAudioObjectDeviceIDs(direction, ids.data(), n);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s -- ZoftAudioObjectOutputDeviceIDs failed\n", caller);
        return status;
    }
    *id = ids[static_cast<size_t>(index)];
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s -- device id: %d\n", caller, static_cast<int>(*id));
    return 0;
}
