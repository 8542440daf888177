/*
 * Passes held PCM through as the encoded frame, once per buffer.
 */
#include "engine/codec/pcm_enc.h"

#include <algorithm>
#include <cstring>

namespace TE {

int CPCMEnc::GetEncoded(uint8_t* out, int capacity, int64_t*) {
    const std::span<uint8_t> pcm = HeldPcm();
    if (out == nullptr || capacity <= 0 || pcm.empty()) {
        // Released on refusal too, so stale PCM isn't offered to a later call.
        m_pHeld = nullptr;
        return 0;
    }
    const int n = std::min(capacity, static_cast<int>(pcm.size()));
    std::memcpy(out, pcm.data(), static_cast<size_t>(n));
    m_pHeld = nullptr;
    return n;
}

}  // namespace TE
