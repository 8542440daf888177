/*
 * Text is converted between UTF-8, GBK and UTF-16LE by a single iconv routine that collects the
 * whole result in a fresh heap block. Two helpers wrap it, one for each direction, checking
 * arguments and turning byte counts into the caller's units. The string forms copy a finished
 * block into a string object and free it, while the pointer forms hand the block to the caller.
 * Targets are written only after a conversion has succeeded, so a failure halfway leaves them as
 * they were.
 */
#include "runtime/base/xp_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>

namespace {

using korvane::av::xp::strutf16;
using korvane::av::xp::strutf8;

// Converts in_bytes bytes into a malloc'd block of out_capacity bytes (plus room for a 0 unit).
// Returns the block and the bytes produced, or null on any failure or an empty result.
char* Convert(const char* to, const char* from, const void* input, size_t in_bytes, size_t out_capacity,
              size_t& produced) {
    // Set before the first early return, so a failed allocation or iconv_open also reports 0
    // bytes.
    produced = 0;
    // Two extra zero bytes let a caller read the output as a terminated text of either unit size.
    char* block = static_cast<char*>(std::calloc(out_capacity + 2, 1));
    if (!block) return nullptr;
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as the value -1 cast to iconv_t, so a null test would miss it.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::free(block);
        return nullptr;
    }
    // iconv takes a non-const input pointer; it moves the pointer forward but does not write to
    // the text.
    char* in = const_cast<char*>(static_cast<const char*>(input));
    size_t in_left = in_bytes;
    char* out = block;
    size_t out_left = out_capacity;
    bool ok = true;
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
            ok = false;  // invalid or incomplete sequence, or (not expected) no room left
            break;
        }
    }
    // A call without input makes iconv write out whatever it still holds back for the end of the
    // text.
    if (ok && iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) ok = false;
    iconv_close(cd);
    produced = out_capacity - out_left;
    if (!ok || produced == 0) {
        std::free(block);
        produced = 0;
        return nullptr;
    }
    return block;
}

// Each input byte yields at most one 16-bit unit, so two bytes of room per input byte suffice. Six
// UTF-8 bytes holding two CJK characters get 14 bytes of room, produce 4 and return 2. The 2ull
// factor keeps the product from wrapping at 32 bits.
int ToUtf16(const char* from, const char* text, uint32_t length, unsigned short** out) {
    if (!text || length == 0 || !out) return 0;
    size_t produced;
    char* block = Convert("UTF-16LE", from, text, length, 2ull * length + 2, produced);
    if (!block) return 0;
    *out = reinterpret_cast<unsigned short*>(block);
    return static_cast<int>(produced / 2);
}

int FromUtf16(const char* to, const unsigned short* units, uint32_t count, size_t out_capacity, char** out) {
    if (!units || count == 0 || !out) return 0;
    size_t produced;
    char* block = Convert(to, "UTF-16LE", units, 2ull * count, out_capacity, produced);
    if (!block) return 0;
    *out = block;
    return static_cast<int>(produced);
}

int ToUtf16String(const char* from, const char* text, uint32_t length, strutf16& target) {
    unsigned short* block = nullptr;
    int n = ToUtf16(from, text, length, &block);
    // Returning here, before assign, is what keeps the old content of target on failure.
    if (n <= 0) return 0;
    target.assign(block, static_cast<uint32_t>(n));
    std::free(block);
    return 1;
}

int FromUtf16String(const char* to, const unsigned short* units, uint32_t count, size_t out_capacity,
                    strutf8& target) {
    char* block = nullptr;
    int n = FromUtf16(to, units, count, out_capacity, &block);
    if (n <= 0) return 0;
    target.assign(block, static_cast<uint32_t>(n));
    std::free(block);
    return 1;
}

}  // namespace

int xpgbk2utf16(const char* text, uint32_t length, strutf16& out) {
    return ToUtf16String("GBK", text, length, out);
}

int xputf82utf16(const char* text, uint32_t length, strutf16& out) {
    return ToUtf16String("UTF-8", text, length, out);
}

int xputf162utf8(const unsigned short* units, uint32_t count, strutf8& out) {
    // One unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two units,
    // which is less.
    return FromUtf16String("UTF-8", units, count, 3ull * count + 1, out);
}

int xputf162gbk(const unsigned short* units, uint32_t count, strutf8& out) {
    // GBK uses one or two bytes per character, so twice the unit count is enough.
    return FromUtf16String("GBK", units, count, 2ull * count + 1, out);
}

int xpgbk2utf16(const char* text, uint32_t length, unsigned short** out) {
    return ToUtf16("GBK", text, length, out);
}

int xputf82utf16(const char* text, uint32_t length, unsigned short** out) {
    return ToUtf16("UTF-8", text, length, out);
}

int xputf162utf8(const unsigned short* units, uint32_t count, char** out) {
    return FromUtf16("UTF-8", units, count, 3ull * count + 1, out);
}

int xputf162gbk(const unsigned short* units, uint32_t count, char** out) {
    return FromUtf16("GBK", units, count, 2ull * count + 1, out);
}
