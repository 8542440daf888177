// Feeds outside text to the number parsers, the encoding conversions and the string search.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/base/strutf8.h"
#include "runtime/base/xp_encoding.h"
#include "runtime/base/xp_number.h"

using korvane::av::xp::strutf16;
using korvane::av::xp::strutf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input has no terminator, so this copy supplies one for the number parsers. They see the
    // text only up to its first zero byte, while the conversions below get the full length.
    std::string text(reinterpret_cast<const char*>(data), size);
    int i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    xp_str2int(text.c_str(), &i32);
    xp_str2uint32(text.c_str(), &u32);
    xp_str2int64(text.c_str(), &i64);
    xp_str2uint64(text.c_str(), &u64);

    const auto length = static_cast<uint32_t>(size);
    strutf16 wide;
    if (xputf82utf16(text.data(), length, wide)) {
        strutf8 back;
        // Valid UTF-8 must survive the round trip unchanged.
        if (!xputf162utf8(wide.data(), wide.length(), back) || back.view() != text) std::abort();
    }
    xpgbk2utf16(text.data(), length, wide);
    strutf8 gbk;
    // Only whole 16-bit units are passed: 5 input bytes give 2 units and the last byte is left
    // out.
    xputf162gbk(reinterpret_cast<const unsigned short*>(data), length / 2, gbk);

    if (size > 2) {
        // With size 5 and data[0] 7, split is 2: the haystack starts at text[2] and the pattern is
        // text[1] and text[2]. A split of 0 gives an empty pattern.
        size_t split = data[0] % size;
        strutf8 haystack(text.c_str() + split);
        std::string pattern = text.substr(1, split).c_str();  // the search takes a terminated text
        int found = haystack.find(pattern.c_str(), 0, true);
        // A match must end inside the haystack; the sign is tested first because a negative result
        // would turn huge in the cast.
        if (found >= 0 && static_cast<uint32_t>(found) + pattern.size() > haystack.length()) std::abort();
        haystack.reversefind(pattern.c_str(), data[1] % 8, false);
    }
    return 0;
}
