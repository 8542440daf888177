#pragma once
// ICoreSession: the AV session as the room logic reaches it through its session handle. The session
// itself comes with the session module; the room logic only keeps it alive while it quits.
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class ICoreSession : public AVObject {
public:
    // The scene the session enters rooms with.
    virtual int GetLornScene() = 0;
    // The room type of the session's room.
    virtual int GetRoomType() = 0;
    // The role type the room type stands for.
    virtual int GetLornRoleTypeFromRoomType(int roomType, int kind) = 0;
};

}  // namespace korvane::av
