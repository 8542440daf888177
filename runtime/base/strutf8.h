#pragma once
// xp::strutf8: the runtime's byte string (normally UTF-8). A null block reads as the empty text.

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "runtime/base/xp_buffer.h"

namespace korvane::av::xp {

class strutf16;

class strutf8 {
public:
    strutf8() = default;
    // From a zero-terminated text (null: empty).
    strutf8(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
    // From length bytes; length 0 with a non-null text takes the text's own length.
    strutf8(const char* text, uint32_t length);
    // From zero-terminated UTF-16 units, converted to UTF-8 (empty when the units are invalid).
    explicit strutf8(const unsigned short* units);
    // From count UTF-16 units (0: up to the first 0 unit), converted to UTF-8.
    strutf8(const unsigned short* units, uint32_t count);
    strutf8(const strutf16& other);  // NOLINT(google-explicit-constructor)
    strutf8(const strutf8&) = default;
    strutf8(strutf8&&) noexcept = default;
    ~strutf8() = default;

    // Copies length bytes; null or 0 empties.
    void assign(const char* text, uint32_t length) { buf_.assign(text, length); }
    // Copies a zero-terminated text; null empties.
    void assign(const char* text);
    strutf8& operator=(const char* text);
    strutf8& operator=(const strutf8& other);
    strutf8& operator=(strutf8&& other) noexcept = default;
    // Converts from UTF-16; an invalid source leaves this string unchanged, an empty one empties it.
    strutf8& operator=(const strutf16& other);

    // Sets the length to n bytes (0 empties); bytes added are zero.
    void resize(uint32_t n) { buf_.resize(n); }
    // Makes room for n bytes.
    void reserve(uint32_t n);

    // Appends length bytes.
    void append(const char* text, uint32_t length) { buf_.append(text, length); }
    // Appends a zero-terminated text (null appends nothing).
    void append(const char* text);
    // Appends other.substr(position, count), or nothing when that range passes other's end.
    void append(const strutf8& other, uint32_t position, uint32_t count);
    strutf8& operator+=(const char* text);
    strutf8& operator+=(char c);
    strutf8& operator+=(const strutf8& other);
    strutf8 operator+(const char* text) const;
    strutf8 operator+(const strutf8& other) const;

    // The count bytes from position (count 0xFFFFFFFF: to the end); empty when the range passes the end.
    strutf8 substr(uint32_t position, uint32_t count = 0xFFFFFFFF) const;
    // Replaces count bytes at position by text (empty text deletes); unchanged for a null text or a
    // range past the end.
    void replace(uint32_t position, uint32_t count, const char* text);
    // Byte position of the first occurrence of text at or after first, or -1.
    int find(const char* text, uint32_t first = 0, bool ignore_case = false) const;
    // Byte position of the last occurrence ending at least skip_from_end bytes before the end, or -1.
    int reversefind(const char* text, uint32_t skip_from_end = 0, bool ignore_case = false) const;
    // strcmp of count bytes at position against other; -1 when the range passes the end.
    int compare(uint32_t position, uint32_t count, const char* other) const;
    // Changes ASCII letters only; multi-byte characters are skipped unchanged.
    void tolower();
    void toupper();
    // Removes trailing (right) then leading (left) space, tab, line feed and carriage return.
    void trim(bool right = true, bool left = true);
    // Replaces the content by the formatted text; leaves it empty when the result exceeds 256 KiB.
    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vformat(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

    // The bytes as a zero-terminated text ("" when empty).
    const char* c_str() const { return buf_.data() ? buf_.data() : ""; }
    // The block, or null when empty.
    char* data() const { return buf_.data(); }
    uint32_t length() const { return buf_.length(); }
    uint32_t size() const { return buf_.length(); }
    int32_t capacity() const { return buf_.capacity(); }
    bool empty() const { return buf_.length() == 0; }
    std::string_view view() const { return {c_str(), buf_.length()}; }
    bool operator==(const strutf8& other) const { return view() == other.view(); }
    bool operator<(const strutf8& other) const { return view() < other.view(); }

private:
    detail::buffer<char> buf_;
};

}  // namespace korvane::av::xp
