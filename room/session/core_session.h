#pragma once
// ICoreSession: the AV session as the room logic and the SDK context reach it: the session the SDK
// drives (IAVGSession) plus the scene and role rules the room stack asks for.
#include <string>

#include "room/session/avg_session.h"

namespace korvane::av {

class ICoreSession : public IAVGSession {
public:
    // Process-wide media-volume modes of the session's audio set-up (set by the context's parameters
    // before a room is entered).
    static inline bool isForceUseMediaVolumeType1 = false;
    static inline bool isForceUseMediaVolumeType2 = false;

    // The scene the session enters rooms with.
    virtual int GetLornScene() = 0;
    // The room type of the session's room.
    virtual int GetRoomType() = 0;
    // The role type the room type stands for.
    virtual int GetLornRoleTypeFromRoomType(int roomType, int kind) = 0;
};

}  // namespace korvane::av
