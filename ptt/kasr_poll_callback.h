#pragma once
// KASRPollCallback: carries the streaming recognition channel's events to the main thread. Posting
// always queues (also from the main thread), so an event reaches the sink in a later Poll, as a room
// event 407 with a JSON text.

#include <memory>
#include <mutex>
#include <string>

#include "ptt/asr_event_sink.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

// Kinds of the channel's events.
enum KEV_ASR_EVENT : int {
    KEV_ASR_STATUS = 0,  // the connection is usable (code 0) or failed
    KEV_ASR_TEXT = 1,    // recognised text
    KEV_ASR_CLOSED = 2,  // closed
};

class KASRPollCallback : public CAsynCall {
public:
    // The room event number the events are delivered under.
    static constexpr int kRoomEvent = 407;

    // Stores the sink (null: events are dropped).
    void setCallBack(std::shared_ptr<IASREventSink> sink);
    // Queues an event for the main thread: kind, code ("result"), for kind 1 the service's reply text,
    // for kinds 0 and 2 the error text.
    void PostEvent(int kind, int code, const std::string& text, const std::string& errorInfo);
    // The JSON text of an event in the styled form, as the sink receives it.
    static std::string EventJson(int kind, int code, const std::string& text, const std::string& errorInfo);

private:
    void Deliver(int kind, const std::string& json);

    std::mutex m_lock;
    std::shared_ptr<IASREventSink> m_sink;
};

}  // namespace korvane::av
