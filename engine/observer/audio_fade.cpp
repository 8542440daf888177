#include "engine/observer/audio_fade.h"

#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

void Scale(uint8_t* buf, int bytes, float gain) {
    for (int i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, buf + i, 2);
        s = static_cast<int16_t>(static_cast<float>(s) * gain);
        std::memcpy(buf + i, &s, 2);
    }
}

}  // namespace

float CAudioFadeIn::process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes) {
    const float gain = VYX_DuckerProcess(ramp, 1);
    if (buf != nullptr) Scale(buf, bytes, gain);
    if (m_nCount % 50 == 0)
        ZoftLogPrintf(2, __FILE__, __LINE__, "AudioFadeIn gain = %f iFadeInCnt = %d\n", gain, m_nCount);
    ++m_nCount;
    return gain;
}

float CAudioDucker::process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes) {
    const float gain = VYX_DuckerProcess(ramp, 0);
    if (buf != nullptr) Scale(buf, bytes, gain);
    if (m_nCount % 50 == 0)
        ZoftLogPrintf(2, __FILE__, __LINE__, "AudioFadeOut gain = %f iFadeOutCnt = %d\n", gain, m_nCount);
    ++m_nCount;
    return gain;
}

}  // namespace TE
