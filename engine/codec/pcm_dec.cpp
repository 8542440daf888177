#include "engine/codec/pcm_dec.h"

#include <algorithm>
#include <cstring>

namespace TE {

int CPCMDec::GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) {
    if (sync != nullptr) {
        sync->concealed = 0;
        sync->frames_left = 0;
    }
    if (!m_pHeld || out == nullptr || bytes <= 0) return 0;
    const std::span<uint8_t> data = m_pHeld->Payload();
    const int n = std::min(bytes, static_cast<int>(data.size()));
    if (n > 0) std::memcpy(out, data.data(), static_cast<size_t>(n));
    m_pHeld = nullptr;
    return n;
}

int CPCMDec::Reset() {
    m_pHeld = nullptr;
    return 0;
}

}  // namespace TE
