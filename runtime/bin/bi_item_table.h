#pragma once
// The item table shared by bi_array_impl and bi_bundler_impl, and the document reader and writer.
#include <array>
#include <cstdint>
#include <vector>

#include "runtime/bin/bi_bundle.h"

namespace korvane::av {

// One typed value; items of type 1, 13 and 14 hold one reference to obj.
struct bi_item {
    std::array<char, 8> key{};
    int32_t type = 0;
    uint32_t length = 0;
    std::vector<uint8_t> payload;  // length bytes (+ one zero byte for strings); empty for pointer types
    bi_object* obj = nullptr;

    bi_item() = default;
    bi_item(bi_item&& other) noexcept;
    bi_item& operator=(bi_item&& other) noexcept;
    bi_item(const bi_item&) = delete;
    bi_item& operator=(const bi_item&) = delete;
    ~bi_item();
};

// Nested documents deeper than this are refused by the reader.
constexpr int kMaxDocDepth = 32;

class bi_item_table {
public:
    // Builds a value item (copying n bytes; strings gain a zero byte) or an object item (adding a reference).
    static bool MakeItem(bi_item& item, int32_t type, const void* data, uint32_t n, bi_object* obj);
    // Encodes a name into an 8-byte key; false for null or longer than 8 characters.
    static bool MakeKey(const char* name, std::array<char, 8>& key);

    std::vector<bi_item> items;

    // Index of the first item with the key, or -1.
    int32_t Find(const std::array<char, 8>& key) const;
    // Copies a fixed-size value out when type and length match.
    bool GetValue(int32_t index, int32_t type, void* out, uint32_t n) const;
    // The object of a pointer item of the type, with one reference added for the caller.
    bool GetObject(int32_t index, int32_t type, bi_object** out) const;
    // The payload and length of a string or binary item of the type (not copied).
    bool GetBytes(int32_t index, int32_t type, const uint8_t** out, uint32_t* len) const;
    // Removes the item at index when it has the type.
    bool Remove(int32_t index, int32_t type);
    // Frees every item (the table is detached first, so releases may re-enter safely).
    void Clear();
    // Writes the document with the signature; object items and missing nested containers are left out.
    bool Write(bi_serialize& s, uint32_t sig, bool withKey) const;
    // Writes the document into a new block handed to the caller (*len bytes).
    bool WriteDoc(uint32_t sig, bool withKey, uint8_t** out, uint32_t* len) const;
    // Clears, then reads a document; nesting is bounded by depth and each nested document by its length.
    bool Read(bi_serialize& s, uint32_t sig, bool withKey, int depth);
};

}  // namespace korvane::av
