#pragma once
// The process-wide manager of remote room administration as the room sees it: member-to-member data
// whose "eventID" is 1 is handed to it. The manager registers itself with SetInstance; until one is
// registered the room drops such data.
#include <json/value.h>

#include <atomic>

#include "room/protocol/sc_pb_push_dispatch.h"

namespace korvane::av {

class IMManager {
public:
    virtual ~IMManager() = default;
    // A room-administration message from another member: the record as received and its JSON.
    virtual void OnRecC2CMessage(const VYX_C2CDATA& record, const Json::Value& json) = 0;

    // Registers the manager (null clears; the caller keeps it alive while registered).
    static void SetInstance(IMManager* manager) { s_instance.store(manager); }
    // The registered manager, or null.
    static IMManager* GetInstance() { return s_instance.load(); }

private:
    static inline std::atomic<IMManager*> s_instance{nullptr};
};

}  // namespace korvane::av
