#pragma once
// The audio processing module of Debian's webrtc-audio-processing as a 16000 Hz mono capture chain,
// the anchor the engine's echo, noise and gain chain is compared with.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <memory>

namespace vyx::bench {

inline constexpr int kApmRate = 16000;
inline constexpr int kApmFrame = kApmRate / 50;  // samples in 20 ms

// Echo control (mobile, speakerphone routing), with noise suppression and adaptive digital gain
// when kFullChain, on 16000 Hz mono frames of 20 ms.
template <bool kFullChain>
struct WebRtcChain {
    std::unique_ptr<webrtc::AudioProcessing> apm{webrtc::AudioProcessing::Create()};
    webrtc::StreamConfig config{kApmRate, 1};
    WebRtcChain() {
        apm->echo_control_mobile()->set_routing_mode(webrtc::EchoControlMobile::kSpeakerphone);
        apm->echo_control_mobile()->Enable(true);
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
            float f[kApmFrame / 2], m[kApmFrame / 2];
            for (int i = 0; i < kApmFrame / 2; ++i) {
                f[i] = far[h * kApmFrame / 2 + i] / 32768.0f;
                m[i] = mic[h * kApmFrame / 2 + i] / 32768.0f;
            }
            const float* fs[] = {f};
            float* fd[] = {f};
            apm->ProcessReverseStream(fs, config, config, fd);
            apm->set_stream_delay_ms(40);
            const float* ms[] = {m};
            float* md[] = {m};
            apm->ProcessStream(ms, config, config, md);
            for (int i = 0; i < kApmFrame / 2; ++i)
                out[h * kApmFrame / 2 + i] =
                    static_cast<int16_t>(std::clamp(m[i] * 32768.0f, -32768.0f, 32767.0f));
        }
    }
};

}  // namespace vyx::bench
