#pragma once

#include <cstdint>

#include "engine/codec/dec_base.h"
#include "engine/codec/plc_counter.h"

struct OpusDecoder;

namespace TE {

// Opus frames through libopus, served from a PCM queue of 120 ms.
class COPUSDec : public CDecBase {
public:
    static constexpr int kQueueSamplesPerChannel = 5760;

    COPUSDec() = default;
    ~COPUSDec() override;
    COPUSDec(const COPUSDec&) = delete;
    COPUSDec& operator=(const COPUSDec&) = delete;

    // A decoder for 8000, 12000, 16000, 24000 or 48000 Hz and 1 or 2 channels; any other
    // combination leaves none (GetFrame then gives nothing).
    void CreateDec(int sampleRate, int channels);
    bool HasDecoder() const { return m_pDec != nullptr; }

    // Decodes (or conceals) once when fewer than `bytes` are queued, then serves exactly `bytes`;
    // 0 when not enough PCM is queued.
    int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) override;
    int Reset() override;
    int GetContiPlcNum() override { return m_oCounter.Conti(); }
    void ContiPlcNumReset() override { m_oCounter.Reset(); }
    int GetDecLostTotal_12sNum() override { return m_oCounter.Total(); }
    int GetInternalFs() override { return m_nSampleRate; }
    int Geterror() override { return -1; }
    // Copies the input to the output unchanged and returns -1.
    int SearchInBandFec(const uint8_t* in, int len, uint8_t* out, int* outLen) override;

private:
    // Frees the decoder's state, if any.
    void DestroyDec();

    OpusDecoder* m_pDec = nullptr;
    int m_nSampleRate = 0;
    int m_nChannels = 1;
    int16_t m_queue[kQueueSamplesPerChannel * 2] = {};
    int m_nQueued = 0;  // bytes
    CPlcCounter m_oCounter;
};

}  // namespace TE
