#include "runtime/bin/st_obj.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/bin/xp_lock_rw.h"

namespace korvane::av {
namespace {

struct Record : tag_st_obj {
    explicit Record(bool* gone) : gone_(gone) {}
    ~Record() override { *gone_ = true; }
    bool* gone_;
};

TEST(TagStObjTest, ReleaseOfLastReferenceDeletes) {
    bool gone = false;
    auto* r = new Record(&gone);
    r->AddRef();
    EXPECT_FALSE(r->Release());
    EXPECT_FALSE(gone);
    EXPECT_TRUE(r->Release());
    EXPECT_TRUE(gone);
}

TEST(TagStObjTest, ReadLockIsReentrantPerThread) {
    CXPLockRW lock;
    EXPECT_FALSE(lock.IsLocked(true));  // first sight enters the thread with count 1
    EXPECT_TRUE(lock.IsLocked(true));   // count 2
    EXPECT_FALSE(lock.IsNeedUnLock());
    EXPECT_TRUE(lock.IsNeedUnLock());
    EXPECT_FALSE(lock.IsNeedUnLock());  // unknown thread

    bool gone = false;
    auto* r = new Record(&gone);
    r->setrwlock(&lock);
    r->AddRef();
    r->AddRef();  // same thread: no second platform read lock
    // A writer from another thread must wait until the read holds are dropped.
    bool written = false;
    std::thread writer([&] {
        lock.LockWR();
        written = true;
        lock.UnlockWR();
    });
    r->Release();
    r->Release();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(r->Release());
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace korvane::av
