#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "engine/device/i_device_notification.h"
#include "engine/os/sys_lock.h"
#include "platform/audio/audio_backend.h"

// The process-wide listener for device changes: devices appearing and going, default devices
// changing, and the current output device switching between speaker and headphones. It reports them
// to the engine's device notification sink and to the engine statistics.
class AudioObjectPropertyListenerManager {
public:
    static AudioObjectPropertyListenerManager* SharedInstance();

    // Sets or clears (null) the sink, under the notification lock.
    void SetNotification(TE::IDeviceNotification* sink);
    // Installs (add) or removes the listeners; device is the current playback device. 0 or a status.
    int RegisterAudioObjectPropertyListener(bool add, uint32_t device);
    // Installs the listener on the current audio backend once (registration then only switches it
    // on). The backend holds its listener lock while a listener runs, and a running listener reads
    // the device unit's ids under its lock: the device unit installs it before it takes that lock.
    void InstallListener();
    // Watches the data source (speaker or headphones) of the playback device (0: none).
    void WatchPlaybackDevice(uint32_t device);
    void ClearDeviceSet();
    void GetDeviceSet();
    // Handles one property change reported by the audio layer (the listener procedure).
    int PropertyListenerProc(vyx::platform::audio::DeviceEvent event, uint32_t deviceId);
    // Reports devices that were not in the last snapshot.
    void CheckNewDeviceAvailable();

private:
    AudioObjectPropertyListenerManager() = default;
    void HandleDefaultChange(bool input);
    // Reports the devices in use before a list change (p output, r input; 0: none) that went away.
    void CheckCurrentDevices(uint32_t p, uint32_t r);
    bool IsListenedBackend(const std::weak_ptr<vyx::platform::audio::AudioBackend>& backend);

    TE::CSysLock m_oSetLock;
    TE::CSysLock m_oNotifyLock;
    TE::IDeviceNotification* m_pSink = nullptr;
    std::set<uint32_t> m_outputSet, m_inputSet;
    std::atomic<bool> m_bListening{false};
    std::mutex m_backendLock;
    std::weak_ptr<vyx::platform::audio::AudioBackend> m_pListenedBackend;  // where our listener is installed
    std::atomic<uint32_t> m_nWatchedDevice{0};  // the playback device whose data source is watched
};
