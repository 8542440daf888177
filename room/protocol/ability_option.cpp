/*
 * Copies a CPU description member by member; a member added to tagCPULimit needs a line here, or
 * the target keeps its old value.
 */
#include "room/protocol/ability_option.h"

namespace korvane::av {

void tagCPULimit::CopyFrom(const tagCPULimit& other) {
    dwMHz = other.dwMHz;
    u64ID = other.u64ID;
    dwCount = other.dwCount;
    u64InstSet = other.u64InstSet;
    dwCacheL2 = other.dwCacheL2;
    dwCacheL3 = other.dwCacheL3;
    strName = other.strName;
    strText2 = other.strText2;
    strDevName = other.strDevName;
    strText4 = other.strText4;
    strText5 = other.strText5;
    strText6 = other.strText6;
}

}  // namespace korvane::av
