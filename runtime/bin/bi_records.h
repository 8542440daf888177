#pragma once
// Value records of binary protocols: byte blocks and texts that own a malloc block.
#include <cstdint>

namespace korvane::av {

// A byte block with a 32-bit length.
struct tag_bi_buf {
    uint32_t size = 0;
    uint8_t* data = nullptr;

    tag_bi_buf() = default;
    // Copies n bytes (a null pointer or n <= 0 leaves the record empty).
    tag_bi_buf(const uint8_t* p, int n);
    tag_bi_buf(const tag_bi_buf& other);
    tag_bi_buf& operator=(const tag_bi_buf& other);
    virtual ~tag_bi_buf();
    // Replaces the contents by n bytes (a null pointer or n <= 0 empties).
    void assign(const uint8_t* p, int n);
    bool operator==(const tag_bi_buf& other) const;
    // Frees the block and zeroes the length.
    void empty();
};

// A byte block of at most 255 bytes with an 8-bit length.
struct tag_bi_short_buf {
    uint8_t len = 0;
    uint8_t* data = nullptr;

    tag_bi_short_buf() = default;
    // Copies n bytes; a null pointer, n <= 0 or n > 255 leaves the record empty.
    tag_bi_short_buf(const uint8_t* p, short n);
    tag_bi_short_buf(const tag_bi_short_buf& other);
    tag_bi_short_buf& operator=(const tag_bi_short_buf& other);
    virtual ~tag_bi_short_buf();
    // Replaces the contents by n bytes; false (record empty) for n > 255.
    bool assign(const uint8_t* p, short n);
    bool operator==(const tag_bi_short_buf& other) const;
    void empty();
};

struct tag_bi_stru16;

// A UTF-8 text with a byte length and a terminating NUL; null data for the empty text.
struct tag_bi_str {
    uint32_t len = 0;
    char* data = nullptr;

    tag_bi_str() = default;
    // Copies up to the terminator (null or empty leaves the record empty).
    tag_bi_str(const char* s);
    // Converts from UTF-16 (empty or unconvertible leaves the record empty).
    tag_bi_str(const tag_bi_stru16& s);
    tag_bi_str(const tag_bi_str& other);
    tag_bi_str& operator=(const tag_bi_str& other);
    tag_bi_str& operator=(const char* s);
    tag_bi_str& operator=(const tag_bi_stru16& s);
    virtual ~tag_bi_str();
    // The text, null when empty.
    const char* c_str() const { return data; }
    bool operator==(const tag_bi_str& other) const;
    void empty();
};

// A UTF-16 text with a unit count and a terminating 0 unit.
struct tag_bi_stru16 {
    uint32_t count = 0;
    uint16_t* data = nullptr;

    tag_bi_stru16() = default;
    // Converts len bytes of UTF-8; len 0xFFFFFFFF means up to the terminator.
    tag_bi_stru16(const char* s, uint32_t len);
    // Copies count units; 0xFFFFFFFF means up to the 0 unit.
    tag_bi_stru16(const uint16_t* s, uint32_t count);
    tag_bi_stru16(const tag_bi_stru16& other);
    tag_bi_stru16& operator=(const tag_bi_stru16& other);
    // Converts a terminated UTF-8 text.
    tag_bi_stru16& operator=(const char* s);
    virtual ~tag_bi_stru16();
    bool operator==(const tag_bi_stru16& other) const;
    void empty();
};

class bi_str_utf16;

// UTF-8 text that keeps a one-byte block for the empty text.
class bi_str_utf8 : public tag_bi_str {
public:
    bi_str_utf8();
    bi_str_utf8(const char* s);
    bi_str_utf8(const bi_str_utf16& s);
    bi_str_utf8(const tag_bi_stru16& s);
    bi_str_utf8(const bi_str_utf8& other);
    bi_str_utf8& operator=(const bi_str_utf8& other);
    ~bi_str_utf8() override = default;
    // Replaces the text (null counts as empty).
    bi_str_utf8& operator=(const char* s);
    // Replaces the text by len bytes of s.
    void assign(const char* s, uint32_t len);
    // Replaces the text by the converted UTF-16 text; an empty source empties.
    bi_str_utf8& operator=(const bi_str_utf16& s);
};

// UTF-16 text built from UTF-8 or from units.
class bi_str_utf16 : public tag_bi_stru16 {
public:
    bi_str_utf16() = default;
    bi_str_utf16(const char* s);
    bi_str_utf16(const uint16_t* s, uint32_t count);
    bi_str_utf16(const bi_str_utf16& other) = default;
    bi_str_utf16& operator=(const bi_str_utf16& other) = default;
    ~bi_str_utf16() override = default;
    // Converts len bytes of UTF-8 (0xFFFFFFFF: up to the terminator); returns the unit count, 0 when none.
    uint32_t assign(const char* s, uint32_t len);
    uint32_t assign(const char* s);
    // Copies count units; returns count, 0 for a null source or count 0.
    uint32_t assign(const uint16_t* s, uint32_t count);
    // Copies up to the 0 unit.
    bi_str_utf16& operator=(const uint16_t* s);
};

// Length difference when lengths differ, else byte-wise comparison.
int bi_buf_cmp(const tag_bi_buf& a, const tag_bi_buf& b);
int bi_buf_cmp(const tag_bi_short_buf& a, const tag_bi_short_buf& b);
// Length difference (bytes or units) when lengths differ, else byte-wise comparison.
int bi_str_cmp(const tag_bi_str& a, const tag_bi_str& b);
int bi_str_cmp(const tag_bi_stru16& a, const tag_bi_stru16& b);

}  // namespace korvane::av
