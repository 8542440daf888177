/*
 * Replaces the global new and delete with malloc and free, counting requests in one atomic. Array
 * forms forward to the single-object ones, so a request counts once, even if it fails; frees leave
 * the count alone.
 */
#include "bench/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocs{0};
}

namespace vyx::bench {
long AllocCount() {
    return g_allocs.load(std::memory_order_relaxed);
}
}  // namespace vyx::bench

// Kept out of line so the compiler pairs each replaced operator with its own counterpart.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would throw here, so size 0 asks for 1 byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return ::operator new(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
// free needs only the pointer, so the size is dropped.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}
