/*
 * Reference counting in a plain and an atomic form; a Release that returns true has already
 * destroyed the object.
 */
#include "runtime/task/ref_count.h"

namespace korvane::av {

int CRefCount::AddRef() {
    return ++m_nRef;
}

bool CRefCount::Release() {
    if (--m_nRef == 0) {
        delete this;
        return true;
    }
    return false;
}

CRefCount* CRefCount::SafeInstance() {
    return this;
}

bool CRefCount::IsValid() {
    return true;
}

int CRefCountSafe::AddRef() {
    return std::atomic_ref<int32_t>(m_nRef).fetch_add(1, std::memory_order_relaxed) + 1;
}

bool CRefCountSafe::Release() {
    // fetch_sub returns the count before the drop, so 1 means this call gave up the last
    // reference.
    if (std::atomic_ref<int32_t>(m_nRef).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        return true;
    }
    return false;
}

}  // namespace korvane::av
