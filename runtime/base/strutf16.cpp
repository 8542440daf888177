/*
 * Holds text as 16-bit units in a detail::buffer, which owns the block and keeps a zero after the
 * last unit. UTF-8 input goes through xputf82utf16, which writes its result into this string; raw
 * units go to the buffer's assign or append. An empty string has no block, so reads go through
 * c_str(), while data() is null.
 */
#include "runtime/base/strutf16.h"

#include <cstring>

#include "runtime/base/strutf8.h"
#include "runtime/base/xp_encoding.h"
#include "runtime/base/xp_number.h"

namespace korvane::av::xp {

namespace {

const unsigned short kEmpty[1] = {0};

}  // namespace

strutf16::strutf16(const char* utf8, uint32_t length) {
    if (utf8 && length == 0) length = static_cast<uint32_t>(std::strlen(utf8));
    xputf82utf16(utf8, length, *this);
}

strutf16::strutf16(const unsigned short* units, uint32_t count) {
    assign(units, count);
}

strutf16::strutf16(const strutf8& other) {
    xputf82utf16(other.data(), other.length(), *this);
}

void strutf16::assign(const unsigned short* units, uint32_t count) {
    if (units && count == 0) count = xp_strlen(units);
    buf_.assign(units, count);
}

strutf16& strutf16::operator=(const strutf16& other) {
    if (this != &other) buf_.assign(other.buf_.data(), other.buf_.length());
    return *this;
}

strutf16& strutf16::operator=(const strutf8& other) {
    // An empty source has null data(), so it is settled here and the converter is given only real
    // text.
    if (other.empty()) {
        buf_.clear();
    } else {
        xputf82utf16(other.data(), other.length(), *this);
    }
    return *this;
}

strutf16& strutf16::operator=(const char* utf8) {
    if (!utf8 || !*utf8) {
        buf_.clear();
    } else {
        xputf82utf16(utf8, static_cast<uint32_t>(std::strlen(utf8)), *this);
    }
    return *this;
}

void strutf16::append(const unsigned short* units, uint32_t count) {
    if (units && count == 0) count = xp_strlen(units);
    buf_.append(units, count);
}

int strutf16::find(const unsigned short* units, uint32_t first) const {
    uint32_t m = xp_strlen(units);
    uint32_t n = length();
    // first >= n is ruled out before n - first is taken, so the unsigned subtraction cannot wrap.
    if (m == 0 || first >= n || n - first < m) return -1;
    const unsigned short* s = c_str();
    for (uint32_t i = first; i + m <= n; ++i) {
        if (std::memcmp(s + i, units, sizeof(unsigned short) * m) == 0) return static_cast<int>(i);
    }
    return -1;
}

void strutf16::tolower() {
    // data() is null for an empty string, but then the loop makes no pass.
    unsigned short* s = data();
    for (uint32_t i = 0; i < length(); ++i) {
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<unsigned short>(s[i] + ('a' - 'A'));
    }
}

void strutf16::toupper() {
    unsigned short* s = data();
    for (uint32_t i = 0; i < length(); ++i) {
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<unsigned short>(s[i] - ('a' - 'A'));
    }
}

void strutf16::trim(bool right, bool left) {
    const unsigned short* s = c_str();
    uint32_t end = length();
    uint32_t begin = 0;
    if (right) {
        while (end > 0 && s[end - 1] == 0x20) --end;
    }
    if (left) {
        while (begin < end && s[begin] == 0x20) ++begin;
    }
    if (begin == 0 && end == length()) return;
    // The source lies in this string's own block; buffer::assign detects that and copies through a
    // second block. All-space text arrives here with a count of 0 and is cleared.
    buf_.assign(s + begin, end - begin);
}

const unsigned short* strutf16::c_str() const {
    return buf_.data() ? buf_.data() : kEmpty;
}

}  // namespace korvane::av::xp
