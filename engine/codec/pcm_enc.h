#pragma once

#include "engine/codec/enc_base.h"

namespace TE {

// Uncompressed frames: the held PCM is given out as it is.
class CPCMEnc : public CEncBase {
public:
    // Copies min(capacity, held bytes) and releases the held buffer.
    int GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) override;
    int ResetEncoder() override { return 0; }
    int SetBitRate(int) override { return 0; }
    int SetPacketSizeInband(int) override { return 0; }
    int SetPacketRedundance(int) override { return 0; }
};

}  // namespace TE
