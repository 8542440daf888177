#pragma once

#include <cstddef>

#include "engine/codec/enc_base.h"

struct OpusEncoder;

namespace TE {

// Opus frames through libopus (voice application). With an in-band count above 1 the held frames
// are collected and coded as one longer Opus packet.
class COPUSEnc : public CEncBase {
public:
    static constexpr int kAccumBytes = 11520;  // 60 ms of 48000 Hz stereo

    COPUSEnc() = default;
    ~COPUSEnc() override;
    COPUSEnc(const COPUSEnc&) = delete;
    COPUSEnc& operator=(const COPUSEnc&) = delete;

    // An encoder for 8000, 12000, 16000, 24000 or 48000 Hz and 1 or 2 channels; any other
    // combination leaves none (GetEncoded then gives nothing).
    void CreateEnc(int sampleRate, int channels, int bitRate);
    bool HasEncoder() const { return m_pEnc != nullptr; }

    int GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) override;
    int ResetEncoder() override;
    int SetBitRate(int bitRate) override;
    // Applies n limited to 5..10; the control's result.
    int SetComplexity(int n) override;
    // Frame duration 40/60/80/100 ms for n = 2..5, 20 ms otherwise; a new count waits for the
    // packet under way to complete.
    int SetPacketSizeInband(int n) override;
    bool PacksFrames() const override { return true; }
    int GatheredFrames() const override { return m_nInband != 1 ? m_nAccumFrames : 0; }
    // Only logs: in-band FEC stays off.
    int SetPacketRedundance(int n) override;

    int InbandCount() const { return m_nInband; }
    // The encoder's current complexity (-1 without an encoder).
    int GetComplexity() const;
    int GetLookaheadMs() override;

private:
    void DestroyEnc();
    // Takes count n for the packets from the next frame on (the accumulation is empty).
    void ApplyInband(int n);

    OpusEncoder* m_pEnc = nullptr;
    int m_nChannels = 1;
    int m_nRate = 0;  // Hz
    alignas(4) uint8_t m_accum[kAccumBytes] = {};  // 16-bit samples
    int m_nAccumBytes = 0;
    int m_nAccumFrames = 0;
    int m_nInband = 0;
    int m_nPendingInband = 0;  // a count set while a packet was under way (0: none)
};

}  // namespace TE
