/*
 * Edits byte text stored in a detail::buffer, which owns the block, keeps a zero after the last
 * byte and copes with sources lying inside that block. Lengths and positions count bytes, not
 * characters. UTF-16 input passes through xputf162utf8, which writes into the target string.
 * Searches and trimming read through c_str(), so a string without a block acts as empty text.
 */
#include "runtime/base/strutf8.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/base/strutf16.h"
#include "runtime/base/xp_encoding.h"
#include "runtime/base/xp_number.h"

namespace korvane::av::xp {

namespace {

// Largest formatting buffer (bytes): the first doubling of 1024 above 256 KiB.
constexpr size_t kFormatLimit = 0x80000;
// Patterns shorter than this keep their search table on the stack.
constexpr size_t kStackTable = 51;

// Folds a-z upwards, so both sides of a comparison must pass through it: 'b' and 'B' both give
// 'B'.
char FoldCase(char c, bool ignore_case) {
    return (ignore_case && c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Changes ASCII letters in [from, to] to [from + delta], skipping multi-byte characters whole.
void ChangeCase(char* p, uint32_t n, char from, char to, int delta) {
    for (uint32_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c & 0x80) {
            uint32_t width = (c & 0x20) ? 3 : 2;
            i += (i + width <= n) ? width : n - i;
            continue;
        }
        if (p[i] >= from && p[i] <= to) p[i] = static_cast<char>(p[i] + delta);
        ++i;
    }
}

}  // namespace

strutf8::strutf8(const char* text) {
    assign(text);
}

strutf8::strutf8(const char* text, uint32_t length) {
    if (text && length == 0) length = static_cast<uint32_t>(std::strlen(text));
    buf_.assign(text, length);
}

strutf8::strutf8(const unsigned short* units) : strutf8(units, 0) {}

strutf8::strutf8(const unsigned short* units, uint32_t count) {
    if (units && count == 0) count = xp_strlen(units);
    xputf162utf8(units, count, *this);
}

strutf8::strutf8(const strutf16& other) {
    xputf162utf8(other.data(), other.length(), *this);
}

void strutf8::assign(const char* text) {
    buf_.assign(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

strutf8& strutf8::operator=(const char* text) {
    assign(text);
    return *this;
}

strutf8& strutf8::operator=(const strutf8& other) {
    if (this != &other) buf_.assign(other.buf_.data(), other.buf_.length());
    return *this;
}

strutf8& strutf8::operator=(const strutf16& other) {
    if (other.empty()) {
        buf_.clear();
    } else {
        xputf162utf8(other.data(), other.length(), *this);
    }
    return *this;
}

void strutf8::reserve(uint32_t n) {
    // Growth asks for n + 1 to count the terminator: n = 10 gives a target of 16. A later assign
    // or resize to well under half the capacity gives the room back.
    if (static_cast<uint32_t>(buf_.capacity()) < n) buf_.grow(static_cast<uint64_t>(n) + 1);
}

void strutf8::append(const char* text) {
    if (text) buf_.append(text, static_cast<uint32_t>(std::strlen(text)));
}

void strutf8::append(const strutf8& other, uint32_t position, uint32_t count) {
    // The sum is taken in 64 bits, as a 32-bit one could wrap and let a bad range through.
    if (static_cast<uint64_t>(position) + count > other.length()) return;
    if (count) buf_.append(other.c_str() + position, count);
}

strutf8& strutf8::operator+=(const char* text) {
    append(text);
    return *this;
}

strutf8& strutf8::operator+=(char c) {
    buf_.append(&c, 1);
    return *this;
}

strutf8& strutf8::operator+=(const strutf8& other) {
    buf_.append(other.buf_.data(), other.buf_.length());
    return *this;
}

strutf8 strutf8::operator+(const char* text) const {
    strutf8 result(*this);
    result.append(text);
    return result;
}

strutf8 strutf8::operator+(const strutf8& other) const {
    strutf8 result(*this);
    result += other;
    return result;
}

strutf8 strutf8::substr(uint32_t position, uint32_t count) const {
    uint32_t n = length();
    if (count == 0xFFFFFFFF) {
        if (position > n) return {};
        count = n - position;
    }
    // A count of 0 must stop here: the constructor below reads length 0 as a request to measure
    // the text, so substr(2, 0) would return everything up to the next zero byte.
    if (static_cast<uint64_t>(position) + count > n || count == 0) return {};
    return strutf8(c_str() + position, count);
}

void strutf8::replace(uint32_t position, uint32_t count, const char* text) {
    if (!text) return;
    // buffer::replace builds the result in a separate block before copying it back, so text may
    // point into this string.
    buf_.replace(position, count, text, static_cast<uint32_t>(std::strlen(text)));
}

int strutf8::find(const char* text, uint32_t first, bool ignore_case) const {
    if (!text || !*text) return -1;
    const size_t m = std::strlen(text);
    const uint32_t n = length();
    if (first >= n || n - first < m) return -1;
    const char* s = c_str();

    // Knuth-Morris-Pratt: fail[i] is the length of the longest proper border of text[0..i].
    uint32_t stack_table[kStackTable];
    std::unique_ptr<uint32_t[]> heap_table;
    uint32_t* fail = stack_table;
    if (m >= kStackTable) {
        heap_table = std::make_unique<uint32_t[]>(m);
        fail = heap_table.get();
    }
    fail[0] = 0;
    // k stays below i, so fail[k - 1] is already filled when it is read. The pattern "aaab" gives
    // 0, 1, 2, 0.
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && FoldCase(text[i], ignore_case) != FoldCase(text[k], ignore_case)) k = fail[k - 1];
        if (FoldCase(text[i], ignore_case) == FoldCase(text[k], ignore_case)) ++k;
        fail[i] = static_cast<uint32_t>(k);
    }
    // k counts the pattern bytes matched so far, and i never moves back. Finding "aaab" in
    // "aaaaab", the mismatch at i = 3 drops k from 3 to 2 and the same byte lifts it to 3 again;
    // at i = 5 k reaches 4, giving 5 + 1 - 4 = 2.
    for (size_t i = first, k = 0; i < n; ++i) {
        while (k > 0 && FoldCase(s[i], ignore_case) != FoldCase(text[k], ignore_case)) k = fail[k - 1];
        if (FoldCase(s[i], ignore_case) == FoldCase(text[k], ignore_case)) ++k;
        if (k == m) return static_cast<int>(i + 1 - m);
    }
    return -1;
}

int strutf8::reversefind(const char* text, uint32_t skip_from_end, bool ignore_case) const {
    if (!text || !*text) return -1;
    const int64_t m = static_cast<int64_t>(std::strlen(text));
    const char* s = c_str();
    // Signed 64-bit arithmetic lets a pattern that does not fit give a negative start, which skips
    // the loop. For "ab" in "abXabYab" with one byte skipped, start begins at 8 - 1 - 2 = 5 and
    // the match comes at 3.
    for (int64_t start = static_cast<int64_t>(length()) - skip_from_end - m; start >= 0; --start) {
        int64_t j = 0;
        while (j < m && FoldCase(s[start + j], ignore_case) == FoldCase(text[j], ignore_case)) ++j;
        if (j == m) return static_cast<int>(start);
    }
    return -1;
}

int strutf8::compare(uint32_t position, uint32_t count, const char* other) const {
    // A result of -1 can mean a bad range as well as a smaller text. Unlike in substr, a count of
    // 0xFFFFFFFF does not reach to the end but fails this test.
    if (static_cast<uint64_t>(position) + count > length()) return -1;
    strutf8 part = substr(position, count);
    return std::strcmp(part.c_str(), other ? other : "");
}

void strutf8::tolower() {
    if (data()) ChangeCase(data(), length(), 'A', 'Z', 'a' - 'A');
}

void strutf8::toupper() {
    if (data()) ChangeCase(data(), length(), 'a', 'z', 'A' - 'a');
}

void strutf8::trim(bool right, bool left) {
    const char* s = c_str();
    uint32_t end = length();
    uint32_t begin = 0;
    if (right) {
        while (end > 0 && IsSpace(s[end - 1])) --end;
    }
    if (left) {
        while (begin < end && IsSpace(s[begin])) ++begin;
    }
    if (begin == 0 && end == length()) return;
    buf_.assign(s + begin, end - begin);
}

void strutf8::format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vformat(format, arguments);
    va_end(arguments);
}

void strutf8::vformat(const char* format, va_list arguments) {
    if (!format) {
        buf_.clear();
        return;
    }
    // Formats into a scratch block, not into this string, so arguments may point into this string.
    // Results up to the largest doubling step (512 KiB less the terminator) are kept, whatever the
    // string held before; longer ones leave it empty.
    size_t size = length() > 1024 ? length() : 1024;
    std::vector<char> scratch;
    for (;;) {
        scratch.resize(size);
        va_list copy;
        // vsnprintf uses up its va_list, so each attempt works on a fresh copy.
        va_copy(copy, arguments);
        int n = std::vsnprintf(scratch.data(), size, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < size) {
            buf_.assign(scratch.data(), static_cast<uint32_t>(n));
            return;
        }
        // n is the length the whole result needs, so one retry with n + 1 bytes is enough. Here
        // 524287 characters plus the terminator just meet kFormatLimit, and one more gives up. A
        // negative n is a formatting error.
        if (n < 0 || static_cast<size_t>(n) + 1 > kFormatLimit) break;
        size = static_cast<size_t>(n) + 1;
    }
    buf_.clear();
}

}  // namespace korvane::av::xp
