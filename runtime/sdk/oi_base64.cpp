#include "runtime/sdk/oi_base64.h"

extern "C" int OI_base64_encode(const unsigned char* data, int n, char* out, int* out_size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out_size || !out || n < 0 || (n > 0 && !data)) return -1;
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
