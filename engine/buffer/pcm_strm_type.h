#pragma once

#include <cstdint>

#include "engine/buffer/par_strm_type.h"

namespace TE {

// A PCM stream type (category audio, type 4097). Frame size, rate ratio, limits, block alignment and
// bit rate are derived from the rate, channels, bits and duration by PCMUpdateFormat.
class CPCMStrmType : public CParStrmType {
public:
    // A new PCM type with every field zero (derived values in the not-PCM state) holding one
    // reference in *out; 0, or 0x80000001 for a null out.
    static int Create(CPCMStrmType** out);
    // A new PCM type of sampleRate Hz, channels, bits and duration (100 ns per frame); values below 1
    // are stored as given but derived as 8000 Hz, 1 channel, 16 bits.
    static int Create(CPCMStrmType** out, int sampleRate, int channels, int bits, int duration);

    int Clear() override;
    int CopyFrom(CParStrmType* src) override;
    int SetBitRate(int bitRate) override;          // ignored; the bit rate is derived
    int SetInternalSampleRate(int rate) override;  // ignored
    int SetComplexity(int complexity) override;    // ignored
    int SetDuration(int duration) override;
    int SetDetails(StrmTypeDetails_t* details) override;
    using CParStrmType::GetDetails;

    // Recomputes the derived values from the stored fields.
    void PCMUpdateFormat();

    int GetFrameSize() const { return m_nFrameSize; }  // bytes per frame
    int GetNumerator() const { return m_nNum; }        // sample rate / 10^7, reduced
    int GetDenominator() const { return m_nDen; }
    int GetLimitDen() const { return m_nLimitDen; }      // 0x7FFFFFFF / denominator
    int GetLimitNum() const { return m_nLimitNum; }      // 0x7FFFFFFF / numerator
    int GetBlockAlign() const { return m_nBlockAlign; }  // bytes per sample frame

    // Frame size in bytes of 16-bit-or-given PCM by the same arithmetic as PCMUpdateFormat.
    static int CalcFrameSize(int sampleRate, int channels, int bits, int duration);

private:
    int32_t m_nFrameSize = 0;
    int32_t m_nNum = 1;
    int32_t m_nDen = 1;
    int32_t m_nLimitDen = 0;
    int32_t m_nLimitNum = 0;
    int32_t m_nBlockAlign = 0;
};

}  // namespace TE
