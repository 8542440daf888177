#pragma once
// The member records of the room protocol: tagAVGUserInfo (a member with its state bytes and the state
// tests) and tagAVGUserNetState (a member's network state), typed records that travel in bi_arrays.
#include <cstdint>

#include "runtime/bin/bi_bundle.h"

namespace korvane::av {

// A typed record whose kind is "bi_object".
class CAVGBiObject : public bi_object {
public:
    bool istype(const char* name) override;
    bool querytype(const char* name, void** out) override;
};

struct tagAVGUserInfo : public CAVGBiObject {
    uint64_t u64Uin = 0;
    uint8_t cFlag = 0;          // state byte: low nibble media state, bits 4-6 sharing, bit 7 visitor
    uint8_t cFlag2 = 0;         // second state byte
    uint32_t dwOrder = 0;       // running number the member manager gives each member as it arrives
    uint32_t dwUpdateMark = 0;  // 1 for a member taken from a member-change push
    uint32_t dwConnRoom = 0;    // non-zero for a member of a connected room

    // Low nibble 1, 2 or 3.
    bool HasAudio() const;
    // Low nibble 1.
    bool HasVideo() const { return (cFlag & 0x0F) == 1; }
    // Low nibble 3.
    bool IsAudioBaned() const { return (cFlag & 0x0F) == 3; }
    // Low nibble 5, or the whole byte 0.
    bool HasQuited() const { return (cFlag & 0x0F) == 5 || cFlag == 0; }
    // Bits 4-6 equal 1 / 2.
    bool HasScreenShare() const { return ((cFlag >> 4) & 0x07) == 1; }
    bool HasPPTShare() const { return ((cFlag >> 4) & 0x07) == 2; }
    // Bit 7 set.
    bool IsVisitor() const { return (cFlag & 0x80) != 0; }
    // Has audio, or shares the screen or slides.
    bool IsActive() const { return HasAudio() || HasScreenShare() || HasPPTShare(); }
    bool IsConnRoomUser() const { return dwConnRoom != 0; }
    // Same user id, state bytes and update mark.
    bool IsEqual(const tagAVGUserInfo& other) const;
    // Copies user id, state bytes, order number and update mark (not the cross-room flag).
    void CopyFrom(const tagAVGUserInfo& other);
};

// Orders two members by their order number.
struct tagAVGUserInfoLesser {
    bool operator()(const tagAVGUserInfo* a, const tagAVGUserInfo* b) const {
        return a->dwOrder < b->dwOrder;
    }
};

struct tagAVGUserNetState : public CAVGBiObject {
    uint64_t u64Uin = 0;
    uint16_t wNetState = 0;
    uint32_t dwValue = 0;
};

}  // namespace korvane::av
