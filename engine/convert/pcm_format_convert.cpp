/*
 * Converts PCM by way of one function pointer, which SetFormat picks from five pipelines: copy,
 * mix, resample, mix then resample, or resample then mix. The two-step pipelines pass their data
 * through the work buffer, whose scoped writer must end before a reader can see the new bytes. The
 * resampler keeps history between calls, so a stream's blocks must arrive in order. The plain
 * functions at the end add argument checks around the class.
 */
#include "engine/convert/pcm_format_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TE {

CPCMFormatConvert::CPCMFormatConvert() {
    m_oWork.Create(kWorkBufBytes);
}

CPCMFormatConvert::~CPCMFormatConvert() {
    dmix_invalidate(&m_oMix);
}

void CPCMFormatConvert::SetFormat(int inRate, int inCh, int outRate, int outCh) {
    // Repeating the current format keeps the resampler history and any bytes waiting in the work
    // buffer.
    if (inRate == m_nInRate && inCh == m_nInCh && outRate == m_nOutRate && outCh == m_nOutCh) return;
    // Channels are reduced before resampling and added after it, so the resampler handles the
    // smaller number. 48000 Hz stereo to 16000 Hz mono resamples 1 channel, and so does 16000 Hz
    // mono to 48000 Hz stereo.
    const bool mixFirst = inRate != outRate && outCh < inCh;
    if (m_bResample) {
        m_oResampler.Reset();
        m_bResample = false;
    }
    // Also true when only the channels change: stereo to mono at one rate has mixFirst false and
    // mixAfter true.
    const bool mixAfter = (inCh != outCh) != mixFirst;
    if (m_bMixFirst || m_bMixAfter) {
        dmix_invalidate(&m_oMix);
        m_bMixFirst = false;
        m_bMixAfter = false;
    }
    m_nInRate = inRate;
    m_nInCh = inCh;
    m_nOutRate = outRate;
    m_nOutCh = outCh;
    m_nResampleCh = mixFirst ? outCh : inCh;
    m_bResample = inRate != outRate;
    m_bMixFirst = mixFirst;
    m_bMixAfter = mixAfter;
    if (m_bResample) m_oResampler.SetFormat(m_nResampleCh, inRate, outRate);
    if (mixFirst || mixAfter) dmix_configure(&m_oMix, inCh, outCh);
    // Bytes left over from the old format would otherwise be played as the new one.
    m_oWork.Clear();
    if (!m_bResample)
        m_pProcess = inCh == outCh ? GNullProcess : GChMtxProcess;
    else if (inCh == outCh)
        m_pProcess = GResampleProcess;
    else
        m_pProcess = outCh < inCh ? GChMtxResampleProcess : GResampleChMtxProcess;
}

int CPCMFormatConvert::Process(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    return m_pProcess(this, in, inLen, out, outLen);
}

// Leftover bytes in the work buffer were resampled earlier and have to go out first, hence the
// refusal while there are some.
int CPCMFormatConvert::ProcessBeforeWidening(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    // Process leaves nothing in the work buffer when its output had room for all it resampled.
    if (!ResamplesThenWidensMono() || m_oWork.Fill() != 0) return -1;
    return m_oResampler.Process(in, inLen, out, outLen);
}

void CPCMFormatConvert::ResetResample() {
    if (!m_bResample || m_nInCh <= 0 || m_nInRate <= 0 || m_nOutCh <= 0 || m_nOutRate <= 0) return;
    // Two bytes per sample over 1/50 s is rate / 25 per channel: 48000 Hz mono gives 1920 bytes,
    // or 960 samples. The output gets 4 spare bytes, one more stereo frame.
    std::vector<uint8_t> silence(static_cast<size_t>(m_nInCh * m_nInRate / 25), 0);
    std::vector<uint8_t> scratch(static_cast<size_t>(m_nOutCh * m_nOutRate / 25) + 4);
    if (!silence.empty())
        Process(silence.data(), static_cast<int>(silence.size()), scratch.data(),
                static_cast<int>(scratch.size()));
}

int CPCMFormatConvert::GNullProcess(CPCMFormatConvert*, const uint8_t* in, int inLen, uint8_t* out,
                                    int outLen) {
    // Input beyond the output room is cut off, and the return value shows how much was copied.
    const int n = std::min(inLen, outLen);
    std::memmove(out, in, static_cast<size_t>(n));
    return n;
}

int CPCMFormatConvert::GChMtxProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                                     int outLen) {
    dmix_state& m = conv->m_oMix;
    if (m.mix == nullptr) return -1;
    // Shortens the input to what fits: 1000 mono bytes need 2000, so with room for 960 only 480
    // are converted.
    if (m.to_dst_size(&m, inLen) > outLen) inLen = m.to_src_size(&m, outLen);
    return m.mix(&m, in, out, inLen);
}

int CPCMFormatConvert::GResampleProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out,
                                        int outLen) {
    return conv->m_oResampler.Process(in, inLen, out, outLen);
}

int CPCMFormatConvert::GChMtxResampleProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen,
                                             uint8_t* out, int outLen) {
    dmix_state& m = conv->m_oMix;
    if (m.mix == nullptr) return -1;
    CPCMFormatConvertBuffer& work = conv->m_oWork;
    {
        CPCMFormatConvertorBufferWrite writer(work);
        if (m.to_dst_size(&m, inLen) > writer.Size()) inLen = m.to_src_size(&m, writer.Size());
        writer.Wrote(m.mix(&m, in, writer.Data(), inLen));
    }
    CPCMFormatConvertorBufferRead reader(work);
    // Only records the count; the bytes are removed when the reader is destroyed, after the
    // resampler has read them. The work buffer therefore ends up empty even if resampling fails.
    reader.Consumed(reader.Size());
    return conv->m_oResampler.Process(reader.Data(), reader.Size(), out, outLen);
}

int CPCMFormatConvert::GResampleChMtxProcess(CPCMFormatConvert* conv, const uint8_t* in, int inLen,
                                             uint8_t* out, int outLen) {
    dmix_state& m = conv->m_oMix;
    if (m.mix == nullptr) return -1;
    CPCMFormatConvertBuffer& work = conv->m_oWork;
    {
        CPCMFormatConvertorBufferWrite writer(work);
        const int produced = conv->m_oResampler.Process(in, inLen, writer.Data(), writer.Size());
        // The writer has recorded nothing yet, so the fill level stays as it was.
        if (produced < 0) return -1;
        writer.Wrote(produced);
    }
    CPCMFormatConvertorBufferRead reader(work);
    // Whole input frames only: a partial sample left behind would shift every later sample.
    const int frameBytes = 2 * conv->m_nResampleCh;
    // With 960 mono bytes waiting and room for 1002, half the room is 501, rounded down to 500;
    // the other 460 bytes wait for the next call.
    const int take = std::min(reader.Size(), m.to_src_size(&m, outLen)) / frameBytes * frameBytes;
    reader.Consumed(take);
    return m.mix(&m, reader.Data(), out, take);
}

}  // namespace TE

TE::CPCMFormatConvert* CreatePCMFormatConvert() {
    return new TE::CPCMFormatConvert();
}

void DestroyCPCMFormatConvert(TE::CPCMFormatConvert* conv) {
    delete conv;
}

int SetConvertFormat(TE::CPCMFormatConvert* conv, int inRate, int inChannels, int outRate, int outChannels) {
    if (conv == nullptr) return -1;
    conv->SetFormat(inRate, inChannels, outRate, outChannels);
    return 0;
}

int ConvertProcess(TE::CPCMFormatConvert* conv, const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    // Process itself does not check its pointers or lengths, so outside callers are screened here.
    if (conv == nullptr || in == nullptr || out == nullptr || inLen <= 0 || outLen <= 0) return -1;
    return conv->Process(in, inLen, out, outLen);
}
