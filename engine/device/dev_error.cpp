/*
 * Keeps process-wide device state in atomics, so any thread may call in without a lock, and passes
 * errors and route changes on to the engine statistics.
 */
#include "engine/device/dev_error.h"

#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

std::atomic<uint32_t> _error_info{0};

namespace TE {
namespace {

std::atomic<bool> g_bAppInBackground{false};
std::atomic<uint64_t> g_nFirstRenderMs{0};

}  // namespace

void ReportDevErrorBit(uint32_t bit) {
    // fetch_or returns the word before the change, so the bit is ORed in again: with 0x400 held,
    // adding 0x800 reports 0xC00.
    const uint32_t word = _error_info.fetch_or(bit) | bit;
    CZOFTEngineStat::GetEngineStatInstance()->onReportDeviceErrorCode(static_cast<int>(word));
}

void SetRouteChangeRecvNetStream(bool on) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s_%s", "SetRouteChangeRecvNetStream", on ? "true" : "false");
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    if (on) {
        stat->m_bRouteChangeRecvNetStream = true;
    } else if (stat->m_bRouteChangeRecvNetStream.exchange(false)) {
        // Reached only when the exchange found the mark set, so repeated false calls request one
        // reset.
        stat->m_bNeedResetJitter = true;
    }
}

bool IsAppInBackground() {
    return g_bAppInBackground.load();
}

void SetAppInBackground(bool on) {
    g_bAppInBackground = on;
}

void ReportFirstRender() {
    const uint64_t now = xc_time_of_day_ms();
    // Wall-clock time is stored; the logged span uses the statistics' own clock instead.
    g_nFirstRenderMs = now;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    ZoftLogPrintf(2, __FILE__, __LINE__, " Spent %u ms From Create to FirstRener\n",
                  static_cast<unsigned>(stat->NowMs() - stat->m_nTimeBase));
}

uint64_t FirstRenderTimeMs() {
    return g_nFirstRenderMs.load();
}

}  // namespace TE
