/*
 * Wraps four encoding converters so that failure and empty output look the same to the caller:
 * count 0 and a null pointer. Each wrapper clears *out first and hands the converter's count to
 * Result.
 */
#include "runtime/bin/bi_text_convert.h"

#include <cstdlib>

#include "runtime/base/xp_encoding.h"

namespace korvane::av {
namespace {

template <typename T>
uint32_t Result(int n, T** out) {
    // Frees a block that came with a count of 0 or less; when *out is still null, free does
    // nothing.
    if (n <= 0) {
        std::free(*out);
        *out = nullptr;
        return 0;
    }
    return uint32_t(n);
}

}  // namespace

uint32_t bi_conv_utf8_to_utf16(const char* s, uint32_t n, uint16_t** out) {
    *out = nullptr;
    return Result(xputf82utf16(s, n, out), out);
}

uint32_t bi_conv_gbk_to_utf16(const char* s, uint32_t n, uint16_t** out) {
    *out = nullptr;
    return Result(xpgbk2utf16(s, n, out), out);
}

uint32_t bi_conv_utf16_to_utf8(const uint16_t* s, uint32_t count, char** out) {
    *out = nullptr;
    return Result(xputf162utf8(s, count, out), out);
}

uint32_t bi_conv_utf16_to_gbk(const uint16_t* s, uint32_t count, char** out) {
    *out = nullptr;
    return Result(xputf162gbk(s, count, out), out);
}

uint32_t bi_u16len(const uint16_t* s) {
    uint32_t n = 0;
    while (s != nullptr && s[n] != 0) ++n;
    return n;
}

}  // namespace korvane::av
