#pragma once
// Resampler wrappers of the PCM format converter, over the speech codec SDK's resampler (any
// pair of rates from 8000 to 192000 Hz). Lengths in bytes of interleaved 16-bit PCM.
#include <cstdint>

#include "platform/silk/silk_sdk.h"

namespace TE {

class CPCMFormatConvertResampler {
public:
    virtual ~CPCMFormatConvertResampler() = default;
    // Configures channels and rates (Hz); 0 or -1.
    virtual int SetFormat(int channels, int inRate, int outRate) = 0;
    // Resamples inLen bytes of in into out (outLen bytes of room); bytes written, or -1.
    virtual int Process(const uint8_t* in, int inLen, uint8_t* out, int outLen) = 0;
    // Clears the filter history.
    virtual void Reset() = 0;
    virtual int GetInputLatency() { return 0; }  // samples
    virtual int GetResamplerType() { return 5; }
};

class CPCMFormatConvertSILKResampler : public CPCMFormatConvertResampler {
public:
    static constexpr int kChannelBufBytes = 3840;

    // Equal rates copy; 1 or 2 channels resample (and Reset); other channel counts copy and -1.
    int SetFormat(int channels, int inRate, int outRate) override;
    int Process(const uint8_t* in, int inLen, uint8_t* out, int outLen) override;
    // Empties the channel buffers and re-initialises both SDK states for the rates.
    void Reset() override;

private:
    enum class Mode { Copy, Mono, Stereo };
    int ProcessCopy(const uint8_t* in, int inLen, uint8_t* out, int outLen);
    int ProcessMono(const uint8_t* in, int inLen, uint8_t* out, int outLen);
    int ProcessStereo(const uint8_t* in, int inLen, uint8_t* out, int outLen);

    int m_nInRate = 0;
    int m_nOutRate = 0;
    int m_nChannels = 0;
    Mode m_eMode = Mode::Copy;
    ZOFT_SKP_Silk_resampler_state_struct m_state[2] = {};
    int16_t m_inL[kChannelBufBytes / 2] = {};
    int16_t m_inR[kChannelBufBytes / 2] = {};
    int16_t m_outL[kChannelBufBytes / 2] = {};
    int16_t m_outR[kChannelBufBytes / 2] = {};
};

// The converter's resampler: forwards to its SILK resampler; type 1.
class CPCMFormatConvertResampler_Hidden : public CPCMFormatConvertResampler {
public:
    int SetFormat(int channels, int inRate, int outRate) override {
        return m_oSilk.SetFormat(channels, inRate, outRate);
    }
    int Process(const uint8_t* in, int inLen, uint8_t* out, int outLen) override {
        return m_oSilk.Process(in, inLen, out, outLen);
    }
    void Reset() override { m_oSilk.Reset(); }
    int GetResamplerType() override { return m_nType; }

private:
    CPCMFormatConvertSILKResampler m_oSilk;
    int m_nType = 1;
};

}  // namespace TE
