/*
 * Does byte arithmetic through log and antilog tables, and uses it to make parity rows and to
 * rebuild missing voice rows. The tables are filled at construction; the matrix set-up then fixes
 * N and M', which encoding and decoding both read, so it must come first and match the group.
 * Decoding works on local matrices and leaves the engine unchanged.
 */
#include "engine/fec/rs_engine.h"

#include <cstring>
#include <utility>

CRSEngine::CRSEngine() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        m_exp[i] = static_cast<uint8_t>(x);
        m_exp[i + 255] = static_cast<uint8_t>(x);
        m_log[x] = static_cast<uint8_t>(i);
        x <<= 1;
        // Reduces back to 8 bits: 0x80 doubles to 0x100, which becomes 0x1D.
        if (x & 0x100) x ^= 0x11D;
    }
}

uint8_t CRSEngine::Mul(uint8_t a, uint8_t b) const {
    // Zero has no logarithm, so it is handled apart. The largest log sum is 254 + 254 = 508,
    // inside the doubled table.
    if (a == 0 || b == 0) return 0;
    return m_exp[m_log[a] + m_log[b]];
}

uint8_t CRSEngine::Inv(uint8_t a) const {
    if (a == 0) return 0;
    // The remainder matters for a = 1, whose log is 0: 255 % 255 gives index 0, which is 1 again.
    return m_exp[(255 - m_log[a]) % 255];
}

int CRSEngine::vInitialCauchyMatrix(int n, int m) {
    if (n < 1 || n > kMaxN || m < 1 || m > n || m > kMaxRows) return -1;
    std::memset(m_ident, 0, sizeof(m_ident));
    std::memset(m_cauchy, 0, sizeof(m_cauchy));
    for (int i = 0; i < n; ++i) m_ident[i][i] = 1;
    // r stays below m and m + c does not, so the XOR is never 0 and each entry has an inverse.
    // With m = 2, r = 1 and c = 1 it is 1 ^ 3 = 2.
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c) m_cauchy[r][c] = Inv(static_cast<uint8_t>(r ^ (m + c)));
    m_nN = n;
    m_nM = m;
    return 0;
}

void CRSEngine::MulAddRow(uint8_t coef, const uint8_t* src, int len, uint8_t* dst) const {
    if (coef == 0) return;
    const int logc = m_log[coef];
    for (int k = 0; k < len; ++k)
        if (src[k]) dst[k] ^= m_exp[logc + m_log[src[k]]];
}

void CRSEngine::EncodeRow(int r, const uint8_t* const* data, int len, uint8_t* out) const {
    std::memset(out, 0, static_cast<size_t>(len));
    for (int c = 0; c < m_nN; ++c) MulAddRow(m_cauchy[r][c], data[c], len, out);
}

void CRSEngine::GeneratorRow(int pos, uint8_t* row) const {
    if (pos < m_nN)
        std::memcpy(row, m_ident[pos], static_cast<size_t>(m_nN));
    else
        std::memcpy(row, m_cauchy[(pos - m_nN) % kMaxRows], static_cast<size_t>(m_nN));
}

int CRSEngine::Decode(const int* positions, const uint8_t* const* rows, int len, uint8_t* const* out) const {
    const int n = m_nN;
    if (n < 1) return -1;
    uint8_t a[kMaxN][kMaxN];
    uint8_t inv[kMaxN][kMaxN] = {};
    bool present[kMaxN] = {};
    for (int i = 0; i < n; ++i) {
        const int pos = positions[i];
        // Requiring strictly ascending positions also rejects repeats.
        if (pos < 0 || pos >= n + m_nM || (i > 0 && pos <= positions[i - 1])) return -1;
        if (pos < n) present[pos] = true;
        GeneratorRow(pos, a[i]);
        inv[i][i] = 1;
    }
    // Gauss-Jordan with the largest byte of the column as pivot.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (a[r][col] > a[pivot][col]) pivot = r;
        // Field arithmetic is exact, so any nonzero pivot would do; a column without one means the
        // matrix is singular.
        if (a[pivot][col] == 0) return -1;
        if (pivot != col) {
            for (int k = 0; k < n; ++k) {
                std::swap(a[pivot][k], a[col][k]);
                std::swap(inv[pivot][k], inv[col][k]);
            }
        }
        // Taken before the loop, which overwrites the pivot with 1.
        const uint8_t f = Inv(a[col][col]);
        for (int k = 0; k < n; ++k) {
            a[col][k] = Mul(a[col][k], f);
            inv[col][k] = Mul(inv[col][k], f);
        }
        for (int r = 0; r < n; ++r) {
            const uint8_t g = a[r][col];
            if (r == col || g == 0) continue;
            for (int k = 0; k < n; ++k) {
                a[r][k] ^= Mul(g, a[col][k]);
                inv[r][k] ^= Mul(g, inv[col][k]);
            }
        }
    }
    // Missing voice row c = sum over j of inv[c][j] * rows[j].
    for (int c = 0; c < n; ++c) {
        if (present[c]) continue;
        uint8_t* dst = out[c];
        // MulAddRow XORs into dst, so it must start at zero, and dst must not overlap any input
        // row.
        std::memset(dst, 0, static_cast<size_t>(len));
        for (int j = 0; j < n; ++j) MulAddRow(inv[c][j], rows[j], len, dst);
    }
    return 0;
}
