// Feeds arbitrary bytes as a downloaded role configuration document: the JSON reader, the conversion
// to the value tree and back, and the store's acceptance rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::av::fuzz::Accept(std::string(reinterpret_cast<const char*>(data), size), true);
    return 0;
}
