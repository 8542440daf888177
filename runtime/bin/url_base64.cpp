/*
 * Turns bytes into base64 text in which three of the 64 values take two characters, and builds on
 * it the text form of an enciphered 32-bit number. The text length therefore depends on the data,
 * so the encoder hands one cursor and one counter to the character writer, which moves both
 * together.
 */
#include "runtime/bin/url_base64.h"

#include <cstring>

#include "runtime/base/stream.h"
#include "runtime/bin/tea.h"

namespace korvane::av {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*_";
}

void getUrlEncodeChars(char** cursor, uint32_t v, int* count) {
    char* p = *cursor;
    int written = 2;
    // 'i' itself (value 34) and the two characters that are not URL-safe are escaped as "i" + letter.
    if (v == 34) {
        p[0] = 'i', p[1] = 'a';
    } else if (v == 62) {
        p[0] = 'i', p[1] = 'b';
    } else if (v == 63) {
        p[0] = 'i', p[1] = 'c';
    } else {
        p[0] = kAlphabet[v & 63];
        written = 1;
    }
    *cursor = p + written;
    *count += written;
}

void encode64_url(const uint8_t* in, int n, char* out, int* out_len) {
    int count = 0;
    char* cursor = out;
    // A null input gives no characters and a count of 0. The single byte 0x88 splits into 34 and
    // 0, giving "iaA" and a count of 3.
    for (int i = 0; in != nullptr && i < n; i += 3) {
        int left = n - i;
        uint32_t b0 = in[i];
        uint32_t b1 = left > 1 ? in[i + 1] : 0;
        uint32_t b2 = left > 2 ? in[i + 2] : 0;
        getUrlEncodeChars(&cursor, b0 >> 2, &count);
        getUrlEncodeChars(&cursor, ((b0 & 3) << 4) | (b1 >> 4), &count);
        // A last group of one byte ends after two values and one of two bytes after three; no '='
        // padding is written.
        if (left > 1) getUrlEncodeChars(&cursor, ((b1 & 15) << 2) | (b2 >> 6), &count);
        if (left > 2) getUrlEncodeChars(&cursor, b2 & 63, &count);
    }
    if (out_len != nullptr) *out_len = count;
}

void store_encrypt_uin_new(const uint8_t* key16, uint32_t uin, xp::stream& stream) {
    uint8_t plain[4];
    std::memcpy(plain, &uin, 4);
    uint8_t cipher[512];
    int cipherLen = 0;
    oi_symmetry_encrypt2(plain, 4, key16, cipher, &cipherLen);
    char text[512];
    int textLen = 0;
    encode64_url(cipher, cipherLen, text, &textLen);
    stream.assign(text, uint32_t(textLen));
}

}  // namespace korvane::av
