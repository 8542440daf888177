/*
 * Converts between bytes and base64 text in buffers the caller supplies. Both directions check
 * arguments and capacity before the first write, then carry three bytes or four characters at a
 * time through a 24-bit value. The encoder cannot fail after those checks. The decoder can still
 * reject a character midway, and *out_size then keeps the caller's capacity.
 */
#include "runtime/sdk/oi_base64.h"

extern "C" int OI_base64_encode(const unsigned char* data, int n, char* out, int* out_size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out_size || !out || n < 0 || (n > 0 && !data)) return -1;
    // Four bytes give 4 * ((4 + 2) / 3) = 8 characters and need a capacity of 9. The 64-bit
    // arithmetic keeps a large n from overflowing.
    const long long text_length = 4LL * ((static_cast<long long>(n) + 2) / 3);
    // The zero byte after the text needs room too.
    if (*out_size < 0 || static_cast<long long>(*out_size) < text_length + 1) return -1;
    int pos = 0;
    int i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out[pos++] = kAlphabet[(v >> 18) & 63];
        out[pos++] = kAlphabet[(v >> 12) & 63];
        out[pos++] = kAlphabet[(v >> 6) & 63];
        out[pos++] = kAlphabet[v & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte 'M' (0x4D)
    // makes v 0x4D0000 and the text "TQ==".
    if (i < n) {
        const unsigned v = (data[i] << 16) | (i + 1 < n ? data[i + 1] << 8 : 0);
        out[pos++] = kAlphabet[(v >> 18) & 63];
        out[pos++] = kAlphabet[(v >> 12) & 63];
        out[pos++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[pos++] = '=';
    }
    out[pos] = '\0';
    *out_size = pos;
    return 0;
}

namespace {

// The six-bit value of a base64 character, -1 for '=' and -2 for any other character.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -1;
    return -2;
}

}  // namespace

extern "C" int OI_base64_decode(const char* text, int n, unsigned char* out, int* out_size) {
    if (!out_size || n < 0 || (n > 0 && (!text || !out)) || n % 4 != 0 || *out_size < 0) return -1;
    int padding = 0;
    // n is a multiple of 4 here, so n > 0 means at least four characters and text[n - 2] exists.
    if (n > 0 && text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;
    // Eight characters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes.
    const int length = n / 4 * 3 - padding;
    if (*out_size < length) return -1;
    int pos = 0;
    for (int i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = Base64Value(text[i + k]);
            if (v[k] == -2) return -1;
            // '=' only in the last group's final one or two places.
            if (v[k] == -1 && (!last || k < 4 - padding)) return -1;
        }
        // v[0] and v[1] cannot be negative here: padding is at most 2, so the check above has
        // refused '=' in the first two places.
        const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) |
                              (unsigned(v[2] < 0 ? 0 : v[2]) << 6) | unsigned(v[3] < 0 ? 0 : v[3]);
        // Bits below the last decoded byte must be zero, so every text decodes from one byte string.
        if ((padding == 2 && last && (bits & 0xFFFF) != 0) || (padding == 1 && last && (bits & 0xFF) != 0))
            return -1;
        const int bytes = last ? 3 - padding : 3;
        for (int k = 0; k < bytes; ++k) out[pos++] = static_cast<unsigned char>(bits >> (16 - 8 * k));
    }
    *out_size = pos;
    return 0;
}
