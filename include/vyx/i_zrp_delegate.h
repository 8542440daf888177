#pragma once
// The application's receiver of every asynchronous result and notification of the SDK: one call per
// event, with the event number and its data as a JSON object (keys per event, see vyx/vyx_events.h).
#include <json/value.h>

class IZRPDelegate {
public:
    virtual ~IZRPDelegate() = default;
    // Called on the thread that calls IZRPContext::Poll.
    virtual void OnEvent(int eventType, const Json::Value& data) = 0;
};
