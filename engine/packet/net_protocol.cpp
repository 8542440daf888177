/*
 * Writes the fixed voice head byte by byte, high byte first, whatever the host's byte order.
 */
#include "engine/packet/net_protocol.h"

namespace TE {

int CNetProtocol::EncodePacketHdr(int kind, uint32_t sid, int64_t time100ns, uint8_t* buf, int capacity,
                                  int* written) {
    if (buf == nullptr || capacity < kHdrSize) return -1;
    // 1250 units are 125 microseconds, one sample at 8000 Hz: 20 ms (200000) gives 160.
    const auto ts = static_cast<uint32_t>(time100ns / 1250);
    buf[0] = static_cast<uint8_t>(kind << 4);
    buf[1] = 1;
    for (int i = 0; i < 4; ++i) {
        buf[2 + i] = static_cast<uint8_t>(sid >> (24 - 8 * i));
        buf[6 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    }
    if (written != nullptr) *written = kHdrSize;
    return 0;
}

}  // namespace TE
