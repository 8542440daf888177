#pragma once
// xpstl::set: ordered set of unique keys on a red-black tree.

#include <cstdint>

#include "runtime/base/xpstl_tree.h"

namespace korvane::av::xpstl {

namespace detail {
template <typename K>
struct SetNode {
    K key;
    SetNode* left = nullptr;
    SetNode* right = nullptr;
    SetNode* parent = nullptr;
    uint8_t red = 1;

    const K& getKey() const { return key; }
};
}  // namespace detail

template <typename K>
class set : public detail::TreeContainer<K, detail::SetNode<K>> {
public:
    using Node = detail::SetNode<K>;

    // Adds key; false, changing nothing, when it is present.
    bool insert(const K& key) {
        bool added;
        this->FindOrAdd(key, added, [&] { return new Node{key}; });
        return added;
    }
};

}  // namespace korvane::av::xpstl
