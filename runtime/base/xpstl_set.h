#pragma once
// xpstl::set: ordered set of unique keys on a red-black tree.

#include <cstdint>
#include <utility>

#include "runtime/base/xpstl_tree.h"

namespace korvane::av::xpstl {

template <typename K>
class set {
public:
    struct Node {
        K key;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        uint8_t red = 1;

        const K& getKey() const { return key; }
    };
    using iterator = detail::TreeIterator<Node>;
    using ParentFirstiterator = detail::TreeParentFirstIterator<Node>;
    using ParentLastiterator = detail::TreeParentLastIterator<Node>;

    set() = default;
    set(const set& other) { CopyFrom(other); }
    set(set&& other) noexcept
        : root_(std::exchange(other.root_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    set& operator=(const set& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    set& operator=(set&& other) noexcept {
        if (this != &other) {
            clear();
            root_ = std::exchange(other.root_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ~set() { clear(); }

    // Adds key; false, changing nothing, when it is present.
    bool insert(const K& key) {
        Node* parent;
        bool left;
        if (detail::TreeDescend(root_, key, parent, left)) return false;
        detail::TreeLink(root_, new Node{key}, parent, left);
        ++count_;
        return true;
    }
    // The node of key, or null.
    Node* findnode(const K& key) const { return detail::TreeFind(root_, key); }
    iterator find(const K& key) const { return iterator(root_, findnode(key)); }
    // Removes key; true when a node was removed.
    bool erase(const K& key) {
        Node* n = findnode(key);
        if (!n) return false;
        detail::TreeUnlink(root_, n);
        delete n;
        --count_;
        return true;
    }
    bool erase(const iterator& it) { return it.atEnd() ? false : erase(it.getNode()->key); }
    // Frees every node (children before parents); count 0.
    void clear() {
        detail::TreeClear(root_);
        count_ = 0;
    }

    bool empty() const { return root_ == nullptr; }
    bool isEmpty() const { return root_ == nullptr; }
    uint32_t size() const { return count_; }
    Node* getRoot() const { return root_; }

    iterator begin() const { return iterator(root_, detail::TreeMin(root_)); }
    iterator end() const { return iterator(root_, nullptr); }
    iterator lower_bound(const K& key) const { return iterator(root_, detail::TreeLowerBound(root_, key)); }
    iterator upper_bound(const K& key) const { return iterator(root_, detail::TreeUpperBound(root_, key)); }
    ParentFirstiterator getParentFirstIterator() const { return ParentFirstiterator(root_); }
    ParentLastiterator getParentLastIterator() const { return ParentLastiterator(root_); }

private:
    void CopyFrom(const set& other) {
        for (iterator it = other.begin(); !it.atEnd(); ++it) insert(it->key);
    }

    Node* root_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace korvane::av::xpstl
