/*
 * Queues far-end audio for the echo canceller and releases the canceller's memory. Frames pass the
 * argument checks and go into the instance's rings; release runs from the core's buffers to the
 * core and then to the instance.
 */
#include "engine/dsp/aecm_farend.h"

#include <cstdlib>

int32_t VYX_iAecm_BufferFarend(AecmInstance* instance, const int16_t* farend, const int16_t* farend32,
                               int16_t n) {
    if (instance == nullptr) return -1;
    if (farend == nullptr) {
        instance->lastError = AECM_NULL_POINTER_ERROR;
        return -1;
    }
    if (instance->initFlag != kAecmInitCheck) {
        instance->lastError = AECM_UNINITIALIZED_ERROR;
        return -1;
    }
    if (n != 80 && n != 160) {
        instance->lastError = AECM_BAD_PARAMETER_ERROR;
        return -1;
    }
    const auto count = static_cast<size_t>(n);
    bool fitted = ZoftWebRtc_WriteBuffer(instance->farendBuf, farend, count) == count;
    // The second frame has twice the samples, 320 for an n of 160. The write stands before "&&
    // fitted" so that it happens even if the first ring was short; either shortfall returns -1
    // without setting lastError.
    if (farend32 != nullptr) {
        // A missing 32000 Hz ring (high quality never switched on) takes nothing.
        fitted = ZoftWebRtc_WriteBuffer(instance->farendBuf32, farend32, 2 * count) == 2 * count && fitted;
    }
    return fitted ? 0 : -1;
}

// Members go first, since their pointers are read from the core.
void VYX_iAecm_FreeCore(AecmCore* core) {
    if (core == nullptr) return;
    ZoftWebRtc_FreeBuffer(core->farFrameBuf);
    ZoftWebRtc_FreeBuffer(core->nearNoisyFrameBuf);
    ZoftWebRtc_FreeBuffer(core->outFrameBuf);
    ZoftWebRtc_FreeBuffer(core->echoFrameBuf);
    ZoftWebRtc_FreeBuffer(core->alignedFarBuf);
    ZoftWebRtc_FreeBuffer(core->farFrameBuf32);
    ZoftWebRtc_FreeBuffer(core->nearNoisyFrameBuf32);
    ZoftWebRtc_FreeBuffer(core->outFrameBuf32);
    ZoftWebRtc_FreeBuffer(core->echoFrameBuf32);
    AecmaecFreeDelayEstimator(core->delay_estimator);
    std::free(core->fingerprint);
    std::free(core->farHistory32);
    std::free(core);
}

int32_t VYX_iAecm_Free(AecmInstance* instance) {
    if (instance == nullptr) return -1;
    VYX_iAecm_FreeCore(instance->aecmCore);
    ZoftWebRtc_FreeBuffer(instance->farendBuf);
    ZoftWebRtc_FreeBuffer(instance->farendBuf32);
    std::free(instance);
    return 0;
}
