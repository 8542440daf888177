/*
 * Passes four device notifications on to one sink as a single kind of event, through Raise; the
 * device name and the property kind are dropped on the way.
 */
#include "room/session/device_notify_imp.h"

#include <cstdint>

namespace korvane::av {

CDeviceNotifyImp::CDeviceNotifyImp(IMediaEngineSink* sink) : m_sink(sink) {
    if (m_sink) m_sink->AddRef();
}

CDeviceNotifyImp::~CDeviceNotifyImp() {
    if (m_sink) m_sink->Release();
}

// id travels as a bare pointer in the integer argument, so its text must stay valid while
// OnMEEvent runs.
void CDeviceNotifyImp::Raise(int flow, const char* id) {
    if (m_sink)
        m_sink->OnMEEvent(0, kMEEventDevice, static_cast<uint32_t>(flow), reinterpret_cast<uintptr_t>(id));
}

void CDeviceNotifyImp::OnNewDeviceAdded(int flow, const char*, const char* id) {
    Raise(flow, id);
}
void CDeviceNotifyImp::OnCurrentDeviceUnuseable(int flow, const char*, const char* id) {
    Raise(flow, id);
}
void CDeviceNotifyImp::OnDefaultDeviceChanged(int flow, const char*, const char* id) {
    Raise(flow, id);
}
void CDeviceNotifyImp::OnPropertyValueChanged(int flow, const char*, const char* id, TE::DeviceNotify) {
    Raise(flow, id);
}

}  // namespace korvane::av
