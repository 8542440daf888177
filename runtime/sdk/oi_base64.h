#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

extern "C" {

// Encodes n bytes of data into out as text plus a zero byte. *out_size is the capacity in bytes on
// entry (at least 4 * ((n + 2) / 3) + 1) and the text length on return. 0, or -1 for a missing
// out_size or out, a negative n, or too small a capacity (nothing written then).
int OI_base64_encode(const unsigned char* data, int n, char* out, int* out_size);

// Decodes n characters of base64 text into out. *out_size is the capacity in bytes on entry (at least
// 3 * n / 4 less the padding) and the decoded length on return. 0, or -1 for a missing out_size, text
// or out, a negative n, a length that is not a multiple of 4, a character outside the alphabet, padding
// anywhere but at the end, non-zero bits under the padding, or too small a capacity (the bytes written
// before a malformed character are then left in out).
int OI_base64_decode(const char* text, int n, unsigned char* out, int* out_size);
}
