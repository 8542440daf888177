#pragma once
// VoiceStreamDecoder: decodes a voice stream ("#!SILK_V3", then frames of a 16-bit little-endian
// length and the payload) as its bytes arrive. The decoder's state is kept between calls, so each
// frame is decoded once however the stream is cut; a frame cut short waits for the rest of its bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/silk/silk_sdk.h"

namespace vyx::server {

class VoiceStreamDecoder {
public:
    VoiceStreamDecoder();

    // Appends bytes of the stream (the header first) and decodes every frame now whole. A wrong
    // header or a frame of length 0 ends the stream: later bytes are ignored until Restart.
    void Append(std::span<const uint8_t> bytes);
    // The samples (16 kHz) decoded since the start or the last Restart.
    const std::basic_string<int16_t>& Samples() const { return m_samples; }
    // Goes on with a fresh decoder, as for a new file whose header was already read: the samples
    // and any partial frame are dropped.
    void Restart();

private:
    void Decode(std::span<const uint8_t> payload);

    std::vector<uint8_t> m_state;  // the decoder's state; empty when it could not be made
    ZOFT_SKP_SILK_SDK_DecControlStruct m_control{};
    std::string m_pending;  // bytes not decoded yet (the header, or a frame not yet whole)
    bool m_headerRead = false;
    bool m_ended = false;
    std::basic_string<int16_t> m_samples;
};

}  // namespace vyx::server
