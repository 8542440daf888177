#pragma once
// TEA (16 rounds) on 8-byte blocks and its two chained, randomly padded block modes.
// The padding comes from the runtime's weak generator: these modes keep a wire format,
// they give no real confidentiality.
#include <cstdint>

namespace korvane::av {

// Enciphers one 8-byte block under a 16-byte key (words big-endian).
void TeaEncryptECB(const uint8_t* in8, const uint8_t* key16, uint8_t* out8);
// Deciphers one 8-byte block.
void TeaDecryptECB(const uint8_t* in8, const uint8_t* key16, uint8_t* out8);

// Ciphertext length in bytes for n plaintext bytes, in either mode (a multiple of 8, at least 16).
int oi_symmetry_encrypt2_len(int n);

// Mode 1 (chained with a zero start): out needs oi_symmetry_encrypt2_len(n) bytes; *out_len gets that length.
void oi_symmetry_encrypt(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len);
// Mode 1: *out_len is the capacity on entry and the plaintext length on success; returns 1 or 0.
int oi_symmetry_decrypt(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len);
// Mode 2 (double chaining), as mode 1.
void oi_symmetry_encrypt2(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len);
int oi_symmetry_decrypt2(const uint8_t* in, int n, const uint8_t* key, uint8_t* out, int* out_len);

// Enciphers, in place, two 16-bit values under four 16-bit key words (32 rounds, host order).
void _4bytesEncryptAFrame(uint16_t* v, const uint16_t* key);
// Deciphers, in place, what _4bytesEncryptAFrame produced.
void _4bytesDecryptAFrame(uint16_t* v, const uint16_t* key);

}  // namespace korvane::av
