/*
 * Maps the wide typed interface of bi_array onto a few private helpers over a single item table.
 * Each public method mostly contributes a type code: scalar getters go through Get, scalar
 * inserters through Insert, object inserters through InsertObj and erasers through Erase. The code
 * and the C++ type must be paired the same way in the getter, inserter and eraser, or a stored
 * value can't be read back or removed.
 */
#pragma once
// bi_array_impl: the typed array, counted through the thread-safe reference count (1 at creation).
#include "runtime/bin/bi_bundle.h"
#include "runtime/bin/bi_item_table.h"

namespace korvane::av {

// Only the reference count is thread-safe. The methods here take no lock around table_, so threads
// that share an array and change it need their own locking.
class bi_array_impl : public bi_array {
public:
    bool istype(const char* name) override;
    bool querytype(const char* name, void** out) override;
    // Also the append position: InsertCommon replaces index -1 by this value.
    int32_t get_size() override { return int32_t(table_.items.size()); }
    bool get_fieldtype(int32_t index, int32_t* type) override;
    bool get_object1(int32_t index, bi_object** out) override;
    bool get_bool(int32_t index, bool* out) override;
    // The out-pointer's type sets the length asked for. An item stored by insert_short has code
    // BI_INT16 and 2 bytes, so get_int16 finds it, while get_uint16 fails on the code although the
    // length is equal.
    bool get_char(int32_t index, char* out) override { return Get(index, BI_CHAR, out); }
    bool get_uchar(int32_t index, uint8_t* out) override { return Get(index, BI_UCHAR, out); }
    bool get_int16(int32_t index, int16_t* out) override { return Get(index, BI_INT16, out); }
    bool get_uint16(int32_t index, uint16_t* out) override { return Get(index, BI_UINT16, out); }
    bool get_int32(int32_t index, int32_t* out) override { return Get(index, BI_INT32, out); }
    bool get_uint32(int32_t index, uint32_t* out) override { return Get(index, BI_UINT32, out); }
    bool get_int64(int32_t index, int64_t* out) override { return Get(index, BI_INT64, out); }
    bool get_uint64(int32_t index, uint64_t* out) override { return Get(index, BI_UINT64, out); }
    bool get_string(int32_t index, const char** out, uint32_t* len) override;
    bool get_binary(int32_t index, const uint8_t** out, uint32_t* len) override;
    bool get_buf(int32_t index, tag_bi_buf& out) override;
    bool get_doc(uint8_t** out, uint32_t* len) override;
    // Both read variants forward to the plain getters, so the caller gets the same modifiable
    // object, not a read-only view.
    bool get_bundler_read(int32_t index, bi_bundler** out) override { return get_bundler(index, out); }
    bool get_array_read(int32_t index, bi_array** out) override { return get_array(index, out); }
    bool set_doc(const uint8_t* data, uint32_t len) override;
    bool get_bundler(int32_t index, bi_bundler** out) override;
    bool get_array(int32_t index, bi_array** out) override;
    // The item is filed as BI_OBJECT whatever the object really is. An array stored this way comes
    // back through get_object1, not through get_array, which asks for BI_ARRAY.
    bool insert_object1(int32_t index, bi_object* v) override { return InsertObj(index, BI_OBJECT, v); }
    bool insert_bool(int32_t index, bool v) override;
    // The parameter type fixes the stored length, so it must have the same size as the matching
    // getter's out type.
    bool insert_char(int32_t index, char v) override { return Insert(index, BI_CHAR, v); }
    bool insert_uchar(int32_t index, uint8_t v) override { return Insert(index, BI_UCHAR, v); }
    bool insert_short(int32_t index, int16_t v) override { return Insert(index, BI_INT16, v); }
    bool insert_ushort(int32_t index, uint16_t v) override { return Insert(index, BI_UINT16, v); }
    bool insert_int(int32_t index, int32_t v) override { return Insert(index, BI_INT32, v); }
    bool insert_uint(int32_t index, uint32_t v) override { return Insert(index, BI_UINT32, v); }
    bool insert_int64(int32_t index, int64_t v) override { return Insert(index, BI_INT64, v); }
    bool insert_uint64(int32_t index, uint64_t v) override { return Insert(index, BI_UINT64, v); }
    bool insert_string(int32_t index, const char* text, uint32_t len) override;
    bool insert_binary(int32_t index, const uint8_t* bytes, uint32_t len) override;
    bool insert_bundler(int32_t index, bi_bundler* v) override { return InsertObj(index, BI_BUNDLE, v); }
    bool insert_array(int32_t index, bi_array* v) override { return InsertObj(index, BI_ARRAY, v); }
    bool insert_newbundler(int32_t index, bi_bundler** out) override;
    bool insert_newarray(int32_t index, bi_array** out) override;
    // The caller must know the item's type: erase_int on an item stored by insert_uint asks for
    // BI_INT32, finds BI_UINT32 and removes nothing.
    bool erase_object(int32_t index) override { return Erase(index, BI_OBJECT); }
    bool erase_bool(int32_t index) override { return Erase(index, BI_BOOL); }
    bool erase_char(int32_t index) override { return Erase(index, BI_CHAR); }
    bool erase_uchar(int32_t index) override { return Erase(index, BI_UCHAR); }
    bool erase_short(int32_t index) override { return Erase(index, BI_INT16); }
    bool erase_ushort(int32_t index) override { return Erase(index, BI_UINT16); }
    bool erase_int(int32_t index) override { return Erase(index, BI_INT32); }
    bool erase_uint(int32_t index) override { return Erase(index, BI_UINT32); }
    bool erase_int64(int32_t index) override { return Erase(index, BI_INT64); }
    bool erase_uint64(int32_t index) override { return Erase(index, BI_UINT64); }
    bool erase_string(int32_t index) override { return Erase(index, BI_STRING); }
    bool erase_binary(int32_t index) override { return Erase(index, BI_BINARY); }
    bool erase_bundler(int32_t index) override { return Erase(index, BI_BUNDLE); }
    bool erase_array(int32_t index) override { return Erase(index, BI_ARRAY); }
    bool serialize(bool write, bi_serialize& s) override;
    void clear() override { table_.Clear(); }

    // Reads a document at the given nesting depth.
    bool ReadDoc(bi_serialize& s, int depth);

    // Creates an array and hands it to attach, which stores it with its own reference; on success
    // *out is the new array, owned by the container attach stored it in.
    template <typename Attach>
    static bool CreateInto(Attach attach, bi_array** out) {
        // Checked before the allocation, so a null out-pointer creates nothing that would need
        // undoing.
        if (out == nullptr) return false;
        auto* a = new bi_array_impl();
        if (!attach(a)) {
            // attach did not store the array, so dropping the creation reference destroys it.
            a->Release();
            return false;
        }
        *out = a;
        // No Release on this path: the creation reference goes out with *out, beside the one the
        // container holds, and the caller has to release it.
        return true;
    }

private:
    // T is deduced from out, and its size is the exact length the item must have; an int64_t
    // pointer asks for 8 bytes.
    template <typename T>
    bool Get(int32_t index, int32_t type, T* out) {
        return table_.GetValue(index, type, out, sizeof(T));
    }
    // Passes the raw bytes of the local copy v, so T must be a plain scalar. The address is good
    // only during the call, which means the item has to take the bytes before InsertCommon
    // returns.
    template <typename T>
    bool Insert(int32_t index, int32_t type, T v) {
        return InsertCommon(index, type, &v, sizeof v, nullptr);
    }
    bool InsertObj(int32_t index, int32_t type, bi_object* v);
    // Takes either data with its length n, or obj with null data; Insert and InsertObj each fill
    // one side.
    bool InsertCommon(int32_t index, int32_t type, const void* data, uint32_t n, bi_object* obj);
    bool GetPtr(int32_t index, int32_t type, bi_object** out);
    bool Erase(int32_t index, int32_t type);

    // The only state besides the reference count; positions in its item list are the indexes
    // callers use.
    bi_item_table table_;
};

}  // namespace korvane::av
