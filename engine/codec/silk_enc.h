#pragma once

#include <memory>

#include "engine/codec/enc_base.h"
#include "platform/silk/silk_sdk.h"

namespace TE {

// SILK frames through the speech codec SDK. Output: a 16-bit little-endian length, then the SDK's
// payload (one packet of 1 to 5 frames of 20 ms).
class CSILKEnc : public CEncBase {
public:
    static constexpr int kMaxPayload = 1250;    // bytes the SDK may write per packet
    static constexpr int kNullPacketLimit = 8;  // empty outputs tolerated before a reset

    // Allocates the SDK state and resets it; the API rate is sampleRate (Hz).
    void CreateEnc(int sampleRate, int channels, int bitRate);
    bool HasEncoder() const { return m_pState != nullptr; }

    int GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) override;
    // Releases the held buffer and re-initialises the SDK state (control settings kept, a packet
    // size set but not yet applied taken); -1 without a state.
    int ResetEncoder() override;
    int SetBitRate(int bitRate) override;
    int SetInternalSampleRate(int) override;  // always 24000 Hz
    int SetComplexity(int) override;          // always 1
    // A new packet size applies at once at a packet boundary, else once the packet under way is
    // complete (coded or not).
    int SetPacketSizeInband(int n) override;
    bool PacksFrames() const override { return true; }
    int GatheredFrames() const override { return m_nGathered; }
    int SetPacketRedundance(int percent) override;
    int Geterror() override;
    int GetLookaheadMs() override;

    const ZOFT_SKP_SILK_SDK_EncControlStruct& Control() const { return m_oControl; }

private:
    std::unique_ptr<uint8_t[]> m_pState;  // the SDK's state
    ZOFT_SKP_SILK_SDK_EncControlStruct m_oControl = {};
    int m_nApiRate = 16000;
    int m_nPendingPacketSize = 0;  // samples; 0 when no change is waiting
    int m_nNullPackets = 0;
    int m_nGathered = 0;  // 20 ms frames the SDK holds toward the packet under way
};

}  // namespace TE
