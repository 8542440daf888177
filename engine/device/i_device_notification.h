#pragma once

namespace TE {

// Data flow of a device: 0 output (render), 1 input (capture).
enum EZoftDataFlow : int { eZoftDataFlowRender = 0, eZoftDataFlowCapture = 1 };

// Kind of a device property change passed to OnPropertyValueChanged.
enum DeviceNotify : int { eDeviceNotifyNone = 0 };

// The engine's device notification sink, implemented outside the engine and registered through it.
// name may be null; id is the device id as decimal text.
class IDeviceNotification {
public:
    virtual void OnNewDeviceAdded(int flow, const char* name, const char* id) = 0;
    virtual void OnCurrentDeviceUnuseable(int flow, const char* name, const char* id) = 0;
    virtual void OnDefaultDeviceChanged(int flow, const char* name, const char* id) = 0;
    virtual ~IDeviceNotification() = default;
    virtual void OnPropertyValueChanged(int flow, const char* name, const char* id, DeviceNotify what) = 0;
};

}  // namespace TE
