/*
 * Resamples interleaved 16-bit PCM by sliding a 256-tap window over the input and taking one dot
 * product per output sample. The six coefficient tables are computed once, on first use, and
 * resample_init points a state at the one for its reduced ratio. resample_process checks the state
 * and calls the mono or stereo entry, both of which run the same Process loop. Between calls the
 * state carries only the phase, so the caller must present the unconsumed bytes again ahead of new
 * input.
 */
#include "engine/convert/resample_poly.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace TE {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pass band as a share of the lower Nyquist frequency.
constexpr double kPassShare = 0.9;

double Blackman(double d, double halfSpan) {
    const double x = (d + halfSpan) / (2.0 * halfSpan);  // 0..1 over the window
    if (x <= 0.0 || x >= 1.0) return 0.0;
    return 0.42 - 0.5 * std::cos(2 * kPi * x) + 0.08 * std::cos(4 * kPi * x);
}

// The value at 0 is the limit of the function and avoids dividing 0 by 0.
double Sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// Phase `o` of Q for up-sampling, or the single phase of P:1 down-sampling; each phase sums to 1.
void FillPhase(float* dst, double center, double cutoff) {
    double sum = 0.0;
    std::array<double, RESAMPLE_TAPS> c{};
    for (int i = 0; i < RESAMPLE_TAPS; ++i) {
        const double d = i - center;
        // The cutoff is in cycles per input sample. The window reaches 129 samples to each side
        // while d stays within 128, so no tap falls on the zero edge of the window.
        c[i] = 2.0 * cutoff * Sinc(2.0 * cutoff * d) * Blackman(d, RESAMPLE_TAPS / 2.0 + 1.0);
        sum += c[i];
    }
    // Dividing by the sum gives every phase the same gain; phases with unequal sums would put a
    // ripple on a constant input.
    for (int i = 0; i < RESAMPLE_TAPS; ++i) dst[i] = static_cast<float>(c[i] / sum);
}

struct Tables {
    std::vector<float> data[6];
    resample_filter filters[6];

    Tables() {
        static constexpr struct {
            int P, Q;
            const char* name;
        } kRows[6] = {{1, 2, "FILTER_I1O2B12N256"}, {1, 3, "FILTER_I1O3B12N256"},
                      {1, 6, "FILTER_I1O6B12N256"}, {2, 1, "FILTER_I2O1B12N256"},
                      {3, 1, "FILTER_I3O1B12N256"}, {6, 1, "FILTER_I6O1B12N256"}};
        for (int r = 0; r < 6; ++r) {
            const int P = kRows[r].P;
            const int Q = kRows[r].Q;
            data[r].resize(static_cast<size_t>(Q) * RESAMPLE_TAPS);
            if (Q > 1) {
                // The output of phase o lies o / Q of an input sample after entry 127.
                for (int o = 0; o < Q; ++o)
                    FillPhase(&data[r][static_cast<size_t>(o) * RESAMPLE_TAPS],
                              127.0 + static_cast<double>(o) / Q, 0.5 * kPassShare);
            } else {
                FillPhase(data[r].data(), (RESAMPLE_TAPS - 1) / 2.0, 0.5 * kPassShare / P);
            }
            // The filter keeps a bare pointer into data[r], so that vector must not be resized or
            // moved after this point.
            filters[r] = resample_filter{P, Q, RESAMPLE_TAPS, data[r].data(), kRows[r].name};
        }
    }
};

const Tables& GetTables() {
    // A function-local static is built once even with several threads calling, and it stays in
    // place, so states may keep pointers to its filters.
    static const Tables tables;
    return tables;
}

int16_t ClipTrunc(float y) {
    // The limits are tested on the float because converting an out-of-range value to int16_t is
    // undefined. In range the fraction is cut off: -1.9 becomes -1.
    if (y > 32767.0f) return 32767;
    if (y < -32768.0f) return -32768;
    return static_cast<int16_t>(y);
}

// Dot product of 256 samples and taps in sixteen partial sums, which the compiler turns into
// vector lanes (the sums are added in a fixed order, so a result differs from a single running
// sum only in float rounding).
float Dot(const float* x, const float* h) {
    float acc[16] = {};
    for (int i = 0; i < RESAMPLE_TAPS; i += 16)
        for (int k = 0; k < 16; ++k) acc[k] += x[i + k] * h[i + k];
    // Folds the upper half of the sums onto the lower half, 16 to 8 to 4 to 2 to 1.
    for (int w = 8; w > 0; w /= 2)
        for (int k = 0; k < w; ++k) acc[k] += acc[k + w];
    return acc[0];
}

int Process(resample_state* s, int ch, const uint8_t* in, int inLen, int* unconsumed, uint8_t* out,
            int outCap) {
    const int frameBytes = ch * 2;
    const int d = inLen / frameBytes;
    const int outFrames = outCap / frameBytes;
    // With less than one full window, or no room for a frame, all input is handed back and the
    // phase stays as it is.
    if (s->filter == nullptr || d < RESAMPLE_TAPS || outFrames < 1) {
        *unconsumed = inLen;
        return 0;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(in);
    auto* dst = reinterpret_cast<int16_t*>(out);
    const float* table = s->filter->coeffs;
    // One channel's input is converted to float once per block, so every output is a plain
    // dot product over contiguous floats; blocks overlap by the filter length.
    constexpr int kBlock = 2048;
    float x[kBlock];
    int pos = 0;
    int produced = 0;
    int o = s->phase;
    while (pos + RESAMPLE_TAPS <= d && produced < outFrames) {
        const int base = pos;
        // The loop condition leaves at least 256 frames here, so each pass yields at least one
        // output and the loop ends.
        const int avail = d - base < kBlock ? d - base : kBlock;
        int endPos = pos;
        int endPhase = o;
        int endProduced = produced;
        for (int c = 0; c < ch; ++c) {
            const int16_t* src = samples + static_cast<size_t>(base) * ch + c;
            for (int i = 0; i < avail; ++i) x[i] = static_cast<float>(src[static_cast<size_t>(i) * ch]);
            // Each channel starts from the same position, phase and output count, so all channels
            // take identical steps and the end values of the last one hold for all.
            int p = pos;
            int ph = o;
            int n = produced;
            while (p + RESAMPLE_TAPS <= base + avail && n < outFrames) {
                const float y = Dot(x + (p - base), table + static_cast<size_t>(ph) * RESAMPLE_TAPS);
                dst[static_cast<size_t>(n) * ch + c] = ClipTrunc(y);
                ++n;
                // Advances by P / Q input samples in whole numbers. At 1:3 the phases 0, 1 and 2
                // use the same window before p moves on by one; at 3:1 the phase stays 0 and p
                // moves by 3.
                ph += s->p_mod_q;
                p += s->p_div_q;
                if (ph >= s->Q) {
                    ph -= s->Q;
                    ++p;
                }
            }
            endPos = p;
            endPhase = ph;
            endProduced = n;
        }
        pos = endPos;
        o = endPhase;
        produced = endProduced;
    }
    // Phase and consumed count belong together, since the tail handed back begins at the first
    // sample of the next window. Bytes of an incomplete last frame are part of that tail.
    s->phase = o;
    const int consumed = pos < d ? pos : d;
    *unconsumed = inLen - consumed * frameBytes;
    return produced * frameBytes;
}

}  // namespace

std::span<const resample_filter> resample_filters() {
    return GetTables().filters;
}

int resample_init(resample_state* s, int type, int inRate, int outRate) {
    if (s == nullptr) return -1;
    *s = resample_state{};
    s->mark = RESAMPLE_VALID;
    s->type = type;
    s->in_rate = inRate;
    s->out_rate = outRate;
    if (type != 1 && type != 2) {
        s->mark = RESAMPLE_INVALID;
        return -1;
    }
    s->fn = type == 1 ? resample_proc_mono_16bits_c : resample_proc_stereo_16bits_c;
    // From here on a failure leaves the mark valid but the filter null, so resample_process
    // returns 0 instead of -1.
    if (inRate <= 0 || outRate <= 0) return -1;
    // 16000 to 48000 has the divisor 16000 and reduces to 1:3, the form in which the table rows
    // are listed.
    const int g = std::gcd(inRate, outRate);
    s->P = inRate / g;
    s->Q = outRate / g;
    for (const resample_filter& f : resample_filters()) {
        if (f.P == s->P && f.Q == s->Q) {
            s->filter = &f;
            s->taps = f.taps;
            s->p_mod_q = s->P % s->Q;
            s->p_div_q = s->P / s->Q;
            s->phase = 0;
            return 0;
        }
    }
    return -1;
}

void resample_invalidate(resample_state* s) {
    if (s != nullptr) *s = resample_state{};
}

int resample_process(resample_state* s, const uint8_t* in, int inLen, int* unconsumed, uint8_t* out,
                     int outCap) {
    if (s == nullptr || s->mark != RESAMPLE_VALID || s->fn == nullptr) return -1;
    // On this path *unconsumed is not written, so the caller keeps whatever value it had set.
    if (in == nullptr || unconsumed == nullptr || out == nullptr || inLen <= 0) return 0;
    return s->fn(s, in, inLen, unconsumed, out, outCap);
}

int resample_src_size(const resample_state* s) {
    if (s == nullptr || s->mark != RESAMPLE_VALID) return -1;
    return (RESAMPLE_TAPS - 1) * s->type * 2;
}

int resample_proc_mono_16bits_c(resample_state* s, const uint8_t* in, int inLen, int* unconsumed,
                                uint8_t* out, int outCap) {
    return Process(s, 1, in, inLen, unconsumed, out, outCap);
}

int resample_proc_stereo_16bits_c(resample_state* s, const uint8_t* in, int inLen, int* unconsumed,
                                  uint8_t* out, int outCap) {
    return Process(s, 2, in, inLen, unconsumed, out, outCap);
}

}  // namespace TE
