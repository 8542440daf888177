/*
 * Logs each timer request and forwards it to the host callback, returning false when the host
 * pointer is null.
 */
#include "room/transport/vxp_timer.h"

#include "room/transport/udt_runtime.h"

bool VXPTimer::SetTimer(unsigned intervalMs, unsigned id) {
    UDT_LOG(2, "VTimer", "VXPTimer ms:%u, id:%u", intervalMs, id);
    return m_host && m_host->UDTSetTimer(intervalMs, id);
}

bool VXPTimer::KillTimer(unsigned id) {
    UDT_LOG(2, "VTimer", "VXPTimer id:%u", id);
    return m_host && m_host->UDTKillTimer(id);
}
