// Builds the neural gain model's weights from speech recordings and generated stationary noise.
//
// The recurrent layers are laid out by construction rather than trained:
//  - voice-activity GRU: all 24 units settle within a few frames at a constant ~1.0 and serve
//    as the other layers' offsets (the byte format cannot hold biases beyond +-0.5).
//  - noise GRU: units i and 22 + i both track 1.6 x the log10 energy of band i (recovered from
//    the cepstral features by the inverse DCT) with a time constant of about 0.5 s, a little
//    slower while the band is above the track than below it (a gate that shut harder above
//    the track would never leave its zero start). Units 44..47 are small random projections.
//  - gain GRU: with no memory (update gate ~0.05), unit 4i + j is
//    relu(1.6 (logE_i - floor_i - theta_j)) for thresholds theta = -0.25, 0, 0.3, 0.7 (log10
//    units); units 88..91 are constants, 92..95 the floor level.
// Only the gain output layer is fitted: least squares of logit(target gain) on the gain-GRU
// state, with every weight kept inside the byte range (accelerated projected gradient), where
// the target of band i is sqrt(E_clean / E_mix) clipped to 0.03..0.97, over speech mixed with
// white, pink, brown and low-pass noise (a new one every 9 s) at -5..20 dB SNR and levels
// from -30 to 0 dB.
//
// Usage: rnn_fit OUT.bin SPEECH.wav...   (16-bit mono WAV files, any rate; resampled to 16 kHz)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "engine/dsp/noise_suppressor.h"
#include "engine/dsp/rnn_ns.h"
#include "engine/dsp/rnn_weights.h"
#include "testing/band_filter.h"
#include "testing/spoken_text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kConst = 24;  // constant voice-activity units (all of them)

std::vector<float> Noise(int kind, size_t n, std::mt19937& rng) {
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> v(n);
    float b0 = 0, b1 = 0, b2 = 0, lp = 0, brown = 0;
    for (auto& s : v) {
        const float w = g(rng);
        switch (kind) {
            case 0:
                s = w;
                break;
            case 1:  // pink (three-pole approximation)
                b0 = 0.99765f * b0 + w * 0.0990460f;
                b1 = 0.96300f * b1 + w * 0.2965164f;
                b2 = 0.57000f * b2 + w * 1.0526913f;
                s = b0 + b1 + b2 + w * 0.1848f;
                break;
            case 2:
                brown = 0.995f * brown + w;
                s = brown;
                break;
            default:  // low-pass rumble plus a little hiss
                lp = 0.9f * lp + w;
                s = lp + 0.3f * w;
                break;
        }
    }
    return v;
}

double Energy(const float* x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Byte offsets of each layer's parts inside the weight array.
struct Layout {
    size_t inDenseW = 0, inDenseB, vadW, vadU, vadB, noiseW, noiseU, noiseB, gainW, gainU, gainB, outW, outB,
           vadOutW, vadOutB;
    Layout() {
        size_t p = 0;
        auto take = [&p](size_t n) {
            const size_t at = p;
            p += n;
            return at;
        };
        inDenseW = take(42 * 24);
        inDenseB = take(24);
        vadW = take(24 * 72);
        vadU = take(24 * 72);
        vadB = take(72);
        noiseW = take(90 * 144);
        noiseU = take(48 * 144);
        noiseB = take(144);
        gainW = take(114 * 288);
        gainU = take(96 * 288);
        gainB = take(288);
        outW = take(96 * 22);
        outB = take(22);
        vadOutW = take(24);
        vadOutB = take(1);
    }
};

int8_t Q(double v) {
    return static_cast<int8_t>(std::clamp(std::lround(v * 256.0), -128L, 127L));
}

// Coefficient of feature k in band i's log energy, and band i's constant part.
double LogEnergyCoef(int i, int k) {
    const double d = std::sqrt(2.0 / 22) * std::cos(kPi * (i + 0.5) * k / 22) * (k == 0 ? 0.70710677 : 1.0);
    return k < 6 ? d / 3.0 : d;
}
double LogEnergyConst(int i) {
    return 12.0 * std::sqrt(1.0 / 22) + 4.0 * std::sqrt(2.0 / 22) * std::cos(kPi * (i + 0.5) / 22);
}

// Spreads a constant over the constant units (each ~1.0) of an input block starting at `first`.
void AddConstant(std::vector<int8_t>& w, size_t base, int stride, int column, int first, double value) {
    const double per = value / kConst;
    for (int j = 0; j < kConst; ++j) w[base + static_cast<size_t>(first + j) * stride + column] = Q(per);
}

std::vector<int8_t> Structure(std::mt19937& rng) {
    const Layout L;
    std::vector<int8_t> w(kRnnWeightCount, 0);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 42 * 24; ++i) w[L.inDenseW + i] = Q(0.08 * u(rng));

    // Voice-activity GRU (stride 72): constants, then random units.
    for (int i = 0; i < kConst; ++i) {
        w[L.vadB + 48 + i] = Q(0.496);
        for (int j = 0; j < kConst; ++j) w[L.vadU + j * 72 + 48 + i] = Q(0.496);
    }

    // Noise GRU (stride 144), inputs: dense 0..23, vad 24..47, features 48..89. Units n and
    // 22 + n both hold 1.6 x the tracked log energy of band n (two copies, so the gain layer
    // can subtract it at full weight). The update gate is slower while the band is above the
    // track than below it, so the track leans towards the noise floor.
    constexpr double kScale = 1.6;
    constexpr double kGateSlope = 0.15;  // update-gate logit per log10 unit above the track
    for (int n = 0; n < 44; ++n) {
        const int band = n % 22;
        for (int k = 0; k < 22; ++k) {
            w[L.noiseW + (48 + k) * 144 + 96 + n] = Q(kScale * LogEnergyCoef(band, k));
            w[L.noiseW + (48 + k) * 144 + n] = Q(kGateSlope * LogEnergyCoef(band, k));
        }
        AddConstant(w, L.noiseW, 144, 96 + n, 24, kScale * LogEnergyConst(band));
        AddConstant(w, L.noiseW, 144, n, 24, 4.0 + kGateSlope * LogEnergyConst(band));
        const double own = -kGateSlope / kScale / 2;  // each copy holds kScale x the track
        w[L.noiseU + n * 144 + n] = Q(own);
        w[L.noiseU + (n < 22 ? n + 22 : n - 22) * 144 + n] = Q(own);
    }
    for (int n = 44; n < 48; ++n)
        for (int j = 0; j < 90; ++j) w[L.noiseW + j * 144 + 96 + n] = Q(0.05 * u(rng));

    // Gain GRU (stride 288), inputs: vad 0..23, noise 24..71, features 72..113.
    const double thetas[4] = {-0.25, 0.0, 0.3, 0.7};
    for (int n = 0; n < 96; ++n) AddConstant(w, L.gainW, 288, n, 0, -3.0);  // update gate: no memory
    for (int i = 0; i < 22; ++i)
        for (int t = 0; t < 4; ++t) {
            const int n = 4 * i + t;
            for (int k = 0; k < 22; ++k)
                w[L.gainW + (72 + k) * 288 + 192 + n] = Q(kScale * LogEnergyCoef(i, k));
            w[L.gainW + (24 + i) * 288 + 192 + n] = Q(-0.5);
            w[L.gainW + (24 + 22 + i) * 288 + 192 + n] = Q(-0.5);
            AddConstant(w, L.gainW, 288, 192 + n, 0, kScale * (LogEnergyConst(i) - thetas[t]));
        }
    for (int n = 88; n < 92; ++n) AddConstant(w, L.gainW, 288, 192 + n, 0, 2.0);
    for (int n = 92; n < 96; ++n)
        for (int i = 0; i < 22; ++i) w[L.gainW + (24 + i) * 288 + 192 + n] = Q(0.5 / 22 * (n - 91));

    w[L.vadOutB] = -50;
    return w;
}

std::vector<uint8_t> Blob(const std::vector<int8_t>& w) {
    std::vector<uint8_t> b(kRnnWeightTag, kRnnWeightTag + 8);
    for (int8_t v : w) b.push_back(static_cast<uint8_t>(v));
    return b;
}

struct Mix {
    std::vector<float> clean, noisy;
};

Mix MakeMix(const std::vector<float>& speech, std::mt19937& rng) {
    Mix m;
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_real_distribution<double> snrDb(-5.0, 20.0), levelDb(-30.0, 0.0);
    const size_t seg = 16000 * 9;
    for (size_t start = 0; start + seg <= speech.size(); start += seg) {
        auto noise = Noise(kind(rng), seg, rng);
        const double es = Energy(&speech[start], seg), en = Energy(noise.data(), seg);
        const double g = std::sqrt(es / en / std::pow(10.0, snrDb(rng) / 10.0));
        const double level = std::pow(10.0, levelDb(rng) / 20.0);
        for (size_t i = 0; i < seg; ++i) {
            const double c = speech[start + i] * level, x = c + noise[i] * g * level;
            m.clean.push_back(static_cast<float>(c));
            m.noisy.push_back(static_cast<float>(std::clamp(x, -32768.0, 32767.0)));
        }
    }
    return m;
}

// Band energies of the high-passed, windowed block ending with `frame` (keeps filter state).
struct BandMeter {
    float hp[2] = {0, 0};
    float prev[160] = {};
    void Run(RnnNsState* m, const float* in, float* E) {
        float x[320], X[322];
        std::copy(prev, prev + 160, x);
        for (int i = 0; i < 160; ++i) {
            const float y = in[i] + hp[0];
            hp[0] = hp[1] - 2.0f * in[i] + 1.99599f * y;
            hp[1] = in[i] - 0.996f * y;
            x[160 + i] = y;
        }
        std::copy(x + 160, x + 320, prev);
        apply_window(x, &m->block);
        forward_transform(X, x, &m->block);
        compute_band_energy(E, X);
    }
};

// Starting from the logit fit, lowers the energy-weighted squared error of the gains themselves
// (what the suppression leaves as distortion and residual noise): projected Adam, full batch.
// Each frame's weights are its band energies over the mean energy of its neighbourhood, so
// quiet and loud passages count alike.
void RefineInGainDomain(const std::vector<float>& states, const std::vector<float>& targets,
                        std::vector<float> weights, std::vector<int8_t>& w, const Layout& L) {
    constexpr int D = 96, B = 22;
    const size_t T = targets.size() / B;
    constexpr size_t kSpan = 300;  // frames
    for (size_t start = 0; start < T; start += kSpan) {
        const size_t end = std::min(T, start + kSpan);
        double mean = 0;
        for (size_t t = start * B; t < end * B; ++t) mean += weights[t];
        mean = mean / ((end - start) * B) + 1e-9;
        for (size_t t = start * B; t < end * B; ++t) weights[t] = static_cast<float>(weights[t] / mean);
    }
    std::vector<double> W(D * B), bias(B), m(D * B + B, 0.0), v(D * B + B, 0.0), grad(D * B + B);
    for (int i = 0; i < D; ++i)
        for (int b = 0; b < B; ++b) W[i * B + b] = w[L.outW + i * B + b] / 256.0;
    for (int b = 0; b < B; ++b) bias[b] = w[L.outB + b] / 256.0;
    const double bound = 127.0 / 256.0, lr = 0.004;
    for (int epoch = 1; epoch <= 150; ++epoch) {
        std::fill(grad.begin(), grad.end(), 0.0);
        double loss = 0;
        for (size_t t = 0; t < T; ++t) {
            const float* h = &states[t * D];
            for (int b = 0; b < B; ++b) {
                double z = bias[b];
                for (int i = 0; i < D; ++i) z += W[i * B + b] * h[i];
                const double g = 1.0 / (1.0 + std::exp(-z));
                const double err = g - targets[t * B + b];
                const double wt = weights[t * B + b];
                loss += wt * err * err;
                const double d = 2 * wt * err * g * (1 - g) / T;
                for (int i = 0; i < D; ++i) grad[i * B + b] += d * h[i];
                grad[D * B + b] += d;
            }
        }
        for (size_t k = 0; k < grad.size(); ++k) {
            m[k] = 0.9 * m[k] + 0.1 * grad[k];
            v[k] = 0.999 * v[k] + 0.001 * grad[k] * grad[k];
            const double step = lr * (m[k] / (1 - std::pow(0.9, epoch))) /
                                (std::sqrt(v[k] / (1 - std::pow(0.999, epoch))) + 1e-9);
            double& p = k < static_cast<size_t>(D * B) ? W[k] : bias[k - D * B];
            p = std::clamp(p - step, -0.5, bound);
        }
        if (epoch % 25 == 0) std::fprintf(stderr, "epoch %d: weighted gain error %.4f\n", epoch, loss / T);
    }
    for (int i = 0; i < D; ++i)
        for (int b = 0; b < B; ++b) w[L.outW + i * B + b] = Q(W[i * B + b]);
    for (int b = 0; b < B; ++b) w[L.outB + b] = Q(bias[b]);
}

double SuppressorSnrGain(const std::vector<float>& clean, const std::vector<float>& noisy, int mode,
                         const std::vector<uint8_t>& blob) {
    const size_t delay = mode == 10 ? 160 : 192;  // the model's own synthesis lags one sub-frame
    void* p = nullptr;
    VYX_ZOFT_Ns_Create(&p);
    VYX_ZOFT_Ns_Init(p, 16000, 20);
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(p);
    st->model = RnnNsCreateFrom(blob);
    st->neuralMode = mode;
    std::vector<int16_t> in(noisy.size()), ref(clean.size()), out(noisy.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<int16_t>(noisy[i]);
        ref[i] = static_cast<int16_t>(std::lround(clean[i]));
    }
    for (size_t i = 0; i + 320 <= in.size(); i += 320) VYX_ZOFT_Ns_Process(p, &in[i], &out[i], 320);
    VYX_ZOFT_Ns_Free(p);
    // Speech band only: the suppressor removes everything below 100 Hz on purpose.
    const auto c = vyx::testing::HighPassed(ref, 16000, 150.0);
    const auto x = vyx::testing::HighPassed(in, 16000, 150.0);
    const auto y = vyx::testing::HighPassed(out, 16000, 150.0);
    double eIn = 0, eOut = 0;
    for (size_t i = 16000; i + delay < y.size(); ++i) {
        eIn += (x[i] - c[i]) * (x[i] - c[i]);
        eOut += (y[i + delay] - c[i]) * (y[i + delay] - c[i]);
    }
    return 10 * std::log10(eIn / eOut);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rnn_fit OUT.bin SPEECH.wav...\n");
        return 2;
    }
    std::mt19937 rng(20261212);
    std::vector<float> speech;
    std::uniform_int_distribution<int> pause(1600, 12800);
    for (int a = 2; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                         std::istreambuf_iterator<char>());
        int rate = 0;
        const auto raw = vyx::testing::ParseWav(bytes, &rate);
        if (raw.empty()) continue;
        const auto x = vyx::testing::ResampleSinc(raw, rate, 16000);
        speech.insert(speech.end(), x.begin(), x.end());
        speech.insert(speech.end(), pause(rng), 0.0f);
    }
    std::fprintf(stderr, "speech: %.1f s\n", speech.size() / 16000.0);
    if (speech.size() < 16000 * 30) return 1;
    const size_t testStart = speech.size() * 9 / 10 / 320 * 320;
    std::vector<float> train(speech.begin(), speech.begin() + testStart),
        test(speech.begin() + testStart, speech.end());

    auto w = Structure(rng);
    const Layout L;
    const int D = 96;
    std::vector<double> gram(D * D, 0.0), xy(D * 22, 0.0);
    std::vector<float> states, targets, weights;  // per frame: D states, 22 gains, 22 weights
    size_t frames = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const Mix mix = MakeMix(train, rng);
        RnnNsState* m = RnnNsCreateFrom(Blob(w));
        BandMeter cleanMeter, mixMeter;
        std::vector<int16_t> frame(160);
        for (size_t t = 0; t + 160 <= mix.noisy.size(); t += 160) {
            for (int i = 0; i < 160; ++i) frame[i] = static_cast<int16_t>(mix.noisy[t + i]);
            std::vector<float> noisyF(frame.begin(), frame.end());
            RnnNsProcessFrame(m, frame.data(), nullptr);
            float Ec[22], Em[22];
            cleanMeter.Run(m, &mix.clean[t], Ec);
            mixMeter.Run(m, noisyF.data(), Em);
            float E = 0;
            for (float e : Em) E += e;
            // Silent sub-frames never reach the network; each noise gets 1.5 s to be tracked.
            if (E < 0.04f || t % (16000 * 9) < 24000) continue;
            const float* h = m->denoise_gru_state;
            for (int i = 0; i < D; ++i)
                for (int j = 0; j < D; ++j) gram[i * D + j] += static_cast<double>(h[i]) * h[j];
            states.insert(states.end(), h, h + D);
            for (int b = 0; b < 22; ++b) {
                targets.push_back(std::min(std::sqrt(Ec[b] / (Em[b] + 1e-3f)), 1.0f));
                weights.push_back(Em[b]);
            }
            for (int b = 0; b < 22; ++b) {
                const double g = std::clamp(std::sqrt(Ec[b] / (Em[b] + 1e-3)), 0.03, 0.97);
                const double logit = std::log(g / (1 - g));
                for (int i = 0; i < D; ++i) xy[b * D + i] += h[i] * logit;
            }
            ++frames;
        }
        RnnNsDestroy(m);
    }
    std::fprintf(stderr, "frames: %zu\n", frames);

    // Least squares with every weight inside the byte range: accelerated projected gradient on
    // the normal equations.
    const double bound = 127.0 / 256.0;
    std::vector<double> v(D, 1.0), Gv(D);
    double Lmax = 1.0;
    for (int it = 0; it < 100; ++it) {
        double norm = 0;
        for (int i = 0; i < D; ++i) {
            Gv[i] = 0;
            for (int j = 0; j < D; ++j) Gv[i] += gram[i * D + j] * v[j];
            norm += Gv[i] * Gv[i];
        }
        Lmax = std::sqrt(norm);
        for (int i = 0; i < D; ++i) v[i] = Gv[i] / Lmax;
    }
    for (int b = 0; b < 22; ++b) {
        std::vector<double> x(D, 0.0), y(D, 0.0), xNew(D), grad(D);
        double t = 1.0;
        for (int it = 0; it < 20000; ++it) {
            for (int i = 0; i < D; ++i) {
                double g = -xy[b * D + i];
                for (int j = 0; j < D; ++j) g += gram[i * D + j] * y[j];
                grad[i] = g;
            }
            for (int i = 0; i < D; ++i) xNew[i] = std::clamp(y[i] - grad[i] / Lmax, -bound, bound);
            const double tNew = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
            for (int i = 0; i < D; ++i) y[i] = xNew[i] + (t - 1.0) / tNew * (xNew[i] - x[i]);
            x = xNew;
            t = tNew;
        }
        for (int i = 0; i < D; ++i) w[L.outW + i * 22 + b] = Q(x[i]);
    }
    RefineInGainDomain(states, targets, weights, w, L);

    const auto blob = Blob(w);
    const Mix check = MakeMix(test, rng);
    std::fprintf(
        stderr,
        "held-out SNR gain: classic %.2f dB, neural mode 1 %.2f dB, mode 3 %.2f dB, model alone %.2f dB\n",
        SuppressorSnrGain(check.clean, check.noisy, 0, blob),
        SuppressorSnrGain(check.clean, check.noisy, 1, blob),
        SuppressorSnrGain(check.clean, check.noisy, 3, blob),
        SuppressorSnrGain(check.clean, check.noisy, 10, blob));
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    return out ? 0 : 1;
}
