#pragma once
// Heap allocations of one thread: a benchmark binary that links this replaces the malloc family so
// that each call is counted on the thread that makes it (glibc's own entry points do the work;
// operator new goes through malloc too), so a real-time thread's allocations are seen apart from the
// other threads'.

namespace vyx::bench {

// Heap allocations the calling thread has made so far.
long ThreadHeapAllocs();

}  // namespace vyx::bench
