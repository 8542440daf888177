/*
 * Implements the named container as a thin layer over one item table. Getters turn the name into
 * an index and leave the checks of index and type to the table, so an unknown name and a wrong
 * type both end as false. Puts meet in PutCommon, which builds the whole item before it changes
 * the table. Reading a document passes through ReadDoc, which carries the nesting depth.
 */
#include "runtime/bin/bi_bundler_impl.h"

#include <cstring>

#include "runtime/bin/bi_array_impl.h"
#include "runtime/bin/bi_records.h"
#include "runtime/bin/bi_serialize.h"

namespace korvane::av {

int bi_bundler_impl::AddRef() {
    return ++refs_;
}

// Returns true when this call deleted the bundle, after which the pointer must not be used.
bool bi_bundler_impl::Release() {
    if (--refs_ > 0) return false;
    delete this;
    return true;
}

bool bi_bundler_impl::istype(const char* name) {
    return name != nullptr && (std::strcmp(name, "bi_object") == 0 || std::strcmp(name, "bi_bundler") == 0);
}

// A match adds a reference that the caller must release; without one *out is untouched.
bool bi_bundler_impl::querytype(const char* name, void** out) {
    if (out == nullptr || !istype(name)) return false;
    AddRef();
    *out = static_cast<bi_bundler*>(this);
    return true;
}

// Gives -1 for a null name, one over 8 characters and one not in the table. The table's accessors
// refuse negative indexes, so callers can pass the result straight on.
int32_t bi_bundler_impl::IndexOf(const char* name) const {
    std::array<char, 8> key;
    if (!bi_item_table::MakeKey(name, key)) return -1;
    return table_.Find(key);
}

bool bi_bundler_impl::GetPtr(const char* name, int32_t type, bi_object** out) {
    return table_.GetObject(IndexOf(name), type, out);
}

bool bi_bundler_impl::get_bool(const char* name, bool* out) {
    // The item is one byte wide, and a document may hold a value other than 0 or 1 there: 2 still
    // reads as true.
    uint8_t v = 0;
    if (out == nullptr || !Get(name, BI_BOOL, &v)) return false;
    *out = v != 0;
    return true;
}

// The pointer leads into the item's own payload and holds until that item is replaced, erased or
// cleared.
bool bi_bundler_impl::get_string(const char* name, const char** out, uint32_t* len) {
    const uint8_t* text = nullptr;
    if (out == nullptr || !table_.GetBytes(IndexOf(name), BI_STRING, &text, len)) return false;
    *out = reinterpret_cast<const char*>(text);
    return true;
}

bool bi_bundler_impl::get_binary(const char* name, const uint8_t** out, uint32_t* len) {
    return table_.GetBytes(IndexOf(name), BI_BINARY, out, len);
}

bool bi_bundler_impl::get_fieldtype(const char* name, int32_t* type) {
    int32_t i = IndexOf(name);
    if (type != nullptr) *type = i < 0 ? 0 : table_.items[size_t(i)].type;
    return i >= 0 && type != nullptr;
}

bool bi_bundler_impl::get_buf(const char* name, tag_bi_buf& out) {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    if (!get_binary(name, &p, &n)) return false;
    out.assign(p, int(n));
    return true;
}

// name9 needs room for 9 bytes, because a key of 8 characters has no terminator of its own.
// Erasing an item moves the later ones down by one index.
bool bi_bundler_impl::enum_name(int32_t index, char* name9, int32_t* type, uint32_t* len) {
    if (name9 == nullptr || index < 0 || size_t(index) >= table_.items.size()) return false;
    const bi_item& item = table_.items[size_t(index)];
    std::memcpy(name9, item.key.data(), 8);
    name9[8] = 0;
    if (type != nullptr) *type = item.type;
    if (len != nullptr) *len = item.length;
    return true;
}

bool bi_bundler_impl::get_doc(uint8_t** out, uint32_t* len) {
    return table_.WriteDoc(kBundleDocSig, true, out, len);
}

// The table is emptied before reading, so a failure does not bring back the old items; those read
// before the bad one stay.
bool bi_bundler_impl::set_doc(const uint8_t* data, uint32_t len) {
    bi_serialize_impl s(data, len);
    return serialize(false, s);
}

bool bi_bundler_impl::get_bundler(const char* name, bi_bundler** out) {
    bi_object* o = nullptr;
    if (out == nullptr || !GetPtr(name, BI_BUNDLE, &o)) return false;
    *out = static_cast<bi_bundler*>(o);
    return true;
}

bool bi_bundler_impl::get_array(const char* name, bi_array** out) {
    bi_object* o = nullptr;
    if (out == nullptr || !GetPtr(name, BI_ARRAY, &o)) return false;
    *out = static_cast<bi_array*>(o);
    return true;
}

bool bi_bundler_impl::put_string(const char* name, const char* text, uint32_t len) {
    if (text == nullptr) return false;
    return PutCommon(name, BI_STRING, text, len, nullptr);
}

bool bi_bundler_impl::put_binary(const char* name, const uint8_t* bytes, uint32_t len) {
    // Null with length 0 stores an empty binary, whereas put_string refuses null at any length.
    if (bytes == nullptr && len != 0) return false;
    return PutCommon(name, BI_BINARY, bytes, len, nullptr);
}

bool bi_bundler_impl::put_buf(const char* name, const tag_bi_buf& buf) {
    return put_binary(name, buf.data, buf.data == nullptr ? 0 : buf.size);
}

bool bi_bundler_impl::PutObj(const char* name, int32_t type, bi_object* v) {
    if (v == nullptr) return false;
    return PutCommon(name, type, nullptr, 8, v);
}

// The new item has taken its reference to obj before the old one is released. Putting an object
// over itself therefore goes from 1 reference to 2 and back to 1, and does not delete it. A
// refused name or a change of type leaves the old value in place.
bool bi_bundler_impl::PutCommon(const char* name, int32_t type, const void* data, uint32_t n,
                                bi_object* obj) {
    bi_item item;
    if (!bi_item_table::MakeKey(name, item.key)) return false;
    int32_t i = table_.Find(item.key);
    if (i >= 0 && table_.items[size_t(i)].type != type) return false;
    if (!bi_item_table::MakeItem(item, type, data, n, obj)) return false;
    if (i >= 0) {
        table_.items[size_t(i)] = std::move(item);
    } else {
        table_.items.push_back(std::move(item));
    }
    return true;
}

bool bi_bundler_impl::put_newarray(const char* name, bi_array** out) {
    return bi_array_impl::CreateInto([&](bi_object* a) { return PutObj(name, BI_ARRAY, a); }, out);
}

bool bi_bundler_impl::put_newbundler(const char* name, bi_bundler** out) {
    return CreateInto([&](bi_object* b) { return PutObj(name, BI_BUNDLE, b); }, out);
}

bool bi_bundler_impl::Erase(const char* name, int32_t type) {
    return table_.Remove(IndexOf(name), type);
}

bool bi_bundler_impl::serialize(bool write, bi_serialize& s) {
    if (write) return table_.Write(s, kBundleDocSig, true);
    // Depth starts at 0 here. Nested documents are read through ReadDoc directly, since a call to
    // serialize would start the depth again.
    return ReadDoc(s, 0);
}

bool bi_bundler_impl::ReadDoc(bi_serialize& s, int depth) {
    return table_.Read(s, kBundleDocSig, true, depth);
}

int bi_create_bundler(bi_bundler** out) {
    if (out == nullptr) return 0;
    auto* b = new bi_bundler_impl();
    b->AddRef();
    *out = b;
    return 1;
}

}  // namespace korvane::av
