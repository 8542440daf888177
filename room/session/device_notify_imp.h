#pragma once
// The engine's device notification: every device change becomes event 17 for the session, with the
// device's data flow and id text.

#include "engine/device/i_device_notification.h"
#include "room/session/i_media_engine_sink.h"

namespace korvane::av {

class CDeviceNotifyImp : public TE::IDeviceNotification {
public:
    // Keeps sink (a reference) for the object's life.
    explicit CDeviceNotifyImp(IMediaEngineSink* sink);
    ~CDeviceNotifyImp() override;

    void OnNewDeviceAdded(int flow, const char* name, const char* id) override;
    void OnCurrentDeviceUnuseable(int flow, const char* name, const char* id) override;
    void OnDefaultDeviceChanged(int flow, const char* name, const char* id) override;
    void OnPropertyValueChanged(int flow, const char* name, const char* id, TE::DeviceNotify what) override;

private:
    void Raise(int flow, const char* id);

    IMediaEngineSink* m_sink;
};

}  // namespace korvane::av
