/*
 * Hands the engine library's create, destroy and log functions to the helper. The factory must be
 * set first, because InstallLogFunc reaches the engine through it.
 */
#include "room/session/zoft_engine_factory.h"

#include "engine/facade/zoft_factory.h"
#include "engine/facade/zoft_instance.h"
#include "room/session/multi_media_engine.h"
#include "room/session/zoft_singleton_helper.h"

namespace korvane::av {

void InstallZoftEngineFactory() {
    ZoftSingletonHelper::SetFactory(
        {&ZOFT_WinDLL_CreateInstanceConfigStr, &ZOFT_WinDLL_DestroyInstance, &ZOFT_WinDLL_SetLogFuncEx});
    ZoftSingletonHelper::InstallLogFunc(&ZOFTLog);
}

}  // namespace korvane::av
