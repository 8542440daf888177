#pragma once

#include "engine/codec/enc_base.h"
#include "platform/aac/aac_codec.h"

namespace TE {

// AAC frames (header byte, AudioSpecificConfig, one raw access unit) through the AAC encoder.
// The frame length and configuration are the ones the encoder reports it really produces.
class CFDKAACEnc : public CEncBase {
public:
    static constexpr int kQueueBytes = 40960;
    static constexpr int kOutArea = 20480;
    static constexpr int kObserverHeadBytes = 40;

    CFDKAACEnc() = default;
    ~CFDKAACEnc() override;
    CFDKAACEnc(const CFDKAACEnc&) = delete;
    CFDKAACEnc& operator=(const CFDKAACEnc&) = delete;

    // Stores the format and runs Init; on failure the encoder exists but never produces output.
    void CreateEnc(int sampleRate, int channels, int codecId, int bitRate);
    // Opens and configures the encoder for the codec id (4108 AAC-LC, 4107/4106 HE-AAC v2); 0 or -1.
    int Init(int channels, int codecId);
    bool HasEncoder() const { return m_hEnc != nullptr; }

    // Queues the held PCM; once a whole frame is queued, encodes it and writes the AAC frame.
    int GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) override;
    int GetEncodeDelay() override;  // ms
    // Empties the queue and opens a fresh encoder.
    int ResetEncoder() override;
    // 0, or 1 without an encoder.
    int SetBitRate(int bitRate) override;
    int SetPacketSizeInband(int) override { return 0; }
    int SetPacketRedundance(int) override { return 0; }

    int FrameLength() const { return m_nFrameLen; }  // samples per channel
    int InputBytesPerFrame() const { return m_nInBytesPerFrame; }
    uint8_t HeaderByte() const { return m_nHeader; }

private:
    void Close();
    // Hands the frame with its 40-byte description to the data observer's encoded stream.
    void WriteToObserver(const uint8_t* frame, int len);

    HANDLE_AACENCODER m_hEnc = nullptr;
    int m_nSampleRate = 48000;
    int m_nChannels = 2;
    int m_nCodecId = 0;
    int m_nBitRate = 0;
    int m_nFrameLen = 0;  // samples per channel, as the encoder reports
    int m_nInBytesPerFrame = 0;
    int m_nDelaySamples = 0;
    uint8_t m_conf[16] = {};
    int m_nConfLen = 0;
    uint8_t m_nHeader = 0;
    alignas(4) uint8_t m_queue[kQueueBytes] = {};  // 16-bit samples
    int m_nQueued = 0;                             // bytes
    uint8_t m_outArea[kOutArea] = {};
};

}  // namespace TE
