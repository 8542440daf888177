#pragma once
// Typed, reference-counted containers: bi_array (values by position) and bi_bundler (values by a name
// of at most 8 characters). Every value keeps its type code and byte length; a getter succeeds only
// for exactly that type and length.
#include <cstdint>

#include "runtime/task/ref_count.h"

namespace korvane::av {

struct tag_bi_buf;
class bi_serialize;

// Item type codes, stored in every item and in documents.
enum bi_type : int32_t {
    BI_OBJECT = 1,
    BI_BOOL = 2,
    BI_CHAR = 3,
    BI_UCHAR = 4,
    BI_INT16 = 5,
    BI_UINT16 = 6,
    BI_INT32 = 7,
    BI_UINT32 = 8,
    BI_INT64 = 9,
    BI_UINT64 = 10,
    BI_STRING = 11,
    BI_BINARY = 12,
    BI_BUNDLE = 13,
    BI_ARRAY = 14,
};

// Document signatures (host order): 01 00 42 48 for a bundle, 01 00 41 48 for an array.
constexpr uint32_t kBundleDocSig = 0x48420001;
constexpr uint32_t kArrayDocSig = 0x48410001;

class bi_object : public CRefCountSafe {
public:
    // Whether the object is of the named kind ("bi_object", "bi_array", "bi_bundler").
    virtual bool istype(const char* name) = 0;
    // Stores this object with an added reference in *out when it is of the named kind.
    virtual bool querytype(const char* name, void** out) = 0;
};

class bi_array;
class bi_bundler;

class bi_array_read : public bi_object {
public:
    // Number of items.
    virtual int32_t get_size() = 0;
    // Type code of the item at index; false out of range.
    virtual bool get_fieldtype(int32_t index, int32_t* type) = 0;
    // Getters: false out of range or when the stored type or length differs. Objects come with a reference.
    virtual bool get_object1(int32_t index, bi_object** out) = 0;
    virtual bool get_bool(int32_t index, bool* out) = 0;
    virtual bool get_char(int32_t index, char* out) = 0;
    virtual bool get_uchar(int32_t index, uint8_t* out) = 0;
    virtual bool get_int16(int32_t index, int16_t* out) = 0;
    virtual bool get_uint16(int32_t index, uint16_t* out) = 0;
    virtual bool get_int32(int32_t index, int32_t* out) = 0;
    virtual bool get_uint32(int32_t index, uint32_t* out) = 0;
    virtual bool get_int64(int32_t index, int64_t* out) = 0;
    virtual bool get_uint64(int32_t index, uint64_t* out) = 0;
    // Pointer into the item (valid while it lives) and the length in bytes.
    virtual bool get_string(int32_t index, const char** out, uint32_t* len) = 0;
    virtual bool get_binary(int32_t index, const uint8_t** out, uint32_t* len) = 0;
    // Copies a binary item into the record.
    virtual bool get_buf(int32_t index, tag_bi_buf& out) = 0;
    // Serialises into a new malloc block that the caller frees.
    virtual bool get_doc(uint8_t** out, uint32_t* len) = 0;
    virtual bool get_bundler_read(int32_t index, bi_bundler** out) = 0;
    virtual bool get_array_read(int32_t index, bi_array** out) = 0;
};

class bi_array : public bi_array_read {
public:
    // Clears the array and reads it from a document.
    virtual bool set_doc(const uint8_t* data, uint32_t len) = 0;
    virtual bool get_bundler(int32_t index, bi_bundler** out) = 0;
    virtual bool get_array(int32_t index, bi_array** out) = 0;
    // Inserters: index -1 appends, a larger index appends; objects gain a reference.
    virtual bool insert_object1(int32_t index, bi_object* v) = 0;
    virtual bool insert_bool(int32_t index, bool v) = 0;
    virtual bool insert_char(int32_t index, char v) = 0;
    virtual bool insert_uchar(int32_t index, uint8_t v) = 0;
    virtual bool insert_short(int32_t index, int16_t v) = 0;
    virtual bool insert_ushort(int32_t index, uint16_t v) = 0;
    virtual bool insert_int(int32_t index, int32_t v) = 0;
    virtual bool insert_uint(int32_t index, uint32_t v) = 0;
    virtual bool insert_int64(int32_t index, int64_t v) = 0;
    virtual bool insert_uint64(int32_t index, uint64_t v) = 0;
    virtual bool insert_string(int32_t index, const char* text, uint32_t len) = 0;
    virtual bool insert_binary(int32_t index, const uint8_t* bytes, uint32_t len) = 0;
    virtual bool insert_bundler(int32_t index, bi_bundler* v) = 0;
    virtual bool insert_array(int32_t index, bi_array* v) = 0;
    // Inserts a new empty bundle; the array holds its only reference (the caller must not release it).
    virtual bool insert_newbundler(int32_t index, bi_bundler** out) = 0;
    // Inserts a new empty array; the caller receives the creation reference and releases it.
    virtual bool insert_newarray(int32_t index, bi_array** out) = 0;
    // Erase the item at index when it has the eraser's type.
    virtual bool erase_object(int32_t index) = 0;
    virtual bool erase_bool(int32_t index) = 0;
    virtual bool erase_char(int32_t index) = 0;
    virtual bool erase_uchar(int32_t index) = 0;
    virtual bool erase_short(int32_t index) = 0;
    virtual bool erase_ushort(int32_t index) = 0;
    virtual bool erase_int(int32_t index) = 0;
    virtual bool erase_uint(int32_t index) = 0;
    virtual bool erase_int64(int32_t index) = 0;
    virtual bool erase_uint64(int32_t index) = 0;
    virtual bool erase_string(int32_t index) = 0;
    virtual bool erase_binary(int32_t index) = 0;
    virtual bool erase_bundler(int32_t index) = 0;
    virtual bool erase_array(int32_t index) = 0;
    // Writes (write true) or clears and reads (false) the array document.
    virtual bool serialize(bool write, bi_serialize& s) = 0;
    // Frees every item, releasing held objects.
    virtual void clear() = 0;
};

class bi_bundler_read : public bi_object {
public:
    virtual bool get_doc(uint8_t** out, uint32_t* len) = 0;
    // Getters by name: false when absent or when the stored type or length differs.
    virtual bool get_object1(const char* name, bi_object** out) = 0;
    virtual bool get_bool(const char* name, bool* out) = 0;
    virtual bool get_char(const char* name, char* out) = 0;
    virtual bool get_uchar(const char* name, uint8_t* out) = 0;
    virtual bool get_int16(const char* name, int16_t* out) = 0;
    virtual bool get_uint16(const char* name, uint16_t* out) = 0;
    virtual bool get_int32(const char* name, int32_t* out) = 0;
    virtual bool get_uint32(const char* name, uint32_t* out) = 0;
    virtual bool get_int64(const char* name, int64_t* out) = 0;
    virtual bool get_uint64(const char* name, uint64_t* out) = 0;
    virtual bool get_string(const char* name, const char** out, uint32_t* len) = 0;
    virtual bool get_binary(const char* name, const uint8_t** out, uint32_t* len) = 0;
    // Type code of the named item; false with 0 when absent or the name is longer than 8.
    virtual bool get_fieldtype(const char* name, int32_t* type) = 0;
    virtual bool get_buf(const char* name, tag_bi_buf& out) = 0;
    // Name (8 bytes and a terminator), type and length of the item at index.
    virtual bool enum_name(int32_t index, char* name9, int32_t* type, uint32_t* len) = 0;
    virtual bool get_bundler_read(const char* name, bi_bundler** out) = 0;
    virtual bool get_array_read(const char* name, bi_array** out) = 0;
};

class bi_bundler : public bi_bundler_read {
public:
    virtual bool set_doc(const uint8_t* data, uint32_t len) = 0;
    virtual bool get_bundler(const char* name, bi_bundler** out) = 0;
    virtual bool get_array(const char* name, bi_array** out) = 0;
    // Writers: a present name of the same type is replaced, of another type refused.
    virtual bool put_object1(const char* name, bi_object* v) = 0;
    virtual bool put_bool(const char* name, bool v) = 0;
    virtual bool put_char(const char* name, char v) = 0;
    virtual bool put_uchar(const char* name, uint8_t v) = 0;
    virtual bool put_int16(const char* name, int16_t v) = 0;
    virtual bool put_uint16(const char* name, uint16_t v) = 0;
    virtual bool put_int32(const char* name, int32_t v) = 0;
    virtual bool put_uint32(const char* name, uint32_t v) = 0;
    virtual bool put_int64(const char* name, int64_t v) = 0;
    virtual bool put_uint64(const char* name, uint64_t v) = 0;
    virtual bool put_string(const char* name, const char* text, uint32_t len) = 0;
    virtual bool put_binary(const char* name, const uint8_t* bytes, uint32_t len) = 0;
    virtual bool put_buf(const char* name, const tag_bi_buf& buf) = 0;
    virtual bool put_bundler(const char* name, bi_bundler* v) = 0;
    virtual bool put_array(const char* name, bi_array* v) = 0;
    virtual bool put_newarray(const char* name, bi_array** out) = 0;
    virtual bool put_newbundler(const char* name, bi_bundler** out) = 0;
    virtual bool erase_object(const char* name) = 0;
    virtual bool erase_bool(const char* name) = 0;
    virtual bool erase_char(const char* name) = 0;
    virtual bool erase_uchar(const char* name) = 0;
    virtual bool erase_int16(const char* name) = 0;
    virtual bool erase_uint16(const char* name) = 0;
    virtual bool erase_int32(const char* name) = 0;
    virtual bool erase_uint32(const char* name) = 0;
    virtual bool erase_int64(const char* name) = 0;
    virtual bool erase_uint64(const char* name) = 0;
    virtual bool erase_string(const char* name) = 0;
    virtual bool erase_binary(const char* name) = 0;
    virtual bool erase_bundler(const char* name) = 0;
    virtual bool erase_array(const char* name) = 0;
    virtual bool serialize(bool write, bi_serialize& s) = 0;
    virtual void clear() = 0;
};

// Stores a new empty bundle holding one reference for the caller; 0 for a null out-pointer.
int bi_create_bundler(bi_bundler** out);
// Stores a new empty array holding one reference for the caller; 0 for a null out-pointer.
int bi_create_array(bi_array** out);

}  // namespace korvane::av
