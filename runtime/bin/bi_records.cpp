/*
 * Implements the owning records for bytes, narrow text and UTF-16 text: each holds one malloc
 * block and a length, copies it deeply and frees it in its destructor. Several constructors hand
 * over to assign or operator=, which free the current block, so the members must already be null
 * and 0 by then. A failed allocation leaves the record empty and raises no error. The base text
 * records turn empty text into null data, whereas bi_str_utf8 keeps a terminated empty block.
 */
#include "runtime/bin/bi_records.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bin/bi_text_convert.h"

namespace korvane::av {
namespace {

// A malloc copy of n bytes followed by `extra` zero bytes; null on failure.
template <typename T>
T* DupBlock(const T* src, uint32_t n, uint32_t extra) {
    // The callers never ask for 0 elements in total, so null here means that the allocation
    // failed.
    auto* p = static_cast<T*>(std::malloc((size_t(n) + extra) * sizeof(T)));
    if (p == nullptr) return nullptr;
    if (n != 0) std::memcpy(p, src, size_t(n) * sizeof(T));
    std::memset(p + n, 0, size_t(extra) * sizeof(T));
    return p;
}

// Zero length skips memcmp, so null data may be passed, and a null block equals an empty
// terminated one.
int CompareBytes(const void* a, const void* b, size_t n) {
    return n == 0 ? 0 : std::memcmp(a, b, n);
}

}  // namespace

tag_bi_buf::tag_bi_buf(const uint8_t* p, int n) {
    assign(p, n);
}

tag_bi_buf::tag_bi_buf(const tag_bi_buf& other) {
    *this = other;
}

tag_bi_buf& tag_bi_buf::operator=(const tag_bi_buf& other) {
    if (this == &other) return *this;
    empty();
    if (other.data != nullptr && other.size != 0) {
        // A copy has no bytes beyond size, unlike a block made by assign, which adds two zero
        // bytes that size does not count.
        data = DupBlock(other.data, other.size, 0);
        if (data != nullptr) size = other.size;
    }
    return *this;
}

tag_bi_buf::~tag_bi_buf() {
    std::free(data);
}

void tag_bi_buf::assign(const uint8_t* p, int n) {
    // empty() would free p before it is copied, so passing the record its own block changes
    // nothing, whatever n says.
    if (p != nullptr && p == data) return;
    empty();
    if (p == nullptr || n <= 0) return;
    data = DupBlock(p, uint32_t(n), 2);
    if (data != nullptr) size = uint32_t(n);
}

bool tag_bi_buf::operator==(const tag_bi_buf& other) const {
    return size == other.size && CompareBytes(data, other.data, size) == 0;
}

void tag_bi_buf::empty() {
    std::free(data);
    data = nullptr;
    size = 0;
}

tag_bi_short_buf::tag_bi_short_buf(const uint8_t* p, short n) {
    assign(p, n);
}

tag_bi_short_buf::tag_bi_short_buf(const tag_bi_short_buf& other) {
    *this = other;
}

tag_bi_short_buf& tag_bi_short_buf::operator=(const tag_bi_short_buf& other) {
    if (this == &other) return *this;
    empty();
    if (other.data != nullptr && other.len != 0) {
        data = DupBlock(other.data, other.len, 0);
        if (data != nullptr) len = other.len;
    }
    return *this;
}

tag_bi_short_buf::~tag_bi_short_buf() {
    std::free(data);
}

bool tag_bi_short_buf::assign(const uint8_t* p, short n) {
    // For its own block the result tells whether n is the length already stored.
    if (p != nullptr && p == data) return n == len;
    empty();
    // The length field has 8 bits: a longer block would be stored with a wrong length.
    if (p == nullptr || n <= 0 || n > 255) return false;
    data = DupBlock(p, uint32_t(n), 2);
    if (data == nullptr) return false;
    len = uint8_t(n);
    return true;
}

bool tag_bi_short_buf::operator==(const tag_bi_short_buf& other) const {
    return len == other.len && CompareBytes(data, other.data, len) == 0;
}

void tag_bi_short_buf::empty() {
    std::free(data);
    data = nullptr;
    len = 0;
}

tag_bi_str::tag_bi_str(const char* s) {
    *this = s;
}

tag_bi_str::tag_bi_str(const tag_bi_stru16& s) {
    *this = s;
}

tag_bi_str::tag_bi_str(const tag_bi_str& other) {
    *this = other;
}

tag_bi_str& tag_bi_str::operator=(const tag_bi_str& other) {
    if (this == &other) return *this;
    empty();
    if (other.data != nullptr && other.len != 0) {
        data = DupBlock(other.data, other.len, 1);
        if (data != nullptr) len = other.len;
    }
    return *this;
}

tag_bi_str& tag_bi_str::operator=(const char* s) {
    if (s != nullptr && s == data) return *this;
    empty();
    if (s == nullptr || *s == 0) return *this;
    uint32_t n = uint32_t(std::strlen(s));
    data = DupBlock(s, n, 1);
    if (data != nullptr) len = n;
    return *this;
}

tag_bi_str& tag_bi_str::operator=(const tag_bi_stru16& s) {
    char* out = nullptr;
    // The converter's buffer is scratch space: its n bytes are copied into a terminated block and
    // it is freed on both paths. A conversion that yields nothing leaves the record empty.
    uint32_t n = (s.data == nullptr || s.count == 0) ? 0 : bi_conv_utf16_to_utf8(s.data, s.count, &out);
    empty();
    if (n != 0) {
        data = DupBlock(out, n, 1);
        if (data != nullptr) len = n;
    }
    std::free(out);
    return *this;
}

tag_bi_str::~tag_bi_str() {
    std::free(data);
}

bool tag_bi_str::operator==(const tag_bi_str& other) const {
    return len == other.len && CompareBytes(data, other.data, len) == 0;
}

void tag_bi_str::empty() {
    std::free(data);
    data = nullptr;
    len = 0;
}

tag_bi_stru16::tag_bi_stru16(const char* s, uint32_t len) {
    if (s == nullptr) return;
    // 0xFFFFFFFF means up to the terminator. The stored count is in converted units: the 3 UTF-8
    // bytes of U+20AC give 1.
    if (len == 0xFFFFFFFFu) len = uint32_t(std::strlen(s));
    if (len == 0) return;
    uint16_t* out = nullptr;
    uint32_t n = bi_conv_utf8_to_utf16(s, len, &out);
    if (n != 0) {
        data = DupBlock(out, n, 1);
        if (data != nullptr) count = n;
    }
    std::free(out);
}

tag_bi_stru16::tag_bi_stru16(const uint16_t* s, uint32_t n) {
    if (s == nullptr) return;
    if (n == 0xFFFFFFFFu) n = bi_u16len(s);
    if (n == 0) return;
    data = DupBlock(s, n, 1);
    if (data != nullptr) count = n;
}

tag_bi_stru16::tag_bi_stru16(const tag_bi_stru16& other) {
    *this = other;
}

tag_bi_stru16& tag_bi_stru16::operator=(const tag_bi_stru16& other) {
    if (this == &other) return *this;
    empty();
    if (other.data != nullptr && other.count != 0) {
        data = DupBlock(other.data, other.count, 1);
        if (data != nullptr) count = other.count;
    }
    return *this;
}

tag_bi_stru16& tag_bi_stru16::operator=(const char* s) {
    // The text is converted before the old block goes, and tmp is then cleared so that its
    // destructor does not free the block this record has taken over.
    tag_bi_stru16 tmp(s, 0xFFFFFFFFu);
    empty();
    data = tmp.data;
    count = tmp.count;
    tmp.data = nullptr;
    tmp.count = 0;
    return *this;
}

tag_bi_stru16::~tag_bi_stru16() {
    std::free(data);
}

bool tag_bi_stru16::operator==(const tag_bi_stru16& other) const {
    return count == other.count && CompareBytes(data, other.data, size_t(count) * 2) == 0;
}

void tag_bi_stru16::empty() {
    std::free(data);
    data = nullptr;
    count = 0;
}

bi_str_utf8::bi_str_utf8() {
    assign("", 0);
}

bi_str_utf8::bi_str_utf8(const char* s) {
    *this = s;
}

bi_str_utf8::bi_str_utf8(const bi_str_utf16& s) {
    *this = s;
}

bi_str_utf8::bi_str_utf8(const tag_bi_stru16& s) {
    tag_bi_str::operator=(s);
    // The base assignment leaves null for empty or failed text; this puts back the empty block.
    if (data == nullptr) assign("", 0);
}

// The base starts empty and assign does the copying, so an empty source still yields a terminated
// block.
bi_str_utf8::bi_str_utf8(const bi_str_utf8& other) : tag_bi_str() {
    assign(other.data, other.len);
}

bi_str_utf8& bi_str_utf8::operator=(const bi_str_utf8& other) {
    if (this != &other) assign(other.data, other.len);
    return *this;
}

bi_str_utf8& bi_str_utf8::operator=(const char* s) {
    assign(s, s == nullptr ? 0 : uint32_t(std::strlen(s)));
    return *this;
}

void bi_str_utf8::assign(const char* s, uint32_t n) {
    if (s == nullptr) n = 0;
    // Copying before empty() lets s point into this record's own text. A null s becomes a block
    // with just the terminator; data ends up null only when the allocation fails.
    char* block = DupBlock(s, n, 1);
    empty();
    if (block == nullptr) return;
    data = block;
    len = n;
}

bi_str_utf8& bi_str_utf8::operator=(const bi_str_utf16& s) {
    tag_bi_str::operator=(static_cast<const tag_bi_stru16&>(s));
    if (data == nullptr) assign("", 0);
    return *this;
}

bi_str_utf16::bi_str_utf16(const char* s) {
    assign(s);
}

bi_str_utf16::bi_str_utf16(const uint16_t* s, uint32_t n) {
    assign(s, n);
}

// Takes over the block of a converted temporary and returns the number of units. Empty text ends
// as null data and 0, unlike in bi_str_utf8.
uint32_t bi_str_utf16::assign(const char* s, uint32_t n) {
    tag_bi_stru16 tmp(s, n);
    empty();
    data = tmp.data;
    count = tmp.count;
    tmp.data = nullptr;
    tmp.count = 0;
    return count;
}

uint32_t bi_str_utf16::assign(const char* s) {
    return assign(s, 0xFFFFFFFFu);
}

// n is taken literally: 0xFFFFFFFF is no marker for the terminator here, so operator= measures the
// text first. Copying before empty() allows s to be part of the current block.
uint32_t bi_str_utf16::assign(const uint16_t* s, uint32_t n) {
    if (s == nullptr || n == 0) {
        empty();
        return 0;
    }
    uint16_t* block = DupBlock(s, n, 1);
    empty();
    if (block == nullptr) return 0;
    data = block;
    count = n;
    return n;
}

bi_str_utf16& bi_str_utf16::operator=(const uint16_t* s) {
    assign(s, s == nullptr ? 0 : bi_u16len(s));
    return *this;
}

// The sign gives the order, with length decided first: {9} sorts before {1, 1}.
int bi_buf_cmp(const tag_bi_buf& a, const tag_bi_buf& b) {
    if (a.size != b.size) return int(a.size) - int(b.size);
    return CompareBytes(a.data, b.data, a.size);
}

int bi_buf_cmp(const tag_bi_short_buf& a, const tag_bi_short_buf& b) {
    if (a.len != b.len) return int(a.len) - int(b.len);
    return CompareBytes(a.data, b.data, a.len);
}

// "b" sorts before "aa", because the shorter text comes first.
int bi_str_cmp(const tag_bi_str& a, const tag_bi_str& b) {
    if (a.len != b.len) return int(a.len) - int(b.len);
    return CompareBytes(a.data, b.data, a.len);
}

int bi_str_cmp(const tag_bi_stru16& a, const tag_bi_stru16& b) {
    if (a.count != b.count) return int(a.count) - int(b.count);
    // Compares the units' bytes in memory order, so on a little-endian machine 0x0100 sorts before
    // 0x0001 at equal length.
    return CompareBytes(a.data, b.data, size_t(a.count) * 2);
}

}  // namespace korvane::av
