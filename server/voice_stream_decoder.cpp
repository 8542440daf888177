/*
 * Turns a SILK stream cut at arbitrary points into 16 kHz samples. Append collects bytes in
 * m_pending, checks the header once and passes each whole frame to Decode, which adds to
 * m_samples. The SDK state in m_state carries over between frames, so they must be decoded once
 * and in order.
 */
#include "server/voice_stream_decoder.h"

#include <algorithm>
#include <cstring>

namespace vyx::server {
namespace {

constexpr char kHeader[] = "#!SILK_V3";
constexpr size_t kHeaderLength = sizeof(kHeader) - 1;

}  // namespace

VoiceStreamDecoder::VoiceStreamDecoder() {
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size) == 0 && size > 0)
        m_state.assign(static_cast<size_t>(size), 0);
    Restart();
    m_headerRead = false;  // a stream starts with its header
}

void VoiceStreamDecoder::Restart() {
    // A failed init empties m_state, which sets m_ended below, so Decode never runs without a
    // state.
    if (!m_state.empty() && ZOFT_SKP_Silk_SDK_InitDecoder(m_state.data()) != 0) m_state.clear();
    m_control = {};
    m_control.API_sampleRate = 16000;
    m_pending.clear();
    m_headerRead = true;
    m_ended = m_state.empty();
    m_samples.clear();
}

void VoiceStreamDecoder::Append(std::span<const uint8_t> bytes) {
    if (m_ended) return;
    m_pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    if (!m_headerRead) {
        if (m_pending.size() < kHeaderLength) return;
        if (m_pending.compare(0, kHeaderLength, kHeader) != 0) {
            m_ended = true;
            m_pending.clear();
            return;
        }
        m_headerRead = true;
        at = kHeaderLength;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(m_pending.data());
    while (m_pending.size() - at >= 2) {
        // Low byte first: 40 01 gives 0x0140 = 320.
        const size_t length = data[at] | (size_t{data[at + 1]} << 8);
        if (length == 0) {
            m_ended = true;
            m_pending.clear();
            return;
        }
        if (length > m_pending.size() - at - 2) break;
        Decode(std::span<const uint8_t>(data + at + 2, length));
        at += 2 + length;
    }
    // Erased only after the loop, because data points into m_pending.
    m_pending.erase(0, at);
}

void VoiceStreamDecoder::Decode(std::span<const uint8_t> payload) {
    // One payload may hold several frames; each call yields one, and moreInternalDecoderFrames
    // tells whether to call again with the same payload.
    for (int round = 0; round < ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET; ++round) {
        int16_t frame[480];
        int16_t samples = 0;
        ZOFT_SKP_Silk_SDK_Decode(m_state.data(), &m_control, 0, payload.data(),
                                 static_cast<int32_t>(payload.size()), frame, &samples);
        if (samples > 0) m_samples.append(frame, frame + std::min<int>(samples, 480));
        if (!m_control.moreInternalDecoderFrames) break;
    }
}

}  // namespace vyx::server
