/*
 * Implements a byte buffer on top of the shared string buffer, which does the allocation and
 * growth. Text and 16-bit units are turned into a byte count and stored as raw bytes through
 * assign. The bit methods address the same bytes and resize the buffer first when they need to
 * write past its end.
 */
#include "runtime/base/stream.h"

#include <cstring>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"
#include "runtime/base/xp_number.h"

namespace korvane::av::xp {

stream::stream(const unsigned char* data, uint32_t length) {
    buf_.assign(data, length);
}

stream::stream(const char* text, uint32_t length) {
    if (text && length == 0) length = static_cast<uint32_t>(std::strlen(text));
    assign(text, length);
}

stream::stream(const unsigned short* units, uint32_t count) {
    if (units && count == 0) count = xp_strlen(units);
    // Units become bytes here: two units take four bytes, in the machine's byte order.
    assign(units, count * 2);
}

void stream::assign(const void* data, uint32_t length) {
    buf_.assign(static_cast<const unsigned char*>(data), length);
}

stream& stream::operator=(const char* text) {
    assign(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
    return *this;
}

stream& stream::operator=(const strutf8& text) {
    assign(text.data(), text.length());
    return *this;
}

stream& stream::operator=(const strutf16& text) {
    assign(text.data(), text.length() * 2);
    return *this;
}

stream& stream::operator=(const stream& other) {
    if (this != &other) assign(other.data(), other.length());
    return *this;
}

void stream::append(const void* data, uint32_t length) {
    buf_.append(static_cast<const unsigned char*>(data), length);
}

void stream::replace(uint32_t position, uint32_t count, const void* data, uint32_t length) {
    // Null data forces the length to 0, making the call a pure deletion whatever length was
    // passed.
    buf_.replace(position, count, static_cast<const unsigned char*>(data), data ? length : 0);
}

int stream::bits(uint32_t n) const {
    if (n / 8 >= length()) return 0;
    // Bit 9 is in byte 1 under mask 0x80 >> 1 = 0x40.
    return (data()[n / 8] & (0x80 >> (n % 8))) ? 1 : 0;
}

void stream::bitset(uint32_t n, bool value) {
    // Growth happens for clearing too: bitset(9, false) on an empty stream leaves two zero bytes.
    if (n / 8 >= length()) resize(n / 8 + 1);
    unsigned char mask = static_cast<unsigned char>(0x80 >> (n % 8));
    if (value) {
        data()[n / 8] |= mask;
    } else {
        data()[n / 8] &= static_cast<unsigned char>(~mask);
    }
}

void stream::bitsmerge(const stream& other) {
    // The added bytes are zero, so the OR below copies other's tail unchanged.
    if (other.length() > length()) resize(other.length());
    for (uint32_t i = 0; i < other.length(); ++i) data()[i] |= other.data()[i];
}

void stream::bitsand(const stream& other) {
    uint32_t common = length() < other.length() ? length() : other.length();
    for (uint32_t i = 0; i < common; ++i) data()[i] &= other.data()[i];
}

}  // namespace korvane::av::xp
