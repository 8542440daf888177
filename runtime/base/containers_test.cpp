/*
 * Exercises the runtime's map, set, list, vector and sorted fixed-capacity array. The map and the
 * array are driven by random operations next to a standard container that serves as the reference,
 * so each return value and the final contents can be compared. The other tests follow short
 * sequences worked out by hand, where each expectation depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/strutf8.h"
#include "runtime/base/xp_barray.h"
#include "runtime/base/xpstl_list.h"
#include "runtime/base/xpstl_map.h"
#include "runtime/base/xpstl_set.h"
#include "runtime/base/xpstl_vector.h"

namespace {

using namespace korvane::av;

// Checks parent links and the search order of a subtree; returns its node count.
template <typename Node>
int CheckTree(Node* n, Node* parent) {
    if (!n) return 0;
    EXPECT_EQ(n->parent, parent);
    if (n->left) {
        // Only direct children are compared here; a deeper key on the wrong side shows up in the
        // caller's ordered walk against std::map.
        EXPECT_LT(n->left->key, n->key);
    }
    if (n->right) {
        EXPECT_LT(n->key, n->right->key);
    }
    return 1 + CheckTree(n->left, n) + CheckTree(n->right, n);
}

TEST(XpstlMap, InsertRefusesPresentKeySetOverwrites) {
    xpstl::map<int, std::string> m;
    EXPECT_TRUE(m.insert(5, "five"));
    EXPECT_FALSE(m.insert(5, "other"));
    EXPECT_EQ(m.findnode(5)->value, "five");
    m.set(5, "FIVE");
    m.set(6, "six");
    EXPECT_EQ(m.findnode(5)->value, "FIVE");
    EXPECT_EQ(m.size(), 2u);
    // Indexing an absent key adds it with a default value, hence the size of 3, whereas findnode
    // on 8 returns null and adds nothing.
    EXPECT_EQ(m[7], "");
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.findnode(8), nullptr);
}

TEST(XpstlMap, MatchesStdMapUnderRandomInsertAndErase) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(7);
    xpstl::map<unsigned, unsigned> m;
    std::map<unsigned, unsigned> ref;
    for (int round = 0; round < 4000; ++round) {
        // With 500 possible keys over 4000 rounds, inserts often meet a present key and erases an
        // absent one, so both return values get tested. About two rounds in three insert.
        unsigned key = rng() % 500;
        if (rng() % 3) {
            EXPECT_EQ(m.insert(key, round), ref.emplace(key, round).second);
        } else {
            EXPECT_EQ(m.erase(key), ref.erase(key) == 1);
        }
    }
    ASSERT_EQ(m.size(), ref.size());
    // The null parent is cast because Node is deduced from both arguments, and a bare nullptr
    // would make that fail.
    EXPECT_EQ(CheckTree(m.getRoot(), static_cast<decltype(m.getRoot())>(nullptr)),
              static_cast<int>(ref.size()));
    auto r = ref.begin();
    for (auto it = m.begin(); !it.atEnd(); ++it, ++r) {
        ASSERT_NE(r, ref.end());
        EXPECT_EQ(it->key, r->first);
        EXPECT_EQ(it->value, r->second);
    }
    // Catches a walk that stopped early; the assertion inside the loop catches one that runs too
    // long.
    EXPECT_EQ(r, ref.end());

    xpstl::map<unsigned, unsigned> copy;
    copy = m;
    EXPECT_EQ(copy.size(), m.size());
    for (auto& [k, v] : ref) {
        ASSERT_NE(copy.findnode(k), nullptr);
        EXPECT_EQ(copy.findnode(k)->value, v);
    }
}

TEST(XpstlMap, BoundsAndBackwardIteration) {
    xpstl::map<int, int> m;
    for (int k : {10, 20, 30, 40}) m.insert(k, k);
    EXPECT_EQ(m.lower_bound(20)->key, 20);
    // 21 is absent, so the bound is the next larger key. For the present key 20, lower_bound stops
    // on it and upper_bound passes it.
    EXPECT_EQ(m.lower_bound(21)->key, 30);
    EXPECT_EQ(m.upper_bound(20)->key, 30);
    EXPECT_TRUE(m.upper_bound(40).atEnd());
    auto it = m.end();
    // Stepping back from the end lands on the largest key.
    --it;
    EXPECT_EQ(it->key, 40);
    --it;
    EXPECT_EQ(it->key, 30);
    // The iterator stood on 30; reset(false) puts it back on the last key.
    it.reset(false);
    EXPECT_EQ(it->key, 40);
}

TEST(XpstlMap, PostOrderVisitsChildrenFirstAndPreOrderParentsFirst) {
    xpstl::map<int, int> m;
    for (int k = 1; k <= 31; ++k) m.insert(k, k);
    std::set<int> seen;
    for (auto it = m.getParentLastIterator(); !it.atEnd(); ++it) {
        if (it->left) {
            EXPECT_TRUE(seen.count(it->left->key));
        }
        if (it->right) {
            EXPECT_TRUE(seen.count(it->right->key));
        }
        // A failed insert would mean a node visited twice; together with the final count of 31
        // this proves that each node came up exactly once.
        EXPECT_TRUE(seen.insert(it->key).second);
    }
    EXPECT_EQ(seen.size(), 31u);
    seen.clear();
    for (auto it = m.getParentFirstIterator(); !it.atEnd(); ++it) {
        if (it->parent) {
            EXPECT_TRUE(seen.count(it->parent->key));
        }
        EXPECT_TRUE(seen.insert(it->key).second);
    }
    EXPECT_EQ(seen.size(), 31u);
}

TEST(XpstlMap, ErasingEveryKeyInOrderEmptiesIt) {
    xpstl::map<int, int> m;
    // 37 and 100 share no factor, so the products run 0, 37, 74, 11 and so on through all of 0 to
    // 99 once. Each erase below therefore finds its key, in an order unlike that of insertion.
    for (int k = 0; k < 100; ++k) m.insert((k * 37) % 100, k);
    for (int k = 0; k < 100; ++k) EXPECT_TRUE(m.erase(k));
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.begin().atEnd());
}

TEST(XpstlSet, InsertEraseAndOrder) {
    xpstl::set<unsigned> s;
    for (unsigned k : {5u, 1u, 9u, 3u}) EXPECT_TRUE(s.insert(k));
    EXPECT_FALSE(s.insert(3u));
    EXPECT_TRUE(s.erase(5u));
    EXPECT_FALSE(s.erase(5u));
    std::vector<unsigned> keys;
    for (auto it = s.begin(); !it.atEnd(); ++it) keys.push_back(it->key);
    EXPECT_EQ(keys, (std::vector<unsigned>{1, 3, 9}));
    s.clear();
    EXPECT_EQ(s.size(), 0u);
}

TEST(XpstlList, InsertEraseDetachAttach) {
    xpstl::list<int> l;
    l.Add(1);
    l.Add(3);
    // Insertion goes before the given node: 1 3 becomes 1 2 3, then 0 1 2 3. A null position
    // appends, which puts 4 last.
    l.insert(l.last(), 2);
    l.insert(l.first(), 0);
    l.insert(nullptr, 4);
    std::vector<int> values;
    for (auto* i = l.begin(); i; i = i->next) values.push_back(i->value);
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(l.size(), 5u);

    auto* next = l.erase(l.first()->next);  // erase 1
    EXPECT_EQ(next->value, 2);
    auto* item = l.first();
    // Detach unlinks the node without destroying it, so the same node can be attached again below.
    l.Detach(item);
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(l.first()->value, 2);
    l.Attach(nullptr, item);  // 0 goes to the end
    values.clear();
    // Walks backwards to check the prev links too; forwards the list is now 2 3 4 0.
    for (auto* i = l.last(); i; i = i->prev) values.push_back(i->value);
    EXPECT_EQ(values, (std::vector<int>{0, 4, 3, 2}));
    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.first(), nullptr);
}

TEST(XpstlVector, GrowthRule) {
    xpstl::vector<int> v;
    v.Add(0);
    // The first capacities for plain types match 128 bytes divided by the element size: 32 ints of
    // 4 bytes, 16 pointers of 8 bytes on a 64-bit target, one Big of 128.
    EXPECT_EQ(v.capacity(), 32);
    for (int i = 1; i < 32; ++i) v.Add(i);
    EXPECT_EQ(v.capacity(), 32);
    // The 33rd element doubles the capacity, and the loop below checks that the values survived
    // the move.
    v.Add(32);
    EXPECT_EQ(v.capacity(), 64);
    EXPECT_EQ(v.size(), 33u);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(v[i], i);

    xpstl::vector<void*> pointers;
    pointers.Add(nullptr);
    EXPECT_EQ(pointers.capacity(), 16);
    xpstl::vector<xp::strutf8> strings;
    strings.Add("a");
    EXPECT_EQ(strings.capacity(), 8);
    struct Big {
        char bytes[128];
    };
    xpstl::vector<Big> big;
    big.Add(Big{});
    EXPECT_EQ(big.capacity(), 1);
    big.Add(Big{});
    EXPECT_EQ(big.capacity(), 2);
}

TEST(XpstlVector, InsertEraseSwapWithOwningElements) {
    xpstl::vector<xp::strutf8> v;
    for (const char* s : {"a", "b", "c", "d"}) v.Add(s);
    // Two copies of x give a x x b c d, six elements. Index 7 is then out of range while 6, equal
    // to the size, is accepted as an append; a count of 0 is refused.
    EXPECT_EQ(v.insert(1, "x", 2), 0);
    EXPECT_EQ(v.insert(7, "y"), -1);
    EXPECT_EQ(v.insert(0, "y", 0), -1);
    EXPECT_EQ(v.insert(6, "e"), 0);  // at the end
    std::string joined;
    for (uint32_t i = 0; i < v.size(); ++i) joined += v[i].c_str();
    EXPECT_EQ(joined, "axxbcde");
    // The second argument acts as the last index, inclusive: 1 to 2 turns axxbcde into abcde. On
    // those five elements 3 to 2 runs backwards and 0 to 5 passes the last index 4, so both are
    // refused.
    EXPECT_EQ(v.erase(1, 2), 0);
    EXPECT_EQ(v.erase(3, 2), -1);
    EXPECT_EQ(v.erase(0, 5), -1);
    v.at(0).swap(v.at(3));
    joined.clear();
    for (uint32_t i = 0; i < v.size(); ++i) joined += v[i].c_str();
    EXPECT_EQ(joined, "dbcae");
    v.Add(v[0]);  // a copy of its own element, across growth
    EXPECT_EQ(std::string(v[5].c_str()), "d");
}

struct KeyItem {
    unsigned key;
    unsigned long payload;
};

TEST(XpBarray, FullArrayRefusesNewKeysAndStaysSorted) {
    xp::barray<KeyItem, unsigned, 64> a;
    std::mt19937 rng(3);
    std::set<unsigned> ref;
    while (ref.size() < 64) {
        unsigned k = rng() % 1000;
        // A key drawn twice returns its existing element and rewrites the same payload, so the
        // loop ends at 64 distinct keys.
        KeyItem* e = a.insert(k);
        ASSERT_NE(e, a.end());
        e->payload = k * 2;
        ref.insert(k);
    }
    // The random keys stay below 1000, so this one is surely absent and the full array must refuse
    // it by returning end().
    unsigned fresh = 1000;
    EXPECT_EQ(a.insert(fresh), a.end());
    EXPECT_EQ(a.size(), 64);
    EXPECT_EQ(a.insert(*ref.begin())->payload, *ref.begin() * 2);  // present key: unchanged

    for (int round = 0; round < 500; ++round) {
        unsigned k = rng() % 1000;
        if (ref.count(k)) {
            // The position the key held lies before the end as it was (the last one is the new end).
            KeyItem* const oldEnd = a.end();
            EXPECT_NE(a.erase(k), oldEnd);
            ref.erase(k);
        } else if (ref.size() < 64) {
            KeyItem* e = a.insert(k);
            ASSERT_NE(e, a.end());
            // A new element starts zeroed, even where its slot held another element before.
            EXPECT_EQ(e->payload, 0u);
            e->payload = k * 2;
            ref.insert(k);
        } else {
            EXPECT_EQ(a.insert(k), a.end());
        }
    }
    ASSERT_EQ(a.size(), static_cast<int>(ref.size()));
    int i = 0;
    for (unsigned k : ref) {
        // Index order must equal the ascending order of the std::set.
        EXPECT_EQ(a[i++].key, k);
        ASSERT_NE(a.find(k), a.end());
        EXPECT_EQ(a.find(k)->payload, k * 2);
    }
    EXPECT_EQ(a.erase(5000), a.end());
}

}  // namespace
