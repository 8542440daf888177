#pragma once
// The audio device manager of the started context: the device lists of both directions filled by the
// platform's detector, and the detector's events applied on the main thread. The context creates one
// at start and releases it at stop.

#include <memory>

#include "runtime/sdk/av_thread_object.h"
#include "sdk/av_audio_device_detect.h"
#include "sdk/av_device_mgr.h"

namespace korvane::av {

class AVAudioDeviceMgr : public AVMainThreadObjectRefCount, public AVDeviceMgr, public AVAudioDetectDelegate {
public:
    // A new manager with one reference in out; false without an output.
    static bool CreateInstance(AVAudioDeviceMgr** out);
    ~AVAudioDeviceMgr() override;

    // Detector events; from another thread they are carried to the main thread first.
    void OnEnumDeviceList(DetectedDeviceType type) override;
    void OnDeviceAdded(DetectedDeviceType type, const std::string& id, const std::string& name) override;
    void OnDeviceRemove(DetectedDeviceType type, const std::string& id) override;
    void OnDefaultDeviceChanged(DetectedDeviceType type, const std::string& id) override;
    void OnPropertyValueChanged(DetectedDeviceType type, const std::string& id,
                                const std::string& name) override;

private:
    AVAudioDeviceMgr();
    // Queues fn for the main thread (dropped when the manager is gone); true when not on it.
    template <class F>
    bool HopToMain(const char* name, F fn);

    std::unique_ptr<AVAudioDeviceDetect> m_detect;
};

}  // namespace korvane::av
