#pragma once
// Weak references to a reference-counted entity: the entity (a CXPWeakRefSupport) owns a counted
// holder with a pointer back to it and a lock; whoever keeps the holder asks it for a strong
// reference with GetEntity, which fails once the entity's last reference has gone. The entity's
// last Release clears the holder under the holder's lock, so GetEntity never revives a dying entity.

#include <atomic>
#include <mutex>

#include "runtime/task/ref_count.h"

namespace korvane::av {

template <class I>
class CXPEntityHolder : public CRefCountSafe {
public:
    explicit CXPEntityHolder(I* entity) : m_entity(entity) {}

    // The entity with an added reference in *out; false (out null) once it has been cleared.
    bool GetEntity(I** out) {
        std::lock_guard<std::mutex> guard(m_lock);
        *out = m_entity;
        if (!m_entity) return false;
        m_entity->AddRef();
        return true;
    }
    // Forgets the entity.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entity = nullptr;
    }
    std::mutex& Lock() { return m_lock; }
    // Forgets the entity; the caller holds Lock().
    void ClearLocked() { m_entity = nullptr; }

private:
    std::mutex m_lock;
    I* m_entity;
};

// Base of an entity I with weak-reference support; Base is its counting base (CRefCountSafe).
template <class I, class Base = CRefCountSafe, class T = unsigned char>
class CXPWeakRefSupport : public I {
public:
    CXPWeakRefSupport() : m_holder(new CXPEntityHolder<I>(this)) {}
    ~CXPWeakRefSupport() override { m_holder->Release(); }

    int AddRef() override { return std::atomic_ref<int32_t>(m_nRef).fetch_add(1) + 1; }
    // The last reference clears the holder (under its lock) before the entity is deleted.
    bool Release() override {
        CXPEntityHolder<I>* holder = m_holder;
        holder->AddRef();
        int32_t left;
        {
            std::lock_guard<std::mutex> guard(holder->Lock());
            left = std::atomic_ref<int32_t>(m_nRef).fetch_sub(1) - 1;
            if (left == 0) holder->ClearLocked();
        }
        holder->Release();
        if (left != 0) return false;
        delete this;
        return true;
    }
    // The holder, with an added reference.
    CXPEntityHolder<I>* GetHolder() {
        m_holder->AddRef();
        return m_holder;
    }

private:
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t m_nRef = 1;
    CXPEntityHolder<I>* m_holder;
};

// A strong reference kept beside the holder: its destructor clears the holder's entity.
template <class I>
class CXPStrongRef {
public:
    explicit CXPStrongRef(CXPEntityHolder<I>* holder) : m_holder(holder) {}
    ~CXPStrongRef() {
        if (m_holder) {
            m_holder->Clear();
            m_holder->Release();
        }
    }
    CXPStrongRef(const CXPStrongRef&) = delete;
    CXPStrongRef& operator=(const CXPStrongRef&) = delete;

private:
    CXPEntityHolder<I>* m_holder;
};

}  // namespace korvane::av
