#pragma once
// The 30-byte retransmission record peers exchange in packets of kinds 13 and 14, host byte order,
// at the start of a 36-byte area (bytes 30-35 zero); an answer of kind 14 carries the requested
// packet whole from byte 36 on.
//   0 requested sequence (4) | 4 request tick, ms (4) | 8 type (2, 6 for an answer)
//   10 answering side's tick (4) | 14..29 four values of the requester, returned unchanged
#include <cstdint>
#include <cstring>
#include <vector>

namespace ZoftARQ {

inline constexpr int kRecordBytes = 30;
inline constexpr int kRecordArea = 36;
inline constexpr uint16_t kAnswerType = 6;

// A growable byte buffer.
class CTXBuffer {
public:
    // Gives the buffer 36 bytes, keeping what fits.
    void Resize() { m_data.resize(kRecordArea); }
    // Copies length bytes at offset, growing the buffer to offset + length first when smaller.
    void MemoryCopy(size_t offset, const void* bytes, size_t length) {
        if (m_data.size() < offset + length) m_data.resize(offset + length);
        std::memcpy(m_data.data() + offset, bytes, length);
    }
    uint8_t* Data() { return m_data.data(); }
    size_t Length() const { return m_data.size(); }

private:
    std::vector<uint8_t> m_data;
};

// Writes first at 0, the 8 bytes of tick at 4, then type at 8 (bytes 10-11 keep bits 48-63 of the
// tick until the field at 10 is written).
inline void MakePacket(int first, CTXBuffer* out, uint16_t type, uint64_t tick) {
    out->Resize();
    out->MemoryCopy(0, &first, 4);
    out->MemoryCopy(4, &tick, 8);
    out->MemoryCopy(8, &type, 2);
}

}  // namespace ZoftARQ
