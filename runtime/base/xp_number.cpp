/*
 * Numbers are turned into text and back with strict rules: a parser accepts a text only if all of
 * it is a number in range. Signed and unsigned parsers share one routine that reads a magnitude up
 * to a given limit, and thin templates apply the sign and the target type. The parsers store the
 * value read so far even when they fail, so callers must check the result and not the number.
 * Printing allocates a block that the caller frees.
 */
#include "runtime/base/xp_number.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Returns -1 for a character that is no digit in this base; the terminating 0 gives -1 too, which
// ends the digit loop in ParseMagnitude.
int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d;
}

// Parses the whole text into a magnitude no larger than limit. `built` receives the magnitude read so
// far, also on failure. Returns 1 on success.
int ParseMagnitude(const char* text, bool allow_minus, uint64_t limit, bool& negative, uint64_t& built) {
    negative = false;
    built = 0;
    if (!text || !*text) return 0;
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p == '+') {
        ++p;
    } else if (*p == '-' && allow_minus) {
        negative = true;
        ++p;
    }
    int base = 10;
    // The prefix is looked for after the sign, so "-0x1F" gives -31. A leading 0 without x stays
    // decimal.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
        // Tests before multiplying, so built cannot wrap. For limit 2147483647 and text
        // "2147483648", built is 214748364 when the 8 arrives; (2147483647 - 8) / 10 is 214748363,
        // so the digit is refused and built keeps 214748364.
        if (built > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return 0;
        built = built * base + static_cast<uint64_t>(d);
    }
    while (*p == ' ') ++p;
    // Anything left after the trailing blanks, as in "12a" or "1 2", fails the parse. No digit is
    // required, so "-" and "0x" succeed with 0.
    return *p == '\0' ? 1 : 0;
}

// The limit is the largest positive value for both signs, so the lowest value of T, such as
// -2147483648 for int, is refused.
template <typename T>
int ParseSigned(const char* text, T* out) {
    if (!out) return 0;
    bool negative;
    uint64_t magnitude;
    int ok =
        ParseMagnitude(text, true, static_cast<uint64_t>(std::numeric_limits<T>::max()), negative, magnitude);
    // The magnitude fits the positive range, so negating it cannot overflow.
    T value = static_cast<T>(magnitude);
    *out = negative ? static_cast<T>(-value) : value;
    return ok;
}

// A minus is not consumed here, so "-1" stops at the sign and fails with 0 stored.
template <typename T>
int ParseUnsigned(const char* text, T* out) {
    if (!out) return 0;
    bool negative;
    uint64_t magnitude;
    int ok = ParseMagnitude(text, false, std::numeric_limits<T>::max(), negative, magnitude);
    *out = static_cast<T>(magnitude);
    return ok;
}

int PrintNumber(const char* format, auto value, char** text, unsigned int* length) {
    if (!text || !length) return 0;
    // 21 bytes hold the longest 64-bit value, "-9223372036854775808", and its terminator.
    char* block = static_cast<char*>(std::malloc(21));
    if (!block) return 0;
    // The format has to match the type of value exactly, which is why the callers cast to long
    // long or unsigned long long first.
    int n = std::snprintf(block, 21, format, value);
    *text = block;
    *length = n > 0 ? static_cast<unsigned int>(n) : 0;
    return 1;
}

}  // namespace

extern "C" {

int xp_isalldigit(const char* text) {
    if (!text) return 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
    }
    return 1;
}

int xp_int642str(int64_t value, char** text, unsigned int* length) {
    return PrintNumber("%lld", static_cast<long long>(value), text, length);
}

int xp_uint642str(uint64_t value, char** text, unsigned int* length) {
    return PrintNumber("%llu", static_cast<unsigned long long>(value), text, length);
}

int xp_str2int(const char* text, int* out) {
    return ParseSigned(text, out);
}
int xp_str2uint32(const char* text, uint32_t* out) {
    return ParseUnsigned(text, out);
}
int xp_str2int64(const char* text, int64_t* out) {
    return ParseSigned(text, out);
}
int xp_str2uint64(const char* text, uint64_t* out) {
    return ParseUnsigned(text, out);
}

long long xp_strtoll(const char* text, char** end, int base) {
    return std::strtoll(text, end, base);
}
unsigned long long xp_strtoull(const char* text, char** end, int base) {
    return std::strtoull(text, end, base);
}

// Counts units, not characters: a surrogate pair adds 2. The text must end with a 0 unit.
unsigned int xp_strlen(const unsigned short* p) {
    if (!p) return 0;
    unsigned int n = 0;
    while (p[n]) ++n;
    return n;
}

}  // extern "C"
