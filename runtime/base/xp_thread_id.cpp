/*
 * Widens the calling thread's pthread handle to a 64-bit integer.
 */
#include "runtime/base/xp_thread_id.h"

#include <pthread.h>

extern "C" uint64_t xpthread_selfid(void) {
    return static_cast<uint64_t>(pthread_self());
}
