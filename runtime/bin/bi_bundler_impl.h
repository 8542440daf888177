/*
 * Declares the bundle as typed one-line wrappers around a few private helpers. Scalar getters and
 * setters pass a type tag and a C++ type to the Get and Put templates, and the size of that type
 * is the stored length. Object variants use GetPtr and PutObj, and the erase calls use Erase.
 * These helpers end in table_, which keeps the items in insertion order and holds the references
 * to stored objects. Nothing here locks, so a bundle used by several threads needs synchronization
 * outside.
 */
#pragma once
// bi_bundler_impl: the typed bundle keyed by names of up to 8 characters. Its own plain count starts
// at 0: a new bundle belongs to whoever takes the first reference.
#include "runtime/bin/bi_bundle.h"
#include "runtime/bin/bi_item_table.h"

namespace korvane::av {

class bi_bundler_impl : public bi_bundler {
public:
    // Plain (not atomic) count of the bundle; Release deletes at 0.
    int AddRef() override;
    bool Release() override;

    bool istype(const char* name) override;
    bool querytype(const char* name, void** out) override;
    bool get_doc(uint8_t** out, uint32_t* len) override;
    // The object comes back with a reference added for the caller. An object item read from a
    // document has no object behind it, so it fails here.
    bool get_object1(const char* name, bi_object** out) override { return GetPtr(name, BI_OBJECT, out); }
    bool get_bool(const char* name, bool* out) override;
    // The scalar getters need the exact type: an item put as int32 cannot be read as uint32 or
    // int64, and *out keeps its value on failure.
    bool get_char(const char* name, char* out) override { return Get(name, BI_CHAR, out); }
    bool get_uchar(const char* name, uint8_t* out) override { return Get(name, BI_UCHAR, out); }
    bool get_int16(const char* name, int16_t* out) override { return Get(name, BI_INT16, out); }
    bool get_uint16(const char* name, uint16_t* out) override { return Get(name, BI_UINT16, out); }
    bool get_int32(const char* name, int32_t* out) override { return Get(name, BI_INT32, out); }
    bool get_uint32(const char* name, uint32_t* out) override { return Get(name, BI_UINT32, out); }
    bool get_int64(const char* name, int64_t* out) override { return Get(name, BI_INT64, out); }
    bool get_uint64(const char* name, uint64_t* out) override { return Get(name, BI_UINT64, out); }
    bool get_string(const char* name, const char** out, uint32_t* len) override;
    bool get_binary(const char* name, const uint8_t** out, uint32_t* len) override;
    bool get_fieldtype(const char* name, int32_t* type) override;
    bool get_buf(const char* name, tag_bi_buf& out) override;
    bool enum_name(int32_t index, char* name9, int32_t* type, uint32_t* len) override;
    // Gives the same bundle as get_bundler, not a copy, so changes made through it show up here.
    bool get_bundler_read(const char* name, bi_bundler** out) override { return get_bundler(name, out); }
    bool get_array_read(const char* name, bi_array** out) override { return get_array(name, out); }
    bool set_doc(const uint8_t* data, uint32_t len) override;
    bool get_bundler(const char* name, bi_bundler** out) override;
    bool get_array(const char* name, bi_array** out) override;
    // Objects stored this way live only in memory: writing a document leaves them out and does not
    // count them.
    bool put_object1(const char* name, bi_object* v) override { return PutObj(name, BI_OBJECT, v); }
    // Stored as a uint8_t of 0 or 1, so the item's width does not depend on sizeof(bool).
    bool put_bool(const char* name, bool v) override { return Put(name, BI_BOOL, uint8_t(v ? 1 : 0)); }
    bool put_char(const char* name, char v) override { return Put(name, BI_CHAR, v); }
    bool put_uchar(const char* name, uint8_t v) override { return Put(name, BI_UCHAR, v); }
    bool put_int16(const char* name, int16_t v) override { return Put(name, BI_INT16, v); }
    bool put_uint16(const char* name, uint16_t v) override { return Put(name, BI_UINT16, v); }
    bool put_int32(const char* name, int32_t v) override { return Put(name, BI_INT32, v); }
    bool put_uint32(const char* name, uint32_t v) override { return Put(name, BI_UINT32, v); }
    bool put_int64(const char* name, int64_t v) override { return Put(name, BI_INT64, v); }
    bool put_uint64(const char* name, uint64_t v) override { return Put(name, BI_UINT64, v); }
    bool put_string(const char* name, const char* text, uint32_t len) override;
    bool put_binary(const char* name, const uint8_t* bytes, uint32_t len) override;
    bool put_buf(const char* name, const tag_bi_buf& buf) override;
    // The bundle is shared, not copied. The table adds its own reference, and the caller must
    // still release the one it had.
    bool put_bundler(const char* name, bi_bundler* v) override { return PutObj(name, BI_BUNDLE, v); }
    bool put_array(const char* name, bi_array* v) override { return PutObj(name, BI_ARRAY, v); }
    bool put_newarray(const char* name, bi_array** out) override;
    bool put_newbundler(const char* name, bi_bundler** out) override;
    // Erasing needs the matching type as well; an item of that name with another type stays and
    // the call returns false.
    bool erase_object(const char* name) override { return Erase(name, BI_OBJECT); }
    bool erase_bool(const char* name) override { return Erase(name, BI_BOOL); }
    bool erase_char(const char* name) override { return Erase(name, BI_CHAR); }
    bool erase_uchar(const char* name) override { return Erase(name, BI_UCHAR); }
    bool erase_int16(const char* name) override { return Erase(name, BI_INT16); }
    bool erase_uint16(const char* name) override { return Erase(name, BI_UINT16); }
    bool erase_int32(const char* name) override { return Erase(name, BI_INT32); }
    bool erase_uint32(const char* name) override { return Erase(name, BI_UINT32); }
    bool erase_int64(const char* name) override { return Erase(name, BI_INT64); }
    bool erase_uint64(const char* name) override { return Erase(name, BI_UINT64); }
    bool erase_string(const char* name) override { return Erase(name, BI_STRING); }
    bool erase_binary(const char* name) override { return Erase(name, BI_BINARY); }
    bool erase_bundler(const char* name) override { return Erase(name, BI_BUNDLE); }
    bool erase_array(const char* name) override { return Erase(name, BI_ARRAY); }
    bool serialize(bool write, bi_serialize& s) override;
    void clear() override { table_.Clear(); }

    // Reads a document at the given nesting depth.
    bool ReadDoc(bi_serialize& s, int depth);

    // Creates a bundle and hands it to attach, which stores it with its own reference; on success
    // *out is the new bundle, owned by the container attach stored it in.
    template <typename Attach>
    static bool CreateInto(Attach attach, bi_bundler** out) {
        // Checked first, so nothing is created or attached when there is nowhere to return it.
        if (out == nullptr) return false;
        auto* b = new bi_bundler_impl();
        b->AddRef();  // held only while attach runs
        bool ok = attach(b);
        // After a successful attach the count goes from 2 to 1, and the container's reference
        // keeps b alive. After a failed one it goes from 1 to 0 and b is deleted, so *out must not
        // be set.
        b->Release();
        if (!ok) return false;
        *out = b;
        return true;
    }

private:
    int32_t IndexOf(const char* name) const;
    template <typename T>
    bool Get(const char* name, int32_t type, T* out) {
        // The size must equal the stored length, so an int32 item that a document gives a length
        // of 2 is refused instead of being copied short.
        return table_.GetValue(IndexOf(name), type, out, sizeof(T));
    }
    template <typename T>
    bool Put(const char* name, int32_t type, T v) {
        // The address of the local v is enough, because its bytes are copied into the item before
        // PutCommon returns.
        return PutCommon(name, type, &v, sizeof v, nullptr);
    }
    bool PutObj(const char* name, int32_t type, bi_object* v);
    // Value types pass data and n with a null obj; object, bundle and array items pass obj with
    // null data.
    bool PutCommon(const char* name, int32_t type, const void* data, uint32_t n, bi_object* obj);
    bool GetPtr(const char* name, int32_t type, bi_object** out);
    bool Erase(const char* name, int32_t type);

    bi_item_table table_;
    int32_t refs_ = 0;
};

}  // namespace korvane::av
