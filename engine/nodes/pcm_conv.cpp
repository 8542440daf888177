/*
 * Converts 16-bit PCM between the rates and channel counts in kTypes, one 20 ms frame at a time.
 * ProcessInput queues samples in m_pIn, ProcessBuffer moves them through the resampler into
 * m_pOut, and ProcessOutput cuts whole frames from there. Channels are reduced before the
 * resampler or widened after it, so it runs on the smaller count. StartParser must come first, as
 * it allocates the queues and sets up the stages from the negotiated types. Later format changes
 * arrive with an input buffer or through RequestOutputFormat, and both take effect inside
 * ProcessInput.
 */
#include "engine/nodes/pcm_conv.h"

#include <algorithm>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// 200000 units of 100 ns make 20 ms, so a frame at 48000 Hz has 960 samples per channel.
constexpr int kDuration = 200000;      // 100 ns per frame
constexpr uint32_t kTimeValid = 0x04;  // buffer flag: m_llTS holds the output time
constexpr struct {
    int rate, channels;
} kTypes[6] = {{48000, 2}, {48000, 1}, {16000, 2}, {16000, 1}, {8000, 2}, {8000, 1}};

// Lists the table by index; QT_S_NO_MORE_ITEM past the last entry ends the caller's enumeration.
// The out pointer is written only on success.
int MakeType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index < 0 || index > 5) return QT_S_NO_MORE_ITEM;
    CPCMStrmType* pcm = nullptr;
    const int rc = CPCMStrmType::Create(&pcm, kTypes[index].rate, kTypes[index].channels, 16, kDuration);
    if (rc != 0 || pcm == nullptr) return rc != 0 ? rc : QT_E_OUT_OF_MEMORY;
    *out = pcm;
    return 0;
}

// Accepts a null type; otherwise rate and channels must match one table row exactly, so 44100 Hz
// is refused even as 16-bit stereo.
int CheckType(CParStrmType* type) {
    if (type == nullptr) return 0;
    if (type->GetCat() != STRM_CAT_AUDIO || type->GetType() != STRM_TYPE_PCM) return -1;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (d->nBitsPerSample != 16) return -1;
    for (const auto& t : kTypes)
        if (t.rate == d->nSampleRate && t.channels == d->nChannels) return 0;
    return -1;
}

bool IsPcm(CParStrmType* type) {
    return type != nullptr && type->GetCat() == STRM_CAT_AUDIO && type->GetType() == STRM_TYPE_PCM;
}

}  // namespace

CPCMConv::CPCMConv() : CXFormParserBase("PCMConv") {}

CPCMConv::~CPCMConv() = default;

int CPCMConv::GetInputType(int index, CParStrmType** out) {
    return MakeType(index, out);
}
int CPCMConv::GetOutputType(int index, CParStrmType** out) {
    return MakeType(index, out);
}
int CPCMConv::CheckInputType(CParStrmType* type) {
    return CheckType(type);
}
int CPCMConv::CheckOutputType(CParStrmType* type) {
    return CheckType(type);
}

int CPCMConv::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kFrameBytes, 0};
    return 0;
}

int CPCMConv::GetOutputBufReq(int pin, ParBufReq_t* req) {
    return GetInputBufReq(pin, req);
}

// Only records the request, and a later one overwrites an earlier one still waiting. The next
// ProcessInput that is not an end of stream applies it under the same lock, so the queues and the
// resampler are not touched from the caller's thread.
void CPCMConv::RequestOutputFormat(int rate, int channels, int duration) {
    CSysAutoLock lock(&m_oLock);
    m_nReqRate = rate;
    m_nReqCh = channels;
    m_nReqDuration = duration;
    m_bReq = true;
}

// Picks the stage order. 48000 Hz stereo to 16000 Hz mono mixes first and resamples one channel;
// 16000 Hz mono to 48000 Hz stereo resamples one channel and widens the result. With equal channel
// counts neither mix flag is set, and with equal rates ProcessResample merely copies.
void CPCMConv::ConfigureConversion(int inRate, int inCh, int outRate, int outCh) {
    m_nResampleCh = inCh;
    dmix_invalidate(&m_oMix);
    m_bMixFirst = false;
    m_bMixAfter = false;
    if (inCh != outCh) {
        dmix_configure(&m_oMix, inCh, outCh);
        if (outCh < inCh) {
            m_bMixFirst = true;
            m_nResampleCh = outCh;
        } else {
            m_bMixAfter = true;
        }
    }
    resample_invalidate(&m_oResample);
    m_bResample = inRate != outRate;
    if (m_bResample) resample_init(&m_oResample, m_nResampleCh, inRate, outRate);
}

// Resets the queues and the conversion state for a new run. m_bReq is left alone, so a format
// requested before the start is still applied at the first input.
int CPCMConv::StartParser() {
    m_pScratch = std::make_unique<uint8_t[]>(kFrameBytes);
    m_nInCap = 2 * kFrameBytes;
    m_pIn = std::make_unique<uint8_t[]>(static_cast<size_t>(m_nInCap));
    m_nOutCap = 3 * kFrameBytes;
    m_pOut = std::make_unique<uint8_t[]>(static_cast<size_t>(m_nOutCap));
    m_nInFill = 0;
    m_nOutFill = 0;
    m_bPadNext = true;
    m_bDraining = false;
    m_bFormatChanged = false;

    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw) != 0 || raw == nullptr) return QT_E_OUT_OF_MEMORY;
    m_pOutPcm.Attach(raw);
    // m_pOutPcm is a separate copy that describes the frames being produced; a format request
    // later replaces it.
    m_pOutPcm->CopyFrom(m_pOutType);

    dmix_invalidate(&m_oMix);
    resample_invalidate(&m_oResample);
    m_bResample = m_bMixFirst = m_bMixAfter = false;
    if (IsPcm(m_pInType) && IsPcm(m_pOutType)) {
        const StrmTypeDetails_t* in = m_pInType->GetDetails();
        const StrmTypeDetails_t* out = m_pOutType->GetDetails();
        ConfigureConversion(in->nSampleRate, in->nChannels, out->nSampleRate, out->nChannels);
    }
    m_llOutTime = 0;
    return 0;
}

// Dropping m_pIn and m_pOut also makes ProcessInput and ProcessOutput return QT_E_POINTER until
// the next start.
int CPCMConv::StopParser() {
    m_pScratch.reset();
    m_pIn.reset();
    m_pOut.reset();
    m_nInCap = m_nInFill = m_nOutCap = m_nOutFill = 0;
    resample_invalidate(&m_oResample);
    dmix_invalidate(&m_oMix);
    m_bResample = false;
    return 0;
}

// Bytes per sample across all channels, 4 for 16-bit stereo. The fallback of 2 keeps the divisions
// by it from dividing by zero.
int CPCMConv::BlockAlign() const {
    const int align = m_pOutPcm ? m_pOutPcm->GetBlockAlign() : 0;
    return align > 0 ? align : 2;
}

// Appends silence worth one resampler source block, limited to the room left in m_pIn. It primes
// the filter before the first samples and pushes the last ones out at the end of a stream.
void CPCMConv::ResamplePadding() {
    const int pad = std::min(m_nInCap - m_nInFill, resample_src_size(&m_oResample));
    if (pad <= 0) return;
    std::memset(m_pIn.get() + m_nInFill, 0, static_cast<size_t>(pad));
    m_nInFill += pad;
}

// Takes samples from the front of m_pIn, writes at most len bytes to dst and returns the bytes
// written, 0 when there is too little input. What was not used moves to the front of the queue for
// the next call.
int CPCMConv::ProcessResample(uint8_t* dst, int len) {
    if (m_bResample) {
        int unconsumed = 0;
        const int n = resample_process(&m_oResample, m_pIn.get(), m_nInFill, &unconsumed, dst, len);
        if (n <= 0) return 0;
        // The clamp keeps the move below inside the queue whatever count the resampler reports.
        unconsumed = std::clamp(unconsumed, 0, m_nInFill);
        std::memmove(m_pIn.get(), m_pIn.get() + (m_nInFill - unconsumed), static_cast<size_t>(unconsumed));
        m_nInFill = unconsumed;
        return n;
    }
    // Without resampling only whole sample groups are copied: with two channels and len 7, 4 bytes
    // go out, so left and right never swap.
    const int frame = 2 * m_nResampleCh;
    const int n = std::min(len, m_nInFill) / frame * frame;
    if (n <= 0) return 0;
    std::memcpy(dst, m_pIn.get(), static_cast<size_t>(n));
    std::memmove(m_pIn.get(), m_pIn.get() + n, static_cast<size_t>(m_nInFill - n));
    m_nInFill -= n;
    return n;
}

// Runs until m_pOut is full or the input yields nothing more; input left over stays in m_pIn for
// the next call.
void CPCMConv::ProcessBuffer() {
    while (m_nOutFill < m_nOutCap) {
        const int free = m_nOutCap - m_nOutFill;
        int n;
        if (m_bMixAfter && m_oMix.mix != nullptr) {
            // Widening grows the data, so the source length is worked out backwards from the free
            // output space, limited to the scratch buffer and rounded down to whole 16-bit
            // samples.
            const int len = std::min(kFrameBytes, m_oMix.to_src_size(&m_oMix, free)) / 2 * 2;
            n = ProcessResample(m_pScratch.get(), len);
            if (n > 0) m_nOutFill += m_oMix.mix(&m_oMix, m_pScratch.get(), m_pOut.get() + m_nOutFill, n);
        } else {
            n = ProcessResample(m_pOut.get() + m_nOutFill, free);
            m_nOutFill += n;
        }
        if (n <= 0) break;
    }
}

// Rebuilds just the stages that the new input type affects, comparing it with the type still
// stored in m_pInType; that is why the new type is stored last.
void CPCMConv::HandleInFormatChange(CParStrmType* type) {
    if (!IsPcm(m_pInType)) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] CPCMConv::HandleInFormatChange CurrentInType null ptr");
        return;
    }
    if (!m_pOutPcm || !IsPcm(m_pOutPcm)) {
        ZoftLogPrintf(0, __FILE__, __LINE__,
                      "[ERROR] CPCMConv::HandleInFormatChange CurrentOutType null ptr");
        return;
    }
    const StrmTypeDetails_t* cur = m_pInType->GetDetails();
    const StrmTypeDetails_t* next = type->GetDetails();
    const StrmTypeDetails_t* out = m_pOutPcm->GetDetails();
    const int oldResampleCh = m_nResampleCh;
    if (next->nChannels != cur->nChannels) {
        dmix_invalidate(&m_oMix);
        m_bMixFirst = m_bMixAfter = false;
        m_nResampleCh = next->nChannels;
        if (next->nChannels != out->nChannels) {
            dmix_configure(&m_oMix, next->nChannels, out->nChannels);
            if (out->nChannels < next->nChannels) {
                m_bMixFirst = true;
                m_nResampleCh = out->nChannels;
            } else {
                m_bMixAfter = true;
            }
        }
    }
    // The queued input is dropped only if its rate or its channel count after mixing changed. With
    // mono output, a sender going from stereo to mono at the same rate keeps both queue and
    // resampler, since the queue held mono already.
    if (next->nSampleRate != cur->nSampleRate || m_nResampleCh != oldResampleCh) {
        m_nInFill = 0;
        m_bPadNext = true;
        resample_invalidate(&m_oResample);
        m_bResample = next->nSampleRate != out->nSampleRate;
        if (m_bResample) resample_init(&m_oResample, m_nResampleCh, next->nSampleRate, out->nSampleRate);
    }
    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw, next->nSampleRate, next->nChannels, 16, kDuration) == 0 &&
        raw != nullptr) {
        CRefPtr<CPCMStrmType> t;
        t.Attach(raw);
        CXFormParserBase::SetInputType(0, t);
    }
}

// The order matters: the announced input type comes first, then a requested output format, then
// padding for the resampler those two leave in place, and the samples last.
int CPCMConv::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (buf == nullptr || !m_pIn) return QT_E_POINTER;
    if (buf->m_nFlags & DBF_EOS) {
        m_bDraining = true;
        // Silence flushes the tail held in the resampler. Clearing the queue and phase and asking
        // for new padding then lets the next stream start without remains of this one.
        if (m_bResample) {
            ResamplePadding();
            ProcessBuffer();
            m_nInFill = 0;
            m_bPadNext = true;
            m_oResample.phase = 0;
        }
        return 0;
    }
    if ((buf->m_nFlags & DBF_TYPE_CHANGED) && IsPcm(buf->m_pStrmType)) HandleInFormatChange(buf->m_pStrmType);
    {
        CSysAutoLock lock(&m_oLock);
        if (m_bReq) {
            const StrmTypeDetails_t* out = m_pOutPcm->GetDetails();
            if ((m_nReqRate != out->nSampleRate || m_nReqCh != out->nChannels) && IsPcm(m_pInType)) {
                const StrmTypeDetails_t* in = m_pInType->GetDetails();
                ConfigureConversion(in->nSampleRate, in->nChannels, m_nReqRate, m_nReqCh);
                m_nInFill = 0;
                m_bPadNext = true;
            }
            // Set even if the requested format equals the current one, so each request taken up
            // gets announced on the next output frame.
            m_bFormatChanged = true;
            CPCMStrmType* raw = nullptr;
            if (CPCMStrmType::Create(&raw, m_nReqRate, m_nReqCh, 16, m_nReqDuration) == 0 && raw != nullptr) {
                m_pOutPcm.Attach(raw);
                CXFormParserBase::SetOutputType(0, m_pOutPcm);
            }
            m_bReq = false;
        }
    }
    if (m_bPadNext) {
        if (m_bResample) ResamplePadding();
        m_bPadNext = false;
        m_llOutTime = 0;
    }
    const std::span<uint8_t> data = buf->Payload();
    if (data.empty()) return QT_E_POINTER;
    m_llInTime = buf->m_llTS;
    const int rate = m_pOutPcm->GetDetails()->nSampleRate;
    // Dates the front of the output queue by going back from the input time by what is still
    // queued: 960 stereo samples waiting at 48000 Hz put it 200000 units, or 20 ms, earlier.
    m_llOutTime =
        m_llInTime - (rate > 0 ? static_cast<int64_t>(m_nOutFill / BlockAlign()) * 10000000 / rate : 0);

    const int freeIn = m_nInCap - m_nInFill;
    int len = static_cast<int>(data.size());
    // The length is cut to what fits in m_pIn, measured after mixing because the queue holds the
    // reduced channels.
    if (m_bMixFirst && m_oMix.mix != nullptr) {
        if (m_oMix.to_dst_size(&m_oMix, len) > freeIn) len = m_oMix.to_src_size(&m_oMix, freeIn);
        m_nInFill += m_oMix.mix(&m_oMix, data.data(), m_pIn.get() + m_nInFill, len);
    } else {
        len = std::min(len, freeIn);
        std::memcpy(m_pIn.get() + m_nInFill, data.data(), static_cast<size_t>(len));
        m_nInFill += len;
    }
    ProcessBuffer();
    return 0;
}

// Delivers one frame per call, or QT_S_NEED_INPUT while less than a frame is queued. After an end
// of stream it first empties the whole frames, then the remainder, and reports DBF_EOS last.
int CPCMConv::ProcessOutput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (buf == nullptr || !m_pOut || !m_pOutPcm) return QT_E_POINTER;
    int frame = m_pOutPcm->GetFrameSize();
    const int cap = buf->m_pBlk ? buf->m_pBlk->GetSize() - buf->m_nOffset : 0;
    frame = std::min(frame, cap);
    if (frame <= 0) return QT_S_NEED_INPUT;
    uint8_t* dst = buf->m_pBlk->GetData() + buf->m_nOffset;
    // Completes a frame with its length, a time in push mode only, and a pending type
    // announcement, which thus goes out once. The end-of-stream buffer bypasses this, so an
    // announcement stays pending past it.
    auto finishFrame = [&](bool advance) {
        if (m_nOutMode == STREAM_MODE_PUSH) {
            buf->m_nFlags |= kTimeValid;
            buf->m_llTS = m_llOutTime;
        }
        buf->m_nLength = frame;
        const int rate = m_pOutPcm->GetDetails()->nSampleRate;
        if (advance && rate > 0) m_llOutTime += static_cast<int64_t>(frame / BlockAlign()) * 10000000 / rate;
        if (m_bFormatChanged) {
            m_bFormatChanged = false;
            buf->m_nFlags |= DBF_TYPE_CHANGED;
            buf->m_pStrmType = m_pOutPcm.Get();
        }
    };
    if (m_nOutFill >= frame) {
        std::memcpy(dst, m_pOut.get(), static_cast<size_t>(frame));
        m_nOutFill -= frame;
        std::memmove(m_pOut.get(), m_pOut.get() + frame, static_cast<size_t>(m_nOutFill));
        finishFrame(true);
        return 0;
    }
    if (!m_bDraining) return QT_S_NEED_INPUT;
    // A remainder under half a frame is dropped and the stream ends here. With 3840-byte frames,
    // 1000 bytes left are discarded, while 2000 are padded with 1840 zero bytes and sent; the next
    // call finds nothing queued and reports the end.
    if (m_nOutFill < frame / 2) {
        m_nOutFill = 0;
        m_bDraining = false;
        buf->m_nFlags = DBF_EOS;
        buf->m_nLength = 0;
        return 0;
    }
    std::memcpy(dst, m_pOut.get(), static_cast<size_t>(m_nOutFill));
    std::memset(dst + m_nOutFill, 0, static_cast<size_t>(frame - m_nOutFill));
    m_nOutFill = 0;
    finishFrame(false);
    return 0;
}

}  // namespace TE
