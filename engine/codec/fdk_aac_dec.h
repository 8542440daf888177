#pragma once

#include <atomic>
#include <cstdint>

#include "engine/codec/dec_base.h"
#include "engine/codec/plc_counter.h"
#include "engine/dsp/plc.h"
#include "platform/aac/aac_codec.h"

namespace TE {

// Concealment kind of the AAC decoder: 0 the codec's own only, 1 and 2 the engine's concealer
// after it (2: a loss after a loss is not run through the codec). Written by the data observer.
extern std::atomic<int> m_memplckind;

// AAC-LC and HE-AAC v2 frames (header byte, AudioSpecificConfig, one raw access unit).
class CFDKAACDec : public CDecBase {
public:
    static constexpr int kQueueBytes = 40960;
    static constexpr int kMaxFrameSamples = 2048 * 2;  // HE-AAC frame of 2048 samples, stereo

    CFDKAACDec() = default;
    ~CFDKAACDec() override;
    CFDKAACDec(const CFDKAACDec&) = delete;
    CFDKAACDec& operator=(const CFDKAACDec&) = delete;

    // Sets up the concealer for the format (960-sample blocks) and opens the decoder.
    void CreateDec(int sampleRate, int channels);
    // Opens a decoder for raw access units; logs and leaves none on failure.
    void Init(int sampleRate, int channels);
    bool HasDecoder() const { return m_hDec != nullptr; }

    // Decodes (or conceals) the held frame when fewer than `bytes` are queued, then serves exactly
    // `bytes`; 0 when not enough PCM is queued or the frame's configuration is unusable.
    int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) override;
    int GetDecodeDelay() override;  // ms
    int Reset() override;
    int GetContiPlcNum() override { return m_oCounter.Conti(); }
    void ContiPlcNumReset() override { m_oCounter.Reset(); }
    int GetDecLostTotal_12sNum() override { return m_oCounter.Total(); }
    int GetInternalFs() override { return m_nSampleRate; }
    int Geterror() override { return 0; }

private:
    // Decodes or conceals one frame into the queue; false when the configuration step fails.
    bool DecodeOne();
    void RunPlc(int16_t* pcm, int samplesPerChannel, int channels, bool received);
    void Close();

    HANDLE_AACDECODER m_hDec = nullptr;
    CStreamInfo* m_pInfo = nullptr;
    int m_nSampleRate = 0;
    int m_nChannels = 1;
    int m_nFrameLen = 1920;  // samples per channel of the current frame
    uint8_t m_conf[16] = {};
    int m_nConfLen = -1;  // -1: no configuration yet
    uint8_t m_nHeader = 0;
    bool m_bLastLost = false;
    PlcState m_oPlc = {};
    int m_nPlcBlock = 0;  // samples per channel the concealer is set up for
    int16_t m_area[kMaxFrameSamples] = {};
    uint8_t m_queue[kQueueBytes] = {};
    int m_nQueued = 0;  // bytes
    CPlcCounter m_oCounter;
};

}  // namespace TE
