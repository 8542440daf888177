#pragma once
// What the room object asks of the SDK context beyond the base services' queries: the context's room
// state, the session-sink fan-out and the role abilities. The context registers its implementation
// with SetInstance; until then Current() is null and the room does without.

#include <atomic>
#include <map>
#include <string>

namespace korvane::av {

class IAVGSessionSink;

class AVRoomContext {
public:
    virtual ~AVRoomContext() = default;
    // The context's room state (AVRoomMulti::State).
    virtual int GetRoomState() = 0;
    // Sets the room state (the room sets STATE_EXITING when the server refuses or removes it).
    virtual void SetRoomState(int state) = 0;
    // Adds / removes a sink of every session event.
    virtual void AddSessionSink(IAVGSessionSink* sink) = 0;
    virtual void RemoveSessionSink(IAVGSessionSink* sink) = 0;
    // Refills the client abilities for roomType's role (also switches connection keeping).
    virtual void FillAVAbility(int roomType) = 0;
    // The role configuration's values for roomType (e.g. "udt_flag"); empty when unknown.
    virtual std::map<std::string, int> GetRoleInfoByRoomType(int /*roomType*/) { return {}; }
    // The role name configured for roomType ("" when unknown).
    virtual std::string GetRoleNameByRoomType(int /*roomType*/) { return {}; }
    // The room moved to relationId with ticket: the speech-to-text channel is stopped and given both.
    virtual void OnRoomSwitched(const std::string& /*relationId*/, const std::string& /*ticket*/) {}

    // Registers the context (null clears; the caller keeps it alive while registered).
    static void SetInstance(AVRoomContext* context) { s_instance.store(context); }
    // The registered context, or null.
    static AVRoomContext* Current() { return s_instance.load(); }

private:
    static inline std::atomic<AVRoomContext*> s_instance{nullptr};
};

}  // namespace korvane::av
