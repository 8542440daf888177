#pragma once
// tagSimpleBodyExt: the compact hello statistics a frame may carry in its access head (field 31).
#include <cstdint>

#include "runtime/bin/st_obj.h"

namespace korvane::av {

struct tagSimpleBodyExt : public tag_st_obj {
    static constexpr uint8_t kHasRtt = 1 << 0;
    static constexpr uint8_t kHasRecved = 1 << 1;
    static constexpr uint8_t kHasRecvExpect = 1 << 2;

    uint8_t cMask = 0;          // presence bits of the three values
    uint32_t dwRtt = 0;         // round-trip time of the previous hello, ms
    uint32_t dwRecved = 0;      // audio packets received in the hello period
    uint32_t dwRecvExpect = 0;  // audio packets expected in the hello period
};

}  // namespace korvane::av
