#include "engine/dsp/real_fft.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxFft = 1024;

void Swap2(float* a, int j1, int k1) {
    float xr = a[j1], xi = a[j1 + 1];
    a[j1] = a[k1];
    a[j1 + 1] = a[k1 + 1];
    a[k1] = xr;
    a[k1 + 1] = xi;
}

// Runs the first and middle radix-4 stages, the same in both directions; returns the span l the
// direction's last butterfly stage works on.
int CftStages(int n, float* a, const float* w) {
    int l = 2;
    if (n > 8) {
        web_cft1st(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            web_cftmdl(n, l, a, w);
            l <<= 2;
        }
    }
    return l;
}

void web_cftbsub(int n, float* a, const float* w) {
    const int l = CftStages(n, a, w);
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1];
            float x0i = -a[j + 1] - a[j1 + 1];
            float x1r = a[j] - a[j1];
            float x1i = -a[j + 1] + a[j1 + 1];
            float x2r = a[j2] + a[j3];
            float x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3];
            float x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    } else {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l;
            float x0r = a[j] - a[j1];
            float x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

void RftfSub(int n, float* a, int nc, const float* c) {
    int m = n >> 1;
    int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr - wki * xi;
        float yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

void RftbSub(int n, float* a, int nc, const float* c) {
    a[1] = -a[1];
    int m = n >> 1;
    int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr + wki * xi;
        float yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

}  // namespace

void web_bitrv2(int n, int32_t* ip, float* a) {
    ip[0] = 0;
    int l = n;
    int m = 1;
    while ((m << 3) < l) {
        l >>= 1;
        for (int j = 0; j < m; j++) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    int m2 = 2 * m;
    if ((m << 3) == l) {
        for (int k = 0; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                Swap2(a, j1, k1);
                j1 += m2;
                k1 -= m2;
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                Swap2(a, j1, k1);
            }
            int j1 = 2 * k + m2 + ip[k];
            int k1 = j1 + m2;
            Swap2(a, j1, k1);
        }
    } else {
        for (int k = 1; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += m2;
                Swap2(a, j1, k1);
            }
        }
    }
}

void web_cftfsub(int n, float* a, const float* w) {
    const int l = CftStages(n, a, w);
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1];
            float x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1];
            float x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3];
            float x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3];
            float x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
    } else {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l;
            float x0r = a[j] - a[j1];
            float x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

void web_cft1st(int n, float* a, const float* w) {
    float x0r = a[0] + a[2], x0i = a[1] + a[3];
    float x1r = a[0] - a[2], x1i = a[1] - a[3];
    float x2r = a[4] + a[6], x2i = a[5] + a[7];
    float x3r = a[4] - a[6], x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
    float wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);
    int k1 = 0;
    for (int j = 16; j < n; j += 16) {
        k1 += 2;
        int k2 = 2 * k1;
        float wk2r = w[k1], wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

void web_cftmdl(int n, int l, float* a, const float* w) {
    int m = l << 2;
    for (int j = 0; j < l; j += 2) {
        int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
    float wk1r = w[2];
    for (int j = m; j < l + m; j += 2) {
        int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
    int k1 = 0;
    int m2 = 2 * m;
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        int k2 = 2 * k1;
        float wk2r = w[k1], wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        for (int j = k; j < l + k; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int j = k + m; j < l + (k + m); j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

void VYX_web_rdft(int n, int direction, float* a, const int32_t* ip, const float* w) {
    int nw = ip[0];
    int nc = ip[1];
    const float* c = w + nw;
    // The bit-reversal pass needs scratch indices; keeping them off the record lets several
    // transforms share one initialised record.
    int32_t work[128];
    if (direction >= 0) {
        if (n > 4) {
            web_bitrv2(n, work, a);
            web_cftfsub(n, a, w);
            RftfSub(n, a, nc, c);
        } else if (n == 4) {
            web_cftfsub(n, a, w);
        }
        float xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    } else {
        a[1] = 0.5f * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            RftbSub(n, a, nc, c);
            web_bitrv2(n, work, a);
            web_cftbsub(n, a, w);
        } else if (n == 4) {
            web_cftfsub(n, a, w);
        }
    }
}

void VYX_ZOFT_RealFFT_Init(VYX_ZOFT_RealFFT_memory* memory, int n) {
    if (n > kMaxFft || n < 2) return;
    memory->n = n;
    memory->scale = 1.0f / static_cast<float>(n >> 1);
    int nw = n >> 2;
    int32_t* ip = memory->ip;
    float* w = memory->w;
    ip[0] = nw;
    ip[1] = 1;
    if (nw > 2) {
        int nwh = nw >> 1;
        float delta = 0.7853982f / static_cast<float>(nwh);
        w[0] = 1;
        w[1] = 0;
        w[nwh] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nwh))));
        w[nwh + 1] = w[nwh];
        if (nwh > 2) {
            for (int j = 2; j < nwh; j += 2) {
                double angle = delta * static_cast<float>(j);
                float x = static_cast<float>(std::cos(angle));
                float y = static_cast<float>(std::sin(angle));
                w[j] = x;
                w[j + 1] = y;
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
        }
        web_bitrv2(nw, ip + 2, w);
    }
    int nc = n >> 2;
    ip[1] = nc;
    if (nc > 1) {
        float* c = w + nw;
        int nch = nc >> 1;
        float delta = 0.7853982f / static_cast<float>(nch);
        c[0] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nch))));
        c[nch] = 0.5f * c[0];
        for (int j = 1; j < nch; j++) {
            double angle = delta * static_cast<float>(j);
            c[j] = static_cast<float>(0.5 * std::cos(angle));
            c[nc - j] = static_cast<float>(0.5 * std::sin(angle));
        }
    }
}

int16_t VYX_ZOFT_RealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out, int n) {
    if (n != memory->n) return -1;
    if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
    VYX_web_rdft(n, 1, out, memory->ip, memory->w);
    return 0;
}

int16_t VYX_ZOFT_InverseRealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out,
                                    int n) {
    if (n != memory->n) return -1;
    for (int i = 0; i < n; ++i) out[i] = in[i] * memory->scale;
    VYX_web_rdft(n, -1, out, memory->ip, memory->w);
    return 0;
}

void VYX_ZOFT_FFTPowerSpectrum(const float* spectrum, float* power, int bins) {
    if (bins < 1) return;
    power[0] = spectrum[0] * spectrum[0];
    if (bins < 2) return;
    power[bins - 1] = spectrum[1] * spectrum[1];
    for (int k = 1; k <= bins - 2; ++k) {
        power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    }
}
