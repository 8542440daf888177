#include "engine/dsp/filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "engine/dsp/sample_math.h"
#include "engine/dsp/skewed_cascade.h"

using TE::dsp::Flush;
using TE::dsp::Sat16;

void VYX_FilterReset_API(VYX_Filter_memory* m) {
    std::memset(m->ch, 0, sizeof(m->ch));
}

void VYX_FilterCalcu_API_FromMatlabTable(VYX_Filter_memory* m, const float num[4][6], const float den[4][6]) {
    for (int s = 0; s < 3; ++s) {
        for (int j = 0; j < 3; ++j) {
            m->B[3 * s + j] = num[s][0] * num[s][3 + j];
            m->A[3 * s + j] = den[s][0] * den[s][3 + j];
        }
    }
    for (int j = 0; j < 3; ++j) {
        m->B[6 + j] *= num[3][0];
        m->A[6 + j] *= den[3][0];
    }
    m->nb = 7;
    m->na = 7;
    m->order = 6;
    m->sections = 3;
    m->sectionOrder = 2;
    m->kind = kVyxFilterSections;
}

namespace {

// Shifts the last `keep` history samples to the front and appends the channel's frame; returns
// the index of the frame's first sample in the history.
int AppendInput(VYX_FilterChannel* ch, int keep, const int16_t* in, int count, int stride) {
    // Frames sit at the end of the history, the kept past samples just before them.
    const int start = kVyxFilterHistory - count;
    std::memmove(ch->inHistory + start - keep, ch->inHistory + kVyxFilterHistory - keep,
                 sizeof(int16_t) * keep);
    for (int i = 0; i < count; ++i) ch->inHistory[start + i] = in[i * stride];
    return start;
}

}  // namespace

void QDSPfir(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
             int16_t* out) {
    const int nb = m->nb;
    if (nb < 1 || nb - 1 + count > kVyxFilterHistory) return;
    int start = AppendInput(ch, nb - 1, in, count, stride);
    for (int n = 0; n < count; ++n) {
        double acc = 0.0;
        const int16_t* x = ch->inHistory + start + n;
        for (int k = 0; k < nb; ++k) acc += static_cast<double>(m->B[k]) * x[-k];
        out[n * stride] = Sat16(static_cast<float>(acc));
    }
}

void QDSPiir(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
             int16_t* out) {
    const int nb = m->nb;
    const int na = m->na;
    if (nb < 1 || na < 1 || nb - 1 + count > kVyxFilterHistory || na - 1 + count > kVyxFilterHistory) return;
    int start = AppendInput(ch, nb - 1, in, count, stride);
    // Output history: the last na - 1 outputs sit just before the frame's slots.
    const int ostart = kVyxFilterHistory - count;
    const int keep = na - 1;
    for (int k = 0; k < keep; ++k) {
        ch->outHistory[ostart - keep + k] = Flush(ch->outHistory[kVyxFilterHistory - keep + k]);
    }
    for (int n = 0; n < count; ++n) {
        double acc = 0.0;
        const int16_t* x = ch->inHistory + start + n;
        for (int k = 0; k < nb; ++k) acc += static_cast<double>(m->B[k]) * x[-k];
        const float* y = ch->outHistory + ostart + n;
        for (int k = 1; k < na; ++k) acc -= static_cast<double>(m->A[k]) * y[-k];
        ch->outHistory[ostart + n] = static_cast<float>(acc);
    }
    for (int n = 0; n < count; ++n) out[n * stride] = Sat16(ch->outHistory[ostart + n]);
}

namespace {

// One chain of order-N sections over a block of samples, section by section: each section is a
// causal filter of the previous one's output, so running it over the whole block before the next
// gives the same values as sample by sample, while its coefficients and state stay in registers
// instead of being read and shifted through memory for every sample.
template <int N>
void RunSections(VYX_Filter_memory* m, VYX_FilterChannel* ch, float* v, int count) {
    constexpr int kStep = N + 1;
    for (int s = 0; s < m->sections; ++s) {
        const float* b = m->B + kStep * s;
        const float* a = m->A + kStep * s;
        float bk[kStep], ak[kStep], xi[N], yo[N];  // xi[0], yo[0]: newest past input and output
        for (int k = 0; k < kStep; ++k) {
            bk[k] = b[k];
            ak[k] = a[k];
        }
        for (int k = 0; k < N; ++k) {
            xi[k] = ch->secIn[N * s + k];
            yo[k] = ch->secOut[N * s + k];
        }
        for (int n = 0; n < count; ++n) {
            const float x = v[n];
            float y = bk[0] * x;
            for (int k = 1; k <= N; ++k) y += bk[k] * xi[k - 1] - ak[k] * yo[k - 1];
            y = Flush(y);
            for (int k = N - 1; k > 0; --k) {
                xi[k] = xi[k - 1];
                yo[k] = yo[k - 1];
            }
            xi[0] = x;
            yo[0] = y;
            v[n] = y;
        }
        for (int k = 0; k < N; ++k) {
            ch->secIn[N * s + k] = xi[k];
            ch->secOut[N * s + k] = yo[k];
        }
    }
}

}  // namespace

void filterNOrNsSec(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
                    int16_t* out) {
    const int N = m->sectionOrder == 4 ? 4 : 2;
    const int stepCoeff = N + 1;
    const int sections = m->sections;
    if (sections < 1 || sections * stepCoeff > kVyxFilterCoeffs || sections * N > kVyxFilterCoeffs) return;
    if (N == 2 && sections <= 8) {
        // Second-order sections side by side over the whole call (no block limit needed: nothing
        // is buffered).
        auto input = [&](int i) { return static_cast<float>(in[i * stride]); };
        int done = 0;
        auto output = [&](float v) { out[done++ * stride] = Sat16(v); };
        auto run = [&](auto chain) {
            chain.template Run<TE::dsp::SectionForm::kPaired>(count, input, output);
            chain.Save(ch->secIn, ch->secOut, 2);
        };
        switch (sections) {
            case 1:
                run(TE::dsp::SkewedSections<1>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 2:
                run(TE::dsp::SkewedSections<2>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 3:
                run(TE::dsp::SkewedSections<3>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 4:
                run(TE::dsp::SkewedSections<4>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 5:
                run(TE::dsp::SkewedSections<5>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 6:
                run(TE::dsp::SkewedSections<6>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            case 7:
                run(TE::dsp::SkewedSections<7>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
            default:
                run(TE::dsp::SkewedSections<8>(m->B, m->A, 3, ch->secIn, ch->secOut, 2));
                return;
        }
    }
    float block[kVyxFilterMaxFrame];
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, kVyxFilterMaxFrame);
        for (int i = 0; i < n; ++i) block[i] = in[(done + i) * stride];
        if (N == 4) {
            RunSections<4>(m, ch, block, n);
        } else {
            RunSections<2>(m, ch, block, n);
        }
        for (int i = 0; i < n; ++i) out[(done + i) * stride] = Sat16(block[i]);
        done += n;
    }
}

namespace {

void MovingAverage(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int16_t* out) {
    const int len = m->nb;
    if (len < 1 || len > kVyxFilterHistory) return;
    const float inv = 1.0f / static_cast<float>(len);
    // Position and sum in locals, the position wrapped by a compare: the same steps as keeping
    // them in the record with a modulo per sample.
    int pos = ch->maPosition;
    int32_t sum = ch->maSum;
    for (int n = 0; n < count; ++n) {
        if (pos < 0 || pos >= len) pos = 0;
        int16_t x = in[n];
        sum += x - ch->inHistory[pos];
        ch->inHistory[pos] = x;
        pos = pos + 1 == len ? 0 : pos + 1;
        out[n] = static_cast<int16_t>(static_cast<float>(sum) * inv);
    }
    ch->maPosition = pos;
    ch->maSum = sum;
}

void RunChannel(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
                int16_t* out) {
    switch (m->kind) {
        case kVyxFilterFir:
            QDSPfir(m, ch, in, count, stride, out);
            break;
        case kVyxFilterIir:
            QDSPiir(m, ch, in, count, stride, out);
            break;
        case kVyxFilterSections:
            filterNOrNsSec(m, ch, in, count, stride, out);
            break;
        default:
            break;
    }
}

}  // namespace

void VYX_FilterRun_API(VYX_Filter_memory* m, const int16_t* in, int count, int16_t* out) {
    if (count <= 0) return;
    if (m->channels == 2) {
        const int per = count / 2;
        if (per > kVyxFilterMaxFrame || m->kind == kVyxFilterMovingAverage) return;
        RunChannel(m, &m->ch[0], in, per, 2, out);
        RunChannel(m, &m->ch[1], in + 1, per, 2, out + 1);
        return;
    }
    if (count > kVyxFilterMaxFrame) return;
    if (m->kind == kVyxFilterMovingAverage) {
        MovingAverage(m, &m->ch[0], in, count, out);
    } else {
        RunChannel(m, &m->ch[0], in, count, 1, out);
    }
}

void VYX_FilterfRun_API(VYX_Filterf_memory* m, const float* in, int count, float* out) {
    constexpr int kHist = 1256;
    const int nb = m->nb;
    const int na = m->kind == 0 ? m->na : 1;
    if (count <= 0 || nb < 1 || nb > 202 || na < 1 || na > 200 || nb - 1 + count > kHist ||
        na - 1 + count > kHist) {
        return;
    }
    const int start = kHist - count;
    std::memmove(m->inHistory + start - (nb - 1), m->inHistory + kHist - (nb - 1), sizeof(float) * (nb - 1));
    for (int i = 0; i < count; ++i) m->inHistory[start + i] = in[i];
    for (int k = 0; k < na - 1; ++k) {
        m->outHistory[start - (na - 1) + k] = Flush(m->outHistory[kHist - (na - 1) + k]);
    }
    for (int n = 0; n < count; ++n) {
        double acc = 0.0;
        for (int k = 0; k < nb; ++k) acc += m->B[k] * m->inHistory[start + n - k];
        for (int k = 1; k < na; ++k) acc -= m->A[k] * m->outHistory[start + n - k];
        m->outHistory[start + n] = acc;
    }
    for (int n = 0; n < count; ++n) out[n] = static_cast<float>(m->outHistory[start + n]);
}

void VYX_FDAbandEQfilter_A2D(float B[3], float A[3], float w0, float G, float bw, float GB) {
    double beta = std::tan(bw / 2.0) * std::sqrt((GB * GB - 1.0) / (G * G - GB * GB));
    double c = std::cos(w0);
    B[0] = static_cast<float>((1.0 + G * beta) / (1.0 + beta));
    B[1] = static_cast<float>(-2.0 * c / (1.0 + beta));
    B[2] = static_cast<float>((1.0 - G * beta) / (1.0 + beta));
    A[0] = 1.0f;
    A[1] = static_cast<float>(-2.0 * c / (1.0 + beta));
    A[2] = static_cast<float>((1.0 - beta) / (1.0 + beta));
}

void VYX_ChebyII_Lowpassc(int order, float* B, float* A, float wp, float ws) {
    (void)wp;  // with the order fixed, the stopband edge alone places the response
    if (order < 2) return;
    const int sections = order / 2;
    const double kPi = 3.14159265358979323846;
    const double omegaS = std::tan(kPi * ws);  // prewarped stopband edge
    const double mu = std::log(63245.55) / order;
    for (int s = 0; s < sections; ++s) {
        const double theta = kPi * (2 * s + 1) / (2.0 * order);
        // Type I prototype pole, inverted to the type II pole and scaled to the stopband edge.
        std::complex<double> proto(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        std::complex<double> pole = omegaS / proto;
        const double zero = omegaS / std::cos(theta);  // zeros at +-j zero
        const double a1 = -2.0 * pole.real();
        const double a0 = std::norm(pole);
        const double z2 = zero * zero;
        // Bilinear transform s = (1 - z^-1) / (1 + z^-1), unity gain at DC.
        const double d0 = 1.0 + a1 + a0;
        const double g = a0 / z2 / d0;
        B[3 * s] = static_cast<float>(g * (1.0 + z2));
        B[3 * s + 1] = static_cast<float>(g * 2.0 * (z2 - 1.0));
        B[3 * s + 2] = static_cast<float>(g * (1.0 + z2));
        A[3 * s] = 1.0f;
        A[3 * s + 1] = static_cast<float>(2.0 * (a0 - 1.0) / d0);
        A[3 * s + 2] = static_cast<float>((1.0 - a1 + a0) / d0);
    }
}

namespace {

// One channel at a fixed sample stride, so that the mono loops vectorise.
template <int kStride>
void DccChannel(float* meanState, const int16_t* in, int per, int16_t* out) {
    // An exact integer sum: the same value a double sum of these samples holds.
    int64_t sum = 0;
    for (int i = 0; i < per; ++i) sum += in[i * kStride];
    *meanState = 0.85f * *meanState + 0.15f * static_cast<float>(static_cast<double>(sum) / per);
    const float mean = *meanState;
    // Sat16 of the float difference, as clamp and truncation (the same for every finite value).
    for (int i = 0; i < per; ++i) {
        const float v = std::min(std::max(static_cast<float>(in[i * kStride]) - mean, -32768.0f), 32767.0f);
        out[i * kStride] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

}  // namespace

void VYX_DCCRun_API(VYX_DCC_memory* m, const int16_t* in, int count, int16_t* out) {
    const int channels = m->channels;
    if ((channels != 1 && channels != 2) || count <= 0) return;
    const int per = count / channels;
    if (per <= 0) return;
    if (channels == 1) {
        DccChannel<1>(&m->mean[0], in, per, out);
    } else {
        DccChannel<2>(&m->mean[0], in, per, out);
        DccChannel<2>(&m->mean[1], in + 1, per, out + 1);
    }
}
