#pragma once

#include <utility>

namespace TE {

// Holder of one reference to a reference-counted engine object (CRefObj or derived).
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    // Takes a new reference on p.
    CRefPtr(T* p) : m_p(p) {  // NOLINT(google-explicit-constructor): pointer-like
        if (m_p) m_p->AddRef();
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.m_p) {}
    CRefPtr(CRefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~CRefPtr() {
        if (m_p) m_p->Release();
    }

    // Adds a reference to the new object first, then releases the old one.
    CRefPtr& operator=(T* p) {
        if (p) p->AddRef();
        T* old = std::exchange(m_p, p);
        if (old) old->Release();
        return *this;
    }
    CRefPtr& operator=(const CRefPtr& other) { return *this = other.m_p; }
    CRefPtr& operator=(CRefPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
            if (old) old->Release();
        }
        return *this;
    }

    // Adopts a reference the caller already holds (as handed out by a factory's out parameter).
    void Attach(T* p) {
        T* old = std::exchange(m_p, p);
        if (old) old->Release();
    }
    // Gives up the held reference to the caller without releasing it.
    T* Detach() { return std::exchange(m_p, nullptr); }
    // Hands out the object with one new reference for the caller (null when empty).
    T* AddRefGet() const {
        if (m_p) m_p->AddRef();
        return m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }  // NOLINT(google-explicit-constructor)

private:
    T* m_p = nullptr;
};

// Makes a reference-counted object and holds its first reference.
template <class T, class... Args>
CRefPtr<T> MakeRefObj(Args&&... args) {
    return CRefPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace TE
