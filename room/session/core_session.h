#pragma once
// ICoreSession: the AV session as the room logic reaches it through its session handle. The session
// itself comes with the session module; the room logic only keeps it alive while it quits.
#include <cstdint>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAVGAudioLogic;
struct tagAVGAbilityOption;

class ICoreSession : public AVObject {
public:
    // The scene the session enters rooms with.
    virtual int GetLornScene() = 0;
    // The room type of the session's room.
    virtual int GetRoomType() = 0;
    // The role type the room type stands for.
    virtual int GetLornRoleTypeFromRoomType(int roomType, int kind) = 0;
    // The session's audio logic (made when missing) with an added reference; false without one.
    virtual bool GetAudioLogic(IAVGAudioLogic** out) = 0;
    // Fills the client abilities of an enter or ability-change request; false without an engine bridge.
    virtual bool FillAbilityOption(tagAVGAbilityOption* option) = 0;

    // ---- Used by the audio logic and the hello ----
    // The engine scene (audio category) the session's role and devices call for.
    virtual int GetAudioCategory() = 0;
    // The member counts of the room (all, over access servers, over proxies): true when the stored
    // value changed.
    virtual bool SetallUserNum(uint32_t count) = 0;
    virtual bool SetaccUserNum(uint32_t count) = 0;
    virtual bool SetproxyUserNum(uint32_t count) = 0;
};

}  // namespace korvane::av
