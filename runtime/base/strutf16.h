#pragma once
// xp::strutf16: the runtime's UTF-16 string (16-bit units, little-endian host order).

#include <cstdint>
#include <string_view>

#include "runtime/base/xp_buffer.h"

namespace korvane::av::xp {

class strutf8;

class strutf16 {
public:
    strutf16() = default;
    // From length bytes of UTF-8 (0: the text's own length), converted; empty when the text is invalid.
    explicit strutf16(const char* utf8, uint32_t length = 0);
    // From count units (0: up to the first 0 unit).
    explicit strutf16(const unsigned short* units, uint32_t count = 0);
    strutf16(const strutf8& other);  // NOLINT(google-explicit-constructor)
    strutf16(const strutf16&) = default;
    strutf16(strutf16&&) noexcept = default;
    ~strutf16() = default;

    // Copies count units (0 with non-null units: up to the first 0 unit); an empty source empties.
    void assign(const unsigned short* units, uint32_t count);
    strutf16& operator=(const strutf16& other);
    strutf16& operator=(strutf16&& other) noexcept = default;
    // Converts from UTF-8; an invalid source leaves this string unchanged, an empty one empties it.
    strutf16& operator=(const strutf8& other);
    strutf16& operator=(const char* utf8);
    // Appends count units (0 with non-null units: up to the first 0 unit).
    void append(const unsigned short* units, uint32_t count);
    // Sets the length to n units (0 empties); units added are zero.
    void resize(uint32_t n) { buf_.resize(n); }

    // Unit position of the first exact occurrence of units at or after first, or -1.
    int find(const unsigned short* units, uint32_t first = 0) const;
    // Changes the units A-Z / a-z only.
    void tolower();
    void toupper();
    // Removes trailing (right) then leading (left) spaces (0x20 only).
    void trim(bool right = true, bool left = true);

    // The zero-terminated units (a static empty text when empty).
    const unsigned short* c_str() const;
    unsigned short* data() const { return buf_.data(); }
    uint32_t length() const { return buf_.length(); }
    uint32_t size() const { return buf_.length(); }
    int32_t capacity() const { return buf_.capacity(); }
    bool empty() const { return buf_.length() == 0; }
    std::u16string_view view() const { return {reinterpret_cast<const char16_t*>(c_str()), buf_.length()}; }
    bool operator==(const strutf16& other) const { return view() == other.view(); }

private:
    detail::buffer<unsigned short> buf_;
};

}  // namespace korvane::av::xp
