#pragma once
// Intrusive reference counts of runtime objects: count 1 at construction (the creator's reference),
// deletion by the Release that brings the count to 0.

#include <atomic>
#include <cstdint>

namespace korvane::av {

class CRefCount {
public:
    CRefCount() = default;
    CRefCount(const CRefCount&) = delete;
    CRefCount& operator=(const CRefCount&) = delete;
    virtual ~CRefCount() = default;

    // Adds one reference (not atomic: for objects used by one thread at a time); returns the new count.
    virtual int AddRef();
    // Drops one reference; at 0 deletes the object and returns true, else false.
    virtual bool Release();
    // The object that stands for this one as a validity token: the object itself.
    virtual CRefCount* SafeInstance();
    // Whether a bound call whose token is this object may run: always true here.
    virtual bool IsValid();

    // The current count (read atomically, so it may be read while other threads change it).
    int32_t GetRefCount() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_nRef)).load(); }

protected:
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t m_nRef = 1;
};

// A CRefCount whose AddRef and Release are atomic, so references may be taken and dropped on any thread.
class CRefCountSafe : public CRefCount {
public:
    // Adds one reference atomically; returns the new count.
    int AddRef() override;
    // Drops one reference atomically; at 0 deletes the object and returns true.
    bool Release() override;
};

}  // namespace korvane::av
