/*
 * Steps a fade ramp once per call and scales one 16-bit frame by that step's gain; the fade-in and
 * fade-out classes share Step and differ in ramp direction, log text and call counter.
 */
#include "engine/observer/audio_fade.h"

#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// One ramp step applied to bytes / 2 samples (truncated toward zero); logged every 50th call.
float Step(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes, int rising, int& count, const char* text) {
    const float gain = VYX_DuckerProcess(ramp, rising);
    // A null buffer still uses up a ramp step, and an odd last byte is left alone.
    for (int i = 0; buf != nullptr && i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, buf + i, 2);
        s = static_cast<int16_t>(static_cast<float>(s) * gain);
        std::memcpy(buf + i, &s, 2);
    }
    if (count % 50 == 0) ZoftLogPrintf(2, __FILE__, __LINE__, text, gain, count);
    ++count;
    return gain;
}

}  // namespace

float CAudioFadeIn::process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes) {
    return Step(ramp, buf, bytes, 1, m_nCount, "AudioFadeIn gain = %f iFadeInCnt = %d\n");
}

float CAudioDucker::process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes) {
    return Step(ramp, buf, bytes, 0, m_nCount, "AudioFadeOut gain = %f iFadeOutCnt = %d\n");
}

}  // namespace TE
