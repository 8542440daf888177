/*
 * Runs a thread that renews the route-change mark each period; Start goes through Stop, so a
 * previous run is joined first.
 */
#include "engine/device/cvr_tick.h"

#include "engine/device/dev_error.h"

CVRTick::CVRTick() : m_scratch1(96000, 0), m_scratch2(96000, 0) {
    SetThreadName("CVRTick");
}

CVRTick::~CVRTick() {
    Stop();
}

int CVRTick::SysThreadProc() {
    while (!m_bStopped.load()) {
        TE::SetRouteChangeRecvNetStream(true);
        m_oWake.Acquire(kPeriodMs);
    }
    return 0;
}

int CVRTick::Start() {
    Stop();
    m_bStopped = false;
    return SysThread_Create(nullptr, nullptr);
}

int CVRTick::Stop() {
    m_oWake.Signal();
    // Already stopped or never started: nothing to join.
    if (m_bStopped.exchange(true)) return 0;
    SysThread_WaitForExit();
    return 0;
}
