/*
 * Adds echoes to 16-bit audio with a recursive delay line per channel. A run splits the block into
 * channels, picks a fixed delay or a modulated delay per sample, and passes each channel to one
 * shared kernel. The kernel carries past input and past line values between blocks, so the
 * parameters have to be derived before the first run and the histories kept from call to call.
 */
#include "engine/dsp/echo.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/history.h"
#include "engine/dsp/sample_math.h"

using TE::dsp::Append;
using TE::dsp::Past;
using TE::dsp::Sat16;

namespace {

void Kernel(int16_t* y, const int16_t* x, int n, float* lineHistory, int16_t* inHistory,
            const int32_t* delays, int fixedDelay, float a, float b, float c) {
    float line[kVyxEchoMaxFrame];
    int16_t block[kVyxEchoMaxFrame];
    for (int t = 0; t < n; ++t) block[t] = x[t];  // y may alias x
    for (int t = 0; t < n; ++t) {
        const int d = delays ? delays[t] : fixedDelay;
        // The delay must be at least 1, since line[t] is not yet written when it is read here.
        // With D = 100, a = b = 0.5 and c = 1, an input of 1000 at t = 0 gives 500 at t = 100 and
        // 250 at t = 200. The line stays in float and only the output is clamped, so clipping does
        // not enter the feedback.
        line[t] = Past(inHistory, kVyxEchoHistory, block, t, d) +
                  b * Past(lineHistory, kVyxEchoHistory, line, t, d);
        y[t] = Sat16(c * static_cast<float>(block[t]) + a * line[t]);
    }
    Append(inHistory, kVyxEchoHistory, block, n);
    Append(lineHistory, kVyxEchoHistory, line, n);
}

}  // namespace

void QDSPiir_xDyD_2(int16_t* y, const int16_t* x, int n, float* lineHistory, int16_t* inHistory, int D,
                    float a, float b) {
    if (n <= 0 || n > kVyxEchoMaxFrame || D < 1 || D > kVyxEchoHistory) return;
    Kernel(y, x, n, lineHistory, inHistory, nullptr, D, a, b, 1.0f);
}

void QDSPiir_xyD_Dn_2(int16_t* y, const int16_t* x, int n, float* lineHistory, int16_t* inHistory,
                      const int32_t* delays, float a, float b, float c) {
    if (n <= 0 || n > kVyxEchoMaxFrame) return;
    // All delays are checked before the kernel starts, so a rejected block changes neither output
    // nor histories.
    for (int t = 0; t < n; ++t) {
        if (delays[t] < 1 || delays[t] > kVyxEchoHistory) return;
    }
    Kernel(y, x, n, lineHistory, inHistory, delays, 0, a, b, c);
}

// Restarts the modulator's phase but leaves the echo histories alone. At 48000 Hz, 300 ms gives
// 14400 samples of delay and a 2 ms depth gives an amplitude of 96.
void VYX_EchoCalcu_API(VYX_Echo_memory* m) {
    m->delaySamples = static_cast<int32_t>(static_cast<double>(m->rate) * m->delayMs / 1000.0);
    VYX_Generator_memory& g = m->modulator;
    g.kind = 8;
    g.rate = m->rate;
    g.frequency = m->modFrequency;
    g.phaseOrDuration = 0.0f;
    g.phase = 0.0f;
    g.phaseStarted = 0;
    g.channels = 1;
    VYX_GeneratorCalcu_API(&g);
    g.amplitude = static_cast<float>(m->rate) * m->depthMs / 1000.0f;
}

void VYX_EchoRun_API(VYX_Echo_memory* m, const int16_t* in, int n, int16_t* out) {
    if (m->channels != 1 && m->channels != 2) return;
    const int channels = m->channels;
    const int per = n / channels;
    if (per <= 0 || per > kVyxEchoMaxFrame) return;
    const int D = m->delaySamples;
    int32_t delays[kVyxEchoMaxFrame];
    const bool modulated = m->depthMs != 0.0f;
    if (modulated) {
        // The longest delay the sine can reach: 14400 + 96 = 14496 just fits the history.
        const int H = static_cast<int>(static_cast<float>(D) + m->modulator.amplitude);
        if (H > kVyxEchoHistory) return;
        VYX_GeneratorSINmonoRun_API_f(&m->modulator, delays, per, static_cast<float>(D));
        // A depth larger than the delay would reach into the future; the line needs one sample.
        for (int i = 0; i < per; ++i) delays[i] = std::max(delays[i], 1);
    } else if (D < 1 || D > kVyxEchoHistory) {
        return;
    }
    int16_t x[kVyxEchoMaxFrame], y[kVyxEchoMaxFrame];
    // Both channels use the same delay series. In place, each pass writes only its own channel's
    // slots, so the other channel's input is still intact when its turn comes.
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < per; ++i) x[i] = in[i * channels + c];
        VYX_EchoChannel& ch = m->ch[c];
        if (modulated) {
            QDSPiir_xyD_Dn_2(y, x, per, ch.lineHistory, ch.inHistory, delays, m->wet, m->feedback, m->dry);
        } else {
            QDSPiir_xDyD_2(y, x, per, ch.lineHistory, ch.inHistory, D, m->wet, m->feedback);
        }
        for (int i = 0; i < per; ++i) out[i * channels + c] = y[i];
    }
}
