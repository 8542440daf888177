/*
 * Checks the ring queue through its locked double-ended form: order, growth, wrap-around,
 * reference counts and a hand-off between two threads. Each test buffer carries its index in
 * m_llTS, so the order of arrival can be read back from the buffers. Out adopts the reference that
 * QueueOut hands over, so a popped buffer needs no explicit release.
 */
#include "engine/buffer/buf_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using TE::CDatBuf;
using TE::CRefPtr;
using TE::CSafeBufDeque;

std::vector<CRefPtr<CDatBuf>> MakeBufs(int n) {
    std::vector<CRefPtr<CDatBuf>> bufs;
    for (int i = 0; i < n; ++i) {
        bufs.push_back(TE::MakeRefObj<CDatBuf>());
        bufs.back()->m_llTS = i;
    }
    return bufs;
}

CRefPtr<CDatBuf> Out(CSafeBufDeque& q) {
    // The start value is deliberately not null: on an empty queue the result is null only if
    // QueueOut itself cleared the pointer.
    CDatBuf* raw = reinterpret_cast<CDatBuf*>(1);
    q.QueueOut(&raw);
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    return buf;
}

TEST(CSafeBufQueueTest, SixtyFiveInGrowTo128AndComeOutInOrder) {
    CSafeBufDeque q;
    EXPECT_EQ(q.List().Capacity(), 64);
    auto bufs = MakeBufs(65);
    for (auto& b : bufs) ASSERT_EQ(q.QueueIn(b), 0);
    EXPECT_EQ(q.List().Capacity(), 128);
    EXPECT_EQ(q.GetCount(), 65);
    EXPECT_EQ(bufs[0]->AddRef(), 3);  // the vector's, the queue's and this one
    bufs[0]->Release();
    for (int i = 0; i < 65; ++i) EXPECT_EQ(Out(q)->m_llTS, i);
    EXPECT_TRUE(q.Empty());
}

TEST(CSafeBufQueueTest, QueueInFrontOnHeadZeroFillsLastSlot) {
    CSafeBufDeque q;
    auto bufs = MakeBufs(3);
    q.QueueIn(bufs[1]);
    q.QueueIn(bufs[2]);
    ASSERT_EQ(q.List().Head(), 0);
    q.QueueInFront(bufs[0]);
    q.QueueInFront(nullptr);
    // Inserting before slot 0 wraps backwards to 64 - 1 = 63; the ignored null moves neither head
    // nor count.
    EXPECT_EQ(q.List().Head(), 63);
    EXPECT_EQ(q.List().Slot(63).Get(), bufs[0].Get());
    EXPECT_EQ(q.GetCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Out(q)->m_llTS, i);
}

TEST(CSafeBufQueueTest, WrappedRingKeepsOrderWhenGrowing) {
    CSafeBufDeque q;
    auto bufs = MakeBufs(70);
    for (int i = 0; i < 40; ++i) q.QueueIn(bufs[i]);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Out(q)->m_llTS, i);
    // With these, 70 pushes have gone into 64 slots, so the ring must reuse slots freed by the 30
    // pops.
    for (int i = 40; i < 70; ++i) q.QueueIn(bufs[i]);  // 40 queued, wrapped
    q.QueueInFront(bufs[29]);
    // 40 queued plus the one in front make 41, so 23 more copies fill the ring exactly without
    // growing it.
    for (int i = 0; i < 64 - 41; ++i) q.QueueIn(bufs[69]);  // fill to 64
    EXPECT_EQ(q.List().Capacity(), 64);
    q.QueueIn(bufs[69]);
    EXPECT_EQ(q.List().Capacity(), 128);
    for (int i = 29; i < 70; ++i) EXPECT_EQ(Out(q)->m_llTS, i);
    // 65 were queued and 41 (29 to 69) came out; the 24 left are the extra references to bufs[69].
    EXPECT_EQ(q.GetCount(), 24);
}

TEST(CSafeBufQueueTest, EmptyQueueOutNullAndClearReleases) {
    CSafeBufDeque q;
    EXPECT_EQ(Out(q).Get(), nullptr);
    EXPECT_EQ(q.QueueOut(nullptr), -1);
    EXPECT_EQ(q.QueueIn(nullptr), -1);
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.List().Head(), 0);
    EXPECT_EQ(q.List().Tail(), 63);

    auto bufs = MakeBufs(2);
    q.QueueIn(bufs[0]);
    q.QueueIn(bufs[1]);
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.List().Tail(), 63);
    EXPECT_EQ(bufs[0]->AddRef(), 2);  // only the test's reference is left
    bufs[0]->Release();
}

TEST(CSafeBufQueueTest, ProducerAndConsumerThreads) {
    CSafeBufDeque q;
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            CRefPtr<CDatBuf> b = TE::MakeRefObj<CDatBuf>();
            b->m_llTS = i;
            q.QueueIn(b);
        }
    });
    // With one producer and one consumer the stamps must arrive without gaps or swaps; an empty
    // queue only means the producer is behind, so the loop yields and tries again.
    int next = 0;
    while (next < kCount) {
        CRefPtr<CDatBuf> b = Out(q);
        if (!b) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(b->m_llTS, next);
        ++next;
    }
    producer.join();
    EXPECT_TRUE(q.Empty());
}

}  // namespace
