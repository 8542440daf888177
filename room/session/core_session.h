#pragma once
// ICoreSession: the AV session as the room logic reaches it through its session handle. The session
// itself comes with the session module; the room logic only keeps it alive while it quits.
#include <string>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAVGAudioLogic;
class IAVGRoomLogic;
struct tagSpeciUDTParam;

class ICoreSession : public AVObject {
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
    // The current room logic and audio logic with an added reference; false when there is none.
    virtual bool GetRoomLogic(IAVGRoomLogic** out) = 0;
    virtual bool GetAudioLogic(IAVGAudioLogic** out) = 0;
    // Takes the special transport parameters for the next enter request (-1 fields are left out).
    virtual void SetUDTParam(tagSpeciUDTParam* param) = 0;
    // Tells the room logic whether a spatializer resource path is set and hands the path to the
    // engine bridge; 65536 without a bridge.
    virtual int InitSpatializer(bool enabled, const std::string& path) = 0;
};

}  // namespace korvane::av
