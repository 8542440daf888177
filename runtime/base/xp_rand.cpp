/*
 * Steps one 32-bit state shared by all threads. The first draw seeds it from the thread handle and
 * the clock ticks, and the 16-byte block is filled by four ordinary draws.
 */
#include "runtime/base/xp_rand.h"

#include <pthread.h>
#include <sys/times.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Plain loads and stores: concurrent callers may draw the same value, which the generator allows.
std::atomic<uint32_t> g_state{0};
std::once_flag g_seeded;

}  // namespace

extern "C" {

int xp_rand(void) {
    std::call_once(g_seeded, [] {
        struct tms unused;
        uint64_t seed = static_cast<uint64_t>(pthread_self()) * 100u + static_cast<uint64_t>(times(&unused));
        g_state.store(static_cast<uint32_t>(seed), std::memory_order_relaxed);
    });
    uint32_t state = g_state.load(std::memory_order_relaxed) * 214013u + 2531011u;
    g_state.store(state, std::memory_order_relaxed);
    // The low bits of a generator modulo 2^32 repeat after short periods, so bits 16 to 30 are
    // used; the mask also keeps the int non-negative.
    return static_cast<int>((state >> 16) & 0x7FFF);
}

unsigned char* xp_rand16(void) {
    auto* block = static_cast<unsigned char*>(std::malloc(16));
    if (!block) return nullptr;
    for (int i = 0; i < 4; ++i) {
        uint32_t v = static_cast<uint32_t>(xp_rand());
        std::memcpy(block + 4 * i, &v, 4);
    }
    return block;
}

}  // extern "C"
