// The SDK's resampler entry points over the shared polyphase resampler.
#include <span>

#include "platform/silk/silk_sdk.h"

int32_t ZOFT_SKP_Silk_resampler_init(ZOFT_SKP_Silk_resampler_state_struct* S, int32_t Fs_Hz_in,
                                     int32_t Fs_Hz_out) {
    if (!S) return -1;
    return S->resampler.Init(Fs_Hz_in, Fs_Hz_out) ? 0 : -1;
}

int32_t ZOFT_SKP_Silk_resampler_clear(ZOFT_SKP_Silk_resampler_state_struct* S) {
    if (!S) return -1;
    S->resampler.Clear();
    return 0;
}

int32_t ZOFT_SKP_Silk_resampler(ZOFT_SKP_Silk_resampler_state_struct* S, int16_t out[], const int16_t in[],
                                int32_t inLen) {
    // Null buffers are accepted only together with a length of 0, and even then the state must
    // have been set up.
    if (!S || !S->resampler.Ready() || inLen < 0 || (inLen > 0 && (!in || !out))) return -1;
    if (inLen == 0) return 0;
    const int32_t count = S->resampler.OutputCount(inLen);
    // The caller passes no capacity for out, so the span is sized from OutputCount; out must have
    // room for that many samples, for example 480 for 160 samples going from 16000 to 48000 Hz.
    const int32_t written = S->resampler.Process(std::span<const int16_t>(in, static_cast<size_t>(inLen)),
                                                 std::span<int16_t>(out, static_cast<size_t>(count)));
    return written == count ? 0 : -1;
}
