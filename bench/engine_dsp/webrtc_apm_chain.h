#pragma once
// The audio processing module of Debian's webrtc-audio-processing as a mono capture chain (16000 Hz
// unless asked otherwise), the anchor the engine's echo, noise and gain chain is compared with.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vyx::bench {

inline constexpr int kApmRate = 16000;
inline constexpr int kApmFrame = kApmRate / 50;  // samples in 20 ms

// Which of the module's two echo cancellers runs: the mobile one (a fixed-point canceller of the
// engine's own kind, speakerphone routing) or the full one (high suppression, no drift compensation).
enum class Canceller { kMobile, kFull };

// Echo control, with noise suppression and adaptive digital gain when kFullChain, on mono frames of
// 20 ms at `rate` Hz (above 16000 Hz the module splits the bands itself and cancels the echo in the
// lowest one).
template <bool kFullChain>
struct WebRtcChain {
    std::unique_ptr<webrtc::AudioProcessing> apm{webrtc::AudioProcessing::Create()};
    int rate;
    int half;  // samples in 10 ms
    webrtc::StreamConfig config;
    std::vector<float> f, m;
    long errors = 0;  // calls the module refused (a rate or setting it does not support)
    explicit WebRtcChain(int rate_ = kApmRate, Canceller canceller = Canceller::kMobile)
        : rate(rate_), half(rate_ / 100), config(rate_, 1), f(static_cast<size_t>(half)), m(f.size()) {
        if (canceller == Canceller::kFull) {
            errors += apm->echo_cancellation()->enable_drift_compensation(false) != 0;
            errors += apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) != 0;
            errors += apm->echo_cancellation()->Enable(true) != 0;
        } else {
            apm->echo_control_mobile()->set_routing_mode(webrtc::EchoControlMobile::kSpeakerphone);
            errors += apm->echo_control_mobile()->Enable(true) != 0;
        }
        if (kFullChain) {
            apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
            apm->noise_suppression()->Enable(true);
            apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
            apm->gain_control()->Enable(true);
        }
    }
    // One 20 ms frame as two of its 10 ms frames.
    void Run(const int16_t* far, const int16_t* mic, int16_t* out) {
        for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < half; ++i) {
                f[i] = far[h * half + i] / 32768.0f;
                m[i] = mic[h * half + i] / 32768.0f;
            }
            const float* fs[] = {f.data()};
            float* fd[] = {f.data()};
            errors += apm->ProcessReverseStream(fs, config, config, fd) != 0;
            apm->set_stream_delay_ms(40);
            const float* ms[] = {m.data()};
            float* md[] = {m.data()};
            errors += apm->ProcessStream(ms, config, config, md) != 0;
            for (int i = 0; i < half; ++i)
                out[h * half + i] = static_cast<int16_t>(std::clamp(m[i] * 32768.0f, -32768.0f, 32767.0f));
        }
    }
};

}  // namespace vyx::bench
