/*
 * Hands out a held packet's PCM unchanged, in pieces of the requested size. Decode starts each
 * packet at offset 0, and GetFrame moves that offset on until the packet is used up and released.
 */
#include "engine/codec/pcm_dec.h"

#include <algorithm>
#include <cstring>

namespace TE {

int CPCMDec::Decode(CDatBuf* buf) {
    m_nRead = 0;
    return CDecBase::Decode(buf);
}

int CPCMDec::GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) {
    if (sync != nullptr) {
        sync->concealed = 0;
        sync->frames_left = 0;
    }
    if (!m_pHeld || out == nullptr || bytes <= 0) return 0;
    const std::span<uint8_t> data = m_pHeld->Payload();
    const int size = static_cast<int>(data.size());
    const int n = std::clamp(size - m_nRead, 0, bytes);
    if (n > 0) std::memcpy(out, data.data() + m_nRead, static_cast<size_t>(n));
    m_nRead += n;
    const int left = size - m_nRead;
    if (left > 0) {
        // Rounded up: 1500 bytes read 640 at a time give 640, 640 and 220, with 2, 1 and 0 calls
        // left.
        if (sync != nullptr) sync->frames_left = (left + bytes - 1) / bytes;
    } else {
        m_pHeld = nullptr;
        m_nRead = 0;
    }
    return n;
}

int CPCMDec::Reset() {
    m_pHeld = nullptr;
    m_nRead = 0;
    return 0;
}

}  // namespace TE
