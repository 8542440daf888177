#pragma once
// The PCM conversion node ("PCMConv"): converts 16-bit PCM between 48000, 16000 and 8000 Hz and
// between mono and stereo, and hands out whole 20 ms frames of its output type.
#include <cstdint>
#include <memory>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/convert/dmix.h"
#include "engine/convert/resample_poly.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

class CPCMConv : public CXFormParserBase {
public:
    static constexpr int kFrameBytes = 3840;  // 20 ms of 48000 Hz stereo

    CPCMConv();
    ~CPCMConv() override;

    // Index 0..5 of (48000, 2), (48000, 1), (16000, 2), (16000, 1), (8000, 2), (8000, 1); 3 past.
    int GetInputType(int index, CParStrmType** out) override;
    int CheckInputType(CParStrmType* type) override;
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType* type) override;
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;

    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 3840 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 3840 bytes
    int StartParser() override;
    int StopParser() override;
    int ProcessInput(int pin, CDatBuf* buf) override;
    // 0 with one frame (or the end of stream), 4 when no whole frame is ready.
    int ProcessOutput(int pin, CDatBuf* buf) override;

    // Asks for a new output format (Hz, channels, 100 ns per frame), applied at the next input.
    void RequestOutputFormat(int rate, int channels, int duration);

private:
    void ConfigureConversion(int inRate, int inCh, int outRate, int outCh);
    void HandleInFormatChange(CParStrmType* type);
    void ResamplePadding();
    void ProcessBuffer();
    int ProcessResample(uint8_t* dst, int len);
    int BlockAlign() const;

    CSysLock m_oLock;
    CRefPtr<CPCMStrmType> m_pOutPcm;
    bool m_bFormatChanged = false;
    std::unique_ptr<uint8_t[]> m_pScratch;
    std::unique_ptr<uint8_t[]> m_pIn;
    std::unique_ptr<uint8_t[]> m_pOut;
    int m_nInCap = 0, m_nInFill = 0;
    int m_nOutCap = 0, m_nOutFill = 0;
    bool m_bPadNext = true;
    bool m_bDraining = false;
    bool m_bReq = false;
    int m_nReqRate = 48000, m_nReqCh = 2, m_nReqDuration = 200000;
    resample_state m_oResample;
    bool m_bResample = false;
    dmix_state m_oMix;
    bool m_bMixFirst = false;
    bool m_bMixAfter = false;
    int m_nResampleCh = 2;
    int64_t m_llInTime = 0;   // 100 ns
    int64_t m_llOutTime = 0;  // 100 ns
};

}  // namespace TE
