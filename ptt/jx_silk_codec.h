#pragma once
// The voice-message codec wrapper: the speech encoder with noise suppression for recording (whole
// 20 ms frames collected from any number of samples per call) and the speech decoder for playback.
// An instance serves one direction.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/silk/silk_sdk.h"

namespace vyx::ptt {

class JXSilkCodec {
public:
    // Called once per encoded frame: the payload (valid during the call), the new frameCount and the
    // number of frames encoded so far by this call.
    using EncodeCallback =
        std::function<void(std::span<const uint8_t> payload, int64_t frameCount, int callCount)>;

    // The defaults: 8000 Hz, 25000 bit/s, 20 ms and 160 samples per frame, suppression on, no AGC.
    JXSilkCodec() = default;
    // Cleans the encoder and frees the decoder.
    ~JXSilkCodec();
    JXSilkCodec(const JXSilkCodec&) = delete;
    JXSilkCodec& operator=(const JXSilkCodec&) = delete;

    // (Re)creates the encoder, the suppressor (16000 Hz, 20 ms) and the frame buffer; true when the
    // encoder initialised and every buffer exists.
    bool setEncodeParam();
    // Buffers the 16-bit samples of pcm (bytes; an odd last byte is ignored) and encodes every
    // completed frame; the number of frames encoded by this call. sampleCount is not used.
    int encode(std::span<const uint8_t> pcm, int sampleCount, const EncodeCallback& callback);
    // Noise suppression (when on) over the frame in place, then one encoder call; the payload (valid
    // until the next encode) or an empty span when encoding failed.
    std::span<const uint8_t> encodeOneFrame(std::span<int16_t> frame, int byteLength, int sampleCount);
    // One encoder call over samples; the payload (valid until the next encode) or an empty span.
    std::span<const uint8_t> encode(std::span<const int16_t> samples, int sampleCount);
    // Frees the encoder, its control record, the suppressor and the frame buffer.
    void cleanEncode();

    // Creates the decoder once at silkSampleRate; false when one exists or initialisation fails.
    bool setDecodeParam();
    // The samples of one packet (every internal frame), or nullopt when the decoder is not set up, the
    // payload is empty, the lost flag is set or no sample came out.
    std::optional<std::vector<int16_t>> decode(std::span<const uint8_t> payload, bool lostFlag);

    bool initNsx();
    void freeNsx();
    bool initAgc();
    void freeAgc();
    bool allocEncodeBuffer();
    void deallocEncodeBuffer();

    // One line with every setting and buffer, starting "PTT_silk, ".
    std::string description() const;

    uint32_t silkSampleRate = 8000;      // API rate of both directions, Hz
    uint32_t silkBitRate = 25000;        // bit/s
    uint32_t silkDurationPreFrame = 20;  // ms
    uint32_t silkSamplesPerFrame = 160;  // samples per frame
    bool encodeEnableAgc = false;
    bool encodeEnableNsx = true;
    bool needSavePcmFile = false;  // stored only

    int64_t frameCount() const { return m_frameCount; }
    int32_t frameBufferedSamples() const { return m_frameBufferedSamples; }
    const ZOFT_SKP_SILK_SDK_EncControlStruct* encoderControl() const {
        return m_encControl.empty() ? nullptr : &m_encControl.front();
    }

private:
    std::vector<uint8_t> m_encState;
    std::vector<ZOFT_SKP_SILK_SDK_EncControlStruct> m_encControl;  // one record while set up
    void* NS_inst = nullptr;
    std::vector<int16_t> m_frameBuffer;  // silkSamplesPerFrame samples
    uint32_t m_frameBufferLength = 0;    // bytes
    int32_t m_frameBufferedSamples = 0;
    int64_t m_frameCount = 0;
    std::vector<int16_t> m_nsScratch;  // suppressor output, one frame
    std::vector<uint8_t> m_payload;    // encoder output
    uint32_t stgain = 0;

    std::vector<uint8_t> m_decState;
    std::vector<ZOFT_SKP_SILK_SDK_DecControlStruct> m_decControl;
};

}  // namespace vyx::ptt
