/*
 * Turns speech recognition events into JSON and passes them to a registered sink through the
 * MainThreadHelp task queue. PostEvent builds the text at once and queues Deliver, which looks up
 * the sink only when the task runs. A sink replaced in between therefore receives events posted
 * before it was set, and a null sink drops them. The mutex guards only the sink pointer.
 */
#include "ptt/kasr_poll_callback.h"

#include <json/json.h>

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {

void KASRPollCallback::setCallBack(std::shared_ptr<IASREventSink> sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sink = std::move(sink);
}

std::string KASRPollCallback::EventJson(int kind, int code, const std::string& text,
                                        const std::string& errorInfo) {
    Json::Value event(Json::objectValue);
    event["result"] = code;
    event["sub_type"] = kind;
    if (kind == KEV_ASR_TEXT) {
        Json::Value reply;
        // The object test must come before the member access, which JsonCpp does not allow on
        // arrays or plain values. Text that fails these tests still gives an event with result and
        // sub_type.
        if (util::ParseJsonText(text, reply) && reply.isObject() && reply["result"].isObject()) {
            const Json::Value& result = reply["result"];
            // Testing the type first keeps asInt from failing; a missing or wrongly typed member
            // is left out.
            if (result["slice_type"].isInt()) event["slice_type"] = result["slice_type"].asInt();
            if (result["index"].isInt()) event["index"] = result["index"].asInt();
            if (result["voice_text_str"].isString())
                event["voice_text_str"] = result["voice_text_str"].asString();
        }
    } else {
        event["error_info"] = errorInfo;
    }
    return event.toStyledString();
}

void KASRPollCallback::PostEvent(int kind, int code, const std::string& text, const std::string& errorInfo) {
    std::string json = EventJson(kind, code, text, errorInfo);
    // The task owns its JSON, so the caller's strings may go away after this call. It holds this
    // as a plain pointer, so the object must live until the task has run.
    MainThreadHelp::GetInstance()->PushTask(BindClosure(MakeClosure(
        "tag_ac_KASRPollCallbackOnEvent", [this, kind, json = std::move(json)] { Deliver(kind, json); })));
}

void KASRPollCallback::Deliver(int kind, const std::string& json) {
    std::shared_ptr<IASREventSink> sink;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The copy keeps the sink alive during the call below, and releasing the lock first lets
        // the sink call setCallBack without a deadlock.
        sink = m_sink;
    }
    if (!sink) return;
    // OnRoomEvent gets a writable character pointer, which the const json cannot give. The pointer
    // is valid only until this function returns.
    std::string text = json;
    sink->OnRoomEvent(kRoomEvent, kind, text.data());
}

}  // namespace korvane::av
