#pragma once
// Number-and-text helpers. The parsers return 1 on success and 0 on failure.

#include <cstdint>

extern "C" {

// 1 when every byte is '0'..'9' (also for the empty text), else 0.
int xp_isalldigit(const char* text);
// Prints a signed value into a malloc'd 21-byte text; 1, or 0 for a null out-pointer. The caller frees it.
int xp_int642str(int64_t value, char** text, unsigned int* length);
// Prints an unsigned value into a malloc'd 21-byte text; 1, or 0 for a null out-pointer. The caller frees it.
int xp_uint642str(uint64_t value, char** text, unsigned int* length);
// Parses a whole decimal or "0x" hexadecimal text with blanks around and an optional sign.
int xp_str2int(const char* text, int* out);
// As xp_str2int for unsigned 32-bit values ('+' only).
int xp_str2uint32(const char* text, uint32_t* out);
// As xp_str2int for signed 64-bit values.
int xp_str2int64(const char* text, int64_t* out);
// As xp_str2int for unsigned 64-bit values ('+' only).
int xp_str2uint64(const char* text, uint64_t* out);
// The system strtoll.
long long xp_strtoll(const char* text, char** end, int base);
// The system strtoull.
unsigned long long xp_strtoull(const char* text, char** end, int base);
// Number of 16-bit units before the first 0 unit; 0 for null.
unsigned int xp_strlen(const unsigned short* p);

}  // extern "C"
