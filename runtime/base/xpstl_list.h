#pragma once
// xpstl::list: doubly linked list of values; a position is an item pointer, null being the end.

#include <cstdint>
#include <utility>

namespace korvane::av::xpstl {

template <typename T>
class list {
public:
    struct Item {
        Item* next = nullptr;
        Item* prev = nullptr;
        T value;

        T& getValue() { return value; }
    };

    list() = default;
    list(const list& other) {
        for (Item* i = other.first_; i; i = i->next) Add(i->value);
    }
    list(list&& other) noexcept
        : count_(std::exchange(other.count_, 0)),
          first_(std::exchange(other.first_, nullptr)),
          last_(std::exchange(other.last_, nullptr)) {}
    list& operator=(const list& other) {
        if (this != &other) {
            clear();
            for (Item* i = other.first_; i; i = i->next) Add(i->value);
        }
        return *this;
    }
    list& operator=(list&& other) noexcept {
        if (this != &other) {
            clear();
            count_ = std::exchange(other.count_, 0);
            first_ = std::exchange(other.first_, nullptr);
            last_ = std::exchange(other.last_, nullptr);
        }
        return *this;
    }
    ~list() { clear(); }

    // Appends a copy; returns its item.
    Item* Add(const T& value) { return insert(nullptr, value); }
    // Links a copy before position (null: at the end); returns its item.
    Item* insert(Item* position, const T& value) {
        Item* item = new Item{nullptr, nullptr, value};
        Attach(position, item);
        return item;
    }
    // Links an item allocated by this list (or detached from one) before position (null: at the end).
    void Attach(Item* position, Item* item) {
        item->next = position;
        item->prev = position ? position->prev : last_;
        if (item->prev) {
            item->prev->next = item;
        } else {
            first_ = item;
        }
        if (position) {
            position->prev = item;
        } else {
            last_ = item;
        }
        ++count_;
    }
    // Unlinks and destroys the item; returns the next position.
    Item* erase(Item* position) {
        Item* next = position->next;
        Detach(position);
        delete position;
        return next;
    }
    // Unlinks the item without destroying it; the caller then owns it (delete or Attach it).
    void Detach(Item* item) {
        if (item->prev) {
            item->prev->next = item->next;
        } else {
            first_ = item->next;
        }
        if (item->next) {
            item->next->prev = item->prev;
        } else {
            last_ = item->prev;
        }
        item->next = item->prev = nullptr;
        --count_;
    }
    // Destroys every item.
    void clear() {
        for (Item* i = first_; i;) {
            Item* next = i->next;
            delete i;
            i = next;
        }
        first_ = last_ = nullptr;
        count_ = 0;
    }

    Item* begin() const { return first_; }
    Item* end() const { return nullptr; }
    Item* first() const { return first_; }
    Item* last() const { return last_; }
    uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    uint32_t count_ = 0;
    Item* first_ = nullptr;
    Item* last_ = nullptr;
};

}  // namespace korvane::av::xpstl
