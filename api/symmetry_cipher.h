#pragma once
// The ticket cipher: 16-round TEA in the chained, randomly padded block mode that the voice service
// deciphers (each block is enciphered after XOR with the previous enciphered block, the first with
// zeros). Thin names over the runtime's mode 1.
#include <cstdint>

namespace korvane::av {

// Enciphers one 8-byte block under a 16-byte key.
void OI_TeaEncryptECB_1(const uint8_t* in8, const uint8_t* key16, uint8_t* out8);
// Deciphers one 8-byte block.
void OI_TeaDecryptECB_1(const uint8_t* in8, const uint8_t* key16, uint8_t* out8);

// Enciphers n plain bytes into out (n + 10 to n + 17 bytes, a multiple of 8); *out_len gets the length.
void symmetry_encrypt(const uint8_t* in, int n, const uint8_t* key16, uint8_t* out, int* out_len);
// Deciphers n bytes: *out_len is the capacity on entry and the plain length on success. False for a
// length below 16 or not a multiple of 8, too small a capacity, or framing that does not check out.
bool symmetry_decrypt(const uint8_t* in, int n, const uint8_t* key16, uint8_t* out, int* out_len);

}  // namespace korvane::av
