// The backend's reading of a quality report envelope and the end-of-room report inside it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/quality_report_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)vyx::server::DecodeEndOfRoomReport(std::span<const uint8_t>(data, size));
    return 0;
}
