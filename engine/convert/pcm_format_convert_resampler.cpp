/*
 * Picks a plain copy, a one-channel path or a two-channel path when the format is set, then sends
 * each block of interleaved 16-bit PCM down that path. Reset initialises both SDK states from the
 * stored rates, so SetFormat stores them before it calls Reset. The stereo path splits frames into
 * channel buffers, runs one SDK state per channel and interleaves the results again.
 */
#include "engine/convert/pcm_format_convert_resampler.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace TE {

int CPCMFormatConvertSILKResampler::SetFormat(int channels, int inRate, int outRate) {
    m_nChannels = channels;
    m_nInRate = inRate;
    m_nOutRate = outRate;
    // Equal rates are settled before the channel count is looked at: 3 channels at 48000 to 48000
    // is a valid copy, while 3 channels at 48000 to 16000 returns -1.
    if (inRate == outRate) {
        m_eMode = Mode::Copy;
        return 0;
    }
    if (channels != 1 && channels != 2) {
        m_eMode = Mode::Copy;
        return -1;
    }
    m_eMode = channels == 1 ? Mode::Mono : Mode::Stereo;
    Reset();
    return 0;
}

void CPCMFormatConvertSILKResampler::Reset() {
    for (auto& s : m_state) ZOFT_SKP_Silk_resampler_init(&s, m_nInRate, m_nOutRate);
}

int CPCMFormatConvertSILKResampler::Process(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    if (in == nullptr || out == nullptr || inLen < 0 || outLen < 0) return -1;
    switch (m_eMode) {
        case Mode::Mono:
            return ProcessMono(in, inLen, out, outLen);
        case Mode::Stereo:
            return ProcessStereo(in, inLen, out, outLen);
        case Mode::Copy:
            break;
    }
    return ProcessCopy(in, inLen, out, outLen);
}

int CPCMFormatConvertSILKResampler::ProcessCopy(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    // The shorter length wins, and memmove allows out to overlap in.
    const int n = std::min(inLen, outLen);
    std::memmove(out, in, static_cast<size_t>(n));
    return n;
}

int CPCMFormatConvertSILKResampler::ProcessMono(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    if (!m_state[0].resampler.Ready()) return 0;
    const int samples = inLen / 2;
    // The output must fit the caller's room: a block whose result would not fit is refused
    // whole rather than written past out's end.
    const int outSamples = m_state[0].resampler.OutputCount(samples);
    if (outSamples * 2 > outLen) return -1;
    if (ZOFT_SKP_Silk_resampler(&m_state[0], reinterpret_cast<int16_t*>(out),
                                reinterpret_cast<const int16_t*>(in), samples) != 0)
        return 0;
    return outSamples * 2;
}

int CPCMFormatConvertSILKResampler::ProcessStereo(const uint8_t* in, int inLen, uint8_t* out, int outLen) {
    if (!m_state[0].resampler.Ready() || !m_state[1].resampler.Ready()) return 0;
    constexpr int kMaxChannelSamples = kChannelBufBytes / 2;
    // Each channel buffer holds 1920 samples, so a call takes at most 7680 bytes, which is 1920
    // frames.
    int frames = std::min(inLen, 2 * kChannelBufBytes) / 4;
    // Keep each channel's output within its buffer.
    while (frames > 0 && m_state[0].resampler.OutputCount(frames) > kMaxChannelSamples) --frames;
    const auto* src = reinterpret_cast<const int16_t*>(in);
    for (int i = 0; i < frames; ++i) {
        m_inL[i] = src[2 * i];
        m_inR[i] = src[2 * i + 1];
    }
    const int outSamples = m_state[0].resampler.OutputCount(frames);
    if (ZOFT_SKP_Silk_resampler(&m_state[0], m_outL, m_inL, frames) != 0 ||
        ZOFT_SKP_Silk_resampler(&m_state[1], m_outR, m_inR, frames) != 0)
        return 0;
    // Only whole stereo frames are written: room for 1278 bytes takes at most 319 frames, or 1276
    // bytes.
    const int n = std::min(outLen / 4, outSamples);
    auto* dst = reinterpret_cast<int16_t*>(out);
    for (int i = 0; i < n; ++i) {
        dst[2 * i] = m_outL[i];
        dst[2 * i + 1] = m_outR[i];
    }
    return n * 4;
}

}  // namespace TE
