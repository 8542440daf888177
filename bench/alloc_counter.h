#pragma once
// Heap allocation counting for the benchmarks: every benchmark binary links a replaced global
// operator new that counts calls, so a benchmark can report how many allocations one frame costs
// (real-time paths must report 0 once warm).

#include <benchmark/benchmark.h>

namespace vyx::bench {

// Heap allocations made by this process so far (all threads).
long AllocCount();

// Sets the "allocs_per_cycle" counter: allocations since before, per timed iteration.
inline void ReportAllocs(benchmark::State& state, long before) {
    state.counters["allocs_per_cycle"] =
        static_cast<double>(AllocCount() - before) / static_cast<double>(state.iterations());
}

}  // namespace vyx::bench
