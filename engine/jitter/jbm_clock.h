#pragma once
// The engine millisecond clock the jitter buffer's estimators read; tests replace it.
#include <cstdint>

namespace ZoftJBM {

using TickFn = uint32_t (*)();
// The engine's monotonic milliseconds (low 32 bits).
uint32_t EngineTickMs();

}  // namespace ZoftJBM
