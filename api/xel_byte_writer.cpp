/*
 * Composes the wider integer writes from write_byte, high part first, so the byte order does not
 * depend on the host's.
 */
#include "api/xel_byte_writer.h"

#include <cstring>

namespace xel {

void byte_writer::write_byte(uint8_t v) {
    m_buf[m_pos++] = v;
}

void byte_writer::write_int16(uint16_t v) {
    write_byte(static_cast<uint8_t>(v >> 8));
    write_byte(static_cast<uint8_t>(v));
}

void byte_writer::write_int32(uint32_t v) {
    write_int16(static_cast<uint16_t>(v >> 16));
    write_int16(static_cast<uint16_t>(v));
}

// The upper half is dropped: 0x0000000112345678 is written as 12 34 56 78.
void byte_writer::write_long(uint64_t v) {
    write_int32(static_cast<uint32_t>(v));
}

void byte_writer::write_uint64(uint64_t v) {
    write_int32(static_cast<uint32_t>(v >> 32));
    write_int32(static_cast<uint32_t>(v));
}

void byte_writer::write_bytes(const void* data, int n) {
    // Stops a negative n from turning into a huge size_t in memcpy.
    if (n <= 0) return;
    std::memcpy(m_buf + m_pos, data, static_cast<size_t>(n));
    m_pos += n;
}

void byte_writer::attach(uint8_t* buf, int capacity) {
    m_buf = buf;
    m_pos = 0;
    m_capacity = capacity;
}

void byte_writer::detach() {
    attach(nullptr, 0);
}

}  // namespace xel
