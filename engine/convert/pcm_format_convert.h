#pragma once
// General 16-bit PCM converter between sample rates and between mono and stereo, and its plain
// function interface for callers outside the engine. Lengths in bytes, rates in Hz.
#include <cstdint>

#include "engine/convert/dmix.h"
#include "engine/convert/pcm_format_convert_buffer.h"
#include "engine/convert/pcm_format_convert_resampler.h"

namespace TE {

class CPCMFormatConvert final {
public:
    static constexpr int kWorkBufBytes = 7680;

    CPCMFormatConvert();
    ~CPCMFormatConvert();
    CPCMFormatConvert(const CPCMFormatConvert&) = delete;
    CPCMFormatConvert& operator=(const CPCMFormatConvert&) = delete;

    // Chooses the processing pipeline for the formats; nothing when all four are unchanged.
    void SetFormat(int inRate, int inCh, int outRate, int outCh);
    // Converts inLen bytes of in into out (outLen bytes of room): the bytes written, or -1 when
    // a step of the pipeline is missing or its output does not fit.
    int Process(const uint8_t* in, int inLen, uint8_t* out, int outLen);
    // Whether the converter resamples one channel and then widens it to two equal channels.
    bool ResamplesThenWidensMono() const { return m_pProcess == GResampleChMtxProcess && m_nInCh == 1; }
    // For such a converter: the one resampled channel Process would widen (the same resampler runs,
    // so either call may follow the other), in bytes written to out; -1 for any other converter.
    int ProcessBeforeWidening(const uint8_t* in, int inLen, uint8_t* out, int outLen);
    // Clears the resampler's history by running 20 ms of silence through the pipeline.
    void ResetResample();

    int InRate() const { return m_nInRate; }
    int InChannels() const { return m_nInCh; }
    int OutRate() const { return m_nOutRate; }
    int OutChannels() const { return m_nOutCh; }

private:
    using ProcessFn = int (*)(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                              int outLen);
    static int GNullProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out, int outLen);
    static int GChMtxProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out, int outLen);
    static int GResampleProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                                int outLen);
    static int GChMtxResampleProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                                     int outLen);
    static int GResampleChMtxProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                                     int outLen);

    int m_nInRate = 0;
    int m_nInCh = 0;
    int m_nOutRate = 0;
    int m_nOutCh = 0;
    CPCMFormatConvertBuffer m_oWork;
    int m_nResampleCh = 0;
    bool m_bResample = false;
    bool m_bMixFirst = false;
    bool m_bMixAfter = false;
    CPCMFormatConvertResampler_Hidden m_oResampler;
    dmix_state m_oMix;
    ProcessFn m_pProcess = GNullProcess;
};

}  // namespace TE

// A new unconfigured converter (owned by the caller).
TE::CPCMFormatConvert* CreatePCMFormatConvert();
// Destroys a converter; null is ignored.
void DestroyCPCMFormatConvert(TE::CPCMFormatConvert* conv);
// -1 for a null converter; otherwise SetFormat and 0.
int SetConvertFormat(TE::CPCMFormatConvert* conv, int inRate, int inChannels, int outRate, int outChannels);
// -1 for a null converter or buffer or a length of 0 or below; otherwise the bytes written to out
// or -1.
int ConvertProcess(TE::CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out, int outLen);
