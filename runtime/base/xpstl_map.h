#pragma once
// xpstl::map: ordered map on a red-black tree; unique keys ordered by the key type's <.

#include <cstdint>

#include "runtime/base/xpstl_tree.h"

namespace korvane::av::xpstl {

namespace detail {
template <typename K, typename V>
struct MapNode {
    K key;
    V value;
    MapNode* left = nullptr;
    MapNode* right = nullptr;
    MapNode* parent = nullptr;
    uint8_t red = 1;

    const K& getKey() const { return key; }
    V& getValue() { return value; }
    const V& getValue() const { return value; }
};
}  // namespace detail

template <typename K, typename V>
class map : public detail::TreeContainer<K, detail::MapNode<K, V>> {
public:
    using Node = detail::MapNode<K, V>;

    // Adds key with value; false, changing nothing, when the key is present.
    bool insert(const K& key, const V& value) {
        bool added;
        this->FindOrAdd(key, added, [&] { return new Node{key, value}; });
        return added;
    }
    // Overwrites the value of a present key, else inserts it.
    void set(const K& key, const V& value) {
        if (Node* n = this->findnode(key)) {
            n->value = value;
        } else {
            insert(key, value);
        }
    }
    // The value of key; an absent key is first inserted with a value-initialised value.
    V& operator[](const K& key) {
        bool added;
        return this->FindOrAdd(key, added, [&] { return new Node{key, V{}}; })->value;
    }
};

}  // namespace korvane::av::xpstl
