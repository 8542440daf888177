/*
 * Copies, moves, joins and converts the byte, char and UTF-16 records, and translates 16-byte ids
 * to and from hexadecimal and 23-digit base-48 names. Joined, encoded and hashed text is built in
 * a temporary and then goes through StoreText, which allocates a terminated block, frees the
 * record's old one and installs the new one. Decoded bytes go through the raw bi_put_buf, which
 * frees first and copies second. The templates at the top serve the narrow and the wide overloads
 * alike.
 */
#include "runtime/bin/bi_record_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/xp_number.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_text_convert.h"

namespace korvane::av {
namespace {

// Digit values by position: '0' is 0, 'A' is 10, '~' is 36, '_' is 47. Encoder and decoder both
// index it, so reordering changes existing names.
constexpr char kHashAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
// 48^22 is below 2^128 and 48^23 is above it, so 23 digits are the fewest that hold any 16-byte
// id.
constexpr int kHashLength = 23;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns a malloc copy of n elements plus a zero element, or null. With n = 0 src is not read.
// The count is widened to size_t before the one is added, so it can't wrap at 32 bits.
template <typename T>
T* DupTerminated(const T* src, uint32_t n) {
    auto* p = static_cast<T*>(std::malloc((size_t(n) + 1) * sizeof(T)));
    if (p == nullptr) return nullptr;
    if (n != 0) std::memcpy(p, src, size_t(n) * sizeof(T));
    p[n] = 0;
    return p;
}

// Replaces a text record's contents with n elements of src (plus a terminator); 0 on allocation failure.
template <typename Rec, typename T>
int StoreText(Rec& rec, const T* src, uint32_t n, T* Rec::*data, uint32_t Rec::*len) {
    // The copy comes before empty(), because src may point into rec's own block. If the allocation
    // fails, rec has still been emptied.
    T* block = DupTerminated(src, n);
    rec.empty();
    if (block == nullptr) return 0;
    rec.*data = block;
    rec.*len = n;
    return 1;
}

int StoreStr(tag_bi_str& rec, const char* s, uint32_t n) {
    return StoreText(rec, s, n, &tag_bi_str::data, &tag_bi_str::len);
}

int StoreStr16(tag_bi_stru16& rec, const uint16_t* s, uint32_t n) {
    return StoreText(rec, s, n, &tag_bi_stru16::data, &tag_bi_stru16::count);
}

// Hands src's contents to dst (freeing dst's own) and leaves src empty; a record detached onto
// itself is kept.
template <typename Rec, typename T>
int DetachRecord(Rec& dst, Rec& src, T* Rec::*data, uint32_t Rec::*len) {
    if (&dst == &src) return 1;
    dst.empty();
    dst.*data = src.*data;
    dst.*len = src.*len;
    // src must let go of the block here; otherwise both destructors would free it.
    src.*data = nullptr;
    src.*len = 0;
    return 1;
}

// Converts n units of text with conv (one of the bi_conv_* functions) into out; 0 for empty input
// or a failed conversion.
template <typename From, typename To, typename Rec>
int ConvertInto(const From* text, uint32_t n, Rec& out, uint32_t (*conv)(const From*, uint32_t, To**)) {
    To* converted = nullptr;
    uint32_t m = text == nullptr || n == 0 ? 0 : conv(text, n, &converted);
    int ok = m == 0 ? 0 : bi_put_str(out, converted, m);
    std::free(converted);
    return ok;
}

// Formats v into out through format (xp_int642str or xp_uint642str); out is emptied first.
template <typename T>
int NumberInto(T v, tag_bi_str& out, int (*format)(T, char**, unsigned int*)) {
    out.empty();
    char* text = nullptr;
    unsigned int length = 0;
    int r = format(v, &text, &length);
    if (r && text != nullptr) {
        // The record takes over the formatter's buffer without a copy, and its empty() releases it
        // with std::free.
        out.data = text;
        out.len = uint32_t(length);
    }
    return r;
}

// Joins a and b with one slash between them: "a/" and "/b" lose one, "a" and "b" gain one. An
// empty a has no slash, so "" and "b" give "/b", and two empty inputs give "/".
template <typename T>
uint32_t CombinePath(const T* a, uint32_t na, const T* b, uint32_t nb, std::vector<T>& out) {
    bool aSlash = na > 0 && a[na - 1] == T('/');
    bool bSlash = nb > 0 && b[0] == T('/');
    out.assign(a, a + na);
    if (aSlash && bSlash) {
        ++b;
        --nb;
    } else if (!aSlash && !bSlash) {
        out.push_back(T('/'));
    }
    out.insert(out.end(), b, b + nb);
    return uint32_t(out.size());
}

// Returns 0 to 15, or -1 for anything else. A negative char arrives as a huge unsigned value and
// fails the range tests.
int HexValue(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Decodes 2n hexadecimal characters into n bytes; false on a non-digit.
template <typename T>
bool DecodeHex(const T* text, uint32_t len, std::vector<uint8_t>& out) {
    // len must be even, as each round reads text[i + 1]. On false, out is left partly decoded.
    out.resize(len / 2);
    for (uint32_t i = 0; i < len; i += 2) {
        int hi = HexValue(uint32_t(text[i]));
        int lo = HexValue(uint32_t(text[i + 1]));
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// Reads the 16 bytes as a little-endian number and writes its base-48 digits, lowest first. An id
// with byte 0 = 50 and zeros elsewhere gives 50 % 48 = 2, then 1, so the name starts "21" and the
// prefilled '0' characters fill the other places.
std::string HashOf(const uint8_t* id) {
    unsigned __int128 v = 0;
    for (int i = 15; i >= 0; --i) v = (v << 8) | id[i];
    std::string s(kHashLength, '0');
    for (int i = 0; i < kHashLength && v != 0; ++i) {
        s[size_t(i)] = kHashAlphabet[unsigned(v % 48)];
        v /= 48;
    }
    return s;
}

// Reverses HashOf: starts at the last character, the highest digit, and multiplies up by 48, so
// "21" followed by zeros becomes 1 * 48 + 2 = 50. The caller must supply 23 units; id is written
// only if each one is a known digit.
bool DecodeHash(const uint16_t* name, uint8_t id[16]) {
    unsigned __int128 v = 0;
    for (int i = kHashLength - 1; i >= 0; --i) {
        uint16_t c = name[i];
        if (c >= 'a' && c <= 'z') c = uint16_t(c - 'a' + 'A');
        // strchr would find the string's terminator for 0, and the cast to char would cut a wide
        // unit down to some other character, so both are turned away beforehand.
        const char* pos = c == 0 || c > 0x7F ? nullptr : std::strchr(kHashAlphabet, char(c));
        if (pos == nullptr) return false;
        v = v * 48 + unsigned(pos - kHashAlphabet);
    }
    for (int i = 0; i < 16; ++i) {
        id[i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
    return true;
}

}  // namespace

// The block is exactly n bytes, with no terminator. dst is released before the arguments are
// checked, so a failed call leaves it empty.
int bi_put_buf(tag_bi_buf& dst, const uint8_t* src, uint32_t n) {
    dst.empty();
    if (n == 0) return 1;
    if (src == nullptr) return 0;
    auto* block = static_cast<uint8_t*>(std::malloc(n));
    if (block == nullptr) return 0;
    std::memcpy(block, src, n);
    dst.data = block;
    dst.size = n;
    return 1;
}

int bi_put_buf(tag_bi_buf& dst, CBIBuffer& src) {
    return bi_put_buf(dst, src.GetNativeBuf(), src.GetSize());
}

int bi_put_buf(tag_bi_buf& dst, tag_bi_buf& src) {
    // The same-record check is needed because the raw overload frees dst before it reads src.
    if (src.data == nullptr || src.size == 0 || &dst == &src) return 1;
    return bi_put_buf(dst, src.data, src.size);
}

int bi_put_str(tag_bi_str& dst, const char* s, uint32_t len) {
    if (s == nullptr) return 0;
    if (len == 0xFFFFFFFFu) len = uint32_t(std::strlen(s));
    // Rejected here because StoreStr would accept length 0 and replace the old text with a bare
    // terminator.
    if (len == 0) return 0;
    return StoreStr(dst, s, len);
}

int bi_put_str(tag_bi_str& dst, tag_bi_str& src) {
    if (src.data == nullptr || src.len == 0) return 0;
    if (&dst == &src) return 1;
    return StoreStr(dst, src.data, src.len);
}

int bi_put_str(tag_bi_stru16& dst, const uint16_t* s, uint32_t count) {
    if (s == nullptr) return 0;
    if (count == 0xFFFFFFFFu) count = bi_u16len(s);
    if (count == 0) return 0;
    return StoreStr16(dst, s, count);
}

int bi_put_str(tag_bi_stru16& dst, const char* s, uint32_t len) {
    if (s == nullptr) return 0;
    if (len == 0xFFFFFFFFu) len = uint32_t(std::strlen(s));
    if (len == 0) return 0;
    uint16_t* units = nullptr;
    uint32_t n = bi_conv_utf8_to_utf16(s, len, &units);
    int ok = n == 0 ? 0 : StoreStr16(dst, units, n);
    std::free(units);
    return ok;
}

int bi_put_str(tag_bi_stru16& dst, tag_bi_stru16& src) {
    if (src.data == nullptr || src.count == 0) return 0;
    if (&dst == &src) return 1;
    return StoreStr16(dst, src.data, src.count);
}

int bi_get_buf(uint8_t* dst, tag_bi_buf& src) {
    if (dst == nullptr || src.data == nullptr || src.size == 0) return 0;
    std::memcpy(dst, src.data, src.size);
    return 1;
}

int bi_get_buf(uint8_t** out, tag_bi_buf& src) {
    if (out == nullptr || src.data == nullptr || src.size == 0) return 0;
    auto* block = static_cast<uint8_t*>(std::malloc(src.size));
    if (block == nullptr) return 0;
    std::memcpy(block, src.data, src.size);
    *out = block;
    return 1;
}

int bi_get_buf(CBIBuffer& dst, tag_bi_buf& src) {
    if (src.data == nullptr || src.size == 0) return 0;
    return dst.CopyFrom(src.data, src.size);
}

int bi_detach_buf(tag_bi_buf& dst, tag_bi_buf& src) {
    return DetachRecord(dst, src, &tag_bi_buf::data, &tag_bi_buf::size);
}

int bi_detach_str(tag_bi_str& dst, tag_bi_str& src) {
    return DetachRecord(dst, src, &tag_bi_str::data, &tag_bi_str::len);
}

int bi_detach_str(tag_bi_stru16& dst, tag_bi_stru16& src) {
    return DetachRecord(dst, src, &tag_bi_stru16::data, &tag_bi_stru16::count);
}

// The join is built apart from the records, so out may be a or b. Two empty inputs store an empty
// text and return 0, the same value as a failed allocation.
uint32_t bi_combine_str(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str& out) {
    std::string s;
    if (a.data != nullptr) s.append(a.data, a.len);
    if (b.data != nullptr) s.append(b.data, b.len);
    if (!StoreStr(out, s.data(), uint32_t(s.size()))) return 0;
    return out.len;
}

uint32_t bi_combine_str(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16& out) {
    std::vector<uint16_t> s;
    if (a.data != nullptr) s.insert(s.end(), a.data, a.data + a.count);
    if (b.data != nullptr) s.insert(s.end(), b.data, b.data + b.count);
    if (!StoreStr16(out, s.data(), uint32_t(s.size()))) return 0;
    return out.count;
}

uint32_t bi_combine_path(const tag_bi_str& a, const tag_bi_str& b, tag_bi_str& out) {
    std::vector<char> s;
    static const char kEmpty = 0;
    CombinePath(a.data ? a.data : &kEmpty, a.data ? a.len : 0, b.data ? b.data : &kEmpty, b.data ? b.len : 0,
                s);
    if (!StoreStr(out, s.data(), uint32_t(s.size()))) return 0;
    return out.len;
}

uint32_t bi_combine_path(const tag_bi_stru16& a, const tag_bi_stru16& b, tag_bi_stru16& out) {
    std::vector<uint16_t> s;
    static const uint16_t kEmpty = 0;
    CombinePath(a.data ? a.data : &kEmpty, a.data ? a.count : 0, b.data ? b.data : &kEmpty,
                b.data ? b.count : 0, s);
    if (!StoreStr16(out, s.data(), uint32_t(s.size()))) return 0;
    return out.count;
}

uint32_t bi_revise_backslash(tag_bi_str& s) {
    for (uint32_t i = 0; s.data != nullptr && i < s.len; ++i) {
        if (s.data[i] == '\\') s.data[i] = '/';
    }
    return s.len;
}

uint32_t bi_revise_backslash(tag_bi_stru16& s) {
    // Through UTF-8 and back, as the text form does it.
    tag_bi_str narrow(s);
    bi_revise_backslash(narrow);
    // This replaces the block, so pointers into s.data do not survive it, whereas the narrow
    // overload edits in place.
    if (narrow.data != nullptr) bi_put_str(s, narrow.data, narrow.len);
    return s.count;
}

int bi_gbk2utf16(const char* text, uint32_t len, tag_bi_stru16& out) {
    return ConvertInto(text, len, out, &bi_conv_gbk_to_utf16);
}

int bi_utf82utf16(const char* text, uint32_t len, tag_bi_stru16& out) {
    return ConvertInto(text, len, out, &bi_conv_utf8_to_utf16);
}

int bi_utf162gbk(const uint16_t* units, uint32_t count, tag_bi_str& out) {
    return ConvertInto(units, count, out, &bi_conv_utf16_to_gbk);
}

int bi_utf162utf8(const uint16_t* units, uint32_t count, tag_bi_str& out) {
    return ConvertInto(units, count, out, &bi_conv_utf16_to_utf8);
}

int bi_int642str(int64_t v, tag_bi_str& out) {
    return NumberInto(v, out, &xp_int642str);
}

int bi_uint642str(uint64_t v, tag_bi_str& out) {
    return NumberInto(v, out, &xp_uint642str);
}

int bi_str2uint64(const char* text, uint64_t* v) {
    if (v == nullptr) return 0;
    *v = 0;
    return xp_str2uint64(text, v);
}

int bi_encode16(const uint8_t* data, uint32_t n, tag_bi_stru16& out) {
    if (n == 0) return 1;
    if (data == nullptr) return 0;
    std::vector<uint16_t> units(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        units[2 * i] = uint16_t(kHexDigits[data[i] >> 4]);
        units[2 * i + 1] = uint16_t(kHexDigits[data[i] & 15]);
    }
    return StoreStr16(out, units.data(), uint32_t(units.size()));
}

int bi_encode16(tag_bi_buf& data, tag_bi_stru16& out) {
    return bi_encode16(data.data, data.size, out);
}

int bi_decode16(const char* text, uint32_t len, tag_bi_buf& out) {
    if (text == nullptr || len == 0 || len % 2 != 0) return 0;
    std::vector<uint8_t> bytes;
    if (!DecodeHex(text, len, bytes)) return 0;
    return bi_put_buf(out, bytes.data(), uint32_t(bytes.size()));
}

int bi_decode16(tag_bi_str& text, tag_bi_buf& out) {
    return bi_decode16(text.data, text.len, out);
}

int bi_encodehash(tag_bi_buf& id, tag_bi_str& out) {
    if (id.data == nullptr || id.size != 16) return 0;
    std::string s = HashOf(id.data);
    return StoreStr(out, s.data(), uint32_t(s.size()));
}

int bi_decodehash(tag_bi_stru16& name, tag_bi_buf& id) {
    if (name.data == nullptr || name.count != kHashLength) return 0;
    uint8_t bytes[16];
    if (!DecodeHash(name.data, bytes)) return 0;
    return bi_put_buf(id, bytes, 16);
}

int bi_hashname2guidname(tag_bi_stru16& name, tag_bi_str& out) {
    // Fewer than 5 units would leave no stem and could wrap the subtraction below. With the 4-unit
    // suffix taken off, 23 must remain, so 27 is the one accepted length.
    if (name.data == nullptr || name.count < 5) return 0;
    uint32_t stem = name.count - 4;
    if (stem != kHashLength) return 0;
    uint8_t bytes[16];
    if (!DecodeHash(name.data, bytes)) return 0;
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kHexDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
    hex[32] = 0;
    tag_bi_str suffix;
    if (!bi_utf162utf8(name.data + stem, 4, suffix)) return 0;
    // 32 digits, at most 12 bytes of UTF-8 for 4 units, and the terminator make 45.
    char joined[50];
    int n = std::snprintf(joined, sizeof joined, "%s%s", hex, suffix.data);
    if (n <= 0) return 0;
    return StoreStr(out, joined, uint32_t(std::min<size_t>(size_t(n), sizeof joined - 1)));
}

int bi_guidname2hashname(tag_bi_str& guid, tag_bi_str& out) {
    uint32_t len = guid.data == nullptr ? 0 : guid.len;
    // Fallback for text that is not a GUID name. It returns 1 in every branch, so the result does
    // not tell whether a translation took place.
    auto copyInput = [&] {
        if (&out == &guid) return 1;
        if (len == 0) {
            out.empty();
            return 1;
        }
        StoreStr(out, guid.data, len);
        return 1;
    };
    // A first filter by length: 36 fits 32 bare digits plus a 4-character suffix, and 42 fits the
    // braced, dashed form of 38 plus 4.
    if (len != 36 && len != 37 && len != 41 && len != 42 && len != 43) return copyInput();
    std::string kept;
    bool dropZeros = false;
    for (uint32_t i = 0; i < len; ++i) {
        char c = guid.data[i];
        if (c == '-' || c == '{' || c == '}') continue;
        // Zeros directly after the 32nd digit are skipped until another character is kept: 32
        // digits plus "0.amr" keeps 36 characters, just as with ".amr". Zeros further into the
        // suffix stay.
        if (dropZeros && c == '0') continue;
        kept.push_back(c);
        dropZeros = kept.size() == 32;
    }
    if (kept.size() != 36 && kept.size() != 37) return copyInput();
    std::vector<uint8_t> bytes;
    if (!DecodeHex(kept.data(), 32, bytes)) return copyInput();
    // The name is complete before out is replaced, so out may be guid.
    std::string name = HashOf(bytes.data()) + kept.substr(32);
    StoreStr(out, name.data(), uint32_t(name.size()));
    return 1;
}

void do_break() {}

}  // namespace korvane::av
