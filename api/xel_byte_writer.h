#pragma once
// Big-endian writer into a caller's buffer. It does not test the capacity: the caller sizes the
// buffer for the largest record it writes.
#include <cstdint>

namespace xel {

class byte_writer {
public:
    byte_writer() = default;
    // Writes into buf of capacity bytes, from position 0.
    byte_writer(uint8_t* buf, int capacity) : m_buf(buf), m_capacity(capacity) {}

    // One byte.
    void write_byte(uint8_t v);
    // Two bytes, high byte first.
    void write_int16(uint16_t v);
    // Four bytes, high byte first.
    void write_int32(uint32_t v);
    // The low 32 bits of v, high byte first.
    void write_long(uint64_t v);
    // Eight bytes, high byte first.
    void write_uint64(uint64_t v);
    // A copy of n bytes.
    void write_bytes(const void* data, int n);
    // Advances the position by n bytes.
    void skip(int n) { m_pos += n; }

    // Bytes written so far (the position).
    int bytes_write() const { return m_pos; }
    // Capacity minus position, in bytes.
    int remaining() const { return m_capacity - m_pos; }
    // Whether the position reached the capacity.
    bool is_end() const { return m_pos >= m_capacity; }
    // A new buffer and capacity, position 0.
    void attach(uint8_t* buf, int capacity);
    // No buffer, position and capacity 0.
    void detach();

private:
    uint8_t* m_buf = nullptr;
    int m_pos = 0;
    int m_capacity = 0;
};

}  // namespace xel
