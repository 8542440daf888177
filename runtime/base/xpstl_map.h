#pragma once
// xpstl::map: ordered map on a red-black tree; unique keys ordered by the key type's <.

#include <cstdint>
#include <utility>

#include "runtime/base/xpstl_tree.h"

namespace korvane::av::xpstl {

template <typename K, typename V>
class map {
public:
    struct Node {
        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        uint8_t red = 1;

        const K& getKey() const { return key; }
        V& getValue() { return value; }
        const V& getValue() const { return value; }
    };
    using iterator = detail::TreeIterator<Node>;
    using ParentFirstiterator = detail::TreeParentFirstIterator<Node>;
    using ParentLastiterator = detail::TreeParentLastIterator<Node>;

    map() = default;
    map(const map& other) { CopyFrom(other); }
    map(map&& other) noexcept
        : root_(std::exchange(other.root_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    map& operator=(const map& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    map& operator=(map&& other) noexcept {
        if (this != &other) {
            clear();
            root_ = std::exchange(other.root_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ~map() { clear(); }

    // Adds key with value; false, changing nothing, when the key is present.
    bool insert(const K& key, const V& value) {
        Node* parent;
        bool left;
        if (detail::TreeDescend(root_, key, parent, left)) return false;
        detail::TreeLink(root_, new Node{key, value}, parent, left);
        ++count_;
        return true;
    }
    // Overwrites the value of a present key, else inserts it.
    void set(const K& key, const V& value) {
        if (Node* n = findnode(key)) {
            n->value = value;
        } else {
            insert(key, value);
        }
    }
    // The node of key, or null.
    Node* findnode(const K& key) const { return detail::TreeFind(root_, key); }
    // An iterator at key, or end().
    iterator find(const K& key) const { return iterator(root_, findnode(key)); }
    // The value of key; an absent key is first inserted with a value-initialised value.
    V& operator[](const K& key) {
        Node* parent;
        bool left;
        if (Node* n = detail::TreeDescend(root_, key, parent, left)) return n->value;
        Node* n = new Node{key, V{}};
        detail::TreeLink(root_, n, parent, left);
        ++count_;
        return n->value;
    }
    // Removes key; true when a node was removed.
    bool erase(const K& key) {
        Node* n = findnode(key);
        if (!n) return false;
        detail::TreeUnlink(root_, n);
        delete n;
        --count_;
        return true;
    }
    // Removes the iterator's key.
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

    // Iterator at the smallest key.
    iterator begin() const { return iterator(root_, detail::TreeMin(root_)); }
    // Iterator with no current node.
    iterator end() const { return iterator(root_, nullptr); }
    // First node whose key is not less than key.
    iterator lower_bound(const K& key) const { return iterator(root_, detail::TreeLowerBound(root_, key)); }
    // First node whose key is greater than key.
    iterator upper_bound(const K& key) const { return iterator(root_, detail::TreeUpperBound(root_, key)); }
    ParentFirstiterator getParentFirstIterator() const { return ParentFirstiterator(root_); }
    ParentLastiterator getParentLastIterator() const { return ParentLastiterator(root_); }

private:
    void CopyFrom(const map& other) {
        for (iterator it = other.begin(); !it.atEnd(); ++it) insert(it->key, it->value);
    }

    Node* root_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace korvane::av::xpstl
