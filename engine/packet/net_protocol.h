#pragma once

#include <cstdint>

namespace TE {

// The version-1 voice-packet head.
class CNetProtocol {
public:
    static constexpr int kHdrSize = 10;  // bytes

    // Writes the 10-byte version-1 head (kind, stream id, time in 100 ns as 8000 Hz samples);
    // 0 with *written = 10, or -1 when capacity is below 10 or an argument is missing.
    static int EncodePacketHdr(int kind, uint32_t sid, int64_t time100ns, uint8_t* buf, int capacity,
                               int* written);
};

}  // namespace TE
