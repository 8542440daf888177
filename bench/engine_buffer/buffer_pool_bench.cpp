// Buffer pools and queues on the audio path: a steady stream must allocate nothing once warm.
// Each benchmark reports allocs_per_cycle over its timed loop.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "engine/buffer/buf_queue.h"
#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"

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

void BM_PoolGetRelease(benchmark::State& state) {
    Link link;
    link.Frame()->Release();  // warm
    long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        CDatBuf* buf = link.Frame();
        benchmark::DoNotOptimize(buf);
        buf->Release();
    }
    vyx::bench::ReportAllocs(state, before);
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
    long before = vyx::bench::AllocCount();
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
    vyx::bench::ReportAllocs(state, before);
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_QueueInOut)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
