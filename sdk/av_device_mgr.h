#pragma once
// The device lists of both directions (playback 0, capture 1): the known devices (the first is the
// default), the device the application asked for ("0" the default) and the one audio control uses,
// and the switching of audio control's devices. Main thread only: elsewhere every operation logs the
// assertion line and refuses (1007, null or 0).

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace korvane::av {

class AVCoreAudioCtrl;

struct AVDeviceInfo {
    std::string id;
    std::string name;
};

// What the manager's detection notification receives.
struct DetectedDeviceInfo {
    int32_t type = 0;  // IOType
    std::string id;
    std::string name;
    bool inUse = false;  // the device concerned was the one in use
    int32_t event = 0;   // 0 added, 1 removed, 2 default changed
};

class AVDeviceMgr {
public:
    enum IOType : int { kPlayback = 0, kCapture = 1 };
    using DetectNotify = void (*)(AVDeviceMgr* manager, const DetectedDeviceInfo& info, void* userData);

    virtual ~AVDeviceMgr() = default;

    void init() {}
    // Forgets every device and id.
    void uninit();
    // Adds device (replacing one with the same id in place).
    void AddDevice(int type, std::unique_ptr<AVDeviceInfo> device);
    // Replaces the record with the same id; false when none has it.
    bool UpdateDevice(int type, const AVDeviceInfo& device);
    void RemoveDevice(int type, const std::string& id);
    // Makes the device with id the default (first), if known.
    void UpdateDefaultDevice(int type, const std::string& id);
    const AVDeviceInfo* GetDeviceById(int type, const std::string& id);
    const AVDeviceInfo* GetDefaultDevice(int type);
    int GetDeviceCount(int type);
    // Copies up to capacity record pointers into list; 0, or 0x10000 without a list.
    int GetDevicesList(int type, const AVDeviceInfo** list, int capacity);
    // Switches the direction's device on or off (selecting the requested or default device first).
    int EnableDevice(int type, bool enable);
    bool IsDeviceEnabled(int type);
    // The application's choice; takes effect now when a device is in use, else at the next enable.
    int SelectDevice(int type, const std::string& id);
    // Sets audio control's device to id (1301 for an unknown id, 1101 without audio control).
    int SelectDeviceInternal(int type, const std::string& id, bool hotPlug);
    void SetDeviceDetectNotify(DetectNotify notify, void* userData);
    void NotifyDeviceDetect(const DetectedDeviceInfo& info);

    const std::string& RequestedId(int type) const { return m_requested[Index(type)]; }
    const std::string& InUseId(int type) const { return m_inUse[Index(type)]; }

protected:
    static size_t Index(int type) { return type == kCapture ? 1 : 0; }
    std::vector<std::unique_ptr<AVDeviceInfo>>& List(int type) { return m_lists[Index(type)]; }

private:
    std::array<std::vector<std::unique_ptr<AVDeviceInfo>>, 2> m_lists;
    std::array<std::string, 2> m_requested{"0", "0"};
    std::array<std::string, 2> m_inUse;
    DetectNotify m_notify = nullptr;
    void* m_notifyUserData = nullptr;
};

}  // namespace korvane::av
