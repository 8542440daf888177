// Buffer pools and queues on the audio path: a steady stream must allocate nothing once warm.
// operator new is replaced in this binary to count heap allocations; each benchmark reports
// allocs_per_cycle over its timed loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/buffer/buf_queue.h"
#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"

namespace {
std::atomic<long> g_allocs{0};
}

// Kept out of line so the compiler pairs each replaced operator with its own counterpart.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return ::operator new(size);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}

namespace {

using TE::CDatBlk;
using TE::CDatBlkAlloc;
using TE::CDatBuf;
using TE::CDatBufAlloc;
using TE::CRefPtr;

struct Link {
    CRefPtr<CDatBufAlloc> bufs = TE::MakeRefObj<CDatBufAlloc>();
    CRefPtr<CDatBlkAlloc> blks = TE::MakeRefObj<CDatBlkAlloc>();
    Link() {
        bufs->Init(4);
        blks->Init(3840, 4);
    }
    // One 20 ms frame as the graph makes it: a header with a payload block.
    CDatBuf* Frame() {
        CDatBuf* buf = nullptr;
        CDatBlk* blk = nullptr;
        bufs->GetDatBuf(&buf);
        blks->GetDatBlk(&blk);
        buf->m_pBlk.Attach(blk);
        buf->m_nLength = 3840;
        return buf;
    }
};

void Report(benchmark::State& state, long before) {
    state.counters["allocs_per_cycle"] =
        static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}

void BM_PoolGetRelease(benchmark::State& state) {
    Link link;
    link.Frame()->Release();  // warm
    long before = g_allocs.load();
    for (auto _ : state) {
        CDatBuf* buf = link.Frame();
        benchmark::DoNotOptimize(buf);
        buf->Release();
    }
    Report(state, before);
}
BENCHMARK(BM_PoolGetRelease);

void BM_QueueInOut(benchmark::State& state) {
    Link link;
    TE::CSafeBufDeque queue;
    const int depth = static_cast<int>(state.range(0));
    // Warm: let the pools and the ring reach the working depth once.
    for (int i = 0; i < depth; ++i) {
        CDatBuf* buf = link.Frame();
        queue.QueueIn(buf);
        buf->Release();
    }
    queue.Clear();
    long before = g_allocs.load();
    for (auto _ : state) {
        for (int i = 0; i < depth; ++i) {
            CDatBuf* buf = link.Frame();
            queue.QueueIn(buf);
            buf->Release();
        }
        for (int i = 0; i < depth; ++i) {
            CDatBuf* buf = nullptr;
            queue.QueueOut(&buf);
            benchmark::DoNotOptimize(buf);
            buf->Release();
        }
    }
    Report(state, before);
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_QueueInOut)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
