#pragma once
// Systematic Cauchy Reed-Solomon erasure code over GF(2^8) (polynomial 0x11D, generator 2): a group
// of N voice packets (positions 0..N-1) is protected by M' <= N parity rows (positions N..N+M'-1);
// any N of the N + M' rows rebuild the group. Rows are byte strings of one common length.
#include <cstdint>

class CRSEngine {
public:
    static constexpr int kMaxN = 10;     // voice packets per group
    static constexpr int kMaxRows = 20;  // Cauchy rows kept
    static constexpr int kMaxPos = 30;   // codeword positions

    // Builds the field tables (once per engine).
    CRSEngine();

    // (Re)builds the N by N identity and the M' by N Cauchy rows C[r][c] = 1 / (r ^ (M' + c)):
    // 0, or -1 when N is outside 1..10 or M' outside 1..min(N, 20).
    int vInitialCauchyMatrix(int n, int m);
    int N() const { return m_nN; }
    int M() const { return m_nM; }

    // Field arithmetic.
    uint8_t Mul(uint8_t a, uint8_t b) const;
    uint8_t Inv(uint8_t a) const;  // 0 for 0
    // Cauchy coefficient of parity row r and voice position c.
    uint8_t Cauchy(int r, int c) const { return m_cauchy[r][c]; }

    // Parity row r (0..M'-1) of len bytes from the N data rows (each len bytes, zero-padded by
    // the caller): out[k] = XOR over c of C[r][c] * data[c][k].
    void EncodeRow(int r, const uint8_t* const* data, int len, uint8_t* out) const;

    // Rebuilds the missing voice rows of a group. positions: N ascending distinct codeword
    // positions that were received (0..N-1 voice, N + r parity row r); rows: their len-byte rows.
    // For every voice position c absent from positions, out[c] receives the rebuilt row (out[c]
    // must not be null for those). 0, or -1 when the positions are unusable (out of range,
    // repeated, or a singular matrix).
    int Decode(const int* positions, const uint8_t* const* rows, int len, uint8_t* const* out) const;

private:
    // dst[k] ^= coef * src[k] for k below len.
    void MulAddRow(uint8_t coef, const uint8_t* src, int len, uint8_t* dst) const;
    // Generator row of a codeword position into row[0..N-1].
    void GeneratorRow(int pos, uint8_t* row) const;

    uint8_t m_log[256] = {};
    uint8_t m_exp[510] = {};  // antilog, doubled so a sum of two logs needs no reduction
    uint8_t m_ident[kMaxN][kMaxN] = {};
    uint8_t m_cauchy[kMaxRows][kMaxN] = {};
    int m_nN = 0;
    int m_nM = 0;
};
