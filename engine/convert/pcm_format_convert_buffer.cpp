/*
 * Keeps the bytes in use at the front of one array, so reading starts at Data() and writing at
 * FreeSpace().
 */
#include "engine/convert/pcm_format_convert_buffer.h"

#include <cstring>

namespace TE {

bool CPCMFormatConvertBuffer::Create(int len) {
    m_pData.reset();
    m_pStart = nullptr;
    m_nSize = 0;
    m_nFill = 0;
    if (len < 0) return false;
    // A length of 0 still gets one byte, so Data() is not null.
    m_pData = std::make_unique<uint8_t[]>(static_cast<size_t>(len > 0 ? len : 1));
    m_pStart = m_pData.get();
    m_nSize = len;
    return true;
}

void CPCMFormatConvertBuffer::Produce(int n) {
    if (n <= 0) return;
    // Comparing with Free() avoids overflow in m_nFill + n.
    m_nFill = n > Free() ? m_nSize : m_nFill + n;
}

void CPCMFormatConvertBuffer::Consume(int n) {
    if (n <= 0) return;
    if (n >= m_nFill) {
        m_nFill = 0;
        return;
    }
    std::memmove(m_pStart, m_pStart + n, static_cast<size_t>(m_nFill - n));
    m_nFill -= n;
}

}  // namespace TE
