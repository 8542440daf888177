#pragma once
// Reference counting of the transport library: objects start with one reference (the creator's),
// the Release that brings the count to 0 deletes them, and VUDTPtr holds one reference.
#include <atomic>
#include <cstdint>
#include <utility>

namespace udtns {

class VRefCount {
public:
    VRefCount() = default;
    VRefCount(const VRefCount&) = delete;
    VRefCount& operator=(const VRefCount&) = delete;
    virtual ~VRefCount() = default;
    // Adds one reference; the new count.
    virtual int AddRef() = 0;
    // Drops one reference; 1 when this call deleted the object, else 0.
    virtual int Release() = 0;
    // The object that stands for this one: itself.
    virtual VRefCount* SafeInstance() { return this; }
    virtual bool IsValid() { return true; }
};

// Atomic count starting at 1.
class VRefCountSafe : public VRefCount {
public:
    int AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    int Release() override {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
        delete this;
        return 1;
    }
    int32_t GetRefCount() const { return m_count.load(); }

private:
    std::atomic<int32_t> m_count{1};
};

// Strong pointer: adds a reference on copy and assignment, releases on reset and destruction.
template <class T>
class VUDTPtr {
public:
    VUDTPtr() = default;
    VUDTPtr(T* object) : m_ptr(object) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->AddRef();
    }
    VUDTPtr(const VUDTPtr& other) : VUDTPtr(other.m_ptr) {}
    VUDTPtr(VUDTPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~VUDTPtr() { reset(); }
    VUDTPtr& operator=(const VUDTPtr& other) {
        VUDTPtr(other).swap(*this);
        return *this;
    }
    VUDTPtr& operator=(VUDTPtr&& other) noexcept {
        VUDTPtr(std::move(other)).swap(*this);
        return *this;
    }
    VUDTPtr& operator=(T* object) {
        VUDTPtr(object).swap(*this);
        return *this;
    }
    void reset() {
        if (T* old = std::exchange(m_ptr, nullptr)) old->Release();
    }
    void swap(VUDTPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

}  // namespace udtns
