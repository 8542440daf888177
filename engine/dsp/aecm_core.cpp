// The echo canceller core's frame and block steps: framing into 64-sample blocks, alignment of
// the far end by the binary-spectrum estimator or the fingerprint matcher, then the adaptive
// filter on the aligned far-end block.
#include <algorithm>
#include <cstring>

#include "engine/dsp/aecm_spectrum.h"
#include "engine/dsp/aecmaec.h"

namespace {

constexpr int kBlock = 64;
constexpr int kDelaySlack = 3;  // blocks an estimate may move without realigning the filter

// Reads n samples from a ring into dst (through the ring's copy area when needed).
size_t Read(ZoftWebRtcRingBuffer* ring, int16_t* dst, size_t n) {
    int16_t* ptr = nullptr;
    const size_t got = ZoftWebRtc_ReadBuffer(ring, &ptr, dst, n);
    if (got > 0 && ptr != dst) std::memcpy(dst, ptr, sizeof(int16_t) * got);
    return got;
}

bool HighQuality(const AecmaecState* s) {
    const AecmCore* rc = s->instance->aecmCore;
    return s->qualityMode == 2 && s->core->highQuality && rc->farFrameBuf32 != nullptr &&
           s->core->farHistory32 != nullptr;
}

void WriteZeros(ZoftWebRtcRingBuffer* ring, int n) {
    int16_t zeros[128] = {};
    ZoftWebRtc_WriteBuffer(ring, zeros, static_cast<size_t>(n));
}

void BlockStep(AecmaecState* s) {
    AecmCore* rc = s->instance->aecmCore;
    AecmCoreState* c = s->core;
    const bool hq = HighQuality(s);
    const int B = hq ? 128 : kBlock;
    int16_t far[kBlock], near[kBlock], far32[128] = {}, near32[128] = {};
    Read(rc->farFrameBuf, far, kBlock);
    Read(rc->nearNoisyFrameBuf, near, kBlock);
    bool haveNear32 = false;
    if (hq) {
        Read(rc->farFrameBuf32, far32, 128);
        haveNear32 = Read(rc->nearNoisyFrameBuf32, near32, 128) == 128;
    }
    c->matchConfidence = 1.0f;
    c->fingerprintDelayUsed = 0;
    ++c->blockCount;
    // Fingerprint delay in ms, negative while unknown.
    float delayMs = -1.0f;
    if (c->delayMode == 1 && rc->fingerprint != nullptr) {
        auto* fp = static_cast<FPAUTHENTICATE*>(rc->fingerprint);
        c->matchConfidence = FPAUTHENTICATEProcess_API(fp, far, near, kBlock);
        delayMs = fp->delayMs;
    }
    std::memcpy(c->xfa + kBlock, far, sizeof(far));
    std::memcpy(c->xfb + kBlock, near, sizeof(near));
    const int L = c->historyLength;
    c->historyWritePos = (c->historyWritePos + 1) % L;
    std::memcpy(c->farHistory[c->historyWritePos], far, sizeof(far));
    if (hq) std::memcpy(c->farHistory32 + 128 * c->historyWritePos, far32, sizeof(far32));

    int I = 0;
    if (c->delayMode == 1 && (delayMs >= 0.0f || c->fixedDelay >= 0)) {
        c->fingerprintDelayUsed = 1;
    } else if (delayMs < 0.0f) {
        int16_t work[256];
        uint16_t farSpec[65], nearSpec[65];
        uint32_t sum = 0;
        const int farQ = AecmaecTimeToFrequencyDomain(c->xfa, work, farSpec, &sum);
        const int nearQ = AecmaecTimeToFrequencyDomain(c->xfb, work, nearSpec, &sum);
        c->farShift[1] = c->farShift[0], c->farShift[0] = static_cast<int16_t>(farQ);
        c->nearShift[1] = c->nearShift[0], c->nearShift[0] = static_cast<int16_t>(nearQ);
        AecmDelayEstimator* est = rc->delay_estimator;
        int r = -1;
        if (est != nullptr && farQ <= 15 && nearQ <= 15 && est->spectrum_size == 65) {
            r = AecmaecDelayEstimatorProcess(est, farSpec, farQ, nearSpec, nearQ);
        }
        if (r == -1) {
            // An unaligned block runs no filter: silence keeps the output rings in step.
            WriteZeros(hq ? rc->outFrameBuf32 : rc->outFrameBuf, B);
            WriteZeros(hq ? rc->echoFrameBuf32 : rc->echoFrameBuf, B);
            return;
        }
        if (r != -2) c->noDelayYet = 0;
        I = r;
    }
    int hold = 120, lockAfter = 40;
    if (c->delayMode == 1 && delayMs >= 0.0f) {
        I = std::max(0, static_cast<int>(delayMs / (64.0f / c->rate * 1000.0f) - 1.0f));
        hold = -1;
        lockAfter = 3;
    }
    if (c->fixedDelay >= 0) I = std::max(c->fixedDelay - 1, 0);
    c->sameCount = I == c->lastCandidate && c->noDelayYet == 0 ? c->sameCount + 1 : 0;
    if (!c->delayLocked) {
        c->candidateDelay = std::max(I - 5, 0);
        if (I != 0 && c->sameCount > lockAfter) c->delayLocked = 1;
    } else if (c->sameCount > hold) {
        c->candidateDelay = std::max(I - 5, 0);
    }
    c->lastCandidate = I;
    // The filter's 16 partitions reach from the applied delay over 64 ms, and the applied delay
    // keeps 5 blocks of margin before the estimate: an estimate that moves by up to 3 blocks either
    // way still has the echo inside the span, where the filter follows it. Moving the alignment
    // restarts the filter and lets the echo through for seconds, so only a larger move is taken
    // (estimates of a fixed room wander by a few blocks between the direct sound and the first
    // reflections).
    int d = c->appliedDelay;
    if (c->candidateDelay > d + kDelaySlack || d - kDelaySlack > c->candidateDelay) {
        d = c->appliedDelay = c->candidateDelay;
        s->filter->resetRequest = 1;
        if (c->pathChangeCountdown != nullptr) *c->pathChangeCountdown = 50;
    } else {
        c->candidateDelay = d;
    }
    if (c->delayMode == 1 && (d < 0 || d >= L)) d = c->candidateDelay = c->appliedDelay = 0;
    if (c->headsetOn) {
        if (d >= 26)
            d = c->candidateDelay = 0;
        else if (d <= 9)
            d = c->candidateDelay = d >> 2;
    }
    c->historyReadPos = ((c->historyWritePos - d) % L + L) % L;
    std::memmove(c->xfa, c->xfa + kBlock, sizeof(int16_t) * kBlock);
    std::memmove(c->xfb, c->xfb + kBlock, sizeof(int16_t) * kBlock);

    int16_t alignedFar[kBlock], farBlock[128], nearBlock[128], out[128], echo[128];
    std::memcpy(alignedFar, c->farHistory[c->historyReadPos], sizeof(alignedFar));
    if (hq) {
        std::memcpy(farBlock, c->farHistory32 + 128 * c->historyReadPos, sizeof(int16_t) * 128);
        if (haveNear32) {
            std::memcpy(nearBlock, near32, sizeof(near32));
        } else {
            for (int i = 0; i < 128; ++i) nearBlock[i] = near[i / 2];
        }
    } else {
        std::memcpy(farBlock, alignedFar, sizeof(alignedFar));
        std::memcpy(nearBlock, near, sizeof(near));
    }
    if (c->attenuationMode == 2) {
        // Headset without karaoke: the echo path is weak, so the far reference is taken 10 dB down.
        for (int i = 0; i < B; ++i) farBlock[i] = static_cast<int16_t>(farBlock[i] * 10361 / 32768);
    }
    ZOFT_Aec_ProcessBlock(s->filter, nearBlock, farBlock, out, echo);
    ZoftWebRtc_WriteBuffer(hq ? rc->outFrameBuf32 : rc->outFrameBuf, out, static_cast<size_t>(B));
    ZoftWebRtc_WriteBuffer(hq ? rc->echoFrameBuf32 : rc->echoFrameBuf, echo, static_cast<size_t>(B));
    ZoftWebRtc_WriteBuffer(rc->alignedFarBuf, alignedFar, kBlock);
}

}  // namespace

void Aecmaec_ProcessFrame(AecmaecState* s, const int16_t* far, const int16_t* far32, const int16_t* near,
                          const int16_t* near32, int16_t* out, int16_t* echo_out, int16_t* far_aligned_out) {
    AecmCore* rc = s->instance->aecmCore;
    const bool hq = HighQuality(s);
    ZoftWebRtcRingBuffer* outRing = hq ? rc->outFrameBuf32 : rc->outFrameBuf;
    ZoftWebRtcRingBuffer* echoRing = hq ? rc->echoFrameBuf32 : rc->echoFrameBuf;
    const int n = hq ? 160 : 80;
    ZoftWebRtc_WriteBuffer(rc->farFrameBuf, far, 80);
    ZoftWebRtc_WriteBuffer(rc->nearNoisyFrameBuf, near, 80);
    if (hq) {
        if (far32 != nullptr) ZoftWebRtc_WriteBuffer(rc->farFrameBuf32, far32, 160);
        if (near32 != nullptr) ZoftWebRtc_WriteBuffer(rc->nearNoisyFrameBuf32, near32, 160);
    }
    while (ZoftWebRtc_available_read(rc->farFrameBuf) >= kBlock) BlockStep(s);
    // Short output (the first frames): step back and repeat earlier samples, zeros at first.
    const int avail = static_cast<int>(ZoftWebRtc_available_read(outRing));
    if (avail < n) {
        ZoftWebRtc_MoveReadPtr(outRing, avail - n);
        ZoftWebRtc_MoveReadPtr(echoRing, avail - n);
    }
    Read(outRing, out, static_cast<size_t>(n));
    Read(echoRing, echo_out, static_cast<size_t>(n));
    const int alignedAvail = static_cast<int>(ZoftWebRtc_available_read(rc->alignedFarBuf));
    if (alignedAvail <= 79) ZoftWebRtc_MoveReadPtr(rc->alignedFarBuf, alignedAvail - 80);
    Read(rc->alignedFarBuf, far_aligned_out, 80);
}
