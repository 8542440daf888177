#pragma once

#include <cstdint>

#include "engine/os/sys_lock.h"

namespace TE {

// The process-wide engine lock (recursive): start, stop, device switches, the audio route,
// the running query and information intake never overlap.
extern CSysLock g_lockEngine;

// Wall-clock milliseconds as a 32-bit value (seconds x 1000 + microseconds / 1000 rounded half
// up, truncated); differences are taken modulo 2^32.
uint32_t EngineWallClockMs();

}  // namespace TE
