#pragma once
// Big-endian readers and writers for the frames the local backend parses and builds. The reader
// checks the length before every read: a short input clears ok() and every later read gives 0 or an
// empty view, so a parser is a plain list of fields followed by one ok() check.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vyx::server {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : m_data(data) {}

    uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
    uint64_t U64() { return Read(8); }
    // The next n bytes (empty and not ok when fewer are left).
    std::span<const uint8_t> Bytes(size_t n) {
        if (!m_ok || n > Left()) {
            m_ok = false;
            return {};
        }
        std::span<const uint8_t> out = m_data.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    // Unread bytes.
    size_t Left() const { return m_data.size() - m_pos; }
    bool ok() const { return m_ok; }

private:
    uint64_t Read(size_t n) {
        if (!m_ok || n > Left()) {
            m_ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | m_data[m_pos + i];
        m_pos += n;
        return v;
    }

    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) { Write(v, 2); }
    void U32(uint32_t v) { Write(v, 4); }
    void U64(uint64_t v) { Write(v, 8); }
    void Bytes(std::span<const uint8_t> b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void Text(const std::string& s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
    // Overwrites the 16-bit value at offset (bytes from the start of the output).
    void PatchU16(size_t offset, uint16_t v) {
        m_out[offset] = static_cast<uint8_t>(v >> 8);
        m_out[offset + 1] = static_cast<uint8_t>(v);
    }
    size_t Size() const { return m_out.size(); }

private:
    void Write(uint64_t v, size_t n) {
        for (size_t i = n; i-- > 0;) m_out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t>& m_out;
};

}  // namespace vyx::server
