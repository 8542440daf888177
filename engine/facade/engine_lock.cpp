/*
 * Holds the single engine lock object and folds wall-clock time into 32 bits; 1 s plus 1,500 µs
 * gives 1002.
 */
#include "engine/facade/engine_lock.h"

#include <sys/time.h>

namespace TE {

CSysLock g_lockEngine;

uint32_t EngineWallClockMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t ms =
        static_cast<uint64_t>(tv.tv_sec) * 1000u + (static_cast<uint64_t>(tv.tv_usec) + 500u) / 1000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace TE
