// The signed download's classification of a reply body: the store's JSON error object or file bytes.
#include <cstdint>

#include "ptt/kev_vlt_file_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vyx::ptt::ClassifyVltDownload({data, size});
    return 0;
}
