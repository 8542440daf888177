/*
 * Copies the signature in and out under one lock and stamps decode times with an atomic exchange.
 */
#include "room/session/room_info.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

CBIBuffer tagRoomInfo::GetSig() const {
    std::lock_guard<std::mutex> guard(m_sigLock);
    return m_bufSig;
}

void tagRoomInfo::SetSig(const uint8_t* data, uint32_t len) {
    std::lock_guard<std::mutex> guard(m_sigLock);
    m_bufSig.CopyFrom(data, len);
}

void tagRoomInfo::UpdateDecodeTick() {
    UpdateDecodeTickAt(xp_gettickcount());
}

void tagRoomInfo::UpdateDecodeTickAt(uint64_t now) {
    uint64_t last = m_u64LastDecodeTick.exchange(now);
    // The now > last test keeps the unsigned subtraction from wrapping when another thread stored
    // a newer time.
    if (last != 0 && now > last && now - last > kDecodeGapMs) m_bDecodeGap.store(1);
}

}  // namespace korvane::av
