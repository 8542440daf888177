#pragma once
// The SDK's reference-counted base and its pointers: AVObject (atomic count plus a weak record),
// AVWeakRef (the record that tells weak pointers whether the object still lives), the strong pointer
// AVScopePtr<T> and the weak pointer AVWeakPtr<T>.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "runtime/task/ref_count.h"

// The weak record of one AVObject: alive until the object's count reaches 0. Its lock makes a weak
// promotion atomic with respect to the object's death.
class AVWeakRef : public korvane::av::CRefCountSafe {
public:
    // Takes the lock; true with the lock still held while the object lives (the caller then calls
    // Unlock), false with the lock released otherwise.
    bool TryAccess();
    // Releases the lock taken by a successful TryAccess.
    void Unlock() { m_lock.unlock(); }
    // Clears the alive flag under the lock (the object's count reached 0).
    void MarkDead();
    // Clears the alive flag; the caller holds the lock from a successful TryAccess.
    void MarkDeadLocked() { m_alive = 0; }

private:
    std::mutex m_lock;
    uint8_t m_alive = 1;
};

template <class T>
class AVWeakPtr;

class AVObject {
public:
    // Count 1 (the creator's reference) and a fresh weak record.
    AVObject();
    AVObject(const AVObject&) = delete;
    AVObject& operator=(const AVObject&) = delete;
    // Releases the weak record (freed once no weak pointer holds it).
    virtual ~AVObject();

    // Adds one reference atomically; the new count.
    virtual int AddRef();
    // Drops one reference; at 0 marks the weak record dead, calls DeleteObject and returns true.
    virtual bool Release();
    // Deletes the object; thread-bound bases delete on their own thread instead.
    virtual void DeleteObject();

    // The current count (a snapshot).
    int32_t GetRefCount() const { return m_ref.load(); }

    // A weak pointer to this object as a T (no object when it is not a T).
    template <class T>
    AVWeakPtr<T> GetWeakPtr();

private:
    AVWeakRef* m_weakRef;
    std::atomic<int32_t> m_ref{1};
};

// Tag for an AVScopePtr that creates its object and adopts the creation reference.
struct ScopePtrNewTag {};
inline constexpr ScopePtrNewTag ScopePtrNew{};

// Strong pointer over any type with `int AddRef()` and `bool Release()` (AVObject, AVRefCount,
// runtime CRefCount types).
template <class T>
class AVScopePtr {
public:
    AVScopePtr() = default;
    // Adds a reference to object (null when the object is already dying).
    AVScopePtr(T* object) { Assign(object); }  // NOLINT(google-explicit-constructor)
    // Creates a new T and adopts its creation reference.
    explicit AVScopePtr(ScopePtrNewTag) : m_ptr(new T) {}
    AVScopePtr(const AVScopePtr& other) { Assign(other.m_ptr); }
    AVScopePtr(AVScopePtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U>
    AVScopePtr(const AVScopePtr<U>& other) {  // NOLINT(google-explicit-constructor)
        Assign(other.get());
    }
    ~AVScopePtr() { reset(); }

    AVScopePtr& operator=(T* object) {
        Assign(object);
        return *this;
    }
    AVScopePtr& operator=(const AVScopePtr& other) {
        Assign(other.m_ptr);
        return *this;
    }
    AVScopePtr& operator=(AVScopePtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            if (old) old->Release();
        }
        return *this;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // Releases the held object.
    void reset() {
        if (T* old = std::exchange(m_ptr, nullptr)) old->Release();
    }
    // Takes over a reference the caller already owns (no AddRef), releasing the held object.
    void Attach(T* object) {
        T* old = std::exchange(m_ptr, object);
        if (old && old != object) old->Release();
    }
    // Hands the held reference to the caller.
    T* Detach() { return std::exchange(m_ptr, nullptr); }

private:
    void Assign(T* object) {
        if (object == m_ptr) return;
        T* held = object;
        // A count of 1 or less after AddRef means the object had reached 0 and is being deleted.
        if (held && held->AddRef() <= 1) held = nullptr;
        T* old = std::exchange(m_ptr, held);
        if (old) old->Release();
    }

    T* m_ptr = nullptr;
};

// Weak pointer: the object (no reference) and one reference on its weak record.
template <class T>
class AVWeakPtr {
public:
    AVWeakPtr() = default;
    // Adopts one reference on record, taken by the caller.
    AVWeakPtr(T* object, AVWeakRef* record) : m_ptr(object), m_ref(record) {}
    AVWeakPtr(const AVWeakPtr& other) { CopyFrom(other); }
    AVWeakPtr& operator=(const AVWeakPtr& other) {
        if (other.m_ptr != m_ptr || other.m_ref != m_ref) CopyFrom(other);
        return *this;
    }
    ~AVWeakPtr() { Clear(); }

    // Promotes to a strong pointer: false when the object is gone (out unchanged).
    bool GetScopePtr(AVScopePtr<T>& out) const {
        if (!m_ref || !m_ptr || !m_ref->TryAccess()) return false;
        if (m_ptr->AddRef() <= 1) {
            // The count had reached 0 before the last Release marked the record. This AddRef stays
            // behind (undoing it would delete twice), so mark the record now: a later promoter would
            // otherwise take the leftover count for a live one.
            m_ref->MarkDeadLocked();
            m_ref->Unlock();
            return false;
        }
        out.Attach(m_ptr);
        m_ref->Unlock();
        return true;
    }
    bool GetPtr(AVScopePtr<T>& out) const { return GetScopePtr(out); }
    // The object pointer without any guarantee that it lives (for identity only).
    T* GetRaw() const { return m_ptr; }

private:
    void CopyFrom(const AVWeakPtr& other) {
        Clear();
        if (other.m_ptr && other.m_ref) {
            other.m_ref->AddRef();
            m_ptr = other.m_ptr;
            m_ref = other.m_ref;
        }
    }
    void Clear() {
        if (m_ref) m_ref->Release();
        m_ref = nullptr;
        m_ptr = nullptr;
    }

    T* m_ptr = nullptr;
    AVWeakRef* m_ref = nullptr;
};

template <class T>
AVWeakPtr<T> AVObject::GetWeakPtr() {
    T* object = dynamic_cast<T*>(this);
    if (!object || !m_weakRef) return {};
    m_weakRef->AddRef();
    return AVWeakPtr<T>(object, m_weakRef);
}
