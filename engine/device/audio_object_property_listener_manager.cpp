/*
 * Turns events of the audio backend into calls on a notification sink and into a headset route
 * update for the engine statistics. Registering takes a snapshot of the present device ids,
 * installs the backend listener if this backend has none yet, and picks the playback device to
 * watch for headphones. A later device-list event first checks whether the devices in use are
 * still alive, then compares the current ids with the snapshot to find new ones, and finally
 * renews the snapshot. Sink calls are made under the notification lock.
 */
#include "engine/device/audio_object_property_listener_manager.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "platform/audio/audio_backend.h"

namespace audio = vyx::platform::audio;
using TE::CSysAutoLock;

namespace {

// Holds the text by value, so a temporary from ToText stays valid until the sink call it is passed
// to has returned.
struct IdText {
    char text[64];
};

IdText ToText(uint32_t id) {
    IdText t{};
    std::snprintf(t.text, sizeof(t.text), "%u", id);
    return t;
}

std::vector<uint32_t> Ids(uint32_t direction) {
    const int n = ZoftAudioObjectDevicesNumber(direction);
    std::vector<uint32_t> ids(static_cast<size_t>(n));
    // A failed read gives an empty list instead of n zero ids, which the callers would take for
    // devices.
    if (n > 0 && ZoftAudioObjectDeviceIDs(direction, ids.data(), n) != 0) ids.clear();
    return ids;
}

}  // namespace

// The object is never deleted because the listener handed to the backend captures its address and
// may be called at a later time.
AudioObjectPropertyListenerManager* AudioObjectPropertyListenerManager::SharedInstance() {
    static std::once_flag once;
    static AudioObjectPropertyListenerManager* instance = nullptr;
    std::call_once(once,
                   [] { instance = new AudioObjectPropertyListenerManager(); });  // lives for the process
    return instance;
}

void AudioObjectPropertyListenerManager::SetNotification(TE::IDeviceNotification* sink) {
    // Sink calls hold this same lock, so once this returns no other thread is still inside a call
    // to the previous sink. It also means that a slow sink holds up the caller here.
    CSysAutoLock guard(&m_oNotifyLock);
    m_pSink = sink;
}

void AudioObjectPropertyListenerManager::ClearDeviceSet() {
    CSysAutoLock guard(&m_oSetLock);
    m_outputSet.clear();
    m_inputSet.clear();
}

void AudioObjectPropertyListenerManager::GetDeviceSet() {
    // Only adds ids and removes none, so callers clear the sets first; otherwise an unplugged
    // device would stay known and its return would go unnoticed.
    CSysAutoLock guard(&m_oSetLock);
    for (uint32_t id : Ids(kZoftScopeOutput)) m_outputSet.insert(id);
    for (uint32_t id : Ids(kZoftScopeInput)) m_inputSet.insert(id);
}

int AudioObjectPropertyListenerManager::RegisterAudioObjectPropertyListener(bool add, uint32_t device) {
    ClearDeviceSet();
    m_nWatchedDevice = 0;
    m_bListening = add;
    // Switching off leaves the sets empty and no device watched. The backend's listener stays
    // installed and is silenced by m_bListening.
    if (!add) return 0;
    // The snapshot comes before the listener is installed; against empty sets, the next
    // device-list event would announce every device present as new.
    GetDeviceSet();
    InstallListener();
    WatchPlaybackDevice(device);
    return 0;
}

void AudioObjectPropertyListenerManager::InstallListener() {
    auto backend = audio::SharedAudioBackend();
    // The layer's listener is installed once per backend and then only switched on and off: removing
    // it waits for a listener that may be running, and this runs under the device unit's lock, which
    // a running listener's sink may want.
    bool install = false;
    {
        std::lock_guard guard(m_backendLock);
        // If the earlier backend is gone, lock() gives null, which differs from the current one,
        // so a replaced backend gets its own listener.
        install = m_pListenedBackend.lock() != backend;
        if (install) m_pListenedBackend = backend;
    }
    // The lock has been released by now, because the listener takes it itself in
    // IsListenedBackend.
    if (install) {
        // A strong pointer stored in the backend's own listener would keep the backend alive for
        // good. The weak one also lets a late event from a replaced backend be recognised and
        // dropped.
        std::weak_ptr<audio::AudioBackend> weak = backend;
        backend->AddListener([this, weak](audio::DeviceEvent event, uint32_t id) {
            if (m_bListening && IsListenedBackend(weak)) PropertyListenerProc(event, id);
        });
    }
}

void AudioObjectPropertyListenerManager::WatchPlaybackDevice(uint32_t device) {
    // Starts from 0, so a device that is missing, unreadable or has some other data source leaves
    // nothing watched, and data source events then do not reach the statistics.
    m_nWatchedDevice = 0;
    audio::DeviceInfo info;
    if (device != 0 && audio::SharedAudioBackend()->GetDevice(device, &info) == 0 &&
        (info.dataSource == audio::DataSource::kInternalSpeaker ||
         info.dataSource == audio::DataSource::kHeadphones)) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "add headset plug-in-out Listen\n");
        m_nWatchedDevice = device;
    }
}

bool AudioObjectPropertyListenerManager::IsListenedBackend(
    const std::weak_ptr<audio::AudioBackend>& backend) {
    std::lock_guard guard(m_backendLock);
    // Two weak pointers share an owner when neither orders before the other. Unlike comparing the
    // results of lock(), this also tells two expired backends apart.
    return !m_pListenedBackend.owner_before(backend) && !backend.owner_before(m_pListenedBackend);
}

void AudioObjectPropertyListenerManager::HandleDefaultChange(bool input) {
    const char* fn = input ? "HandleDefaultInputDeviceChange" : "HandleDefaultOutputDeviceChange";
    uint32_t id = 0;
    int status =
        ZoftAudioObjectDefaultDevice(input ? kZoftDefaultInputDevice : kZoftDefaultOutputDevice, &id);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      input ? "%s -- ZoftAudioObjectDefaultInputDevice failed, %d\n"
                            : "%s -- ZoftAudioObjectDefaultOutputDevice failed, %d\n",
                      fn, status);
        // Without an id, and further down without a name, the sink is not told at all, so it never
        // receives a half-filled notification.
        return;
    }
    char name[512] = {};
    status = ZoftAudioObjectDeviceName(input ? kZoftScopeInput : kZoftScopeOutput, id, name, sizeof(name));
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      input ? "%s -- ZoftAudioObjectInputDeviceName failed, %d\n"
                            : "%s -- ZoftAudioObjectOutputDeviceName failed, %d\n",
                      fn, status);
        return;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s -- Default %s device changed, (%s, %u)", fn,
                  input ? "input" : "output", name, id);
    // Taken only after the device queries and the log line, so the lock covers the sink call
    // alone.
    CSysAutoLock guard(&m_oNotifyLock);
    if (m_pSink) m_pSink->OnDefaultDeviceChanged(input ? 1 : 0, name, ToText(id).text);
}

// p is the playback device and r the recording device. When both can be read, new devices are
// looked for only if both are alive; a loss is reported by itself, and a device that arrived in
// the same event enters the renewed sets unannounced.
void AudioObjectPropertyListenerManager::CheckCurrentDevices(uint32_t p, uint32_t r) {
    auto backend = audio::SharedAudioBackend();
    // The liveness of a device: 0 with *alive set, or the status of a failed read. Id 0 names no
    // device object at all (a direction opened while the system had no device): its liveness
    // cannot be read, which is not the loss of a device.
    auto readAlive = [&backend](uint32_t id, bool* alive) {
        *alive = true;
        if (id == 0) return audio::kErrBadArgument;
        audio::DeviceInfo info;
        const int status = backend->GetDevice(id, &info);
        // A device the backend no longer knows counts as a successful read with the answer "not
        // alive", so it reaches the sink as a loss instead of being logged as a failed query.
        if (status == audio::kErrBadDevice) *alive = false;
        else if (status == 0) *alive = info.alive;
        return status == audio::kErrBadDevice ? 0 : status;
    };
    bool outAlive = true;
    int status = readAlive(p, &outAlive);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "CheckCurrentDeviceAvailable -- AudioObjectGetPropertyData "
                      "kAudioDevicePropertyDeviceIsAlive(output) failed, %d\n",
                      status);
        ZoftLogPrintf(2, __FILE__, __LINE__, "HandleDeviceChange -- Check if new device is available\n");
        CheckNewDeviceAvailable();
        ClearDeviceSet();
        GetDeviceSet();
        // When the playback device cannot be read, for example because p is 0, the search for new
        // devices is all that happens and r is not examined.
        return;
    }
    if (!outAlive) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "CheckCurrentDeviceAvailable -- Render device(%u) is not alive (probably removed)\n",
                      p);
        CSysAutoLock guard(&m_oNotifyLock);
        if (m_pSink) m_pSink->OnCurrentDeviceUnuseable(0, nullptr, ToText(p).text);
    }
    bool inAlive = true;
    status = readAlive(r, &inAlive);
    if (status != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "CheckCurrentDeviceAvailable -- AudioObjectGetPropertyData "
                      "kAudioDevicePropertyDeviceIsAlive(input) failed, %d\n",
                      status);
        ZoftLogPrintf(2, __FILE__, __LINE__, "HandleDeviceChange -- Check if new device is available\n");
        CheckNewDeviceAvailable();
    } else if (!inAlive) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "CheckCurrentDeviceAvailable -- Capture device(%u) is not alive (probably removed)\n",
                      r);
        CSysAutoLock guard(&m_oNotifyLock);
        if (m_pSink) m_pSink->OnCurrentDeviceUnuseable(1, nullptr, ToText(r).text);
    } else if (outAlive) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "HandleDeviceChange -- Check if new device is available\n");
        CheckNewDeviceAvailable();
    }
    // Renewed last, since CheckNewDeviceAvailable needs the ids from before this event; renewing
    // first would make every device look known.
    ClearDeviceSet();
    GetDeviceSet();
}

void AudioObjectPropertyListenerManager::CheckNewDeviceAvailable() {
    // Output and input are compared separately, so a device that newly appears in both directions
    // is announced twice, with 0 and with 1.
    for (const bool input : {false, true}) {
        const uint32_t dir = input ? kZoftScopeInput : kZoftScopeOutput;
        const std::set<uint32_t>& known = input ? m_inputSet : m_outputSet;
        for (uint32_t id : Ids(dir)) {
            // With 3 and 5 known and 3, 5 and 9 present, only 9 gets past this line.
            if (known.count(id)) continue;
            char name[512] = {};
            if (ZoftAudioObjectDeviceName(dir, id, name, sizeof(name)) != 0) continue;
            ZoftLogPrintf(2, __FILE__, __LINE__, "CheckNewDeviceAvailable -- new %s device: (%s, %u)\n",
                          input ? "input" : "output", name, id);
            CSysAutoLock guard(&m_oNotifyLock);
            if (m_pSink) m_pSink->OnNewDeviceAdded(input ? 1 : 0, name, ToText(id).text);
        }
    }
}

int AudioObjectPropertyListenerManager::PropertyListenerProc(audio::DeviceEvent event, uint32_t deviceId) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "PropertyListenerProc\n");
    switch (event) {
        case audio::DeviceEvent::kDefaultInput:
            HandleDefaultChange(true);
            break;
        case audio::DeviceEvent::kDefaultOutput:
            HandleDefaultChange(false);
            break;
        case audio::DeviceEvent::kDeviceList: {
            // The ids are asked for at the time of the event, so the check applies to the devices
            // in use now, not to those in use at registration.
            AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
            CheckCurrentDevices(unit->GetPlaybackAudioDeviceID(), unit->GetRecordingAudioDeviceID());
            break;
        }
        case audio::DeviceEvent::kDataSource: {
            audio::DeviceInfo info;
            if (audio::SharedAudioBackend()->GetDevice(deviceId, &info) != 0) break;
            const bool headphones = info.dataSource == audio::DataSource::kHeadphones;
            if (!headphones && info.dataSource != audio::DataSource::kInternalSpeaker) break;
            ZoftLogPrintf(2, __FILE__, __LINE__, "DetectHeadsetPlugInOut Listener,new device port %s\n",
                          headphones ? "hdpn" : "ispk");
            // Other devices can change their data source too; only the one chosen in
            // WatchPlaybackDevice may alter the route.
            if (deviceId != m_nWatchedDevice) break;
            ZoftLogPrintf(2, __FILE__, __LINE__, "Current Device is plug in or out headphones\n");
            if (TE::CZOFTEngineStat::HasInstance() && !AudioUnitGenericImpl::EngineGone()) {
                TE::CZOFTEngineStat* stat = TE::CZOFTEngineStat::GetEngineStatInstance();
                ZoftLogPrintf(2, __FILE__, __LINE__, "sigSwitchDeviceReady need reset jitter data\n");
                // The signal is raised before m_nOutRoute changes, so a handler that runs within
                // this call still sees the previous route.
                stat->m_sigSwitchDeviceReady();
                stat->m_nOutRoute = headphones ? 3 : 2;
            }
            break;
        }
    }
    return 0;
}
