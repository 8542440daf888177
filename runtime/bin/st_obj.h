#pragma once
// tag_st_obj: the atomically counted base of protocol records (count 1 at construction), optionally
// bracketed by a per-thread read lock.
#include <atomic>
#include <cstdint>

namespace korvane::av {

class CXPLockRW;

struct tag_st_obj {
    tag_st_obj() = default;
    tag_st_obj(const tag_st_obj&) = delete;
    tag_st_obj& operator=(const tag_st_obj&) = delete;
    virtual ~tag_st_obj() = default;

    // Adds one reference (taking the lock's read side first when a lock is set and the count is above 0);
    // returns the new count.
    int32_t AddRef();
    // Drops one reference; at 0 deletes the object and returns true.
    bool Release();
    // Takes the lock for writing when one is set, then adds one reference; returns the new count.
    int32_t AddRef_w();
    // Sets the optional lock (not owned).
    void setrwlock(CXPLockRW* l) { lock = l; }
    // The current count.
    int32_t GetRefCount() const { return refcount.load(); }

    CXPLockRW* lock = nullptr;
    std::atomic<int32_t> refcount{1};
};

}  // namespace korvane::av
