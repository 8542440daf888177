#pragma once
// The echo canceller's far-end instance: queues loudspeaker samples at the canceller's internal
// rate (and optionally a 32000 Hz copy) until the near end asks for them.
#include <cstdint>

#include "engine/dsp/delay_estimator.h"
#include "engine/dsp/ring_buffer.h"

// Error codes kept in lastError.
constexpr int32_t AECM_UNSPECIFIED_ERROR = 12000;
constexpr int32_t AECM_UNINITIALIZED_ERROR = 12002;
constexpr int32_t AECM_NULL_POINTER_ERROR = 12003;
constexpr int32_t AECM_BAD_PARAMETER_ERROR = 12004;

// initFlag value of an initialised instance.
constexpr int16_t kAecmInitCheck = 42;

// The parts of the canceller core that this layer releases; the core's processing fills the rest.
struct AecmCore {
    ZoftWebRtcRingBuffer* farFrameBuf;
    ZoftWebRtcRingBuffer* nearNoisyFrameBuf;
    ZoftWebRtcRingBuffer* outFrameBuf;
    ZoftWebRtcRingBuffer* echoFrameBuf;
    ZoftWebRtcRingBuffer* alignedFarBuf;
    ZoftWebRtcRingBuffer* farFrameBuf32;
    ZoftWebRtcRingBuffer* nearNoisyFrameBuf32;
    ZoftWebRtcRingBuffer* outFrameBuf32;
    ZoftWebRtcRingBuffer* echoFrameBuf32;
    AecmDelayEstimator* delay_estimator;
    void* fingerprint;      // the echo-path fingerprint block (calloc), or null
    int16_t* farHistory32;  // far history at 32000 Hz (calloc), or null
};

struct AecmInstance {
    int32_t sampFreq;                   // internal rate, 8000 or 16000 Hz
    int16_t farendOld[2][80];           // last two far-end frames taken from the ring
    int16_t initFlag;                   // 42 once initialised
    ZoftWebRtcRingBuffer* farendBuf;    // 4000 samples at the internal rate
    int16_t farendOld32[2][160];        // the same for the 32000 Hz copy
    ZoftWebRtcRingBuffer* farendBuf32;  // 8000 samples at 32000 Hz, made when high quality starts
    int32_t lastError;
    AecmCore* aecmCore;
};

// Queues n (80 or 160) far-end samples, and 2n samples of farend32 when given; 0 when all
// fitted, else -1 (a full ring drops what does not fit). Errors set lastError: 12003 null
// farend, 12002 not initialised, 12004 other n; a null instance returns -1.
int32_t VYX_iAecm_BufferFarend(AecmInstance* instance, const int16_t* farend, const int16_t* farend32,
                               int16_t n);

// Frees the core, both far-end rings and the record (all from calloc); -1 on null, else 0.
int32_t VYX_iAecm_Free(AecmInstance* instance);

// Frees the core's nine rings, its delay estimator, fingerprint block, 32000 Hz far history and
// the record (all from calloc); null is ignored.
void VYX_iAecm_FreeCore(AecmCore* core);
