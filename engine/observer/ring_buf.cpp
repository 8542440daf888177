/*
 * Moves bytes through a fixed buffer with a read index, a write index and a wrap flag. Equal
 * indices mean empty while the flag is clear and full while it is set. A write that reaches the
 * end of the storage sets the flag, and a read that reaches it clears the flag again. Nothing here
 * locks, so a writer and a reader on different threads must be serialised by the caller.
 */
#include "engine/observer/ring_buf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/os/zoft_log.h"

namespace TE {

int CRingBuf::Init(int size) {
    if (m_pBuf || size < 0) return -1;
    try {
        m_pBuf = std::make_unique<uint8_t[]>(static_cast<size_t>(size) + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    m_nSize = size;
    m_nRead = m_nWrite = 0;
    m_bWrapped = false;
    return 0;
}

int CRingBuf::ReInit(int size) {
    if (m_pBuf && size == m_nSize) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "ReInit SameSize\n");
        return 0;
    }
    // Init refuses while a ring exists, so the old one goes first; if Init then fails, no ring is
    // left and the unread bytes are lost.
    m_pBuf.reset();
    m_nSize = 0;
    return Init(size);
}

int CRingBuf::WriteBuffer(const uint8_t* src, int n) {
    if (!m_pBuf) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "WriteBuffer m_ppbufInst == NULL");
        return -1;
    }
    // A request larger than the whole ring is refused outright, while one that merely exceeds the
    // free space is written in part.
    if (n < 0 || n > m_nSize || (n > 0 && src == nullptr)) return -1;
    int written = 0;
    while (written < n) {
        const int left = n - written;
        int chunk;
        if (!m_bWrapped) {
            // With size 10, read index 5 and write index 7, a 10-byte write copies 3 bytes to the
            // end, wraps, copies 5 more up to the read index and returns 8.
            chunk = std::min(left, m_nSize - m_nWrite);
        } else {
            chunk = std::min(left, m_nRead - m_nWrite);
            if (chunk <= 0) break;
        }
        std::memcpy(m_pBuf.get() + m_nWrite, src + written, static_cast<size_t>(chunk));
        written += chunk;
        m_nWrite += chunk;
        if (!m_bWrapped && m_nWrite == m_nSize) {
            m_nWrite = 0;
            m_bWrapped = true;
        }
        if (m_bWrapped && m_nWrite == m_nRead) break;
    }
    return written;
}

int CRingBuf::ReadBuffer(uint8_t* dst, int n) {
    if (!m_pBuf) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "ReadBuffer m_ppbufInst == NULL");
        return -1;
    }
    // Unlike WriteBuffer, a count of 0 is an error here.
    if (n <= 0 || n > m_nSize || dst == nullptr) return -1;
    int read = 0;
    while (read < n) {
        const int left = n - read;
        int chunk;
        if (m_bWrapped) {
            chunk = std::min(left, m_nSize - m_nRead);
        } else {
            chunk = std::min(left, m_nWrite - m_nRead);
            if (chunk <= 0) break;
        }
        std::memcpy(dst + read, m_pBuf.get() + m_nRead, static_cast<size_t>(chunk));
        read += chunk;
        m_nRead += chunk;
        if (m_bWrapped && m_nRead == m_nSize) {
            m_nRead = 0;
            m_bWrapped = false;
        }
        if (!m_bWrapped && m_nRead == m_nWrite) break;
    }
    return read;
}

int CRingBuf::GetBufferedSize() const {
    if (!m_pBuf) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "GetBufferedSize m_ppbufInst == NULL");
        return 0;
    }
    return m_bWrapped ? m_nSize + m_nWrite - m_nRead : m_nWrite - m_nRead;
}

void CRingBuf::Clear() {
    m_nRead = m_nWrite = 0;
    m_bWrapped = false;
    if (m_pBuf) std::memset(m_pBuf.get(), 0, static_cast<size_t>(m_nSize));
}

}  // namespace TE
