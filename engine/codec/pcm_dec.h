#pragma once

#include "engine/codec/dec_base.h"

namespace TE {

// Uncompressed frames: copies the held samples out.
class CPCMDec : public CDecBase {
public:
    // Copies min(bytes, held length) bytes and releases the held buffer.
    int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) override;
    int Reset() override;
    int GetContiPlcNum() override { return 0; }
    void ContiPlcNumReset() override {}
    int GetDecLostTotal_12sNum() override { return 0; }
    int GetInternalFs() override { return 0; }
    int Geterror() override { return 0; }
};

}  // namespace TE
