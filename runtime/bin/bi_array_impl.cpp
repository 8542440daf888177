/*
 * Turns typed array calls into work on one item table: getters pass an index and the expected type
 * code down, and inserters build a complete item before it enters the list. Inserts of every type
 * end in InsertCommon, which settles the position. Documents leave through get_doc or serialize
 * and enter through set_doc or serialize, which lead to ReadDoc; both directions use the same
 * array signature.
 */
#include "runtime/bin/bi_array_impl.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bin/bi_bundler_impl.h"
#include "runtime/bin/bi_records.h"
#include "runtime/bin/bi_serialize.h"

namespace korvane::av {

bool bi_array_impl::istype(const char* name) {
    return name != nullptr && (std::strcmp(name, "bi_object") == 0 || std::strcmp(name, "bi_array") == 0);
}

bool bi_array_impl::querytype(const char* name, void** out) {
    if (out == nullptr || !istype(name)) return false;
    // The caller gets a reference of its own and must release it.
    AddRef();
    *out = static_cast<bi_array*>(this);
    return true;
}

bool bi_array_impl::get_fieldtype(int32_t index, int32_t* type) {
    // Tested left to right, so the cast to size_t only sees an index of 0 or more.
    if (type == nullptr || index < 0 || size_t(index) >= table_.items.size()) return false;
    *type = table_.items[size_t(index)].type;
    return true;
}

bool bi_array_impl::GetPtr(int32_t index, int32_t type, bi_object** out) {
    return table_.GetObject(index, type, out);
}

bool bi_array_impl::get_object1(int32_t index, bi_object** out) {
    return GetPtr(index, BI_OBJECT, out);
}

bool bi_array_impl::get_bool(int32_t index, bool* out) {
    uint8_t v = 0;
    // insert_bool stores one byte, so the value is read through a uint8_t of the same length; a
    // byte other than 0 counts as true.
    if (out == nullptr || !Get(index, BI_BOOL, &v)) return false;
    *out = v != 0;
    return true;
}

bool bi_array_impl::get_string(int32_t index, const char** out, uint32_t* len) {
    const uint8_t* text = nullptr;
    if (out == nullptr || !table_.GetBytes(index, BI_STRING, &text, len)) return false;
    *out = reinterpret_cast<const char*>(text);
    return true;
}

bool bi_array_impl::get_binary(int32_t index, const uint8_t** out, uint32_t* len) {
    return table_.GetBytes(index, BI_BINARY, out, len);
}

bool bi_array_impl::get_buf(int32_t index, tag_bi_buf& out) {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    if (!get_binary(index, &p, &n)) return false;
    out.assign(p, int(n));
    return true;
}

bool bi_array_impl::get_doc(uint8_t** out, uint32_t* len) {
    return table_.WriteDoc(kArrayDocSig, false, out, len);
}

bool bi_array_impl::set_doc(const uint8_t* data, uint32_t len) {
    bi_serialize_impl s(data, len);
    return serialize(false, s);
}

bool bi_array_impl::get_bundler(int32_t index, bi_bundler** out) {
    bi_object* o = nullptr;
    // The downcast below has no runtime check. It relies on the BI_BUNDLE code, which this class's
    // inserters pair only with bi_bundler pointers.
    if (out == nullptr || !GetPtr(index, BI_BUNDLE, &o)) return false;
    *out = static_cast<bi_bundler*>(o);
    return true;
}

bool bi_array_impl::get_array(int32_t index, bi_array** out) {
    bi_object* o = nullptr;
    if (out == nullptr || !GetPtr(index, BI_ARRAY, &o)) return false;
    *out = static_cast<bi_array*>(o);
    return true;
}

bool bi_array_impl::insert_bool(int32_t index, bool v) {
    return Insert(index, BI_BOOL, uint8_t(v ? 1 : 0));
}

bool bi_array_impl::insert_string(int32_t index, const char* text, uint32_t len) {
    if (text == nullptr) return false;
    return InsertCommon(index, BI_STRING, text, len, nullptr);
}

bool bi_array_impl::insert_binary(int32_t index, const uint8_t* bytes, uint32_t len) {
    if (bytes == nullptr) return false;
    return InsertCommon(index, BI_BINARY, bytes, len, nullptr);
}

bool bi_array_impl::InsertObj(int32_t index, int32_t type, bi_object* v) {
    if (v == nullptr) return false;
    // No bytes are passed for an object, but the length must not be 0 or InsertCommon would refuse
    // the item.
    return InsertCommon(index, type, nullptr, 8, v);
}

bool bi_array_impl::InsertCommon(int32_t index, int32_t type, const void* data, uint32_t n, bi_object* obj) {
    // With 3 items, index -1 becomes 3, index 10 is cut to 3 by the min below, and both append;
    // index -2 fails.
    if (index == -1) index = get_size();
    if (index < 0 || n == 0) return false;
    bi_item item;
    // The item is built before the list is touched, so a refused value leaves the array as it was.
    if (!bi_item_table::MakeItem(item, type, data, n, obj)) return false;
    size_t at = std::min(size_t(index), table_.items.size());
    table_.items.insert(table_.items.begin() + long(at), std::move(item));
    return true;
}

bool bi_array_impl::insert_newbundler(int32_t index, bi_bundler** out) {
    return bi_bundler_impl::CreateInto([&](bi_object* b) { return InsertObj(index, BI_BUNDLE, b); }, out);
}

bool bi_array_impl::insert_newarray(int32_t index, bi_array** out) {
    return CreateInto([&](bi_object* a) { return InsertObj(index, BI_ARRAY, a); }, out);
}

bool bi_array_impl::Erase(int32_t index, int32_t type) {
    return table_.Remove(index, type);
}

bool bi_array_impl::serialize(bool write, bi_serialize& s) {
    if (write) return table_.Write(s, kArrayDocSig, false);
    // A document read from here is the outermost one, so its depth is 0.
    return ReadDoc(s, 0);
}

bool bi_array_impl::ReadDoc(bi_serialize& s, int depth) {
    return table_.Read(s, kArrayDocSig, false, depth);
}

int bi_create_array(bi_array** out) {
    // The new array starts with a count of 1, and that reference belongs to the caller.
    if (out == nullptr) return 0;
    *out = new bi_array_impl();
    return 1;
}

}  // namespace korvane::av
