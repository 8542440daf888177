/*
 * Converts 16-bit samples by a ratio L / M, one channel at a time. Setup reduces the two rates,
 * picks a method function, fills the filter and, for linear methods, the blend tables, and clears
 * the channel state; Run then calls that function for each channel, so setup has to come first.
 * The band-limited methods filter the input, zero-stuffed when L is above 1, and keep one result
 * in M, while the linear ones blend neighbouring samples by table. Histories and phases return to
 * the channel record after each block, so the next block continues the stream.
 */
#include "engine/dsp/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "engine/dsp/filter.h"
#include "engine/dsp/sample_math.h"
#include "engine/dsp/skewed_cascade.h"

using TE::dsp::Flush;
using TE::dsp::FlushMasked;
using TE::dsp::Sat16;

namespace {

int Sections(const VYX_Resample_memory* m) {
    return m->order / 2;
}

// One sample through the cascade of second-order sections (histories: [0] newest).
float FilterSample(const float* B, const float* A, int sections, float* inHist, float* outHist, float x) {
    float v = x;
    for (int s = 0; s < sections; ++s) {
        const float* b = B + 3 * s;
        const float* a = A + 3 * s;
        float* xi = inHist + 3 * s;
        float* yo = outHist + 3 * s;
        // a[0] is not read and counts as 1. The flushed y is also what enters the history, so
        // feedback works on flushed values.
        float y = Flush(b[0] * v + b[1] * xi[0] + b[2] * xi[1] - a[1] * yo[0] - a[2] * yo[1]);
        xi[1] = xi[0];
        xi[0] = v;
        yo[1] = yo[0];
        yo[0] = y;
        v = y;
    }
    return v;
}

// The cascade with its coefficients and state copied into locals for one block: the same
// operations in the same order as FilterSample, but the section count is known at compile time,
// the flush takes no branch, and the state stays in registers instead of going through memory
// for every sample.
// S = 0: any count, through FilterSample on the channel record.
template <int S>
class Cascade {
public:
    Cascade(const VYX_Resample_memory* m, VYX_ResampleChannel* ch) : ch_(ch) {
        for (int s = 0; s < S; ++s) {
            b0_[s] = m->B[3 * s], b1_[s] = m->B[3 * s + 1], b2_[s] = m->B[3 * s + 2];
            a1_[s] = m->A[3 * s + 1], a2_[s] = m->A[3 * s + 2];
            x1_[s] = ch->secIn[3 * s], x2_[s] = ch->secIn[3 * s + 1];
            y1_[s] = ch->secOut[3 * s], y2_[s] = ch->secOut[3 * s + 1];
        }
    }
    // The destructor writes the state back, so a copy could store old values over newer ones.
    // While the object lives, the histories in the record are out of date.
    Cascade(const Cascade&) = delete;
    Cascade& operator=(const Cascade&) = delete;
    ~Cascade() {
        for (int s = 0; s < S; ++s) {
            ch_->secIn[3 * s] = x1_[s], ch_->secIn[3 * s + 1] = x2_[s];
            ch_->secOut[3 * s] = y1_[s], ch_->secOut[3 * s + 1] = y2_[s];
        }
    }
    // One sample through section s.
    float Step(int s, float v) {
        const float y =
            FlushMasked(b0_[s] * v + b1_[s] * x1_[s] + b2_[s] * x2_[s] - a1_[s] * y1_[s] - a2_[s] * y2_[s]);
        x2_[s] = x1_[s];
        x1_[s] = v;
        y2_[s] = y1_[s];
        y1_[s] = y;
        return y;
    }
    float operator()(float x) {
        float v = x;
        for (int s = 0; s < S; ++s) v = Step(s, v);
        return v;
    }

private:
    VYX_ResampleChannel* ch_;
    float b0_[S], b1_[S], b2_[S], a1_[S], a2_[S];
    float x1_[S], x2_[S], y1_[S], y2_[S];
};

// Serves more than 8 sections and also order 0, where FilterSample loops zero times and returns x
// unchanged. It works directly on the record, so there is nothing to save at the end.
template <>
class Cascade<0> {
public:
    Cascade(const VYX_Resample_memory* m, VYX_ResampleChannel* ch) : m_(m), ch_(ch) {}
    float operator()(float x) { return FilterSample(m_->B, m_->A, Sections(m_), ch_->secIn, ch_->secOut, x); }

private:
    const VYX_Resample_memory* m_;
    VYX_ResampleChannel* ch_;
};

// Calls f with the section count as a compile-time constant for the usual orders (2..16), with
// 0 (the general path) otherwise.
template <class F>
int WithSections(const VYX_Resample_memory* m, F&& f) {
    switch (Sections(m)) {
        case 1:
            return f(std::integral_constant<int, 1>{});
        case 2:
            return f(std::integral_constant<int, 2>{});
        case 3:
            return f(std::integral_constant<int, 3>{});
        case 4:
            return f(std::integral_constant<int, 4>{});
        case 5:
            return f(std::integral_constant<int, 5>{});
        case 6:
            return f(std::integral_constant<int, 6>{});
        case 7:
            return f(std::integral_constant<int, 7>{});
        case 8:
            return f(std::integral_constant<int, 8>{});
        default:
            return f(std::integral_constant<int, 0>{});
    }
}

// Keeps one sample in M of the (possibly filtered) stream; the phase carries across blocks.
class Decimator {
public:
    Decimator(const VYX_Resample_memory* m, VYX_ResampleChannel* ch)
        : ch_(ch), M_(m->M), phase_(ch->decPhase) {}
    Decimator(const Decimator&) = delete;
    Decimator& operator=(const Decimator&) = delete;
    ~Decimator() { ch_->decPhase = phase_; }
    // phase_ counts the samples still to drop. With M = 3 and phase 0 it keeps one, then goes 2,
    // 1, 0 and keeps the next; a block of 4 samples ends at 2, so the following block drops two
    // first.
    bool operator()() {
        const bool keep = phase_ <= 0;
        phase_ = keep ? M_ - 1 : phase_ - 1;
        return keep;
    }

private:
    VYX_ResampleChannel* ch_;
    int32_t M_;
    int32_t phase_;
};

enum class LinearFilter { kNone, kBefore, kAfter };

template <int S>
int Linear(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
           int16_t* out, LinearFilter filter) {
    Cascade<S> filt(m, ch);
    int p = ch->interpPos;
    int j = ch->tablePhase;
    const int L = m->L;
    // The older neighbour must come from the same side of the filter as cur: filtered for kBefore,
    // raw input otherwise.
    float prev = filter == LinearFilter::kBefore ? ch->lastFiltered : static_cast<float>(ch->lastIn);
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        float x = in[i * stride];
        float cur = filter == LinearFilter::kBefore ? filt(x) : x;
        // p never falls behind i because advance is not negative. For L = 3, M = 2 the advances
        // are 0, 1, 1, so some inputs give two outputs; when M is larger than L, p can run ahead
        // and inputs pass without output.
        while (p == i) {
            float v = cur * m->w[j] + prev * m->w2[j];
            if (filter == LinearFilter::kAfter) v = filt(v);
            out[produced * stride] = Sat16(v);
            ++produced;
            j = (j + 1) % L;
            // advance[j] is the step that leads to entry j, so j has to move first.
            p += m->advance[j];
        }
        prev = cur;
    }
    // Rebases the position to the next block: with L = 1, M = 4 and 6 samples, outputs fall at 0
    // and 4, p ends at 8 and the next one is due at index 2.
    ch->interpPos = p - count;
    ch->tablePhase = j;
    if (count > 0) ch->lastIn = in[(count - 1) * stride];
    ch->lastFiltered = prev;
    return produced;
}

}  // namespace

void VYX_filterc(const float* B, const float* A, int sections, float* x, int count, float* inHist,
                 float* outHist) {
    for (int i = 0; i < count; ++i) x[i] = FilterSample(B, A, sections, inHist, outHist, x[i]);
}

int VYX_I_Shannon(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                  int16_t* out) {
    return WithSections(m, [&](auto sections) {
        Cascade<decltype(sections)::value> filt(m, ch);
        int produced = 0;
        for (int i = 0; i < count; ++i) {
            for (int r = 0; r < m->L; ++r) {
                float v = filt(r == 0 ? static_cast<float>(in[i * stride]) : 0.0f);
                out[produced++ * stride] = Sat16(v);
            }
        }
        return produced;
    });
}

int VYX_D_Shannon(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                  int16_t* out) {
    return WithSections(m, [&](auto sections) {
        constexpr int S = decltype(sections)::value;
        Decimator keep(m, ch);
        int produced = 0;
        auto input = [&](int i) { return static_cast<float>(in[i * stride]); };
        auto output = [&](float v) {
            // keep counts its own calls, so output must be called for each filtered sample in
            // stream order, including those that are dropped.
            if (keep()) out[produced++ * stride] = Sat16(v);
        };
        if constexpr (S == 0) {
            Cascade<0> filt(m, ch);
            for (int i = 0; i < count; ++i) output(filt(input(i)));
        } else {
            // Every input goes through the whole cascade, which dominates: run it over the block
            // with the sections side by side.
            TE::dsp::SkewedSections<S> filt(m->B, m->A, 3, ch->secIn, ch->secOut, 3);
            filt.template Run<TE::dsp::SectionForm::kDirect>(count, input, output);
            // Cascade stores its histories on destruction; here the explicit Save does it, so the
            // next block can carry on from them.
            filt.Save(ch->secIn, ch->secOut, 3);
        }
        return produced;
    });
}

int VYX_I_D_Shannon(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                    int16_t* out) {
    return WithSections(m, [&](auto sections) {
        Cascade<decltype(sections)::value> filt(m, ch);
        Decimator keep(m, ch);
        int produced = 0;
        for (int i = 0; i < count; ++i) {
            for (int r = 0; r < m->L; ++r) {
                float v = filt(r == 0 ? static_cast<float>(in[i * stride]) : 0.0f);
                // For L = 3 and M = 2, two inputs make six filtered samples, of which 0, 2 and 4
                // are kept from phase 0.
                if (keep()) out[produced++ * stride] = Sat16(v);
            }
        }
        return produced;
    });
}

int VYX_DD_Resample(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                    int16_t* out) {
    Decimator keep(m, ch);
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        if (keep()) out[produced++ * stride] = in[i * stride];
    }
    return produced;
}

int VYX_D_ID_Linear(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                    int16_t* out) {
    return Linear<0>(m, ch, in, count, stride, out, LinearFilter::kNone);
}

int VYX_I_D_Linear(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                   int16_t* out) {
    return WithSections(m, [&](auto sections) {
        return Linear<decltype(sections)::value>(m, ch, in, count, stride, out, LinearFilter::kAfter);
    });
}

int VYX_D_I_Linear(VYX_Resample_memory* m, VYX_ResampleChannel* ch, const int16_t* in, int count, int stride,
                   int16_t* out) {
    return WithSections(m, [&](auto sections) {
        return Linear<decltype(sections)::value>(m, ch, in, count, stride, out, LinearFilter::kBefore);
    });
}

void VYX_ResampleCalcu_API(VYX_Resample_memory* m) {
    // Cleared first, so each early return below leaves a record that Run refuses.
    m->methodFunc = nullptr;
    if (m->inRate <= 0 || m->outRate <= 0) return;
    const int g = std::gcd(m->inRate, m->outRate);
    const int L = m->outRate / g;
    const int M = m->inRate / g;
    m->L = L;
    m->M = M;
    if (L > kVyxResampleMaxFactor || M > kVyxResampleMaxFactor || m->order > kVyxResampleMaxOrder ||
        m->order < 0) {
        return;
    }
    VYX_ResampleMethod method = nullptr;
    bool shannon = false;
    switch (m->method) {
        case 0:
            shannon = true;
            // Equal rates give L = M = 1 and end up here, so they are filtered as well and
            // noFilter is not consulted.
            if (M == 1) {
                method = VYX_I_Shannon;
            } else if (L == 1) {
                method = m->noFilter == 1 ? VYX_DD_Resample : VYX_D_Shannon;
            } else {
                method = VYX_I_D_Shannon;
            }
            break;
        case 1:
        case 2:
            // The filter works on the higher-rate side: ahead of the interpolation when the rate
            // drops, to remove what would alias, and behind it otherwise, to remove images. Cases
            // 3 and 4 each leave the filter out in one direction.
            method = L < M ? VYX_D_I_Linear : VYX_I_D_Linear;
            break;
        case 3:
            method = L < M ? VYX_D_I_Linear : VYX_D_ID_Linear;
            break;
        case 4:
            method = L < M ? VYX_D_ID_Linear : VYX_I_D_Linear;
            break;
        case 5:
            method = VYX_D_ID_Linear;
            break;
        default:
            return;
    }
    std::memset(m->B, 0, sizeof(m->B));
    std::memset(m->A, 0, sizeof(m->A));
    if (shannon) {
        // The filter runs at inRate * L, and c is half the lower of the two rates as a fraction of
        // that. For 44100 to 48000, L = 160 and M = 147, so c is 1/320.
        const float c = 1.0f / (2.0f * static_cast<float>(std::max(L, M)));
        VYX_ChebyII_Lowpassc(m->order, m->B, m->A, 0.93f * c, c);
        // Zero-stuffing lowers the level by L. Scaling one section's numerator scales the whole
        // cascade, so the first is enough.
        for (int k = 0; k < 3; ++k) m->B[k] *= static_cast<float>(L);
    } else {
        const float l = static_cast<float>(M) / static_cast<float>(L);
        for (int j = 0; j < L; ++j) {
            // The last entry uses M itself, because L * l may round to just below it, which would
            // make advance one too small and the weight nearly 1 instead of 0.
            const float next = j == L - 1 ? static_cast<float>(M) : static_cast<float>(j + 1) * l;
            const float cur = static_cast<float>(j) * l;
            m->advance[j] = static_cast<int>(next) - static_cast<int>(cur);
            m->w[j] = next - std::floor(next);
            m->w2[j] = 1.0f - m->w[j];
        }
        const float c = static_cast<float>(std::min(L, M)) / (2.0f * static_cast<float>(std::max(L, M)));
        VYX_ChebyII_Lowpassc(m->order, m->B, m->A, 0.93f * c, c);
    }
    std::memset(m->ch, 0, sizeof(m->ch));
    // Entry L - 1 has w = 0, so the first linear output is the older sample, zero after the reset,
    // and the walk then moves to entry 0.
    for (auto& ch : m->ch) ch.tablePhase = L - 1;
    m->methodFunc = method;
}

void VYX_ResampleRun_API(VYX_Resample_memory* m, const int16_t* in, int count, int16_t* out, int* outCount) {
    *outCount = 0;
    if (m->methodFunc == nullptr || count <= 0) return;
    if (m->channels == 1) {
        *outCount = m->methodFunc(m, &m->ch[0], in, count, 1, out);
    } else if (m->channels == 2) {
        const int per = count / 2;
        int left = m->methodFunc(m, &m->ch[0], in, per, 2, out);
        // Both channels start from the same reset and get equal counts, so they write equally many
        // samples and left stands for both. An odd count leaves its last sample unread.
        m->methodFunc(m, &m->ch[1], in + 1, per, 2, out + 1);
        *outCount = 2 * left;
    }
}
