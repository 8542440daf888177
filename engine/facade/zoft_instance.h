#pragma once

#include "engine/facade/engine.h"
#include "engine/voice/qt_topo.h"

namespace TE {

// The engine: the facade over the voice graph.
using CEngine = CEngineT<CQTTopo>;

}  // namespace TE

// Creates the one engine, or counts one more user of it; options as CreateEngineInstance, mode: the
// audio scene (0..8, null above). Pair every non-null result with ZOFT_WinDLL_DestroyInstance.
TE::CZOFTInstance* ZOFT_WinDLL_CreateInstanceConfigStr(const char* options, unsigned mode);
// Drops one user of the engine; the last one deletes it. Always 0.
int ZOFT_WinDLL_DestroyInstance(TE::CZOFTInstance* instance);
