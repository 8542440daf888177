/*
 * Ties lock holds to the reference count, so Release gives back what the matching AddRef or
 * AddRef_w took.
 */
#include "runtime/bin/st_obj.h"

#include "runtime/bin/xp_lock_rw.h"

namespace korvane::av {

int32_t tag_st_obj::AddRef() {
    if (lock != nullptr && refcount.load() > 0) lock->LockRD();
    return refcount.fetch_add(1) + 1;
}

bool tag_st_obj::Release() {
    // The reference from construction took no lock, so dropping the last one unlocks nothing.
    if (lock != nullptr && refcount.load() >= 2) lock->Unlock();
    if (refcount.fetch_sub(1) - 1 == 0) {
        delete this;
        return true;
    }
    return false;
}

int32_t tag_st_obj::AddRef_w() {
    if (lock != nullptr) lock->LockWR();
    return refcount.fetch_add(1) + 1;
}

}  // namespace korvane::av
