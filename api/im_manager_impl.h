#pragma once
// IMManagerImpl: remote room administration between the members of a room. A member asks another
// member (or all) to switch its capture device, playback device, sending, receiving, microphone or
// speaker, to report its microphone or speaker state, or to lock its own audio switching. Requests
// and answers are small JSON messages carried as member-to-member data; a request to one member that
// stays unanswered for more than 4000 ms is answered locally with 1005.
//
// Administration is checked at both ends. A member sends requests only when its policy makes it an
// administrator; a member executes a request only when the sender is one of its administrators, the
// application's approver accepts it, or the policy opens execution to every member. The room server
// relays requests only from the room's configured administrators.
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "api/im_manager_host.h"
#include "api/im_manager_poll_callback.h"
#include "sdk/im_manager.h"

namespace korvane::av {

// Who administers whom.
struct RoomAdminPolicy {
    // This member may send requests for other members.
    bool isAdministrator = false;
    // Requests from every member are executed (the unchecked behaviour; off unless asked for).
    bool executeFromAnyone = false;
    // Sender identifiers whose requests are executed.
    std::set<std::string> administrators;
    // The application's approver of a request (sender identifier, operate type); may be empty.
    std::function<bool(const std::string&, int)> approver;
};

class IMManagerImpl : public IMManager {
public:
    // Operate types; one public operation each.
    enum OperateType {
        kCaptureDevice = 0,
        kPlayDevice = 1,
        kAudioSend = 2,
        kAudioRecv = 3,
        kMic = 4,
        kSpeaker = 5,
        kMicState = 6,
        kSpeakerState = 7,
        kForbidUserOperation = 8,
    };
    // A refused request of a member that is no administrator.
    static constexpr int kNotAdministrator = 6999;
    // A pending request is answered with 1005 once older than this (ms).
    static constexpr uint64_t kRequestTimeoutMs = 4000;
    // The receiver text addressing every member.
    static constexpr char kAll[] = "ALL";

    // host outlives the manager. Without sweepTimer the time-out sweep runs only when called.
    IMManagerImpl(IMManagerHost& host, RoomAdminPolicy policy, bool sweepTimer = true);
    ~IMManagerImpl() override;

    // The process's manager over the context, policy from the settings; registered with the room.
    static IMManagerImpl* GetInstance();

    // Starts administration in a room (main thread, else 1007): tables emptied, own identifier taken,
    // the once-a-second time-out sweep started.
    int EnterGroup(const std::string& roomId);
    // The server's numeric room id, which every message carries.
    void SetServerRoomID(uint32_t roomId) { m_serverRoomId = roomId; }
    // Stops the sweep; pending requests stay until the next EnterGroup.
    void QuiteGroup();

    // The room-manager facade's request: checks the receiver, the room and this member's right, then
    // sends. 0 when sent, 1004 (null receiver, oneself, switching on for "ALL"), 1201 (no room),
    // kNotAdministrator (not an administrator; nothing sent).
    int Request(int operateType, const char* receiver, bool value);
    // Builds and sends one message; 0, or 1007 off the main thread. A failed send is answered locally
    // with the room's code.
    int sendRoomOperatorBOOL(int operateType, const std::string& receiver, bool value,
                             const std::string& uuid, bool isAck, int result);
    // Room-administration data from the room (main thread): checks and hands it to the handler.
    void OnRecC2CMessage(const VYX_C2CDATA& record, const Json::Value& json) override;
    // True (and the request forgotten) when uuid names a pending request.
    bool CheckRookieStatus(const std::string& uuid);
    // Answers every request pending for more than kRequestTimeoutMs with 1005.
    void CheckTimeOutRookie();

    IMManagerHost& Host() { return m_host; }
    RoomAdminPolicy& Policy() { return m_policy; }
    IMManagerPollCallBack& PollCallBack() { return *m_poll; }
    size_t PendingCount() const { return m_pending.size(); }

private:
    struct TaskInfo {
        Json::Value message;
        uint64_t sentMs = 0;
    };
    class SweepTimer;

    void handleTextMessage(Json::Value message, const std::string& sender, uint64_t timeStamp);

    IMManagerHost& m_host;
    RoomAdminPolicy m_policy;
    std::string m_selfIdentifier;
    uint32_t m_serverRoomId = 0;
    std::map<std::string, TaskInfo> m_pending;  // by "UUID"
    std::unique_ptr<IMManagerPollCallBack> m_poll;
    std::unique_ptr<SweepTimer> m_timer;  // null without the sweep timer
};

// Reads a JSON member of the wanted type (int, bool, uint32_t, uint64_t or std::string) into out;
// absent, or of another type, gives false and leaves out alone.
template <class T>
bool ReadJson(const Json::Value& object, const char* key, T& out) {
    const Json::Value* v = object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
    if (!v) return false;
    if constexpr (std::is_same_v<T, int>) {
        if (!v->isInt()) return false;
        out = v->asInt();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v->isBool()) return false;
        out = v->asBool();
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        if (!v->isUInt()) return false;
        out = v->asUInt();
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        if (!v->isUInt64()) return false;
        out = v->asUInt64();
    } else {
        static_assert(std::is_same_v<T, std::string>, "no JSON reading for this type");
        if (!v->isString()) return false;
        out = v->asString();
    }
    return true;
}

}  // namespace korvane::av
