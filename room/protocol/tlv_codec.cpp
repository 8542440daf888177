/*
 * Appends entries to m_out and reads entries from m_in at m_pos; the two sides share no state, so
 * writing does not disturb reading.
 */
#include "room/protocol/tlv_codec.h"

namespace korvane::av {

bool CTLVCodec::AddTLV(uint16_t type, CBIPack& value) {
    CBIBuffer bytes;
    // An empty value becomes a bare four-byte head, so the copy is skipped for it.
    uint32_t n = value.GetBufferOutLen();
    if (n > 0xFFFF) return false;
    if (n > 0 && !value.CopyBufferOut(bytes)) return false;
    if (!m_out.Adduint16(type, 1) || !m_out.Adduint16(static_cast<uint16_t>(n), 1)) return false;
    return n == 0 || m_out.AddBuf(bytes.GetNativeBuf(), n);
}

bool CTLVCodec::AddTLV(uint16_t type, const uint8_t* value, uint32_t len) {
    if (len > 0xFFFF || (value == nullptr && len > 0)) return false;
    if (!m_out.Adduint16(type, 1) || !m_out.Adduint16(static_cast<uint16_t>(len), 1)) return false;
    return len == 0 || m_out.AddBuf(value, len);
}

bool CTLVCodec::GetBufferOut(CBIBuffer& out) {
    if (m_out.GetBufferOutLen() == 0) {
        out.Empty();
        return true;
    }
    return m_out.GetBufferOut(out) != 0;
}

bool CTLVCodec::SetBufferIn(const uint8_t* data, uint32_t len) {
    m_pos = 0;
    if (len == 0) {
        m_in.Empty();
        return true;
    }
    return m_in.CopyFrom(data, len) != 0;
}

bool CTLVCodec::GetTLV(uint16_t& type, CBIPack& value) {
    const uint8_t* p = m_in.GetNativeBuf();
    uint32_t size = m_in.GetSize();
    if (m_pos + 4 > size) {
        m_pos = size;
        return false;
    }
    uint16_t t = static_cast<uint16_t>((p[m_pos] << 8) | p[m_pos + 1]);
    uint32_t n = static_cast<uint32_t>((p[m_pos + 2] << 8) | p[m_pos + 3]);
    // An entry announcing 8 value bytes needs 12 from m_pos on. If they are not there, the
    // position jumps to the end, so IsEnd turns true and later calls fail until SetBufferIn starts
    // again.
    if (m_pos + 4 + n > size) {
        m_pos = size;
        return false;
    }
    value.Reset();
    if (!value.SetBufferIn(p + m_pos + 4, n, 0)) return false;
    type = t;
    m_pos += 4 + n;
    return true;
}

}  // namespace korvane::av
