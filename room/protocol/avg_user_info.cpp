/*
 * Implements the type query, audio test, comparison and copying of the member records.
 */
#include "room/protocol/avg_user_info.h"

#include <cstring>

namespace korvane::av {

bool CAVGBiObject::istype(const char* name) {
    return name != nullptr && std::strcmp(name, "bi_object") == 0;
}

bool CAVGBiObject::querytype(const char* name, void** out) {
    if (out == nullptr || !istype(name)) return false;
    // The reference is added before the pointer goes out, so a caller that gets true has one to
    // release; on false, *out is untouched.
    AddRef();
    *out = static_cast<bi_object*>(this);
    return true;
}

bool tagAVGUserInfo::HasAudio() const {
    // The upper bits are masked off first: 0x13 gives 3 and has audio, 0x14 gives 4 and has none.
    uint8_t state = cFlag & 0x0F;
    return state >= 1 && state <= 3;
}

bool tagAVGUserInfo::IsEqual(const tagAVGUserInfo& other) const {
    return u64Uin == other.u64Uin && cFlag == other.cFlag && cFlag2 == other.cFlag2 &&
           dwUpdateMark == other.dwUpdateMark;
}

void tagAVGUserInfo::CopyFrom(const tagAVGUserInfo& other) {
    u64Uin = other.u64Uin;
    cFlag = other.cFlag;
    cFlag2 = other.cFlag2;
    dwOrder = other.dwOrder;
    dwUpdateMark = other.dwUpdateMark;
}

}  // namespace korvane::av
