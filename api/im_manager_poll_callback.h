#pragma once
// The main-thread half of room administration: executes requests from other members against this
// member's audio control, matches answers to this member's own requests and raises event 6000.
// Every message is handled at a later pass of the main-thread queue than the one that brought it.
#include <json/value.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/sdk/av_thread_object.h"

namespace korvane::av {

class IMManagerImpl;

// The last request time stamp (ms, the room's) per operate type 0 to 8 of one sender; zero when new.
struct ManangerTimeStamp {
    std::array<uint64_t, 9> stamps{};
};

class IMManagerPollCallBack : public AVMainThreadObject {
public:
    explicit IMManagerPollCallBack(IMManagerImpl& manager) : m_manager(manager) {}

    // Queues a copy of message for handleRoomOperatorOnMainThread at a later pass of the main queue.
    void handleRoomOperator(const Json::Value& message);
    // Handles one message (main thread): an answer raises event 6000 when its request is still
    // pending; a request from an allowed sender is executed, raised and answered.
    void handleRoomOperatorOnMainThread(Json::Value message);
    // Runs the manager's time-out sweep on the main thread (at once there, else queued).
    void CleanTimeoutCacheOnMainThread();
    // Raises event 6000 with message's "OperateType" as the sub-event.
    void doCallBack(const Json::Value& message, int operateType);
    // Forgets every sender's time stamps.
    void ClearTimeStamps() { m_stamps.clear(); }

private:
    // Whether a request of operateType from sender may be executed here (the settings or the hook).
    bool IsAllowedSender(const std::string& sender, int operateType);
    // Executes a request's operation on this member's audio control; the state found for 6 and 7.
    void Execute(int operateType, Json::Value& message);

    IMManagerImpl& m_manager;
    std::map<std::string, ManangerTimeStamp> m_stamps;  // by sender identifier
};

}  // namespace korvane::av
