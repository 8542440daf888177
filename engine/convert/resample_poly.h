#pragma once
// Polyphase resampler of interleaved 16-bit PCM for the rate ratios 1:2, 1:3, 1:6, 2:1, 3:1 and
// 6:1 (256-tap low-pass phases with unity gain at 0 Hz). It keeps its phase, not its input: the
// caller keeps the unconsumed tail and presents it again in front of new input.
#include <cstdint>
#include <span>

namespace TE {

inline constexpr uint32_t RESAMPLE_VALID = 0x12345678;
inline constexpr uint32_t RESAMPLE_INVALID = 0xdeadbeef;
inline constexpr int RESAMPLE_TAPS = 256;

// One filter table: Q phases of 256 coefficients for up-sampling 1:Q, one symmetric phase for
// down-sampling P:1.
struct resample_filter {
    int P;
    int Q;
    int taps;
    const float* coeffs;
    const char* name;  // "FILTER_I1O3B12N256" and so on
};

// The six tables, built on first use.
std::span<const resample_filter> resample_filters();

struct resample_state;
using resample_fn = int (*)(resample_state* s, const uint8_t* in, int inLen, int* unconsumed, uint8_t* out,
                            int outCap);

struct resample_state {
    uint32_t mark = RESAMPLE_INVALID;
    int type = 0;  // channels: 1 mono, 2 stereo
    int in_rate = 0;
    int out_rate = 0;
    int in_bits = 16;
    int out_bits = 16;
    int P = 0;  // input : output after dividing by the greatest common divisor
    int Q = 0;
    const resample_filter* filter = nullptr;
    int taps = 0;
    int p_mod_q = 0;
    int p_div_q = 0;
    int phase = 0;
    resample_fn fn = nullptr;
};

// 0, or -1 (null state, type not 1 or 2 (state invalidated), rates not positive or ratio without
// a table (the state then produces nothing)).
int resample_init(resample_state* s, int type, int inRate, int outRate);
// Marks the state invalid.
void resample_invalidate(resample_state* s);
// Resamples in (inLen bytes) into out (outCap bytes); returns the bytes written, 0 for missing
// buffers or no input, -1 for an invalid state. *unconsumed receives the input bytes at the end
// of in that were not used.
int resample_process(resample_state* s, const uint8_t* in, int inLen, int* unconsumed, uint8_t* out,
                     int outCap);
// Bytes of history one output needs: (taps - 1) x channels x 2; -1 for an invalid state.
int resample_src_size(const resample_state* s);

int resample_proc_mono_16bits_c(resample_state* s, const uint8_t* in, int inLen, int* unconsumed,
                                uint8_t* out, int outCap);
int resample_proc_stereo_16bits_c(resample_state* s, const uint8_t* in, int inLen, int* unconsumed,
                                  uint8_t* out, int outCap);

}  // namespace TE
