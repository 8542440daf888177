/*
 * Computes a complex transform in three steps: factor the length, scatter the scaled input into
 * digit-reversed places, then combine ever larger groups in place. Allocation prepares the
 * factors, twiddles and permutation once. The transform only reads them, so one set-up can serve
 * many calls.
 */
#include "engine/dsp/rnn_fft.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

// Factors nfft by trying 4, then 2, then 3, 5, 7, ...; false when a factor above 5 remains.
bool Factor(int n, std::vector<int16_t>& factors) {
    // 320 gives the pairs (4, 80), (4, 20), (4, 5), (5, 1). p need not go back, since a radix left
    // behind no longer divides n.
    int p = 4;
    while (n > 1) {
        while (n % p != 0) {
            if (p == 4)
                p = 2;
            else if (p == 2)
                p = 3;
            else
                p += 2;
            if (p > 5) return false;
        }
        n /= p;
        factors.push_back(static_cast<int16_t>(p));
        factors.push_back(static_cast<int16_t>(n));
    }
    return true;
}

}  // namespace

void compute_bitrev_table(int Fout, int16_t* f, size_t fstride, int in_stride, const int16_t* factors) {
    const int p = factors[0];
    const int m = factors[1];
    if (m == 1) {
        for (int j = 0; j < p; ++j) {
            *f = static_cast<int16_t>(Fout + j);
            f += fstride * in_stride;
        }
        return;
    }
    for (int j = 0; j < p; ++j) {
        // Each branch takes every p-th input of this level and fills the next m outputs. For 320,
        // branch 1 starts at input 1, steps by 4 and fills outputs 80 to 159.
        compute_bitrev_table(Fout, f, fstride * p, in_stride, factors + 2);
        f += fstride * in_stride;
        Fout += m;
    }
}

RnnKissFft* T_opus_fft_alloc_RNN(int nfft, float scale) {
    auto* st = new (std::nothrow) RnnKissFft;
    if (st == nullptr) return nullptr;
    st->nfft = nfft;
    st->scale = scale;
    if (nfft < 1 || !Factor(nfft, st->factors)) {
        delete st;
        return nullptr;
    }
    st->twiddles.resize(nfft);
    for (int k = 0; k < nfft; ++k) {
        const float phase = static_cast<float>(k) * (-2.0f * 3.14159265358979f / static_cast<float>(nfft));
        st->twiddles[k] = {std::cos(phase), std::sin(phase)};
    }
    st->bitrev.resize(nfft);
    compute_bitrev_table(0, st->bitrev.data(), 1, 1, st->factors.data());
    return st;
}

void T_opus_fft_free_RNN(RnnKissFft* setup) {
    delete setup;
}

void T_opus_fft_c_RNN(const RnnKissFft* st, const std::complex<float>* in, std::complex<float>* out) {
    const int n = st->nfft;
    for (int i = 0; i < n; ++i) out[st->bitrev[i]] = in[i] * st->scale;

    const int stages = static_cast<int>(st->factors.size() / 2);
    int fstride[32];  // a length below 2^31 has fewer than 32 factors
    fstride[0] = 1;
    for (int i = 0; i < stages; ++i) fstride[i + 1] = fstride[i] * st->factors[2 * i];

    std::complex<float> scratch[5];
    for (int s = stages - 1; s >= 0; --s) {
        const int p = st->factors[2 * s];
        const int m = st->factors[2 * s + 1];
        const int groups = fstride[s];
        for (int g = 0; g < groups; ++g) {
            std::complex<float>* f = out + g * p * m;
            for (int u = 0; u < m; ++u) {
                // Copied out first because the p results overwrite the same p places.
                for (int r = 0; r < p; ++r) scratch[r] = f[u + r * m];
                for (int q1 = 0; q1 < p; ++q1) {
                    const int k = u + q1 * m;
                    std::complex<float> acc = scratch[0];
                    int twidx = 0;
                    for (int r = 1; r < p; ++r) {
                        // The index equals r * k * groups modulo n, so one twiddle covers both the
                        // leg's rotation and the radix-p sum. groups * k is below n, and the
                        // modulo keeps the running index inside the table.
                        twidx += groups * k;
                        twidx %= n;
                        acc += scratch[r] * st->twiddles[twidx];
                    }
                    f[k] = acc;
                }
            }
        }
    }
}
