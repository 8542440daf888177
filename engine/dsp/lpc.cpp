/*
 * Re-shapes the spectral envelope of a 16-bit signal frame by frame. Samples queue in an input
 * FIFO; each half-frame hop is windowed together with its predecessor, and a linear predictor a is
 * fitted through autocorrelation and Levinson's recursion. The mode then turns a into b, by moving
 * poles, by way of line spectral pairs or by direct scaling, and the frame is filtered through
 * A/B, overlap-added and queued for output. A path that fails leaves b equal to a. Filter,
 * emphasis and overlap state lives in LpcState, which VYX_LPCCalcu_API must prepare before the
 * first run.
 */
#include "engine/dsp/lpc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/dsp/sample_math.h"
#include "engine/dsp/speech_math.h"
#include "engine/os/zoft_log.h"

using TE::dsp::Sat16;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Room for coefficients 0..p at the highest order; the matrices add one more row and column
// because Hqr indexes from 1.
constexpr int kMat = kVyxLpcMaxOrder + 1;

// Magnitude of a with the sign of b; a zero b counts as positive, so the result vanishes only when
// a does.
double Sign(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// Eigenvalues of an upper Hessenberg matrix a[1..n][1..n] (destroyed), double-shift QR.
bool Hqr(double a[kMat + 1][kMat + 1], int n, double* wr, double* wi) {
    // Sum of magnitudes over the Hessenberg part, the fallback scale for the smallness test when
    // two neighbouring diagonal entries are both zero.
    double anorm = 0.0;
    for (int i = 1; i <= n; ++i) {
        for (int j = std::max(i - 1, 1); j <= n; ++j) anorm += std::fabs(a[i][j]);
    }
    int nn = n;
    // Total of the exceptional shifts taken off the diagonal; it is added back to each eigenvalue
    // as that is read out.
    double t = 0.0;
    double p = 0, q = 0, r = 0, s = 0, w = 0, x = 0, y = 0, z = 0;
    while (nn >= 1) {
        int its = 0;
        int l;
        do {
            // Looks upward for a negligible subdiagonal entry, which splits off the block l..nn.
            // Without one the loop ends at l = 1, the whole active matrix.
            for (l = nn; l >= 2; --l) {
                s = std::fabs(a[l - 1][l - 1]) + std::fabs(a[l][l]);
                if (s == 0.0) s = anorm;
                if (std::fabs(a[l][l - 1]) <= 1e-5 * s) {
                    a[l][l - 1] = 0.0;
                    break;
                }
            }
            x = a[nn][nn];
            if (l == nn) {
                wr[nn - 1] = x + t;
                wi[nn - 1] = 0.0;
                --nn;
            } else {
                y = a[nn - 1][nn - 1];
                w = a[nn][nn - 1] * a[nn - 1][nn];
                // A trailing 2x2 block is solved as a quadratic; w is the product of its
                // off-diagonal entries.
                if (l == nn - 1) {
                    p = 0.5 * (y - x);
                    q = p * p + w;
                    z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0.0) {
                        // Adding the root with p's sign avoids cancellation, and the other
                        // eigenvalue follows from the product of the two. With y = 3, x = 0, w =
                        // -2: p = 1.5, q = 0.25, z = 2, giving 2 and 0 + 2 / 2 = 1.
                        z = p + Sign(z, p);
                        wr[nn - 2] = wr[nn - 1] = x + z;
                        if (z != 0.0) wr[nn - 1] = x - w / z;
                        wi[nn - 2] = wi[nn - 1] = 0.0;
                    } else {
                        wr[nn - 2] = wr[nn - 1] = x + p;
                        wi[nn - 2] = -z;
                        wi[nn - 1] = z;
                    }
                    nn -= 2;
                } else {
                    // its restarts after each eigenvalue or pair is split off, so this gives up
                    // only when one block has had 29 sweeps without splitting.
                    if (its > 28) {
                        ZoftLogPrintf(0, __FILE__, __LINE__, "fail");
                        return false;
                    }
                    // An exceptional shift breaks cycles in which the ordinary shifts make no
                    // progress.
                    if (its == 10 || its == 20) {
                        t += x;
                        for (int i = 1; i <= nn; ++i) a[i][i] -= x;
                        s = std::fabs(a[nn][nn - 1]) + std::fabs(a[nn - 1][nn - 2]);
                        y = x = 0.75 * s;
                        w = -0.4375 * s * s;
                    }
                    ++its;
                    int m;
                    // Finds the lowest row m where the sweep can start, because the subdiagonal
                    // entry before it is small enough to ignore. p, q and r hold the first column
                    // of the double-shift product, scaled to avoid overflow.
                    for (m = nn - 2; m >= l; --m) {
                        z = a[m][m];
                        r = x - z;
                        s = y - z;
                        p = (r * s - w) / a[m + 1][m] + a[m][m + 1];
                        q = a[m + 1][m + 1] - z - r - s;
                        r = a[m + 2][m + 1];
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        double u = std::fabs(a[m][m - 1]) * (std::fabs(q) + std::fabs(r));
                        double v = std::fabs(p) *
                                   (std::fabs(a[m - 1][m - 1]) + std::fabs(z) + std::fabs(a[m + 1][m + 1]));
                        if (u <= 1e-7 * v) break;
                    }
                    // Clears leftovers below the subdiagonal, which the sweep would otherwise take
                    // for part of its bulge.
                    for (int i = m + 2; i <= nn; ++i) {
                        a[i][i - 2] = 0.0;
                        if (i != m + 2) a[i][i - 3] = 0.0;
                    }
                    // Chases the bulge down the matrix with Householder reflections of three rows;
                    // the last step, k = nn - 1, has only two, hence the repeated checks.
                    for (int k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = a[k][k - 1];
                            q = a[k + 1][k - 1];
                            r = 0.0;
                            if (k != nn - 1) r = a[k + 2][k - 1];
                            if ((x = std::fabs(p) + std::fabs(q) + std::fabs(r)) != 0.0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        if ((s = Sign(std::sqrt(p * p + q * q + r * r), p)) != 0.0) {
                            if (k == m) {
                                if (l != m) a[k][k - 1] = -a[k][k - 1];
                            } else {
                                a[k][k - 1] = -s * x;
                            }
                            p += s;
                            x = p / s;
                            y = q / s;
                            z = r / s;
                            q /= p;
                            r /= p;
                            for (int j = k; j <= nn; ++j) {
                                p = a[k][j] + q * a[k + 1][j];
                                if (k != nn - 1) {
                                    p += r * a[k + 2][j];
                                    a[k + 2][j] -= p * z;
                                }
                                a[k + 1][j] -= p * y;
                                a[k][j] -= p * x;
                            }
                            // Below row k + 3 these columns are still zero, so the column update
                            // can stop there.
                            const int mmin = nn < k + 3 ? nn : k + 3;
                            for (int i = l; i <= mmin; ++i) {
                                p = x * a[i][k] + y * a[i][k + 1];
                                if (k != nn - 1) {
                                    p += z * a[i][k + 2];
                                    a[i][k + 2] -= p * r;
                                }
                                a[i][k + 1] -= p * q;
                                a[i][k] -= p;
                            }
                        }
                    }
                }
            }
        } while (l < nn - 1);
    }
    return true;
}

// Moves one pole (r, w) by the mode's rule; the angle's sign is kept.
void ApplyPoleRule(int mode, float* r, float* w) {
    // Rules work on the absolute angle, so a pole and its conjugate would move symmetrically.
    const float sign = *w < 0.0f ? -1.0f : 1.0f;
    float aw = std::fabs(*w);
    const float pi = static_cast<float>(kPi);
    switch (mode) {
        case 1:
            // Only low-angle resonances move; real poles (angle 0) and weak ones stay put.
            if (*r > 0.3f && aw > 0.0f && aw < pi / 4) aw += 0.25f;
            break;
        case 2:
            if (*r < 0.9f && aw > 0.12f) aw -= 0.1f;
            break;
        case 3:
            // The guard exceeds the step, so the new angle stays at least 0.02 below pi.
            if (aw + 0.12f < pi) aw += 0.1f;
            break;
        case 4:
            // The cap keeps a sharpened pole inside the unit circle: 0.96 * 1.05 = 1.008 becomes
            // 0.999.
            if (aw < pi / 6) *r = std::min(1.05f * *r, 0.999f);
            break;
        case 5:
            if (*r < 0.94f && aw > 0.82f) {
                aw -= 0.2f;
                *r *= 0.6f;
            }
            break;
        case 6:
            if (*r > 0.3f && aw > 0.0f && aw < pi / 4) aw += 0.14f;
            break;
        default:
            break;
    }
    *w = sign * aw;
}

// Pole path: false leaves a' = a.
bool PolePath(int mode, const double* a, int p, double* out) {
    // A vanishing last coefficient lowers the degree, and the companion matrix below divides by
    // it.
    if (std::fabs(a[p]) < 1e-12) return false;
    double m[kMat + 1][kMat + 1] = {};
    for (int j = 1; j <= p; ++j) m[1][j] = -a[p - j] / a[p];
    for (int i = 2; i <= p; ++i) m[i][i - 1] = 1.0;
    double re[kMat], im[kMat];
    if (!Hqr(m, p, re, im)) return false;
    // The new polynomial starts as the constant 1 and is multiplied by one factor for each real
    // pole or conjugate pair.
    float poly[kMat + 2] = {1.0f};
    int len = 1;
    int reals = 0, uppers = 0;
    for (int k = 0; k < p; ++k) {
        const double mag2 = re[k] * re[k] + im[k] * im[k];
        if (mag2 < 1.0) return false;  // a pole outside the unit circle
        // The pole is the root's reciprocal.
        float pr = static_cast<float>(re[k] / mag2);
        // 1 / (re + i im) = (re - i im) / mag2, hence the minus sign.
        float pi = static_cast<float>(-im[k] / mag2);
        if (pi == 0.0f) {
            const float factor[2] = {1.0f, -pr};
            VYX_Polynomial_MUT(poly, &len, poly, len, factor, 2);
            ++reals;
            continue;
        }
        if (pi < 0.0f) continue;  // the conjugate moves with its upper partner
        float r, w;
        VYX_ab2rw(pr, pi, &r, &w);
        ApplyPoleRule(mode, &r, &w);
        pr = r * std::cos(w);
        pi = r * std::sin(w);
        // A pole and its conjugate make one real quadratic: r = 0.5 at angle pi / 3 gives 1 - 0.5
        // z^-1 + 0.25 z^-2.
        const float factor[3] = {1.0f, -2.0f * pr, pr * pr + pi * pi};
        VYX_Polynomial_MUT(poly, &len, poly, len, factor, 3);
        ++uppers;
    }
    // A complex pole without its partner would give a polynomial of the wrong degree, so the
    // counts must add up to p.
    if (reals + 2 * uppers != p) return false;
    for (int k = 0; k <= p; ++k) out[k] = poly[k];
    return true;
}

double Chebyshev(double x, const double* f, int n) {
    // Clenshaw recurrence for a half-length symmetric polynomial in x = cos(w). The leading
    // coefficient f[0] is taken as 1 and is never read.
    const double x2 = 2.0 * x;
    double b2 = 1.0;
    double b1 = x2 + f[1];
    for (int i = 2; i < n; ++i) {
        double b0 = x2 * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + 0.5 * f[n];
}

// Line-spectral-pair path: false leaves a' = a.
bool LspPath(int mode, const double* a, int p, double* out) {
    if (p % 2 != 0 || p < 2) return false;
    const int nc = p / 2;
    double f1[kMat], f2[kMat];
    f1[0] = f2[0] = 1.0;
    // Forms the sum and difference polynomials and divides out their fixed roots at z = -1 and z =
    // 1. Symmetry makes the first half of the coefficients enough.
    for (int i = 1; i <= nc; ++i) {
        f1[i] = a[i] + a[p + 1 - i] - f1[i - 1];
        f2[i] = a[i] - a[p + 1 - i] + f2[i - 1];
    }
    double lsp[kMat];
    int nf = 0;
    const double* coef = f1;
    bool useF1 = true;
    double xlow = 1.0;
    double ylow = Chebyshev(xlow, coef, nc);
    for (int j = 1; j <= 314 && nf < p; ++j) {
        double xhigh = xlow, yhigh = ylow;
        xlow = std::cos(2.0 * kPi * j / 316.0);
        ylow = Chebyshev(xlow, coef, nc);
        if (ylow * yhigh > 0.0) continue;
        // Four bisections shrink the bracket to a sixteenth, then linear interpolation places the
        // root.
        for (int i = 0; i < 4; ++i) {
            double xmid = 0.5 * (xlow + xhigh);
            double ymid = Chebyshev(xmid, coef, nc);
            if (ymid * ylow <= 0.0) {
                yhigh = ymid;
                xhigh = xmid;
            } else {
                ylow = ymid;
                xlow = xmid;
            }
        }
        const double dy = yhigh - ylow;
        const double xint = dy != 0.0 ? xlow - ylow * (xhigh - xlow) / dy : xlow;
        lsp[nf++] = xint;
        xlow = xint;
        // The roots of the two polynomials interlace, so the search switches polynomial after each
        // one. Even entries of lsp therefore belong to f1 and odd ones to f2.
        useF1 = !useF1;
        coef = useF1 ? f1 : f2;
        ylow = Chebyshev(xlow, coef, nc);
        --j;  // search on from the root just found
    }
    if (nf < p) return false;
    // The grid turns back at j = 158, where x = -1, so a late root can be out of order; such a set
    // is rejected.
    for (int i = 1; i < p; ++i) {
        if (!(lsp[i] < lsp[i - 1])) return false;  // frequencies must rise
    }
    float x[kMat];
    for (int i = 0; i < p; ++i) {
        double w = std::acos(std::clamp(lsp[i], -1.0, 1.0));
        // The limit stops a shifted frequency from reaching pi, where cos would fold it back.
        if (mode == 101 && w + 0.1 < 3.14) w += 0.1;
        x[i] = static_cast<float>(std::cos(w));
    }
    float g1[kMat], g2[kMat];
    QDSP_Get_lsp_pol(x, g1, p);
    QDSP_Get_lsp_pol(x + 1, g2, p);
    // Puts the fixed roots back. Running downward keeps g1[i - 1] and g2[i - 1] at their old
    // values until they have been used.
    for (int i = nc; i >= 1; --i) {
        g1[i] += g1[i - 1];
        g2[i] -= g2[i - 1];
    }
    out[0] = 1.0;
    for (int i = 1; i <= nc; ++i) {
        // A' is half the sum of the two polynomials; the second is antisymmetric, so the mirrored
        // coefficient takes the difference.
        out[i] = 0.5 * (g1[i] + g2[i]);
        out[p + 1 - i] = 0.5 * (g1[i] - g2[i]);
    }
    return true;
}

// Solves for the predictor with the convention A(z) = 1 + sum a[k] z^-k. For R = {1, 0.5} and p =
// 1, k = -0.5, so a[1] = -0.5 and the error drops to 0.75. Stopping early leaves the higher
// coefficients at zero.
void Levinson(const double* R, int p, double* a) {
    double tmp[kMat];
    a[0] = 1.0;
    for (int i = 1; i <= p; ++i) a[i] = 0.0;
    double err = R[0];
    if (err <= 0.0) return;
    for (int i = 1; i <= p; ++i) {
        double acc = R[i];
        for (int j = 1; j < i; ++j) acc += a[j] * R[i - j];
        const double k = -acc / err;
        // The update reads a from both ends, so new values wait in tmp until the pass is complete.
        for (int j = 1; j < i; ++j) tmp[j] = a[j] + k * a[i - j];
        for (int j = 1; j < i; ++j) a[j] = tmp[j];
        a[i] = k;
        err *= (1.0 - k * k);
        if (err <= 0.0) return;
    }
}

void ProcessHop(LpcState* lpc, const int16_t* hop) {
    const int N = lpc->frameLen;
    const int H = N / 2;
    const int p = lpc->order;
    double energy = 0.0;
    for (int i = 0; i < H; ++i) energy += static_cast<double>(hop[i]) * hop[i];
    int16_t result[2048];
    // A hop of zeros with a single sample of 1 has energy 1 and takes this branch; two such
    // samples are already analysed.
    if (energy < 2.0) {
        // Nothing to analyse: the hop passes unchanged and the framer keeps its history.
        float discard[4096];
        VYX_OWASAnalysisRun_API(&lpc->owas, hop, discard);
        std::memcpy(result, hop, sizeof(int16_t) * H);
        std::memset(lpc->ola, 0, sizeof(float) * H);
    } else {
        float frame[4096];
        VYX_OWASAnalysisRun_API(&lpc->owas, hop, frame);
        double x[4096];
        for (int i = 0; i < N; ++i) {
            double v = frame[i];
            if (lpc->emphasis) {
                const double e = v + lpc->preB[1] * lpc->preHist;
                lpc->preHist = v;
                v = e;
            }
            x[i] = v;
        }
        double R[kMat];
        for (int k = 0; k <= p; ++k) {
            double acc = 0.0;
            for (int i = 0; i + k < N; ++i) acc += x[i] * x[i + k];
            const double lag = k * 376.8 / 16000.0;
            // Raising R[0] slightly keeps the recursion well conditioned, and the Gaussian taper
            // smooths the spectrum: at k = 12 the lag is 0.2826 and the factor about 0.961.
            R[k] = k == 0 ? acc * 1.0001 : acc * std::exp(-0.5 * lag * lag);
        }
        double a[kMat];
        Levinson(R, p, a);
        double b[kMat];
        std::memcpy(b, a, sizeof(double) * (p + 1));
        const int mode = lpc->mode;
        // Both paths write b only after their last check, so a rejected frame is resynthesised
        // with its own filter.
        if ((mode >= 1 && mode <= 6) || mode == 100) {
            if (!PolePath(mode, a, p, b)) std::memcpy(b, a, sizeof(double) * (p + 1));
        } else if (mode == 101 || mode == 102 || mode == 200) {
            if (!LspPath(mode, a, p, b)) std::memcpy(b, a, sizeof(double) * (p + 1));
        } else if (mode == 222) {
            for (int k = 1; k <= p; ++k) b[k] = 0.0;
        } else if (mode == -2) {
            // Scaling by 1.001^k multiplies each pole radius by 1.001, which narrows the
            // resonances: 0.99 becomes 0.99099.
            for (int k = 1; k <= p; ++k) b[k] = std::pow(1.001, k) * a[k];
        }
        // The first sum removes the envelope A, the second imposes B. While b equals a, both
        // histories hold the same samples and the sums cancel, giving back the input. The
        // histories run on across frames.
        for (int i = 0; i < N; ++i) {
            double e = x[i];
            for (int k = 1; k <= p; ++k) e += a[k] * lpc->firHist[k - 1];
            std::memmove(lpc->firHist + 1, lpc->firHist, sizeof(double) * (p - 1));
            lpc->firHist[0] = x[i];
            double y = e;
            for (int k = 1; k <= p; ++k) y -= b[k] * lpc->iirHist[k - 1];
            std::memmove(lpc->iirHist + 1, lpc->iirHist, sizeof(double) * (p - 1));
            lpc->iirHist[0] = TE::dsp::Flush(y);
            if (lpc->emphasis) {
                // deA[1] is negative, so this adds 0.68 of the last output, the inverse of the
                // pre-emphasis.
                y = y - lpc->deA[1] * lpc->deHist;
                lpc->deHist = TE::dsp::Flush(y);
            }
            x[i] = y;
        }
        // The first half completes the previous frame's tail and is final; the second half waits
        // for the next hop.
        for (int i = 0; i < H; ++i) result[i] = Sat16(lpc->ola[i] + x[i]);
        for (int i = 0; i < H; ++i) lpc->ola[i] = static_cast<float>(x[H + i]);
    }
    // Samples that do not fit in the output FIFO are dropped.
    const int room = kVyxReframeCapacity - lpc->output.count;
    const int n = std::min(H, room);
    std::memcpy(lpc->output.samples + lpc->output.count, result, sizeof(int16_t) * n);
    lpc->output.count += n;
}

}  // namespace

bool VYX_PolynomialRoots(const double* c, int p, double* re, double* im) {
    if (p < 1 || p > kVyxLpcMaxOrder || c[p] == 0.0) return false;
    double m[kMat + 1][kMat + 1] = {};
    for (int j = 1; j <= p; ++j) m[1][j] = -c[p - j] / c[p];
    for (int i = 2; i <= p; ++i) m[i][i - 1] = 1.0;
    return Hqr(m, p, re, im);
}

void VYX_LPCCalcu_API(LpcState* lpc) {
    const int N = lpc->frameLen;
    // The upper limit matches the fixed 4096-sample frame and 2048-sample hop buffers, and N must
    // be even to split into two equal hops.
    lpc->valid = N >= 4 && N <= 4096 && N % 2 == 0 && lpc->order >= 1 && lpc->order <= kVyxLpcMaxOrder &&
                 lpc->order < N;
    lpc->owas.N = N;
    lpc->owas.H = N / 2;
    lpc->owas.type = 0;
    std::memset(lpc->owas.history, 0, sizeof(lpc->owas.history));
    VYX_OWASCalcu_API(&lpc->owas);
    lpc->input.count = 0;
    lpc->output.count = 0;
    std::memset(lpc->ola, 0, sizeof(lpc->ola));
    std::memset(lpc->firHist, 0, sizeof(lpc->firHist));
    std::memset(lpc->iirHist, 0, sizeof(lpc->iirHist));
    lpc->preHist = 0.0;
    lpc->deHist = 0.0;
    lpc->preB[0] = 1.0f;
    lpc->preB[1] = -0.68f;
    lpc->deA[0] = 1.0f;
    lpc->deA[1] = -0.68f;
}

void VYX_LPCRun_API(LpcState* lpc, const int16_t* in, int count, int16_t* out) {
    // With an invalid setup the caller's output buffer is left as it was.
    if (!lpc->valid || count <= 0) return;
    const int take = std::min(count, kVyxReframeCapacity - lpc->input.count);
    // Input is copied before out is written, which is what allows both to be the same buffer.
    std::memcpy(lpc->input.samples + lpc->input.count, in, sizeof(int16_t) * take);
    lpc->input.count += take;
    // A remainder shorter than a hop waits in the FIFO: with H = 160 and blocks of 100, the second
    // call processes one hop and keeps 40 samples.
    const int H = lpc->frameLen / 2;
    int16_t hop[2048];
    while (VYX_putoutAPI_ForReframe(&lpc->input, hop, H) == 1) ProcessHop(lpc, hop);
    VYX_putoutAPI_ForReframe_0(&lpc->output, out, count);
    if (lpc->mode == 6) {
        // The gain can leave the 16-bit range, as 30000 * 1.45 = 43500 does, hence Sat16.
        for (int i = 0; i < count; ++i) out[i] = Sat16(out[i] * 1.45f);
    }
}
