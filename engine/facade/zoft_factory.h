#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/facade/engine_interfaces.h"
#include "engine/facade/engine_lock.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

// Process-wide factory state: the instance lock guards the count, the current instance and the
// engine's creation and deletion.
extern pthread_mutex_t _g_instance_lock;
// Read without the lock only for log lines, hence atomic.
extern std::atomic<int32_t> _g_instance_ref;
extern CZOFTInstance* gzoftinstance;

// Mixing with other applications switched off (logged and kept in the statistics).
void ReportNotMixWithOthers(CZOFTEngineStat* stat);

// Highest audio scene a caller may ask for.
inline constexpr unsigned kMaxEngineScene = 8;

// Creates the engine (Engine: the facade type) on the first call and counts every call; returns
// the one instance, or null for a scene above 8. options: "NotMixWithOthers" (honoured on every
// call) or "WWise"/"wwise" (first call only); anything else is ignored.
template <class Engine>
CZOFTInstance* CreateEngineInstance(const char* options, unsigned mode) {
    InDevMaxPeak.store(0);
    ZoftLogPrintf(1, __FILE__, __LINE__, "ZOFT_WinDLL_CreateInstance entry  instance_ref:%d mode:%d",
                  _g_instance_ref.load(), static_cast<int>(mode));
    if (mode > kMaxEngineScene) return nullptr;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    pthread_mutex_lock(&_g_instance_lock);
    const bool notMix = options != nullptr && std::strcmp(options, "NotMixWithOthers") == 0;
    if (_g_instance_ref == 0) {
        auto* engine = new Engine();
        stat->m_bEnableStatText = true;
        // On the statistics' own clock, which the status text and the device-error log count from.
        stat->m_nTimeBase = stat->NowMs();
        ZoftLogPrintf(2, __FILE__, __LINE__, "[%s] state: %s", "EnableEngineStatReport", "OPEN");
        engine->AttachSingletons();
        stat->OnReportEngineRunState(E_CREATE);
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        unit->SetScene(static_cast<int>(mode));
        gzoftinstance = engine;
        stat->OnReportCurrentScene(static_cast<int>(mode));
        if (notMix) ReportNotMixWithOthers(stat);
        if (options != nullptr && (std::strcmp(options, "WWise") == 0 || std::strcmp(options, "wwise") == 0))
            unit->EnableWWise(true);
        unit->SaveAudioSessionParam();
        stat->OnReportEngineRunState(E_CREATE);
    } else if (notMix) {
        ReportNotMixWithOthers(stat);
    }
    ++_g_instance_ref;
    const int32_t ref = _g_instance_ref;
    CZOFTInstance* instance = gzoftinstance;
    // Reported before the lock is released, so concurrent creates report their counts in order.
    stat->onReportZoftRef(ref, instance);
    pthread_mutex_unlock(&_g_instance_lock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZOFT_WinDLL_CreateInstance exit  instance_ref:%d instance:%p", ref,
                  static_cast<void*>(instance));
    return instance;
}

// Drops one reference; the last one deletes the engine. Always 0; a destroy without a
// reference is logged and leaves the count at 0.
template <class Engine>
int DestroyEngineInstance(CZOFTInstance* instance) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "ZOFT_WinDLL_DestroyInstance entry  instance_ref:%d instance:%p",
                  _g_instance_ref.load(), static_cast<void*>(instance));
    pthread_mutex_lock(&_g_instance_lock);
    if (_g_instance_ref <= 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning]Has Been Destroyd Instance ref=%d,instance = %p\n",
                      _g_instance_ref.load(), static_cast<void*>(instance));
        _g_instance_ref = 0;
        pthread_mutex_unlock(&_g_instance_lock);
        return 0;
    }
    --_g_instance_ref;
    if (_g_instance_ref == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Warning] After --Ref  Instance ref=%d,instance = %p,we will destroy it \n",
                      _g_instance_ref.load(), static_cast<void*>(instance));
        // The engine behind the handle is the current one; delete it through its own type.
        delete static_cast<Engine*>(gzoftinstance);
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        unit->ClearAllState();
        unit->RecoverAudioSessionParam();
        gzoftinstance = nullptr;
    }
    const int32_t ref = _g_instance_ref;
    if (ref > 0) CZOFTEngineStat::GetEngineStatInstance()->onReportZoftRef(ref, gzoftinstance);
    pthread_mutex_unlock(&_g_instance_lock);
    ZoftLogPrintf(1, __FILE__, __LINE__, "ZOFT_WinDLL_DestroyInstance exit  instance_ref:%d", ref);
    return 0;
}

}  // namespace TE

// Installs the function that receives every engine log line (null: standard error again): 0.
int ZOFT_WinDLL_SetLogFuncEx(void (*fn)(int level, const char* tag, const char* text));
