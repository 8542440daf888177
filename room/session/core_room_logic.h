#pragma once
// The room logic as the room-protocol jobs see it: IAVGRoomLogic and ICoreRoomLogic with the room
// states. Only the operations the jobs call are declared so far; the room logic adds the rest.
#include <cstdint>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagCsCmdDataReply;
class IAVGRoomQuitCallback;
class CRoomStateHandler;
enum EAVGCALLBACK_RESULT : int;

// Room states.
enum EAVGROOM_STATE : uint32_t {
    EAVGROOM_STATE_NONE = 0,
    EAVGROOM_STATE_REQUESTING = 1,
    EAVGROOM_STATE_ENTERED = 3,
    EAVGROOM_STATE_QUITTING = 4,
};

// Why the room logic leaves a room (its caller's number, carried by the quit command).
using QUIT_REASON = uint32_t;

class IAVGRoomLogic : public AVObject {
public:
    // The room's numeric id (0 before the enter answer).
    virtual uint32_t GetRoomID() = 0;
    virtual EAVGROOM_STATE GetRoomState() = 0;
};

class ICoreRoomLogic : public IAVGRoomLogic {
public:
    // Finishes a quit and reports it to the quit's caller.
    virtual void Quit_AsynCallback(AVObject* logic, IAVGRoomQuitCallback* callback,
                                   EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
    // The handler told of connection state changes (null clears it).
    virtual void SetStateHandler(CRoomStateHandler* handler) = 0;
    // Sets the room state; the old state.
    virtual EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) = 0;
};

}  // namespace korvane::av
