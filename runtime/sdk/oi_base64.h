#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

extern "C" {

// Encodes n bytes of data into out as text plus a zero byte. *out_size is the capacity in bytes on
// entry (at least 4 * ((n + 2) / 3) + 1) and the text length on return. 0, or -1 for a missing
// out_size or out, a negative n, or too small a capacity (nothing written then).
int OI_base64_encode(const unsigned char* data, int n, char* out, int* out_size);
}
