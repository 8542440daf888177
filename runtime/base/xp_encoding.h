#pragma once
// Conversions between UTF-8, GBK and UTF-16LE through the system's iconv. Lengths count input bytes,
// counts count input 16-bit units. A null input, a length of 0, an invalid or incomplete sequence or
// an empty result fails and leaves the target untouched.

#include <cstdint>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"

// String forms: 1 on success, else 0.
int xpgbk2utf16(const char* text, uint32_t length, korvane::av::xp::strutf16& out);
int xputf82utf16(const char* text, uint32_t length, korvane::av::xp::strutf16& out);
int xputf162utf8(const unsigned short* units, uint32_t count, korvane::av::xp::strutf8& out);
int xputf162gbk(const unsigned short* units, uint32_t count, korvane::av::xp::strutf8& out);

// Pointer forms: a malloc'd block through out (the caller frees it) and the number of units or bytes
// produced; 0 on failure. Only xputf162utf8 puts a 0 byte after its output.
int xpgbk2utf16(const char* text, uint32_t length, unsigned short** out);
int xputf82utf16(const char* text, uint32_t length, unsigned short** out);
int xputf162utf8(const unsigned short* units, uint32_t count, char** out);
int xputf162gbk(const unsigned short* units, uint32_t count, char** out);
