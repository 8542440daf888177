/*
 * Exercises reference counting and block pools, on one thread and under contention. Destruction is
 * observed through CRefObj::m_nInstCnt, the count of live objects, compared before and after a
 * step, while FreeCount tells how many blocks a pool has ready. The tests work on raw block
 * pointers, so each block obtained needs exactly one Release. The threaded tests join their
 * threads before reading either count.
 */
#include "engine/buffer/ref_blk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/ref_blk_alloc.h"
#include "engine/buffer/ref_ptr.h"

namespace {

using TE::CDatBlk;
using TE::CDatBlkAlloc;
using TE::CRefBlk;
using TE::CRefBlkAlloc;
using TE::CRefBlkAllocRef;
using TE::CRefObj;
using TE::CRefPtr;

TEST(CRefPtrTest, HoldsOneReference) {
    CRefPtr<CRefBlk> a = TE::MakeRefObj<CRefBlk>();
    CRefBlk* raw = a.Get();
    // AddRef and Release return the new count, so 2 means that a held exactly one reference.
    EXPECT_EQ(raw->AddRef(), 2);
    EXPECT_EQ(raw->Release(), 1);
    {
        CRefPtr<CRefBlk> b = a;
        // Copying into b made the count 2 and this call makes it 3. The Release below and the end
        // of b's scope bring it back to 1.
        EXPECT_EQ(raw->AddRef(), 3);
        raw->Release();
    }
    // Moving hands the reference over without changing the count, so clearing c further down drops
    // the last one.
    CRefPtr<CRefBlk> c = std::move(a);
    EXPECT_EQ(a.Get(), nullptr);
    int before = CRefObj::m_nInstCnt.load();
    c = nullptr;  // last reference: a block outside a pool is destroyed
    EXPECT_EQ(CRefObj::m_nInstCnt.load(), before - 1);
}

TEST(CRefBlkAllocTest, PreCreatedBlocksAreHandedOutThenReused) {
    CRefPtr<CDatBlkAlloc> pool = TE::MakeRefObj<CDatBlkAlloc>();
    EXPECT_EQ(pool->Init(3840, 2), 0);
    EXPECT_EQ(pool->Init(1, true), -1);
    CRefBlkAllocRef* ref = pool->GetAllocRef();
    EXPECT_EQ(ref->FreeCount(), 2);

    CDatBlk* blk = nullptr;
    ASSERT_EQ(pool->GetDatBlk(&blk), 0);
    EXPECT_EQ(blk->GetSize(), 3840);
    EXPECT_EQ(ref->FreeCount(), 1);
    EXPECT_EQ(blk->AddRef(), 2);
    EXPECT_EQ(blk->Release(), 1);

    // Once warm, a get/release cycle makes and destroys nothing.
    const int live = CRefObj::m_nInstCnt.load();
    // At zero the block goes onto the free stack and is not deleted, so its address can still be
    // compared in the loop.
    EXPECT_EQ(blk->Release(), 0);
    EXPECT_EQ(ref->FreeCount(), 2);
    for (int i = 0; i < 10; ++i) {
        CDatBlk* again = nullptr;
        ASSERT_EQ(pool->GetDatBlk(&again), 0);
        // The free stack is last in, first out, so each round gets the block that was just
        // released.
        EXPECT_EQ(again, blk);
        again->Release();
    }
    EXPECT_EQ(CRefObj::m_nInstCnt.load(), live);

    // Beyond the stock the pool makes new blocks.
    CDatBlk* a = nullptr;
    CDatBlk* b = nullptr;
    CDatBlk* c = nullptr;
    // Two of these come from the stock and the third is newly made. All three return to the stack,
    // so the stock grows from 2 to 3.
    ASSERT_EQ(pool->GetDatBlk(&a), 0);
    ASSERT_EQ(pool->GetDatBlk(&b), 0);
    ASSERT_EQ(pool->GetDatBlk(&c), 0);
    EXPECT_EQ(ref->FreeCount(), 0);
    a->Release();
    b->Release();
    c->Release();
    EXPECT_EQ(ref->FreeCount(), 3);
    EXPECT_EQ(ref->GetBlk(nullptr), -1);
}

TEST(CRefBlkAllocTest, BlockOfAnotherSizeIsNotReused) {
    CRefPtr<CDatBlkAlloc> pool = TE::MakeRefObj<CDatBlkAlloc>();
    // A stock of zero leaves the stack empty, so the first request has to make its block.
    pool->Init(100, 0);
    CDatBlk* blk = nullptr;
    ASSERT_EQ(pool->GetDatBlk(&blk), 0);
    // The block no longer has the pool's size of 100, so Release destroys it and the live count
    // falls by one.
    blk->Alloc(50);
    const int live = CRefObj::m_nInstCnt.load();
    blk->Release();
    EXPECT_EQ(CRefObj::m_nInstCnt.load(), live - 1);
    EXPECT_EQ(pool->GetAllocRef()->FreeCount(), 0);
}

TEST(CRefBlkAllocTest, DestroyedPoolDestroysReleasedBlocksAndRefusesNewOnes) {
    const int start = CRefObj::m_nInstCnt.load();
    CRefPtr<CRefBlkAlloc> pool = TE::MakeRefObj<CRefBlkAlloc>();
    pool->Init(2);
    CRefBlk* inUse = nullptr;
    ASSERT_EQ(pool->GetBlk(&inUse), 0);
    // This extra reference keeps the shared state alive, so it can still be questioned once the
    // pool object is gone.
    CRefPtr<CRefBlkAllocRef> shared = pool->GetAllocRef();

    pool = nullptr;  // destroys the pool object and its one free block
    EXPECT_TRUE(shared->IsClosed());
    EXPECT_EQ(shared->FreeCount(), 0);
    // Starts out non-null, so the check for null proves that a failing GetBlk clears the output.
    CRefBlk* none = inUse;
    EXPECT_EQ(shared->GetBlk(&none), -1);
    EXPECT_EQ(none, nullptr);

    const int live = CRefObj::m_nInstCnt.load();
    inUse->Release();  // destroyed at once, not put back
    EXPECT_EQ(CRefObj::m_nInstCnt.load(), live - 1);
    EXPECT_EQ(shared->FreeCount(), 0);
    // The block dropped its reference to the shared state when it was destroyed, so this is the
    // last one. The count returning to start shows that nothing leaked.
    shared = nullptr;
    EXPECT_EQ(CRefObj::m_nInstCnt.load(), start);
}

// Blocks released on one thread while the pool is destroyed on another: each is destroyed exactly
// once, whether it came back before, during or after the pool's drain.
TEST(CRefBlkAllocTest, BlocksReleasedWhileThePoolIsDestroyedAreEachDestroyedOnce) {
    const int start = CRefObj::m_nInstCnt.load();
    for (int round = 0; round < 300; ++round) {
        CRefPtr<CRefBlkAlloc> pool = TE::MakeRefObj<CRefBlkAlloc>();
        pool->Init(4);
        // Eight blocks from a stock of four empty the free stack, so whatever the pool's drain
        // finds was put there by the releasing thread.
        std::vector<CRefBlk*> held(8);
        for (CRefBlk*& blk : held) ASSERT_EQ(pool->GetBlk(&blk), 0);
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go.load()) std::this_thread::yield();
            for (CRefBlk* blk : held) blk->Release();
        });
        // Lets the releases start just as the pool goes away, so the rounds can hit different
        // interleavings.
        go = true;
        pool = nullptr;
        // Must come before the count: the last block to go may also take the shared state with it,
        // and that can happen on the other thread.
        releaser.join();
        ASSERT_EQ(CRefObj::m_nInstCnt.load(), start) << "round " << round;
    }
}

TEST(CRefBlkAllocTest, ConcurrentGetAndReleaseKeepEveryBlock) {
    CRefPtr<CDatBlkAlloc> pool = TE::MakeRefObj<CDatBlkAlloc>();
    pool->Init(64, 8);
    auto work = [&] {
        std::vector<CDatBlk*> held;
        for (int round = 0; round < 2000; ++round) {
            for (int k = 0; k < 3; ++k) {
                CDatBlk* blk = nullptr;
                ASSERT_EQ(pool->GetDatBlk(&blk), 0);
                // Writes into the payload while the block is held, so the memory is really used
                // between taking and releasing it.
                blk->GetData()[0] = static_cast<uint8_t>(k);
                held.push_back(blk);
            }
            // Releasing all three together makes the threads push and pop on the same stack top at
            // the same time.
            for (CDatBlk* blk : held) blk->Release();
            held.clear();
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    // Every block made came back: at most 3 threads x 3 held, at least the stock.
    const int free = pool->GetAllocRef()->FreeCount();
    EXPECT_GE(free, 8);
    EXPECT_LE(free, 9 + 8);
}

}  // namespace
