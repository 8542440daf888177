/*
 * Stores the items of a container and turns them into documents and back. Scalars, strings and
 * binaries keep their bytes in payload, while objects, bundles and arrays keep one counted
 * reference in obj, which the item's move operations hand on and its destructor releases. Write
 * and Read recurse through nested bundles and arrays, and withKey decides whether items carry an
 * 8-byte name. Read compares counts and lengths with the bytes left before it sizes memory from
 * them.
 */
#include "runtime/bin/bi_item_table.h"

#include <cstring>
#include <utility>

#include "runtime/bin/bi_array_impl.h"
#include "runtime/bin/bi_bundler_impl.h"
#include "runtime/bin/bi_serialize.h"

namespace korvane::av {
namespace {

bool IsPointerType(int32_t type) {
    return type == BI_OBJECT || type == BI_BUNDLE || type == BI_ARRAY;
}

// Bytes between the position and the end of the stream's block.
uint32_t Left(bi_serialize& s) {
    // Measured by moving to the end and back, so the caller's position is unchanged afterwards.
    uint32_t pos = s.tell();
    if (!s.seek(2, 0)) return 0;
    uint32_t end = s.tell();
    s.seek(0, pos);
    return end > pos ? end - pos : 0;
}

template <typename T>
bool WriteValue(bi_serialize& s, T v) {
    return s.write(&v, sizeof v);
}

}  // namespace

bi_item::bi_item(bi_item&& other) noexcept
    : key(other.key),
      type(other.type),
      length(other.length),
      payload(std::move(other.payload)),
      obj(other.obj) {
    // The reference moves with the pointer; without this both items would release it.
    other.obj = nullptr;
}

bi_item& bi_item::operator=(bi_item&& other) noexcept {
    if (this != &other) {
        bi_object* old = obj;
        key = other.key;
        type = other.type;
        length = other.length;
        payload = std::move(other.payload);
        obj = other.obj;
        other.obj = nullptr;
        // Released last, when this item already holds its new state, because the release may run
        // the old object's destructor.
        if (old != nullptr) old->Release();
    }
    return *this;
}

bi_item::~bi_item() {
    if (obj != nullptr) obj->Release();
}

// Expects a fresh item, as an obj already in it would be overwritten without a release. For
// pointer types length is 8 whatever n is. A string gets a zero byte that length leaves out: "abc"
// with n = 3 stores 4 bytes and length 3.
bool bi_item_table::MakeItem(bi_item& item, int32_t type, const void* data, uint32_t n, bi_object* obj) {
    item.type = type;
    if (IsPointerType(type)) {
        item.length = 8;
        item.obj = obj;
        if (obj != nullptr) obj->AddRef();
        return true;
    }
    item.length = n;
    item.payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    if (type == BI_STRING) item.payload.push_back(0);
    return true;
}

bool bi_item_table::MakeKey(const char* name, std::array<char, 8>& key) {
    if (name == nullptr) return false;
    // Looks at 9 bytes at most, enough to tell a name of 8 from a longer one. The zero padding
    // lets Find compare whole keys.
    size_t n = strnlen(name, 9);
    if (n > 8) return false;
    key.fill(0);
    std::memcpy(key.data(), name, n);
    return true;
}

// The first match wins, which matters for documents, as Read does not reject a repeated key.
int32_t bi_item_table::Find(const std::array<char, 8>& key) const {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].key == key) return int32_t(i);
    }
    return -1;
}

bool bi_item_table::GetValue(int32_t index, int32_t type, void* out, uint32_t n) const {
    if (index < 0 || size_t(index) >= items.size() || out == nullptr) return false;
    const bi_item& item = items[size_t(index)];
    if (item.type != type || item.length != n) return false;
    std::memcpy(out, item.payload.data(), n);
    return true;
}

bool bi_item_table::GetObject(int32_t index, int32_t type, bi_object** out) const {
    if (out == nullptr || index < 0 || size_t(index) >= items.size()) return false;
    const bi_item& item = items[size_t(index)];
    // obj can be null in items that came from a document, so a matching type alone is not enough.
    if (item.type != type || item.length != 8 || item.obj == nullptr) return false;
    item.obj->AddRef();
    *out = item.obj;
    return true;
}

bool bi_item_table::GetBytes(int32_t index, int32_t type, const uint8_t** out, uint32_t* len) const {
    if (out == nullptr || len == nullptr || index < 0 || size_t(index) >= items.size()) return false;
    const bi_item& item = items[size_t(index)];
    if (item.type != type) return false;
    *out = item.payload.data();
    *len = item.length;
    return true;
}

bool bi_item_table::Remove(int32_t index, int32_t type) {
    if (index < 0 || size_t(index) >= items.size() || items[size_t(index)].type != type) return false;
    // Moved out first: the item's release runs after the table is consistent again.
    bi_item gone = std::move(items[size_t(index)]);
    items.erase(items.begin() + index);
    return true;
}

void bi_item_table::Clear() {
    // The objects are released when old goes out of scope, so a destructor that reaches back finds
    // the table already empty.
    std::vector<bi_item> old;
    old.swap(items);
}

bool bi_item_table::Write(bi_serialize& s, uint32_t sig, bool withKey) const {
    auto written = [](const bi_item& item) {
        return item.type != BI_OBJECT &&
               !((item.type == BI_BUNDLE || item.type == BI_ARRAY) && item.obj == nullptr);
    };
    // The count precedes the items, so the same test must decide here and in the loop below.
    int32_t count = 0;
    for (const bi_item& item : items) count += written(item) ? 1 : 0;
    if (!s.putsig(sig) || !WriteValue(s, count)) return false;
    for (const bi_item& item : items) {
        if (!written(item)) continue;
        if (withKey && !s.write(item.key.data(), 8)) return false;
        if (!WriteValue(s, item.type)) return false;
        if (item.type == BI_BUNDLE || item.type == BI_ARRAY) {
            // The nested size is unknown until the document is written, so 8 holds the place and
            // is patched afterwards. For an empty array as the first item of a bundle, lenPos is
            // 20 and end is 32, which gives 32 - 20 - 4 = 8.
            uint32_t lenPos = s.tell();
            if (!WriteValue(s, uint32_t(8))) return false;
            bool ok = item.type == BI_BUNDLE ? static_cast<bi_bundler*>(item.obj)->serialize(true, s)
                                             : static_cast<bi_array*>(item.obj)->serialize(true, s);
            if (!ok) return false;
            uint32_t end = s.tell();
            if (!s.seek(0, lenPos) || !WriteValue(s, end - lenPos - 4) || !s.seek(0, end)) return false;
        } else {
            if (!WriteValue(s, item.length) || !s.write(item.payload.data(), item.length)) return false;
        }
    }
    return true;
}

bool bi_item_table::WriteDoc(uint32_t sig, bool withKey, uint8_t** out, uint32_t* len) const {
    if (out == nullptr || len == nullptr) return false;
    // The first pass only finds the size, and the second fills a block of that size, so the items
    // must not change in between.
    bi_serialize_impl measure;
    if (!Write(measure, sig, withKey)) return false;
    bi_serialize_impl doc(measure.tell());
    if (!Write(doc, sig, withKey)) return false;
    return doc.getallout(out, len, true);
}

bool bi_item_table::Read(bi_serialize& s, uint32_t sig, bool withKey, int depth) {
    Clear();
    if (depth > kMaxDocDepth || !s.checksig(sig, true)) return false;
    int32_t count = 0;
    if (!s.read(&count, 4)) return false;
    if (count <= 0) return true;
    // Every item takes at least its header: a count beyond what the bytes can hold is a lie.
    uint32_t minItem = withKey ? 16 : 8;
    // Dividing the bytes left, not multiplying the count, avoids overflow. The test stands before
    // reserve, so a count of 0x7FFFFFFF in a short document does not size the vector.
    if (uint32_t(count) > Left(s) / minItem) return false;
    items.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        bi_item item;
        if (withKey && !s.read(item.key.data(), 8)) return false;
        if (!s.read(&item.type, 4)) return false;
        if (item.type == BI_BUNDLE || item.type == BI_ARRAY) {
            const uint8_t* nested = nullptr;
            uint32_t len = 0;
            if (!s.get(&nested, &len)) return false;
            bi_serialize_impl inner(nested, len);
            item.length = 8;
            bool ok;
            if (item.type == BI_BUNDLE) {
                auto* b = new bi_bundler_impl();
                // A new bundle's count is 0, so the item's reference has to be taken here.
                b->AddRef();
                item.obj = b;
                ok = b->ReadDoc(inner, depth + 1);
            } else {
                auto* a = new bi_array_impl();
                item.obj = a;
                ok = a->ReadDoc(inner, depth + 1);
            }
            if (!ok) {
                // The failed container is dropped, but its type stays in an item without an
                // object, which GetObject refuses and Write skips.
                item.obj->Release();
                item.obj = nullptr;
                items.push_back(std::move(item));
                return false;
            }
            // The nested document was read through its own stream, so the outer position is moved
            // past those bytes here.
            if (!s.seek(1, len)) return false;
        } else {
            if (!s.read(&item.length, 4)) return false;
            if (item.type == BI_OBJECT) {
                // No payload is read and obj stays null, so this item keeps its place in the table
                // but gives out no object.
                item.length = 8;
            } else {
                if (item.length > Left(s)) return false;
                // resize fills with zeros, so the extra byte of a string becomes its terminator.
                item.payload.resize(item.length + (item.type == BI_STRING ? 1 : 0));
                if (!s.read(item.payload.data(), item.length)) return false;
            }
        }
        items.push_back(std::move(item));
    }
    return true;
}

}  // namespace korvane::av
