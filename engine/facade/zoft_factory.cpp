/*
 * Holds the one lock, reference count and instance pointer that the factory templates share
 * wherever they are instantiated, with the helpers that switch off mixing and install the log
 * callback.
 */
#include "engine/facade/zoft_factory.h"

namespace TE {

pthread_mutex_t _g_instance_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32_t> _g_instance_ref{0};
CZOFTInstance* gzoftinstance = nullptr;

void ReportNotMixWithOthers(CZOFTEngineStat* stat) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s %s\n", "OnReportMixWithOthers", "Off");
    GetSharedAudioUnitGenericInstance()->SetMixWithOthers(false);
    stat->m_bMixWithOthers = false;
}

}  // namespace TE

int ZOFT_WinDLL_SetLogFuncEx(void (*fn)(int level, const char* tag, const char* text)) {
    TE::CZOFTExtLog::SetLogMethodEx(fn);
    return 0;
}
