/*
 * Checks the bundle and array containers through their public interface. Doc() copies a written
 * bundle into a byte vector, which the tests compare byte for byte, load into another bundle, or
 * damage first to check that reading fails. Bundle and Array own one reference for the length of
 * their scope, and Probe makes it visible when a container lets go of an object. A document is a
 * 4-byte signature, a 4-byte count and then the items, which is where the byte offsets in the
 * tests come from.
 */
#include "runtime/bin/bi_bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane::av {
namespace {

using Bytes = std::vector<uint8_t>;

// get_doc hands over a heap buffer that the caller must free, so the bytes are copied into a
// vector first.
Bytes Doc(bi_bundler* b) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(b->get_doc(&p, &n));
    Bytes v(p, p + n);
    std::free(p);
    return v;
}

struct Bundle {
    bi_bundler* b = nullptr;
    Bundle() { bi_create_bundler(&b); }
    ~Bundle() { b->Release(); }
};

struct Array {
    bi_array* a = nullptr;
    Array() { bi_create_array(&a); }
    ~Array() { a->Release(); }
};

// Counts its destruction, to show that containers release held objects.
class Probe : public bi_object {
public:
    explicit Probe(int* deaths) : deaths_(deaths) {}
    ~Probe() override { ++*deaths_; }
    bool istype(const char*) override { return false; }
    bool querytype(const char*, void**) override { return false; }

private:
    // Points at a counter in the test, which must outlive the probe because the destructor writes
    // through it.
    int* deaths_;
};

TEST(BiBundleDocTest, EmptyAndOneIntDocuments) {
    Bundle x;
    EXPECT_EQ(Doc(x.b), (Bytes{0x01, 0x00, 0x42, 0x48, 0, 0, 0, 0}));
    ASSERT_TRUE(x.b->put_int32("ab", 5));
    // 28 bytes: signature, count 1, the key padded with zeros to 8 bytes, type 7, length 4, then
    // the value 5 in little-endian order.
    EXPECT_EQ(Doc(x.b), (Bytes{0x01, 0x00, 0x42, 0x48, 1, 0, 0, 0, 0x61, 0x62, 0, 0, 0, 0,
                               0,    0,    7,    0,    0, 0, 4, 0, 0,    0,    5, 0, 0, 0}));
}

TEST(BiBundleDocTest, RoundTripWithStringsNestingAndObjects) {
    // The probe counts into deaths until the bundles holding it are gone, so deaths outlives them.
    int deaths = 0;
    Bundle x;
    x.b->put_string("s", "abc", 3);
    x.b->put_uint64("id", 0x1122334455667788ull);
    bi_array* inner = nullptr;
    ASSERT_TRUE(x.b->put_newarray("list", &inner));
    inner->insert_uint64(-1, 42);
    bi_bundler* sub = nullptr;
    inner->insert_newbundler(-1, &sub);
    sub->put_bool("on", true);
    // inner is released by the test and sub is not: the new bundle belongs to the array, so sub is
    // only borrowed.
    inner->Release();
    auto* probe = new Probe(&deaths);
    ASSERT_TRUE(x.b->put_object1("obj", probe));
    probe->Release();

    Bytes doc = Doc(x.b);
    // The object item is not written and not counted: three items.
    EXPECT_EQ(doc[4], 3);
    Bundle y;
    ASSERT_TRUE(y.b->set_doc(doc.data(), uint32_t(doc.size())));
    const char* s = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(y.b->get_string("s", &s, &n));
    EXPECT_EQ(n, 3u);
    // The length leaves out the terminator, but reading still adds a zero byte after the 3
    // characters.
    EXPECT_EQ(s[3], 0);
    uint64_t id = 0;
    EXPECT_TRUE(y.b->get_uint64("id", &id));
    EXPECT_EQ(id, 0x1122334455667788ull);
    bi_array* list = nullptr;
    ASSERT_TRUE(y.b->get_array("list", &list));
    EXPECT_EQ(list->get_size(), 2);
    bi_bundler* back = nullptr;
    ASSERT_TRUE(list->get_bundler(1, &back));
    bool on = false;
    EXPECT_TRUE(back->get_bool("on", &on));
    EXPECT_TRUE(on);
    // The getters added a reference to back and list for the caller; the text from get_string
    // stays the property of y.
    back->Release();
    list->Release();
    EXPECT_EQ(Doc(y.b), doc);
    EXPECT_EQ(deaths, 0);
}

TEST(BiBundleDocTest, EmptyNestedArrayHasLengthEight) {
    Bundle x;
    bi_array* a = nullptr;
    x.b->put_newarray("a", &a);
    a->Release();
    Bytes doc = Doc(x.b);
    // Document header 8, item header 16 (key 8, type 4, length 4), nested header 8. The nested
    // length sits at offset 8 + 8 + 4 = 20 and counts only the bytes after itself.
    ASSERT_EQ(doc.size(), 8u + 16u + 8u);
    EXPECT_EQ(doc[20], 8);
    EXPECT_EQ(Bytes(doc.begin() + 24, doc.end()), (Bytes{0x01, 0x00, 0x41, 0x48, 0, 0, 0, 0}));
}

TEST(BiBundleDocTest, MalformedDocumentsFail) {
    auto le32 = [](Bytes& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    Bundle one;
    one.b->put_int32("ab", 5);
    Bytes good = Doc(one.b);

    // One item leaves 20 bytes after the header, and 20 / 16 = 1, so a count of 2 is refused
    // before an item is read.
    Bytes twoClaimed = good;
    twoClaimed[4] = 2;
    Bytes negative = {0x01, 0x00, 0x42, 0x48, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes arraySig = {0x01, 0x00, 0x41, 0x48, 0, 0, 0, 0};
    Bytes hugeCount = {0x01, 0x00, 0x42, 0x48, 0xFF, 0xFF, 0xFF, 0x7F};
    Bytes hugeLength = good;
    // Offset 20 is the item's length field, which now claims 0x7FFFFFFF bytes where 4 are left.
    hugeLength[20] = 0xFF, hugeLength[21] = 0xFF, hugeLength[22] = 0xFF, hugeLength[23] = 0x7F;
    // A nested array whose length field is smaller than the nested document it announces.
    Bytes shortNested = {0x01, 0x00, 0x42, 0x48, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0};
    le32(shortNested, 14);
    // The length says 8 while the array below takes 20 bytes, so the inner reader gets a signature
    // and count 1 but no bytes for that item.
    le32(shortNested, 8);
    shortNested.insert(shortNested.end(),
                       {0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0});
    // Nesting far deeper than any real document.
    Bytes deep;
    for (int i = 0; i < 100; ++i) {
        deep.insert(deep.end(), {0x01, 0x00, 0x41, 0x48, 1, 0, 0, 0});
        le32(deep, 14);
        le32(deep, 0);
    }

    struct Case {
        const char* name;
        const Bytes& doc;
        bool ok;
    };
    const Case cases[] = {
        {"count 2 holding one item", twoClaimed, false},
        {"negative count", negative, true},
        {"array signature", arraySig, false},
        {"count beyond bytes", hugeCount, false},
        {"length beyond bytes", hugeLength, false},
        {"nested beyond outer length", shortNested, false},
    };
    for (const Case& c : cases) {
        Bundle y;
        EXPECT_EQ(y.b->set_doc(c.doc.data(), uint32_t(c.doc.size())), c.ok) << c.name;
    }
    Bundle y;
    ASSERT_TRUE(y.b->set_doc(negative.data(), uint32_t(negative.size())));
    int32_t type = -1;
    EXPECT_FALSE(y.b->get_fieldtype("ab", &type));
    Array a;
    EXPECT_FALSE(a.a->set_doc(deep.data(), uint32_t(deep.size())));
}

TEST(BiBundleTest, NamesAndTypes) {
    Bundle x;
    ASSERT_TRUE(x.b->put_int32("key", 1));
    // A name keeps its type: a put of another type fails and the value 1 stays, while the same
    // type replaces it below.
    EXPECT_FALSE(x.b->put_uint32("key", 2));
    int32_t v = 0;
    EXPECT_TRUE(x.b->get_int32("key", &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(x.b->put_int32("key", 3));
    EXPECT_TRUE(x.b->get_int32("key", &v));
    EXPECT_EQ(v, 3);
    uint32_t u = 0;
    EXPECT_FALSE(x.b->get_uint32("key", &u));
    EXPECT_FALSE(x.b->put_int32("ninechars", 1));
    EXPECT_FALSE(x.b->get_int32("ninechars", &v));
    EXPECT_TRUE(x.b->put_int32("eightchr", 1));
    char name[9];
    int32_t type = 0;
    uint32_t len = 0;
    // Replacing "key" did not add an item, so it is still item 0 and this one is item 1.
    ASSERT_TRUE(x.b->enum_name(1, name, &type, &len));
    EXPECT_STREQ(name, "eightchr");
    EXPECT_EQ(type, BI_INT32);
    EXPECT_EQ(len, 4u);
    EXPECT_FALSE(x.b->enum_name(2, name, &type, &len));
    EXPECT_TRUE(x.b->erase_int32("key"));
    EXPECT_FALSE(x.b->get_fieldtype("key", &type));
    EXPECT_EQ(type, 0);
}

TEST(BiArrayTest, InsertGetEraseAndRelease) {
    Array x;
    x.a->insert_uint64(-1, 1);
    x.a->insert_uint64(-1, 2);
    x.a->insert_uint64(-1, 3);
    // An index past the end appends, so this value becomes item 3.
    EXPECT_TRUE(x.a->insert_uint64(100, 4));
    uint64_t v = 0;
    EXPECT_TRUE(x.a->get_uint64(3, &v));
    EXPECT_EQ(v, 4u);
    EXPECT_FALSE(x.a->insert_uint64(-2, 9));
    x.a->insert_int(0, 7);
    uint32_t u = 0;
    EXPECT_FALSE(x.a->get_uint32(0, &u));
    x.a->insert_string(-1, "hello", 5);
    const char* s = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(x.a->get_string(5, &s, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(s[5], 0);
    EXPECT_FALSE(x.a->insert_string(-1, nullptr, 3));

    int deaths = 0;
    auto* probe = new Probe(&deaths);
    x.a->insert_object1(-1, probe);
    probe->Release();
    EXPECT_EQ(deaths, 0);
    // The probe is item 6, since the insert with null text added nothing. The wrong type leaves it
    // in place, and the matching erase drops the last reference.
    EXPECT_FALSE(x.a->erase_int(6));
    EXPECT_TRUE(x.a->erase_object(6));
    EXPECT_EQ(deaths, 1);
}

}  // namespace
}  // namespace korvane::av
