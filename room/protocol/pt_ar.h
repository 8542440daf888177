#pragma once
// pt_ar<T>: an array that owns the records it points to.
#include <cstddef>
#include <memory>
#include <vector>

namespace korvane::av {

template <class T>
class pt_ar {
public:
    // Appends an owned record; null is ignored.
    void add(T* record) {
        if (record) m_items.emplace_back(record);
    }
    // Deletes every record.
    void clear() { m_items.clear(); }
    size_t size() const { return m_items.size(); }
    T* operator[](size_t i) const { return m_items[i].get(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

}  // namespace korvane::av
