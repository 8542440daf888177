#pragma once
// CTLVCodec: the TLV extension list of version-2 transport heads, entries of u16 type, u16 length and
// that many value bytes, big-endian, back to back. Used as a writer or as a reader.
#include <cstdint>

#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_pack.h"

namespace korvane::av {

// Type codes of the extension list.
enum UDTExTLVTypes : uint16_t {
    UDT_EX_TLV_ROOM_CONTEXT = 1,  // u32 total, u32 current
    UDT_EX_TLV_CUSTOM_DATA = 2,   // u32 sequence, u16 size, size bytes of text
};

class CTLVCodec {
public:
    // Appends an entry with value's packed bytes; false when the value exceeds 65535 bytes.
    bool AddTLV(uint16_t type, CBIPack& value);
    // Appends an entry with len bytes of value; false when they exceed 65535 bytes.
    bool AddTLV(uint16_t type, const uint8_t* value, uint32_t len);
    // Lets the list grow in steps of bytes, so that a list of that size is one block.
    void SetGrowLen(uint32_t bytes) { m_out.SetGrowLen(bytes); }
    // Hands the list written so far to out (empty when nothing was written).
    bool GetBufferOut(CBIBuffer& out);

    // Starts reading the list of len bytes (copied).
    bool SetBufferIn(const uint8_t* data, uint32_t len);
    // Reads one entry and loads its value into value as input; false (and the end of reading) when no
    // entry is left or the entry's length runs past the end of the list.
    bool GetTLV(uint16_t& type, CBIPack& value);
    // True when no bytes are left to read.
    bool IsEnd() const { return m_pos >= m_in.GetSize(); }

private:
    CBIPack m_out;
    CBIBuffer m_in;
    uint32_t m_pos = 0;
};

}  // namespace korvane::av
