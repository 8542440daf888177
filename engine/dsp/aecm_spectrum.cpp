#include "engine/dsp/aecm_spectrum.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Q14 sqrt-Hanning: round(16384 sin(pi i / 129)) for i < 64 and full scale at the centre, so
// the window's two halves meet at exactly 1.0.
std::array<int16_t, 65> MakeSqrtHanning() {
    std::array<int16_t, 65> w{};
    for (int i = 0; i < 64; ++i)
        w[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(kPi * i / 129.0)));
    w[64] = 16384;
    return w;
}

const std::array<int16_t, 65> kSqrtHanning = MakeSqrtHanning();

std::array<int16_t, 1024> MakeSinTable() {
    std::array<int16_t, 1024> t{};
    for (int k = 0; k < 1024; ++k)
        t[k] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * kPi * k / 1024.0)));
    return t;
}

const std::array<int16_t, 1024> kSinTable = MakeSinTable();

// Largest left shift that keeps v (0..32767) below 32768; 0 for v = 0.
int NormU15(int v) {
    if (v == 0) return 0;
    int s = 0;
    while ((v << s) < 16384) ++s;
    return s;
}

// floor(sqrt(v)), bit by bit.
uint32_t SqrtFloor(uint32_t v) {
    uint32_t root = 0;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

}  // namespace

const int16_t* const VYX_Aecmaec_kSqrtHanning = kSqrtHanning.data();

const int16_t* ZoftWebRtcSpl_SinTable1024() {
    return kSinTable.data();
}

void ZoftWebRtcSpl_ComplexFFT(int16_t* data, int stages) {
    if (stages < 1 || stages > 10) return;
    const int n = 1 << stages;
    int l = 1;
    int k = 9;
    while (l < n) {
        const int istep = l << 1;
        for (int m = 0; m < l; ++m) {
            const int t = m << k;
            const int32_t wr = kSinTable[t + 256];
            const int32_t wi = -kSinTable[t];
            for (int i = m; i < n; i += istep) {
                const int j = i + l;
                const int32_t rej = data[2 * j], imj = data[2 * j + 1];
                const int32_t tr = static_cast<int32_t>(
                    (static_cast<int64_t>(wr) * rej - static_cast<int64_t>(wi) * imj + 1) >> 1);
                const int32_t ti = static_cast<int32_t>(
                    (static_cast<int64_t>(wr) * imj + static_cast<int64_t>(wi) * rej + 1) >> 1);
                const int32_t qr = static_cast<int32_t>(data[2 * i]) * 16384;
                const int32_t qi = static_cast<int32_t>(data[2 * i + 1]) * 16384;
                data[2 * j] = static_cast<int16_t>((qr - tr + 16384) >> 15);
                data[2 * j + 1] = static_cast<int16_t>((qi - ti + 16384) >> 15);
                data[2 * i] = static_cast<int16_t>((qr + tr + 16384) >> 15);
                data[2 * i + 1] = static_cast<int16_t>((qi + ti + 16384) >> 15);
            }
        }
        --k;
        l = istep;
    }
}

void ZoftWebRtcSpl_ComplexBitReverse128(int16_t* data) {
    for (int i = 1; i < 128; ++i) {
        int r = 0;
        for (int b = 0; b < 7; ++b)
            if (i & (1 << b)) r |= 1 << (6 - b);
        if (r > i) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
}

int AecmaecTimeToFrequencyDomain(const int16_t* time_signal, int16_t* fft_work, uint16_t* spectrum,
                                 uint32_t* sum) {
    int maxAbs = 0;
    for (int i = 0; i < 128; ++i) {
        const int a = std::abs(static_cast<int>(time_signal[i]));
        if (a > maxAbs) maxAbs = a;
    }
    if (maxAbs > 32767) maxAbs = 32767;
    const int shift = NormU15(maxAbs);

    for (int i = 0; i < 64; ++i) {
        const auto a = static_cast<int16_t>(time_signal[i] * (1 << shift));
        const auto b = static_cast<int16_t>(time_signal[64 + i] * (1 << shift));
        fft_work[2 * i] = static_cast<int16_t>((a * kSqrtHanning[i]) >> 14);
        fft_work[2 * (64 + i)] = static_cast<int16_t>((b * kSqrtHanning[64 - i]) >> 14);
        fft_work[2 * i + 1] = 0;
        fft_work[2 * (64 + i) + 1] = 0;
    }
    ZoftWebRtcSpl_ComplexBitReverse128(fft_work);
    ZoftWebRtcSpl_ComplexFFT(fft_work, 7);

    uint32_t total = 0;
    for (int k = 0; k <= 64; ++k) {
        const int32_t re = fft_work[2 * k];
        const int32_t im = (k == 0 || k == 64) ? 0 : -fft_work[2 * k + 1];
        uint32_t mag;
        if (im == 0) {
            mag = static_cast<uint32_t>(std::abs(re));
        } else if (re == 0) {
            mag = static_cast<uint32_t>(std::abs(im));
        } else {
            mag = SqrtFloor(static_cast<uint32_t>(re * re + im * im));
        }
        spectrum[k] = static_cast<uint16_t>(mag);
        total += mag;
    }
    *sum = total;
    return shift;
}
