/*
 * Replaces malloc, calloc and realloc with versions that raise a thread-local counter and forward
 * to glibc; ThreadHeapAllocs reads the caller's own counter, so no locking is needed.
 */
#include "bench/thread_alloc_counter.h"

#include <cstddef>

namespace {
thread_local long t_heapAllocs = 0;
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
    ++t_heapAllocs;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++t_heapAllocs;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    ++t_heapAllocs;
    return __libc_realloc(block, size);
}
}

namespace vyx::bench {

long ThreadHeapAllocs() {
    return t_heapAllocs;
}

}  // namespace vyx::bench
