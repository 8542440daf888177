// Feeds arbitrary bytes as the role configuration's cache file: unscrambled, cut at the first NUL and
// accepted as a cached document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/config/av_control_config_document.h"
#include "fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::av;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeCacheText(bytes);
    if (text.size() > bytes.size() || text.find('\0') != std::string::npos) std::abort();
    fuzz::Accept(text, false);
    return 0;
}
