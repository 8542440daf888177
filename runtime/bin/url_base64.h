#pragma once
// URL-safe base64 with escaped values, and the enciphered text form of a 32-bit identifier.
#include <cstdint>

namespace korvane::av {

namespace xp {
class stream;
}

// Writes the 1 or 2 characters of the 6-bit value v at *cursor, advances it and adds their number to *count.
void getUrlEncodeChars(char** cursor, uint32_t v, int* count);
// Encodes n bytes; *out_len gets the number of characters (no terminator). out needs 8 chars per 3 bytes.
void encode64_url(const uint8_t* in, int n, char* out, int* out_len);
// Enciphers uin (4 bytes, host order) with TEA mode 2 under key16, encodes it and puts the text into stream.
void store_encrypt_uin_new(const uint8_t* key16, uint32_t uin, xp::stream& stream);

}  // namespace korvane::av
