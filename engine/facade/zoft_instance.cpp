/*
 * Binds the global create and destroy functions to the engine type CEngine; the factory templates
 * do the work.
 */
#include "engine/facade/zoft_instance.h"

#include "engine/facade/zoft_factory.h"

TE::CZOFTInstance* ZOFT_WinDLL_CreateInstanceConfigStr(const char* options, unsigned mode) {
    return TE::CreateEngineInstance<TE::CEngine>(options, mode);
}

int ZOFT_WinDLL_DestroyInstance(TE::CZOFTInstance* instance) {
    return TE::DestroyEngineInstance<TE::CEngine>(instance);
}
