#pragma once
// The platform's audio device detection: the delegate a detector reports device changes to, and this
// platform's detector, which reports no changes and enumerates one placeholder device (id "0", name
// "0") per direction.

#include <list>
#include <string>

namespace korvane::av {

enum DetectedDeviceType : int { kDetectedSpeaker = 0, kDetectedMic = 1 };

struct DetectDeviceInfo {
    DetectedDeviceType type = kDetectedSpeaker;
    std::string id;
    std::string name;
};

class AVAudioDetectDelegate {
public:
    virtual ~AVAudioDetectDelegate() = default;
    virtual void OnEnumDeviceList(DetectedDeviceType type) = 0;
    virtual void OnDeviceAdded(DetectedDeviceType type, const std::string& id, const std::string& name) = 0;
    virtual void OnDeviceRemove(DetectedDeviceType type, const std::string& id) = 0;
    virtual void OnDefaultDeviceChanged(DetectedDeviceType type, const std::string& id) = 0;
    virtual void OnPropertyValueChanged(DetectedDeviceType type, const std::string& id,
                                        const std::string& name) = 0;
};

class AVAudioDeviceDetect {
public:
    virtual ~AVAudioDeviceDetect() = default;
    // Registers nothing; 0.
    virtual int StartDetect(AVAudioDetectDelegate*) { return 0; }
    virtual void StopDetect() {}
    // Appends the placeholder device of type; 0.
    virtual int EnumDeviceList(DetectedDeviceType type, std::list<DetectDeviceInfo>& out) {
        out.push_back({type, "0", "0"});
        return 0;
    }
};

}  // namespace korvane::av
