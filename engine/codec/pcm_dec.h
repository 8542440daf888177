#pragma once

#include "engine/codec/dec_base.h"

namespace TE {

// Uncompressed frames: copies the held samples out, a frame a call when a packet holds several.
class CPCMDec : public CDecBase {
public:
    int Decode(CDatBuf* buf) override;
    // Copies the next min(bytes, bytes left) bytes of the held packet and releases it once all are
    // out; frames_left counts the calls its remaining bytes still serve.
    int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) override;
    int Reset() override;
    int GetContiPlcNum() override { return 0; }
    void ContiPlcNumReset() override {}
    int GetDecLostTotal_12sNum() override { return 0; }
    int GetInternalFs() override { return 0; }
    int Geterror() override { return 0; }

private:
    int m_nRead = 0;  // bytes of the held packet already given
};

}  // namespace TE
