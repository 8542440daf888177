#pragma once
// Red-black tree machinery shared by xpstl::map and xpstl::set. A node type provides the fields
// key, left, right, parent and red; the functions here never look at anything else (TreeContainer
// also copies whole nodes).

#include <cstdint>
#include <utility>

namespace korvane::av::xpstl::detail {

template <typename Node>
Node* TreeMin(Node* n) {
    if (n) {
        while (n->left) n = n->left;
    }
    return n;
}

template <typename Node>
Node* TreeMax(Node* n) {
    if (n) {
        while (n->right) n = n->right;
    }
    return n;
}

template <typename Node>
Node* TreeNext(Node* n) {
    if (n->right) return TreeMin(n->right);
    Node* p = n->parent;
    while (p && n == p->right) {
        n = p;
        p = p->parent;
    }
    return p;
}

template <typename Node>
Node* TreePrev(Node* n) {
    if (n->left) return TreeMax(n->left);
    Node* p = n->parent;
    while (p && n == p->left) {
        n = p;
        p = p->parent;
    }
    return p;
}

// Replaces child `from` of its parent (or the root) by `to`.
template <typename Node>
void TreeReplaceChild(Node*& root, Node* from, Node* to) {
    Node* p = from->parent;
    if (!p) {
        root = to;
    } else if (p->left == from) {
        p->left = to;
    } else {
        p->right = to;
    }
    if (to) to->parent = p;
}

// Moves n's right child into n's place; a node that becomes the root is black with no parent.
template <typename Node>
void TreeRotateLeft(Node*& root, Node* n) {
    Node* r = n->right;
    n->right = r->left;
    if (r->left) r->left->parent = n;
    TreeReplaceChild(root, n, r);
    r->left = n;
    n->parent = r;
    if (root == r) r->red = 0;
}

template <typename Node>
void TreeRotateRight(Node*& root, Node* n) {
    Node* l = n->left;
    n->left = l->right;
    if (l->right) l->right->parent = n;
    TreeReplaceChild(root, n, l);
    l->right = n;
    n->parent = l;
    if (root == l) l->red = 0;
}

// Links a fresh red node under parent (null: as the root) and restores the red-black rules.
template <typename Node>
void TreeInsertFixup(Node*& root, Node* n) {
    while (n->parent && n->parent->red) {
        Node* p = n->parent;
        Node* g = p->parent;
        if (!g) break;
        if (p == g->left) {
            Node* u = g->right;
            if (u && u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                n = g;
                continue;
            }
            if (n == p->right) {
                TreeRotateLeft(root, p);
                n = p;
                p = n->parent;
            }
            p->red = 0;
            g->red = 1;
            TreeRotateRight(root, g);
        } else {
            Node* u = g->left;
            if (u && u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                n = g;
                continue;
            }
            if (n == p->left) {
                TreeRotateRight(root, p);
                n = p;
                p = n->parent;
            }
            p->red = 0;
            g->red = 1;
            TreeRotateLeft(root, g);
        }
    }
    root->red = 0;
}

// Finds the node with key, or null.
template <typename Node, typename K>
Node* TreeFind(Node* n, const K& key) {
    while (n) {
        if (key < n->key) {
            n = n->left;
        } else if (n->key < key) {
            n = n->right;
        } else {
            return n;
        }
    }
    return nullptr;
}

// Finds where key belongs: returns the equal node, or null with parent/left set to the leaf position.
template <typename Node, typename K>
Node* TreeDescend(Node* root, const K& key, Node*& parent, bool& left) {
    parent = nullptr;
    left = false;
    for (Node* n = root; n;) {
        parent = n;
        if (key < n->key) {
            left = true;
            n = n->left;
        } else if (n->key < key) {
            left = false;
            n = n->right;
        } else {
            return n;
        }
    }
    return nullptr;
}

template <typename Node>
void TreeLink(Node*& root, Node* n, Node* parent, bool left) {
    n->parent = parent;
    n->left = n->right = nullptr;
    n->red = 1;
    if (!parent) {
        root = n;
    } else if (left) {
        parent->left = n;
    } else {
        parent->right = n;
    }
    TreeInsertFixup(root, n);
}

// Unlinks n: rotated left until it has no right child, then replaced by its left child. Keeps the
// order; colours are not repaired (later insertions rebalance locally).
template <typename Node>
void TreeUnlink(Node*& root, Node* n) {
    while (n->right) TreeRotateLeft(root, n);
    Node* l = n->left;
    TreeReplaceChild(root, n, l);
    if (root == l && l) l->red = 0;
}

template <typename Node>
Node* TreeLowerBound(Node* n, const auto& key) {
    Node* best = nullptr;
    while (n) {
        if (n->key < key) {
            n = n->right;
        } else {
            best = n;
            n = n->left;
        }
    }
    return best;
}

template <typename Node>
Node* TreeUpperBound(Node* n, const auto& key) {
    Node* best = nullptr;
    while (n) {
        if (key < n->key) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

// In-order iterator: holds the root and a current node; no current node means at the end.
template <typename Node>
class TreeIterator {
public:
    TreeIterator() = default;
    TreeIterator(Node* root, Node* cur) : root_(root), cur_(cur) {}

    // Moves to the smallest (true) or largest (false) key.
    void reset(bool at_lowest = true) { cur_ = at_lowest ? TreeMin(root_) : TreeMax(root_); }
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    static Node* getMin(Node* n) { return TreeMin(n); }
    static Node* getMax(Node* n) { return TreeMax(n); }
    // Successor.
    void inc() {
        if (cur_) cur_ = TreeNext(cur_);
    }
    // Predecessor; from the end position, the largest key.
    void dec() { cur_ = cur_ ? TreePrev(cur_) : TreeMax(root_); }
    TreeIterator& operator++() {
        inc();
        return *this;
    }
    TreeIterator operator++(int) {
        TreeIterator old = *this;
        inc();
        return old;
    }
    TreeIterator& operator--() {
        dec();
        return *this;
    }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }
    bool operator==(const TreeIterator& o) const { return cur_ == o.cur_; }

private:
    Node* root_ = nullptr;
    Node* cur_ = nullptr;
};

// Pre-order iterator: a node, then its left subtree, then its right subtree.
template <typename Node>
class TreeParentFirstIterator {
public:
    explicit TreeParentFirstIterator(Node* root) : cur_(root) {}
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }
    TreeParentFirstIterator& operator++() {
        inc();
        return *this;
    }
    void inc() {
        if (!cur_) return;
        if (cur_->left) {
            cur_ = cur_->left;
            return;
        }
        if (cur_->right) {
            cur_ = cur_->right;
            return;
        }
        // Climb until we come up from a left child whose sibling on the right exists.
        Node* n = cur_;
        Node* p = n->parent;
        while (p && (n == p->right || !p->right)) {
            n = p;
            p = p->parent;
        }
        cur_ = p ? p->right : nullptr;
    }

private:
    Node* cur_;
};

// Post-order iterator: both subtrees before the node; starts at the leftmost leaf. The successor is
// computed from the parent links only, so the caller may free the node it has just left.
template <typename Node>
class TreeParentLastIterator {
public:
    explicit TreeParentLastIterator(Node* root) : cur_(root ? LeftmostLeaf(root) : nullptr) {}
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }
    TreeParentLastIterator& operator++() {
        inc();
        return *this;
    }
    void inc() {
        if (!cur_) return;
        Node* p = cur_->parent;
        if (p && cur_ == p->left && p->right) {
            cur_ = LeftmostLeaf(p->right);
        } else {
            cur_ = p;
        }
    }

private:
    static Node* LeftmostLeaf(Node* n) {
        for (;;) {
            if (n->left) {
                n = n->left;
            } else if (n->right) {
                n = n->right;
            } else {
                return n;
            }
        }
    }
    Node* cur_;
};

// Frees every node of the tree, children before parents.
template <typename Node>
void TreeClear(Node*& root) {
    TreeParentLastIterator<Node> it(root);
    while (!it.atEnd()) {
        Node* n = it.getNode();
        it.inc();
        delete n;
    }
    root = nullptr;
}

// The part map and set share: an owned tree of unique keys with its node count, copying, moving,
// lookup, removal and iteration. The containers add their own insertion on top of FindOrAdd.
template <typename K, typename Node>
class TreeContainer {
public:
    using iterator = TreeIterator<Node>;
    using ParentFirstiterator = TreeParentFirstIterator<Node>;
    using ParentLastiterator = TreeParentLastIterator<Node>;

    TreeContainer() = default;
    TreeContainer(const TreeContainer& other) { CopyFrom(other); }
    TreeContainer(TreeContainer&& other) noexcept
        : root_(std::exchange(other.root_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    TreeContainer& operator=(const TreeContainer& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    TreeContainer& operator=(TreeContainer&& other) noexcept {
        if (this != &other) {
            clear();
            root_ = std::exchange(other.root_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ~TreeContainer() { clear(); }

    // The node of key, or null.
    Node* findnode(const K& key) const { return TreeFind(root_, key); }
    // An iterator at key, or end().
    iterator find(const K& key) const { return iterator(root_, findnode(key)); }
    // Removes key; true when a node was removed.
    bool erase(const K& key) {
        Node* n = findnode(key);
        if (!n) return false;
        TreeUnlink(root_, n);
        delete n;
        --count_;
        return true;
    }
    // Removes the iterator's key.
    bool erase(const iterator& it) { return it.atEnd() ? false : erase(it.getNode()->key); }
    // Frees every node (children before parents); count 0.
    void clear() {
        TreeClear(root_);
        count_ = 0;
    }

    bool empty() const { return root_ == nullptr; }
    bool isEmpty() const { return root_ == nullptr; }
    uint32_t size() const { return count_; }
    Node* getRoot() const { return root_; }

    // Iterator at the smallest key.
    iterator begin() const { return iterator(root_, TreeMin(root_)); }
    // Iterator with no current node.
    iterator end() const { return iterator(root_, nullptr); }
    // First node whose key is not less than key.
    iterator lower_bound(const K& key) const { return iterator(root_, TreeLowerBound(root_, key)); }
    // First node whose key is greater than key.
    iterator upper_bound(const K& key) const { return iterator(root_, TreeUpperBound(root_, key)); }
    ParentFirstiterator getParentFirstIterator() const { return ParentFirstiterator(root_); }
    ParentLastiterator getParentLastIterator() const { return ParentLastiterator(root_); }

protected:
    // The node of key; when absent, the node make() returns is linked in first and added is true.
    template <typename Make>
    Node* FindOrAdd(const K& key, bool& added, Make make) {
        Node* parent;
        bool left;
        if (Node* n = TreeDescend(root_, key, parent, left)) {
            added = false;
            return n;
        }
        Node* n = make();
        TreeLink(root_, n, parent, left);
        ++count_;
        added = true;
        return n;
    }

private:
    void CopyFrom(const TreeContainer& other) {
        bool added;
        // A copied node's links are reset when it is linked into this tree.
        for (iterator it = other.begin(); !it.atEnd(); ++it)
            FindOrAdd(it->key, added, [&] { return new Node(*it.getNode()); });
    }

    Node* root_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace korvane::av::xpstl::detail
