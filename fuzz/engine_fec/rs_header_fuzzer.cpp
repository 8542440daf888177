// Feeds arbitrary bytes to the RS unit header decoder; a unit it accepts must lie inside the input
// and name a parity row the sender can have built.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/fec/fec_header.h"
#include "engine/os/zoft_log.h"

namespace {

void QuietLog(int, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        TE::CZOFTExtLog::SetLogMethodEx(QuietLog);
        return true;
    }();
    (void)quiet;
    const int len = static_cast<int>(std::min<size_t>(size, 4096));
    FECHeader h;
    if (RSDecodeHeader(data, len, &h) == 1) {
        if (RS_UNIT_OVERHEAD + h.usLen > len) __builtin_trap();
        if (h.ucIndex < h.ucN || h.ucIndex >= h.ucN + std::min(h.ucN, h.ucM)) __builtin_trap();
        if (RSCheckHeader(&h) != 0) __builtin_trap();
    }
    return 0;
}
