#pragma once

#include <atomic>
#include <cstdint>

namespace TE {

// Base of every reference-counted engine object. A new object has count 0; whoever makes it adds
// the first reference. The object deletes itself when Release brings the count to 0 or below.
class CRefObj {
public:
    CRefObj() { m_nInstCnt.fetch_add(1, std::memory_order_relaxed); }
// Where a CRefObj is a base after another (a pool, whose first base is its block maker), g++ may
// inline into Release this class's own deleting destructor as a guess at the dynamic type, and then
// warns that it frees a pointer 8 bytes into the object. The guess is never taken: such a CRefObj is
// always part of a larger object, whose virtual deleting destructor frees it from its start.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    virtual ~CRefObj() { m_nInstCnt.fetch_sub(1, std::memory_order_relaxed); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    CRefObj(const CRefObj&) = delete;
    CRefObj& operator=(const CRefObj&) = delete;

    // Adds one reference; the new count as a 32-bit value.
    virtual int AddRef() { return static_cast<int>(m_nRef.fetch_add(1, std::memory_order_relaxed) + 1); }
    // Drops one reference, deleting the object when none is left; the new count.
    virtual int Release() {
        int n = static_cast<int>(m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1);
        if (n <= 0) delete this;
        return n;
    }

    // Live CRefObj instances in the process (a diagnostic).
    static inline std::atomic<int32_t> m_nInstCnt{0};

protected:
    std::atomic<int64_t> m_nRef{0};
};

}  // namespace TE
