// Base64 text from outside: decoding never reads or writes out of bounds, and a text it accepts is
// exactly what encoding its bytes writes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/sdk/oi_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int n = static_cast<int>(size);
    std::vector<unsigned char> out(size / 4 * 3 + 1);
    int outSize = static_cast<int>(out.size());
    if (OI_base64_decode(reinterpret_cast<const char*>(data), n, out.data(), &outSize) != 0) return 0;
    std::vector<char> text(size + 1);
    int textSize = static_cast<int>(text.size());
    if (OI_base64_encode(out.data(), outSize, text.data(), &textSize) != 0 || textSize != n ||
        std::memcmp(text.data(), data, size) != 0) {
        std::abort();
    }
    return 0;
}
