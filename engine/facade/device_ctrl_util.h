#pragma once

#include "engine/facade/engine_lock.h"
#include "engine/observer/data_observer.h"
#include "engine/os/qt_eng_err_str.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"

namespace TE {

// Logs a graph operation's non-zero result with its text; returns the result unchanged.
inline int LogGraphResult(int result, const char* file, int line, const char* fmt) {
    if (result != 0) ZoftLogPrintf(0, file, line, fmt, QTEngErrStr(result));
    return result;
}

// Switches one device under the engine lock: the device is selected (the device unit opens it when it
// is initialised again); a started graph is then stopped and started again, and paused again when the
// engine was paused, and the microphone and speaker switches are restored. A graph whose device unit
// already runs on the selected devices (topo->KeepsSelectedDevices, the defaults resolved) is not
// restarted: the room selects the default devices as a call starts, and restarting the devices then
// cut the call's first words. The result ORs the selection's (the restart's when the graph was
// restarted) and the two switches' results. logSwitches adds the remembered switches to the log.
template <class Topo, class Select>
int SwitchDevice(Topo* topo, Select select, const char* selectError, bool logSwitches) {
    CSysAutoLock guard(&g_lockEngine);
    if (topo == nullptr) return QT_E_POINTER;
    const bool started = topo->IsStarted();
    const bool mic = topo->IsMicEnabled();
    const bool spk = topo->IsSpeakerEnabled();
    CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
    const bool paused = observer != nullptr && observer->IsEnginePaused();
    if (logSwitches)
        ZoftLogPrintf(2, __FILE__, __LINE__, "bStarted = %s bMicEnable = %s bSpkEnable = %s\n",
                      started ? "On" : "Off", mic ? "On" : "Off", spk ? "On" : "Off");
    int result = LogGraphResult(select(), __FILE__, __LINE__, selectError);
    if (started && !topo->KeepsSelectedDevices()) {
        LogGraphResult(topo->Stop(), __FILE__, __LINE__, "[ERROR] Engine -- m_pTopo->Stop() return error [%s]\n");
        result = LogGraphResult(topo->Start(), __FILE__, __LINE__,
                                "[ERROR] Engine -- m_pTopo->Start() return error [%s]\n");
        if (paused) topo->_PauseEngine();
    }
    result |= topo->EnableMic(mic);
    result |= topo->EnableSpeaker(spk);
    return result;
}

}  // namespace TE
