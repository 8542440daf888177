#pragma once
// Small recurrent network that estimates, for 10 ms frames of 16000 Hz speech, a suppression
// gain for each of 22 bands and a voice-activity probability, from band energies, cepstral and
// pitch features. Weights are loaded from a byte blob (see rnn_weights.h).
#include <cstddef>
#include <cstdint>
#include <span>

struct RnnKissFft;

// Activations of a layer.
constexpr int32_t RNN_ACTIVATION_TANH = 0;
constexpr int32_t RNN_ACTIVATION_SIGMOID = 1;
constexpr int32_t RNN_ACTIVATION_RELU = 2;

struct RnnDenseLayer {
    const float* bias;
    const float* input_weights;  // input-major: weight from input j to neuron i at j * neurons + i
    int32_t nb_inputs;
    int32_t nb_neurons;
    int32_t activation;
};

struct RnnGruLayer {
    const float* bias;               // [update N, reset N, candidate N]
    const float* input_weights;      // input-major, stride 3N
    const float* recurrent_weights;  // input-major, stride 3N
    int32_t nb_inputs;
    int32_t nb_neurons;
    int32_t activation;
};

// Sizes of the network.
constexpr int kRnnFrame = 160;   // samples per sub-frame at 16000 Hz
constexpr int kRnnWindow = 320;  // transform length
constexpr int kRnnBins = 161;    // 50 Hz bins
constexpr int kRnnBands = 22;
constexpr int kRnnFeatures = 42;
constexpr int kRnnPitchBuf = 576;  // samples
constexpr int kRnnPitchMin = 20;   // samples
constexpr int kRnnPitchMax = 256;  // samples
constexpr int kRnnCepsMem = 8;
constexpr int kRnnVadSize = 24, kRnnNoiseSize = 48, kRnnDenoiseSize = 96;

// Weight count of each layer in table order, and their total.
constexpr size_t kRnnWeightCount = (42 * 24 + 24) + (24 * 72 * 2 + 72) + (90 * 144 + 48 * 144 + 144) +
                                   (114 * 288 + 96 * 288 + 288) + (96 * 22 + 22) + (24 * 1 + 1);

struct RnnTransformBlock {
    int32_t flag;  // 0 not built, 1 built, -1 failed
    RnnKissFft* fft;
    float half_window[160];
    float dct_table[22 * 22];
};

struct RnnNsState {
    float analysis_mem[kRnnFrame];
    float synthesis_mem[kRnnFrame];
    float cepstral_mem[kRnnCepsMem][kRnnBands];
    int32_t memid;
    float pitch_buf[kRnnPitchBuf];
    float last_gain;
    int32_t last_period;  // samples, >= 20
    float mem_hp_x[2];
    float vad_gru_state[kRnnVadSize];
    float noise_gru_state[kRnnNoiseSize];
    float denoise_gru_state[kRnnDenoiseSize];
    int32_t sample_rate;  // 16000
    int32_t frame_ms;     // 10
    void* spare;
    RnnDenseLayer input_dense;
    RnnGruLayer vad_gru;
    RnnGruLayer noise_gru;
    RnnGruLayer denoise_gru;
    RnnDenseLayer denoise_output;
    RnnDenseLayer vad_output;
    float weights[kRnnWeightCount];
    RnnTransformBlock block;
    // Results of the last sub-frame.
    float gains[kRnnBins];
    float vad;
    float features[kRnnFeatures];  // inputs of the last sub-frame (0 when silent)
};

// A model with the built-in weights; null when memory or the transform set-up fails.
RnnNsState* RnnNsCreate();
// A model with weights from a blob (see rnn_weights.h); null when the blob is malformed.
RnnNsState* RnnNsCreateFrom(std::span<const uint8_t> blob);
// Releases the transform set-up and the model; null is ignored.
void RnnNsDestroy(RnnNsState* st);

// Runs one sub-frame of 160 samples: st->gains receives 161 per-bin gains and st->vad the
// voice-activity probability; synth (may be null) receives the model's own output (160).
void RnnNsProcessFrame(RnnNsState* st, const int16_t* in, int16_t* synth);

// Builds the transform block once; flag 1 on success, -1 on failure.
void check_init(RnnTransformBlock* block);
// x[i] and x[319 - i] times the half window, i < 160.
void apply_window(float* x, const RnnTransformBlock* block);
// Complex FFT of 320 real samples scaled by 1/320; out holds bins 0..160 as (re, im) pairs.
void forward_transform(float* out, const float* in, const RnnTransformBlock* block);
// Inverse of forward_transform from bins 0..160 (conjugate-symmetric); out 320 samples.
void inverse_transform(float* out, const float* in, const RnnTransformBlock* block);
// Orthonormal DCT-II of 22 values.
void dct(float* out, const float* in, const RnnTransformBlock* block);
// Triangular band energies of a 161-bin spectrum ((re, im) pairs) into E[22].
void compute_band_energy(float* E, const float* X);
// Triangular band correlation Re(X conj(P)) into E[22].
void compute_band_corr(float* E, const float* X, const float* P);
// Linear interpolation of 22 band gains to 161 bins (bin 160 stays 0).
void interp_band_gain(float* g, const float* G);
void compute_dense_cpp(const RnnDenseLayer* layer, float* out, const float* in);
void compute_gru_cpp(const RnnGruLayer* layer, float* state, const float* in);
// tanh approximation from a 201-entry table; 1 at x >= 8, -1 at x <= -8, 0 for NaN.
float tansig_approx(float x);
float sigmoid_approx(float x);
// Band layout, in units of 4 bins.
extern const int16_t eband5ms[22];
