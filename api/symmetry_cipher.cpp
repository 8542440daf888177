/*
 * Forwards each call with its arguments unchanged to the runtime's TEA functions and keeps no
 * state of its own, so callers must supply all 16 key bytes.
 */
#include "api/symmetry_cipher.h"

#include "runtime/bin/tea.h"

namespace korvane::av {

void OI_TeaEncryptECB_1(const uint8_t* in8, const uint8_t* key16, uint8_t* out8) {
    TeaEncryptECB(in8, key16, out8);
}

void OI_TeaDecryptECB_1(const uint8_t* in8, const uint8_t* key16, uint8_t* out8) {
    TeaDecryptECB(in8, key16, out8);
}

void symmetry_encrypt(const uint8_t* in, int n, const uint8_t* key16, uint8_t* out, int* out_len) {
    oi_symmetry_encrypt(in, n, key16, out, out_len);
}

bool symmetry_decrypt(const uint8_t* in, int n, const uint8_t* key16, uint8_t* out, int* out_len) {
    // The runtime answers with a number; anything but 0 counts as success.
    return oi_symmetry_decrypt(in, n, key16, out, out_len) != 0;
}

}  // namespace korvane::av
