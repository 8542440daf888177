/*
 * Turns 160-sample frames into spectral gains and a voice probability, and on request into
 * denoised samples. RnnNsProcessFrame high-pass filters the input, takes band energies and pitch
 * correlation from windowed spectra, packs them into 42 features and runs dense and recurrent
 * layers whose last output becomes the gains. What carries over between frames lives in
 * RnnNsState, so one state serves one stream, with frames given in order. RnnNsCreateFrom fills
 * the weights and builds the transform block, which must happen before a frame is processed.
 */
#include "engine/dsp/rnn_ns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/dsp/rnn_fft.h"
#include "engine/dsp/rnn_pitch.h"
#include "engine/dsp/rnn_weights.h"
#include "engine/dsp/sample_math.h"

// The last edge is 40 * 4 = 160, so bin 160 belongs to no band.
const int16_t eband5ms[22] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 20, 22, 24, 26, 28, 31, 35, 40};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCeps = 6;  // cepstral terms that get deltas

// Entry i holds tanh(0.04 * i), up to tanh(8), where tansig_approx switches to a constant.
std::array<float, 201> MakeTansigTable() {
    std::array<float, 201> t{};
    for (int i = 0; i <= 200; ++i) t[i] = static_cast<float>(std::tanh(0.04 * i));
    return t;
}

const std::array<float, 201> kTansig = MakeTansigTable();

float Activate(int activation, float x) {
    if (activation == RNN_ACTIVATION_SIGMOID) return sigmoid_approx(x);
    if (activation == RNN_ACTIVATION_RELU) return x < 0.0f ? 0.0f : x;
    return tansig_approx(x);
}

// Points the six layer descriptors into the weight array (table order: each layer's input
// weights, recurrent weights, bias).
void Describe(RnnNsState* st) {
    // The pointers lead into st itself, so a byte copy of the state would still refer to the first
    // one's weights. The sizes used here add up to kRnnWeightCount and must change together with
    // it.
    float* w = st->weights;
    auto dense = [&w](RnnDenseLayer& l, int in, int n, int act) {
        l.input_weights = w;
        w += in * n;
        l.bias = w;
        w += n;
        l.nb_inputs = in;
        l.nb_neurons = n;
        l.activation = act;
    };
    auto gru = [&w](RnnGruLayer& l, int in, int n, int act) {
        l.input_weights = w;
        w += in * 3 * n;
        l.recurrent_weights = w;
        w += n * 3 * n;
        l.bias = w;
        w += 3 * n;
        l.nb_inputs = in;
        l.nb_neurons = n;
        l.activation = act;
    };
    dense(st->input_dense, kRnnFeatures, kRnnVadSize, RNN_ACTIVATION_TANH);
    gru(st->vad_gru, kRnnVadSize, kRnnVadSize, RNN_ACTIVATION_TANH);
    gru(st->noise_gru, kRnnVadSize + kRnnVadSize + kRnnFeatures, kRnnNoiseSize, RNN_ACTIVATION_RELU);
    gru(st->denoise_gru, kRnnVadSize + kRnnNoiseSize + kRnnFeatures, kRnnDenoiseSize, RNN_ACTIVATION_RELU);
    dense(st->denoise_output, kRnnDenoiseSize, kRnnBands, RNN_ACTIVATION_SIGMOID);
    dense(st->vad_output, kRnnVadSize, 1, RNN_ACTIVATION_SIGMOID);
}

// Shares each bin below 160 between two neighbouring bands with weights that add to 1: where the
// step is 8 bins, j = 2 gives 0.75 to band i and 0.25 to band i + 1. The first and last bands get
// only half a triangle, hence the doubling.
void ComputeBand(float* E, const float* X, const float* P) {
    std::fill(E, E + kRnnBands, 0.0f);
    for (int i = 0; i < kRnnBands - 1; ++i) {
        const int size = (eband5ms[i + 1] - eband5ms[i]) * 4;
        for (int j = 0; j < size; ++j) {
            const int k = eband5ms[i] * 4 + j;
            const float f = static_cast<float>(j) / size;
            const float e = X[2 * k] * P[2 * k] + X[2 * k + 1] * P[2 * k + 1];
            E[i] += (1.0f - f) * e;
            E[i + 1] += f * e;
        }
    }
    E[0] *= 2.0f;
    E[kRnnBands - 1] *= 2.0f;
}

// Analysis of one windowed 320-sample block into 161 bins.
void Analyse(const RnnTransformBlock* block, const float* first, const float* second, float* X) {
    float x[kRnnWindow];
    std::copy(first, first + kRnnFrame, x);
    std::copy(second, second + kRnnFrame, x + kRnnFrame);
    apply_window(x, block);
    forward_transform(X, x, block);
}

void PitchFilter(float* X, const float* P, const float* Ex, const float* Ep, const float* Exp,
                 const float* g) {
    float r[kRnnBands], rf[kRnnBins] = {};
    for (int i = 0; i < kRnnBands; ++i) {
        if (Exp[i] > g[i])
            r[i] = 1.0f;
        else
            r[i] =
                (Exp[i] * Exp[i] * (1.0f - g[i] * g[i])) / (0.001f + g[i] * g[i] * (1.0f - Exp[i] * Exp[i]));
        // The second root brings P to the level of X, and the small constant avoids a division by
        // zero when a band of P is empty.
        r[i] = std::sqrt(std::clamp(r[i], 0.0f, 1.0f)) * std::sqrt(Ex[i] / (1e-8f + Ep[i]));
    }
    interp_band_gain(rf, r);
    for (int k = 0; k < kRnnBins; ++k) {
        X[2 * k] += rf[k] * P[2 * k];
        X[2 * k + 1] += rf[k] * P[2 * k + 1];
    }
    float newE[kRnnBands], norm[kRnnBands], normf[kRnnBins] = {};
    compute_band_energy(newE, X);
    for (int i = 0; i < kRnnBands; ++i) norm[i] = std::sqrt(Ex[i] / (1e-8f + newE[i]));
    // Bin 160 of normf stays 0, so the loop below clears that bin of X.
    interp_band_gain(normf, norm);
    for (int k = 0; k < kRnnBins; ++k) {
        X[2 * k] *= normf[k];
        X[2 * k + 1] *= normf[k];
    }
}

}  // namespace

float tansig_approx(float x) {
    if (!(x < 8.0f)) return x >= 8.0f ? 1.0f : 0.0f;  // NaN fails both comparisons
    if (!(x > -8.0f)) return -1.0f;
    float sign = 1.0f;
    if (x < 0.0f) {
        x = -x;
        sign = -1.0f;
    }
    // Rounds to the nearest entry, so d stays within about 0.02 and the correction has little to
    // cover. For x = 0.5, i is 13, d is -0.02 and y is 0.4777, which gives 0.4621.
    const int i = static_cast<int>(std::floor(0.5f + 25.0f * x));
    const float d = x - 0.04f * i;
    const float y = kTansig[i];
    return sign * (y + d * (1.0f - y * y) * (1.0f - y * d));
}

// Uses sigmoid(x) = 0.5 + 0.5 * tanh(x / 2), so it is exactly 0 from x = -16 down and 1 from 16
// up; NaN gives 0.5.
float sigmoid_approx(float x) {
    return 0.5f + 0.5f * tansig_approx(0.5f * x);
}

// Loops run input by input so each weight row is read in order (the layout is input-major).
void compute_dense_cpp(const RnnDenseLayer* layer, float* out, const float* in) {
    const int N = layer->nb_neurons, M = layer->nb_inputs;
    // Sized for the widest layer, 96 neurons; a wider one would overrun it.
    float sum[kRnnDenoiseSize];
    std::copy(layer->bias, layer->bias + N, sum);
    for (int j = 0; j < M; ++j) {
        const float* row = layer->input_weights + j * N;
        for (int i = 0; i < N; ++i) sum[i] += row[i] * in[j];
    }
    for (int i = 0; i < N; ++i) out[i] = Activate(layer->activation, sum[i]);
}

// Builds the update, reset and candidate sums side by side in acc, because a weight row holds all
// three. state is input and output at once: an update gate near 1 keeps the old value, one near 0
// takes the candidate.
void compute_gru_cpp(const RnnGruLayer* layer, float* state, const float* in) {
    const int N = layer->nb_neurons, M = layer->nb_inputs, stride = 3 * N;
    float acc[3 * kRnnDenoiseSize];
    std::copy(layer->bias, layer->bias + stride, acc);
    for (int j = 0; j < M; ++j) {
        const float* row = layer->input_weights + j * stride;
        for (int i = 0; i < stride; ++i) acc[i] += row[i] * in[j];
    }
    for (int j = 0; j < N; ++j) {
        const float* row = layer->recurrent_weights + j * stride;
        // Stops at 2N because the candidate needs the state multiplied by the reset gate, which is
        // known only after these sums are complete.
        for (int i = 0; i < 2 * N; ++i) acc[i] += row[i] * state[j];
    }
    float z[kRnnDenoiseSize], r[kRnnDenoiseSize];
    for (int i = 0; i < N; ++i) {
        z[i] = sigmoid_approx(acc[i]);
        r[i] = sigmoid_approx(acc[N + i]);
    }
    float* cand = acc + 2 * N;
    for (int j = 0; j < N; ++j) {
        const float* row = layer->recurrent_weights + j * stride + 2 * N;
        const float h = state[j] * r[j];
        for (int i = 0; i < N; ++i) cand[i] += row[i] * h;
    }
    // Every output uses the old state, so the new one is written last.
    for (int i = 0; i < N; ++i)
        state[i] = z[i] * state[i] + (1.0f - z[i]) * Activate(layer->activation, cand[i]);
}

void check_init(RnnTransformBlock* block) {
    // A failed build is remembered too, so it is not tried again.
    if (block->flag != 0) return;
    block->fft = T_opus_fft_alloc_RNN(kRnnWindow, 1.0f / kRnnWindow);
    if (block->fft == nullptr) {
        block->flag = -1;
        return;
    }
    for (int i = 0; i < kRnnFrame; ++i) {
        // The squares of entries i and 159 - i add to 1. The window is applied before the
        // transform and again after the inverse, so overlapping halves add back to the original
        // level.
        const double s = std::sin(0.5 * kPi * (i + 0.5) / kRnnFrame);
        block->half_window[i] = static_cast<float>(std::sin(0.5 * kPi * s * s));
    }
    for (int i = 0; i < kRnnBands; ++i)
        for (int j = 0; j < kRnnBands; ++j) {
            float v = static_cast<float>(std::cos((i + 0.5) * j * kPi / kRnnBands));
            // Together with the sqrt(2 / 22) in dct, this makes the basis orthonormal.
            if (j == 0) v *= 0.70710677f;
            block->dct_table[i * kRnnBands + j] = v;
        }
    block->flag = 1;
}

void apply_window(float* x, const RnnTransformBlock* block) {
    for (int i = 0; i < kRnnFrame; ++i) {
        x[i] *= block->half_window[i];
        x[kRnnWindow - 1 - i] *= block->half_window[i];
    }
}

void forward_transform(float* out, const float* in, const RnnTransformBlock* block) {
    std::complex<float> x[kRnnWindow], y[kRnnWindow];
    for (int i = 0; i < kRnnWindow; ++i) x[i] = {in[i], 0.0f};
    T_opus_fft_c_RNN(block->fft, x, y);
    // For real input, bins 161 to 319 are the conjugates of 159 down to 1, so they are dropped
    // here and rebuilt in inverse_transform.
    for (int k = 0; k < kRnnBins; ++k) {
        out[2 * k] = y[k].real();
        out[2 * k + 1] = y[k].imag();
    }
}

void inverse_transform(float* out, const float* in, const RnnTransformBlock* block) {
    std::complex<float> x[kRnnWindow], y[kRnnWindow];
    for (int k = 0; k < kRnnBins; ++k) x[k] = {in[2 * k], in[2 * k + 1]};
    for (int k = kRnnBins; k < kRnnWindow; ++k) x[k] = std::conj(x[kRnnWindow - k]);
    T_opus_fft_c_RNN(block->fft, x, y);
    // A forward transform of the spectrum gives the signal reversed (and scaled by 1/320).
    out[0] = kRnnWindow * y[0].real();
    // Sample 0 is handled apart because its mirror index, 320, lies outside y. The factor 320
    // cancels the scale of this second transform; forward_transform has already applied the one
    // that belongs to the spectrum.
    for (int i = 1; i < kRnnWindow; ++i) out[i] = kRnnWindow * y[kRnnWindow - i].real();
}

void dct(float* out, const float* in, const RnnTransformBlock* block) {
    for (int i = 0; i < kRnnBands; ++i) {
        float sum = 0.0f;
        // Table rows are input positions and columns are coefficients, so coefficient i reads down
        // a column.
        for (int j = 0; j < kRnnBands; ++j) sum += in[j] * block->dct_table[j * kRnnBands + i];
        out[i] = sum * std::sqrt(2.0f / kRnnBands);
    }
}

void compute_band_energy(float* E, const float* X) {
    ComputeBand(E, X, X);
}

void compute_band_corr(float* E, const float* X, const float* P) {
    ComputeBand(E, X, P);
}

void interp_band_gain(float* g, const float* G) {
    std::fill(g, g + kRnnBins, 0.0f);
    for (int i = 0; i < kRnnBands - 1; ++i) {
        const int size = (eband5ms[i + 1] - eband5ms[i]) * 4;
        for (int j = 0; j < size; ++j) {
            const float f = static_cast<float>(j) / size;
            // Bin 42 lies a quarter of the way from band 10 (bin 40) to band 11 (bin 48), so it
            // gets 0.75 * G[10] + 0.25 * G[11].
            g[eband5ms[i] * 4 + j] = (1.0f - f) * G[i] + f * G[i + 1];
        }
    }
}

RnnNsState* RnnNsCreateFrom(std::span<const uint8_t> blob) {
    std::span<const int8_t> values;
    if (!RnnParseWeights(blob, &values)) return nullptr;
    // check_init counts on the zero flag and RnnNsDestroy on the null fft. Zeroes also start the
    // filter, recurrent states and histories at rest.
    auto* st = static_cast<RnnNsState*>(std::calloc(1, sizeof(RnnNsState)));
    if (st == nullptr) return nullptr;
    st->sample_rate = 16000;
    st->frame_ms = 10;
    st->last_period = kRnnPitchMin;
    // Signed bytes become weights from -0.5 to about 0.496.
    for (size_t i = 0; i < kRnnWeightCount; ++i) st->weights[i] = values[i] * (1.0f / 256.0f);
    Describe(st);
    check_init(&st->block);
    if (st->block.flag != 1) {
        RnnNsDestroy(st);
        return nullptr;
    }
    return st;
}

RnnNsState* RnnNsCreate() {
    return RnnNsCreateFrom(RnnBuiltinWeights());
}

void RnnNsDestroy(RnnNsState* st) {
    if (st == nullptr) return;
    T_opus_fft_free_RNN(st->block.fft);
    std::free(st);
}

// The input is read completely before synth is written, so both may be the same buffer.
void RnnNsProcessFrame(RnnNsState* st, const int16_t* in, int16_t* synth) {
    // High-pass against DC and rumble.
    float x[kRnnFrame];
    for (int i = 0; i < kRnnFrame; ++i) {
        const float xi = in[i];
        // The numerator 1, -2, 1 cancels a constant input, and mem_hp_x carries the filter across
        // frame borders.
        const float y = xi + st->mem_hp_x[0];
        st->mem_hp_x[0] = st->mem_hp_x[1] - 2.0f * xi + 1.99599f * y;
        st->mem_hp_x[1] = xi - 0.996f * y;
        x[i] = y;
    }

    float X[2 * kRnnBins], Ex[kRnnBands];
    // The window spans the previous filtered frame and this one, so analysis_mem may be replaced
    // only afterwards.
    Analyse(&st->block, st->analysis_mem, x, X);
    std::copy(x, x + kRnnFrame, st->analysis_mem);
    compute_band_energy(Ex, X);

    std::memmove(st->pitch_buf, st->pitch_buf + kRnnFrame, (kRnnPitchBuf - kRnnFrame) * sizeof(float));
    std::copy(x, x + kRnnFrame, st->pitch_buf + kRnnPitchBuf - kRnnFrame);
    float lp[kRnnPitchBuf / 2];
    rnn_pitch_downsample(st->pitch_buf, lp, kRnnPitchBuf);
    int period = 0;
    rnn_pitch_search(lp + kRnnPitchMax / 2, lp, 2 * kRnnFrame, kRnnPitchMax - 3 * kRnnPitchMin, &period);
    // Turns the search offset into a lag of at most 255 samples.
    period = std::min(kRnnPitchMax - period, kRnnPitchMax - 1);
    const float gain = rnn_remove_doubling(lp, kRnnPitchMax, kRnnPitchMin, 2 * kRnnFrame, &period,
                                           st->last_period, st->last_gain);
    st->last_period = std::max(period, kRnnPitchMin);
    st->last_gain = gain;

    float P[2 * kRnnBins], Ep[kRnnBands], Exp[kRnnBands];
    // Takes the same window last_period samples earlier. 576 - 320 = 256, so a lag of 100 starts
    // at sample 156, and one above 256 would start before the buffer.
    const float* p = st->pitch_buf + kRnnPitchBuf - kRnnWindow - st->last_period;
    Analyse(&st->block, p, p + kRnnFrame, P);
    compute_band_energy(Ep, P);
    compute_band_corr(Exp, X, P);
    // Normalises to a correlation between -1 and 1; the 0.001 keeps silent bands finite.
    for (int i = 0; i < kRnnBands; ++i) Exp[i] /= std::sqrt(0.001f + Ex[i] * Ep[i]);

    // Layout: 0 to 21 cepstrum, 22 to 27 first differences, 28 to 33 second differences, 34 to 39
    // pitch correlation, 40 period, 41 variability. A period of 100 is stored as -2.
    float f[kRnnFeatures] = {};
    float tmp[kRnnBands];
    dct(tmp, Exp, &st->block);
    for (int i = 0; i < kCeps; ++i) f[kRnnBands + 2 * kCeps + i] = tmp[i];
    f[kRnnBands + 2 * kCeps] -= 1.3f;
    f[kRnnBands + 2 * kCeps + 1] -= 0.9f;
    f[kRnnBands + 3 * kCeps] = 0.01f * static_cast<float>(st->last_period - 300);

    float Ly[kRnnBands];
    float logMax = -2.0f, follow = -2.0f, E = 0.0f;
    for (int i = 0; i < kRnnBands; ++i) {
        // Limits how far a band can fall below the loudest one so far and below its lower
        // neighbours. After a band at 5, empty bands read 3.5, 2.0, 0.5 and so on, instead of
        // dropping straight to -2.
        Ly[i] = std::max({std::log10(0.01f + Ex[i]), logMax - 7.0f, follow - 1.5f});
        logMax = std::max(logMax, Ly[i]);
        follow = std::max(follow - 1.5f, Ly[i]);
        E += Ex[i];
    }

    float G[kRnnBands];
    if (E < 0.04f) {
        // Digital silence: leave the recurrent state alone, suppress strongly.
        std::fill(st->gains, st->gains + kRnnBins, 0.01f);
        st->vad = 0.0f;
        for (float& g : G) g = 0.01f;
    } else {
        // Writes only f[0] to f[21], so the pitch features set above survive.
        dct(f, Ly, &st->block);
        f[0] -= 12.0f;
        f[1] -= 4.0f;
        float* c0 = st->cepstral_mem[st->memid];
        // Adding 8 before the modulo keeps the index from going negative: at memid 0 the two
        // previous frames are in slots 7 and 6.
        const float* c1 = st->cepstral_mem[(st->memid + kRnnCepsMem - 1) % kRnnCepsMem];
        const float* c2 = st->cepstral_mem[(st->memid + kRnnCepsMem - 2) % kRnnCepsMem];
        // Saved before f[0] to f[5] become three-frame sums, so the history holds plain cepstra.
        std::copy(f, f + kRnnBands, c0);
        st->memid = (st->memid + 1) % kRnnCepsMem;
        for (int i = 0; i < kCeps; ++i) {
            f[i] = c0[i] + c1[i] + c2[i];
            f[kRnnBands + i] = c0[i] - c2[i];
            f[kRnnBands + kCeps + i] = c0[i] - 2.0f * c1[i] + c2[i];
        }
        // Adds up each stored frame's squared distance to its nearest other frame, so steady sound
        // scores low and changing sound high. Slot order does not matter, and slots not yet filled
        // count as zero frames.
        float variability = 0.0f;
        for (int i = 0; i < kRnnCepsMem; ++i) {
            float minDist = 1e15f;
            for (int j = 0; j < kRnnCepsMem; ++j) {
                if (j == i) continue;
                float dist = 0.0f;
                for (int k = 0; k < kRnnBands; ++k) {
                    const float d = st->cepstral_mem[i][k] - st->cepstral_mem[j][k];
                    dist += d * d;
                }
                minDist = std::min(minDist, dist);
            }
            variability += minDist;
        }
        f[kRnnBands + 3 * kCeps + 1] = variability / kRnnCepsMem - 2.1f;

        float dense[kRnnVadSize], noiseIn[kRnnVadSize * 2 + kRnnFeatures],
            gainIn[kRnnVadSize + kRnnNoiseSize + kRnnFeatures];
        // The order matters: the voice state updated here feeds both later recurrent layers, and
        // the noise state feeds the last one. The copies must follow the input order the weights
        // expect: 24 + 24 + 42 = 90 values, then 24 + 48 + 42 = 114.
        compute_dense_cpp(&st->input_dense, dense, f);
        compute_gru_cpp(&st->vad_gru, st->vad_gru_state, dense);
        compute_dense_cpp(&st->vad_output, &st->vad, st->vad_gru_state);
        std::copy(dense, dense + kRnnVadSize, noiseIn);
        std::copy(st->vad_gru_state, st->vad_gru_state + kRnnVadSize, noiseIn + kRnnVadSize);
        std::copy(f, f + kRnnFeatures, noiseIn + 2 * kRnnVadSize);
        compute_gru_cpp(&st->noise_gru, st->noise_gru_state, noiseIn);
        std::copy(st->vad_gru_state, st->vad_gru_state + kRnnVadSize, gainIn);
        std::copy(st->noise_gru_state, st->noise_gru_state + kRnnNoiseSize, gainIn + kRnnVadSize);
        std::copy(f, f + kRnnFeatures, gainIn + kRnnVadSize + kRnnNoiseSize);
        compute_gru_cpp(&st->denoise_gru, st->denoise_gru_state, gainIn);
        compute_dense_cpp(&st->denoise_output, G, st->denoise_gru_state);
        for (float& g : G) g = std::min(g, 1.0f);
        interp_band_gain(st->gains, G);
    }
    std::copy(f, f + kRnnFeatures, st->features);

    // Leaves synthesis_mem untouched, so a stream that wants continuous output must pass synth on
    // every frame.
    if (synth == nullptr) return;
    // Model synthesis: pitch-enhance, apply the gains, transform back and overlap-add.
    if (E >= 0.04f) PitchFilter(X, P, Ex, Ep, Exp, G);
    for (int k = 0; k < kRnnBins; ++k) {
        X[2 * k] *= st->gains[k];
        X[2 * k + 1] *= st->gains[k];
    }
    float y[kRnnWindow];
    inverse_transform(y, X, &st->block);
    apply_window(y, &st->block);
    // The first half of the window covers the previous frame, so the output lags the input by 160
    // samples. The second half waits in synthesis_mem for the next call.
    for (int i = 0; i < kRnnFrame; ++i) synth[i] = TE::dsp::Sat16(y[i] + st->synthesis_mem[i]);
    std::copy(y + kRnnFrame, y + kRnnWindow, st->synthesis_mem);
}
