/*
 * Enciphers 8-byte blocks with 16-round TEA and chains them into two message modes that share one
 * padding. The encrypters build the padded text first and then chain it block by block. The
 * decrypters check the length, decipher into a temporary vector and copy to the caller only after
 * the zero tail has been verified. The second mode differs by also XORing each cipher output with
 * the previous cipher input. A separate pair of functions applies the same round shape to two
 * 16-bit halves.
 */
#include "runtime/bin/tea.h"

#include <cstring>
#include <vector>

#include "runtime/base/xp_rand.h"

namespace korvane::av {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;

uint32_t LoadBE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void StoreBE(uint32_t v, uint8_t* p) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void Xor8(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

// Brings n plus the 10 fixed bytes to a multiple of 8: n = 4 gives 14 % 8 = 6, so pad 2 and 16
// bytes in total.
int PadFor(int n) {
    int pad = (n + 10) % 8;
    return pad == 0 ? 0 : 8 - pad;
}

// Builds the padded plaintext: flag byte with pad, pad + 2 random bytes, the input, 7 zero bytes.
std::vector<uint8_t> PadPlain(const uint8_t* in, int n) {
    int pad = PadFor(n);
    std::vector<uint8_t> p(size_t(n + pad + 10), 0);
    // The low three bits carry pad, which is at most 7; the upper five are random.
    p[0] = uint8_t((xp_rand() & 0xF8) | pad);
    for (int i = 1; i < 3 + pad; ++i) p[size_t(i)] = uint8_t(xp_rand());
    if (n > 0) std::memcpy(p.data() + 3 + pad, in, size_t(n));
    return p;
}

// Checks the deciphered padded text and copies the payload out.
int Unpad(const std::vector<uint8_t>& p, uint8_t* out, int* out_len) {
    int n = int(p.size());
    int pad = p[0] & 7;
    int len = n - pad - 10;
    // A wrong key can yield any pad from 0 to 7, and 16 - 7 - 10 is -1. *out_len comes in as the
    // capacity of out.
    if (len < 0 || len > *out_len) return 0;
    const uint8_t* payload = p.data() + 3 + pad;
    // The zero tail tells a proper decryption from a wrong key or a damaged last block, so it is
    // tested before out is written.
    for (int i = 0; i < 7; ++i) {
        if (payload[len + i] != 0) return 0;
    }
    if (len > 0) std::memcpy(out, payload, size_t(len));
    *out_len = len;
    return 1;
}

bool ValidCipherLength(const uint8_t* in, int n, const uint8_t* key, const uint8_t* out, const int* out_len) {
    // The shortest message is 16 bytes, from an empty input: 0 + pad 6 + 10. A null out is
    // accepted with capacity 0.
    return in != nullptr && key != nullptr && out_len != nullptr && (out != nullptr || *out_len == 0) &&
           n >= 16 && n % 8 == 0;
}

}  // namespace

void TeaEncryptECB(const uint8_t* in8, const uint8_t* key16, uint8_t* out8) {
    uint32_t y = LoadBE(in8), z = LoadBE(in8 + 4);
    uint32_t k0 = LoadBE(key16), k1 = LoadBE(key16 + 4), k2 = LoadBE(key16 + 8), k3 = LoadBE(key16 + 12);
    uint32_t sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        // z is updated from the new y, so decryption has to undo z before y.
        y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
    StoreBE(y, out8);
    StoreBE(z, out8 + 4);
}

void TeaDecryptECB(const uint8_t* in8, const uint8_t* key16, uint8_t* out8) {
    uint32_t y = LoadBE(in8), z = LoadBE(in8 + 4);
    uint32_t k0 = LoadBE(key16), k1 = LoadBE(key16 + 4), k2 = LoadBE(key16 + 8), k3 = LoadBE(key16 + 12);
    // Starts from the sum that encryption ends with, 0xE3779B90 after wrapping to 32 bits, and
    // counts down.
    uint32_t sum = kDelta * kRounds;
    for (int i = 0; i < kRounds; ++i) {
        z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
        y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
        sum -= kDelta;
    }
    StoreBE(y, out8);
    StoreBE(z, out8 + 4);
}

// Gives the output size for both modes, which callers need for out: 13 bytes become 13 + 1 + 10 =
// 24.
int oi_symmetry_encrypt2_len(int n) {
    return n + PadFor(n) + 10;
}

void oi_symmetry_encrypt(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len) {
    // A negative n or null input counts as empty, which still produces 16 bytes.
    if (n < 0 || (in == nullptr && n > 0)) n = 0;
    std::vector<uint8_t> p = PadPlain(in, n);
    // The chain starts from zeros; the random bytes in the first block are what make equal inputs
    // encrypt differently.
    uint8_t prev[8] = {};
    uint8_t x[8];
    for (size_t i = 0; i < p.size(); i += 8) {
        Xor8(p.data() + i, prev, x);
        TeaEncryptECB(x, key, out + i);
        std::memcpy(prev, out + i, 8);
    }
    if (out_len != nullptr) *out_len = int(p.size());
}

int oi_symmetry_decrypt(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len) {
    if (!ValidCipherLength(in, n, key, out, out_len)) return 0;
    std::vector<uint8_t> p(static_cast<size_t>(n));
    const uint8_t zero[8] = {};
    uint8_t d[8];
    for (int i = 0; i < n; i += 8) {
        TeaDecryptECB(in + i, key, d);
        // The chaining value is the previous cipher block, still intact in the input because the
        // plaintext goes to p.
        Xor8(d, i == 0 ? zero : in + i - 8, p.data() + i);
    }
    return Unpad(p, out, out_len);
}

void oi_symmetry_encrypt2(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len) {
    if (n < 0 || (in == nullptr && n > 0)) n = 0;
    std::vector<uint8_t> p = PadPlain(in, n);
    uint8_t prevC[8] = {};
    uint8_t prevX[8] = {};
    uint8_t x[8], e[8];
    for (size_t i = 0; i < p.size(); i += 8) {
        Xor8(p.data() + i, prevC, x);
        TeaEncryptECB(x, key, e);
        // prevX is the previous block as it entered the cipher, so it must be replaced only after
        // this XOR.
        Xor8(e, prevX, out + i);
        std::memcpy(prevC, out + i, 8);
        std::memcpy(prevX, x, 8);
    }
    if (out_len != nullptr) *out_len = int(p.size());
}

int oi_symmetry_decrypt2(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len) {
    if (!ValidCipherLength(in, n, key, out, out_len)) return 0;
    std::vector<uint8_t> p(static_cast<size_t>(n));
    uint8_t prevX[8] = {};
    const uint8_t zero[8] = {};
    uint8_t t[8], x[8];
    for (int i = 0; i < n; i += 8) {
        // Removes the outer XOR first, so x is again the cipher input and becomes the next prevX.
        Xor8(in + i, prevX, t);
        TeaDecryptECB(t, key, x);
        Xor8(x, i == 0 ? zero : in + i - 8, p.data() + i);
        std::memcpy(prevX, x, 8);
    }
    return Unpad(p, out, out_len);
}

void _4bytesEncryptAFrame(uint16_t* v, const uint16_t* key) {
    uint16_t y = v[0], z = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum = uint16_t(sum + 0x325F);
        // The arithmetic runs in int, so the casts cut the shifted values and the result back to
        // 16 bits; without them high bits would leak into the right shift.
        y = uint16_t(y + ((uint16_t(z << 4) + key[0]) ^ uint16_t(z + sum) ^ (uint16_t(z >> 5) + key[1])));
        z = uint16_t(z + ((uint16_t(y << 4) + key[2]) ^ uint16_t(y + sum) ^ (uint16_t(y >> 5) + key[3])));
    }
    v[0] = y;
    v[1] = z;
}

void _4bytesDecryptAFrame(uint16_t* v, const uint16_t* key) {
    // 0x4BE0 is the sum after 32 steps: 32 * 0x325F = 0x64BE0, cut to 16 bits.
    uint16_t y = v[0], z = v[1], sum = 0x4BE0;
    for (int i = 0; i < 32; ++i) {
        z = uint16_t(z - ((uint16_t(y << 4) + key[2]) ^ uint16_t(y + sum) ^ (uint16_t(y >> 5) + key[3])));
        y = uint16_t(y - ((uint16_t(z << 4) + key[0]) ^ uint16_t(z + sum) ^ (uint16_t(z >> 5) + key[1])));
        sum = uint16_t(sum - 0x325F);
    }
    v[0] = y;
    v[1] = z;
}

}  // namespace korvane::av
