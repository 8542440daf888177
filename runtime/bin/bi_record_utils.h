#pragma once
// Free functions over the value records: copies, moves, joins, conversions, hexadecimal and hash names.
// All return 1 for success and 0 for failure unless said otherwise.
#include <cstdint>

#include "runtime/bin/bi_records.h"

namespace korvane::av {

class CBIBuffer;

// Stores a copy of n bytes (n = 0 leaves the record empty and succeeds).
int bi_put_buf(tag_bi_buf& dst, const uint8_t* src, uint32_t n);
int bi_put_buf(tag_bi_buf& dst, CBIBuffer& src);
// An empty source succeeds and leaves dst untouched.
int bi_put_buf(tag_bi_buf& dst, tag_bi_buf& src);
// Stores len bytes plus a terminator; len 0xFFFFFFFF: up to the terminator. Null s or length 0 fails
// untouched.
int bi_put_str(tag_bi_str& dst, const char* s, uint32_t len);
int bi_put_str(tag_bi_str& dst, tag_bi_str& src);
// The same in UTF-16 units; count 0xFFFFFFFF: up to the 0 unit.
int bi_put_str(tag_bi_stru16& dst, const uint16_t* s, uint32_t count);
// Converts len bytes of UTF-8 into the record.
int bi_put_str(tag_bi_stru16& dst, const char* s, uint32_t len);
int bi_put_str(tag_bi_stru16& dst, tag_bi_stru16& src);

// Copies the record's bytes to dst (the caller provides the room).
int bi_get_buf(uint8_t* dst, tag_bi_buf& src);
// *out gets a malloc copy, which the caller frees.
int bi_get_buf(uint8_t** out, tag_bi_buf& src);
int bi_get_buf(CBIBuffer& dst, tag_bi_buf& src);

// Move src's block into dst (dst's old block freed, src left empty); always 1.
int bi_detach_buf(tag_bi_buf& dst, tag_bi_buf& src);
int bi_detach_str(tag_bi_str& dst, tag_bi_str& src);
int bi_detach_str(tag_bi_stru16& dst, tag_bi_stru16& src);

// out = a followed by b; returns the joined length (bytes or units).
uint32_t bi_combine_str(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str& out);
uint32_t bi_combine_str(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16& out);
// out = a and b joined by exactly one '/'; returns the joined length.
uint32_t bi_combine_path(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str& out);
uint32_t bi_combine_path(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16& out);
// Turns every '\' into '/' in place; returns the length.
uint32_t bi_revise_backslash(tag_bi_str& s);
uint32_t bi_revise_backslash(tag_bi_stru16& s);

// Encoding conversions into records; 0 when the conversion yields nothing.
int bi_gbk2utf16(const char* text, uint32_t len, tag_bi_stru16& out);
int bi_utf82utf16(const char* text, uint32_t len, tag_bi_stru16& out);
int bi_utf162gbk(const uint16_t* units, uint32_t count, tag_bi_str& out);
int bi_utf162utf8(const uint16_t* units, uint32_t count, tag_bi_str& out);

// Decimal text of a number.
int bi_int642str(int64_t v, tag_bi_str& out);
int bi_uint642str(uint64_t v, tag_bi_str& out);
// Parses a whole decimal or 0x-hexadecimal text; *v is 0 first.
int bi_str2uint64(const char* text, uint64_t* v);

// Upper-case hexadecimal units of n bytes, high nibble first; n = 0 succeeds untouched.
int bi_encode16(const uint8_t* data, uint32_t n, tag_bi_stru16& out);
int bi_encode16(tag_bi_buf& data, tag_bi_stru16& out);
// Bytes from an even, non-empty run of hexadecimal digits (either case); the record is untouched on failure.
int bi_decode16(const char* text, uint32_t len, tag_bi_buf& out);
int bi_decode16(tag_bi_str& text, tag_bi_buf& out);

// The 23-character base-48 hash name of a 16-byte id.
int bi_encodehash(tag_bi_buf& id, tag_bi_str& out);
// The 16-byte id of a 23-unit hash name (letters in either case).
int bi_decodehash(tag_bi_stru16& name, tag_bi_buf& id);
// Hash name plus 4-unit suffix to 32 hexadecimal digits plus the suffix.
int bi_hashname2guidname(tag_bi_stru16& name, tag_bi_str& out);
// GUID-style file name to hash name plus suffix; other texts are copied unchanged. Always 1.
int bi_guidname2hashname(tag_bi_str& guid, tag_bi_str& out);

// A place for a debugger breakpoint; does nothing.
void do_break();

}  // namespace korvane::av
