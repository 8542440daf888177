#pragma once
// Text-encoding conversions into malloc blocks, for the records and the packer.
#include <cstdint>

namespace korvane::av {

// Converts n bytes of UTF-8 to UTF-16; *out gets a malloc block; returns the unit count (0: nothing, *out
// null).
uint32_t bi_conv_utf8_to_utf16(const char* s, uint32_t n, uint16_t** out);
// Converts n bytes of GBK to UTF-16, as above.
uint32_t bi_conv_gbk_to_utf16(const char* s, uint32_t n, uint16_t** out);
// Converts count UTF-16 units to UTF-8; returns the byte count (0: nothing, *out null).
uint32_t bi_conv_utf16_to_utf8(const uint16_t* s, uint32_t count, char** out);
// Converts count UTF-16 units to GBK, as above.
uint32_t bi_conv_utf16_to_gbk(const uint16_t* s, uint32_t count, char** out);
// Number of 16-bit units before the first 0 unit.
uint32_t bi_u16len(const uint16_t* s);

}  // namespace korvane::av
