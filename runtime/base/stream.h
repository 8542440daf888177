#pragma once
// xp::stream: the runtime's byte buffer, with the string layout and growth rule and bit access
// (bit n in byte n / 8, most significant bit first).

#include <cstdint>

#include "runtime/base/xp_buffer.h"

namespace korvane::av::xp {

class strutf8;
class strutf16;

class stream {
public:
    stream() = default;
    // From length bytes.
    stream(const unsigned char* data, uint32_t length);
    // From a zero-terminated text (length 0: its own length).
    explicit stream(const char* text, uint32_t length = 0);
    // From count 16-bit units (0: up to the first 0 unit), two bytes per unit.
    explicit stream(const unsigned short* units, uint32_t count = 0);
    stream(const stream&) = default;
    stream(stream&&) noexcept = default;
    ~stream() = default;

    // Copies length bytes; null or 0 empties.
    void assign(const void* data, uint32_t length);
    stream& operator=(const char* text);
    stream& operator=(const strutf8& text);
    stream& operator=(const strutf16& text);
    stream& operator=(const stream& other);
    stream& operator=(stream&& other) noexcept = default;

    // Appends length bytes.
    void append(const void* data, uint32_t length);
    // Sets the length to n bytes (0 empties); bytes added are zero.
    void resize(uint32_t n) { buf_.resize(n); }
    // Replaces count bytes at position by length bytes (null or 0 deletes); unchanged for a range
    // past the end.
    void replace(uint32_t position, uint32_t count, const void* data, uint32_t length);
    // Frees the current block and adopts a malloc'd block of length bytes.
    void attach(unsigned char* data, uint32_t length) { buf_.attach(data, length); }
    // Hands the block (free it with free) to the caller and leaves the stream empty.
    unsigned char* detach() { return buf_.detach(); }

    // Bit n (0 beyond the end).
    int bits(uint32_t n) const;
    // Sets or clears bit n, first growing to n / 8 + 1 bytes (new bytes zero) when n lies beyond the end.
    void bitset(uint32_t n, bool value);
    // Grows to at least other's length and ORs other's bytes in.
    void bitsmerge(const stream& other);
    // ANDs the bytes both streams hold; the rest stays unchanged.
    void bitsand(const stream& other);

    unsigned char* data() const { return buf_.data(); }
    uint32_t length() const { return buf_.length(); }
    uint32_t size() const { return buf_.length(); }
    int32_t capacity() const { return buf_.capacity(); }
    bool empty() const { return buf_.length() == 0; }

private:
    detail::buffer<unsigned char> buf_;
};

}  // namespace korvane::av::xp
