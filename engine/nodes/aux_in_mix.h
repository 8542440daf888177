#pragma once

#include <atomic>
#include <cstdint>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser_base.h"
#include "engine/observer/zoft_data_interface.h"

namespace TE {

// Send-path node after the pre-processing: adds the application's audio (the accompaniment's
// mix-to-send and the synchronous send callbacks of the data observer) to the microphone frame,
// applies the microphone switch and the send mute, and serves the observer's send points.
class CAuxInMix : public CParserBase {
public:
    static constexpr int kWorkBytes = 7680;

    CAuxInMix();

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    // Offers nothing: the upstream type is taken as it comes.
    int GetInputType(int, int, CParStrmType**) override { return QT_S_NO_MORE_ITEM; }
    // Keeps a copy of a PCM type with a new rate or channel count; always 0.
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType*) override { return pin != 0 ? QT_E_INVALID_ARG : 0; }
    // (1, frame size of the input type, 0), or 0xFFFFFFFF without one.
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    // Holds the frame until the output is asked for.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // Mixes, serves the send points and hands the frame on.
    int ProcessOutput(int pin, CDatBuf* out) override;
    int StartParser() override { return 0; }
    int StopParser() override { return 0; }

    // Microphone switch of the voice-graph controls: off sends only the application audio.
    void EnableMic(bool on) { m_bMicOn = on; }
    bool IsMicOn() const { return m_bMicOn; }

private:
    int FrameSize() const { return m_pInType != nullptr ? m_pInType->GetFrameSize() : 0; }

    CRefPtr<CPCMStrmType> m_pInType;
    CRefPtr<CDatBuf> m_pHeld;
    std::atomic<bool> m_bMicOn{false};
    CZOFTDataInterface::audio_param m_oFmt{48000, 1, 16};
    int16_t m_work[kWorkBytes / 2] = {};
};

}  // namespace TE
