/*
 * Exposes graph operations as named methods that can be called through an untyped pointer.
 * RegisterMethods stores this together with a plain function for each name; that function checks
 * its arguments, casts the pointer back and calls the member with the leading underscore. The
 * members then work on the shared audio unit, the engine statistics, or the graph's own receive
 * channels. Stream operations do nothing until the graph is started.
 */
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/qt_topo.h"

namespace TE {

namespace {

// Logs a null object but still returns it, so each caller must test the result before use. The
// cast is unchecked and relies on the pointer having been registered as a CQTTopo.
CQTTopo* Graph(void* obj, const char* name) {
    if (obj == nullptr) ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] %s(%p)", name, obj);
    return static_cast<CQTTopo*>(obj);
}

// The two methods with an argument take exactly one int.
bool IntArg(void* obj, void* arg, int len, const char* name) {
    // The length must be 4 because callers read the argument as an int right after this check. On
    // failure all three inputs are logged, and the caller returns -1.
    if (obj != nullptr && arg != nullptr && len == 4) return true;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] %s(%p,%p,%d) %d", name, obj, arg, len, 4);
    return false;
}

// Methods without an argument ignore the last two parameters, so any pointer and length are
// accepted there.
int VYX_PauseEngine(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "VYX_PauseEngine");
    return g ? g->_PauseEngine() : -1;
}
int SetScene(void* obj, void* arg, int len) {
    if (!IntArg(obj, arg, len, "SetScene")) return -1;
    return static_cast<CQTTopo*>(obj)->_SetScene(*static_cast<int*>(arg));
}
int GetScene(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "GetScene");
    return g ? g->_GetScene() : -1;
}
int AcquireAudioDevice(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "AcquireAudioDevice");
    return g ? g->_AcquireAudioDevice() : -1;
}
int ReleaseAudioDevice(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "ReleaseAudioDevice");
    return g ? g->_ReleaseAudioDevice() : -1;
}
int VYX_ClearAudioRecvState(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "VYX_ClearAudioRecvState");
    return g ? g->_ClearAudioRecvState() : -1;
}
int ResetJitterBuffer(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "ResetJitterBuffer");
    return g ? g->_ResetJitterBuffer() : -1;
}
int GetBufSizeToPlay(void* obj, void*, int) {
    CQTTopo* g = Graph(obj, "GetBufSizeToPlay");
    return g ? g->_GetBufSizeToPlay() : -1;
}
int EnableWWise(void* obj, void* arg, int len) {
    if (!IntArg(obj, arg, len, "EnableWWise")) return -1;
    return static_cast<CQTTopo*>(obj)->_EnableWWise(*static_cast<int*>(arg));
}

}  // namespace

void CQTTopo::RegisterMethods() {
    // The string is the name a method is registered under, and it can differ from the function's
    // own name, as here and for ENABLE_WWise. The raw this pointer is stored with it, so the graph
    // must outlive any call made through these entries.
    m_oCtx.add_methods(this, "PauseEngine", &VYX_PauseEngine);
    m_oCtx.add_methods(this, "SetScene", &SetScene);
    m_oCtx.add_methods(this, "GetScene", &GetScene);
    m_oCtx.add_methods(this, "AcquireAudioDevice", &AcquireAudioDevice);
    m_oCtx.add_methods(this, "ReleaseAudioDevice", &ReleaseAudioDevice);
    m_oCtx.add_methods(this, "ClearAudioRecvState", &VYX_ClearAudioRecvState);
    m_oCtx.add_methods(this, "ResetJitterBuffer", &ResetJitterBuffer);
    m_oCtx.add_methods(this, "GetBufSizeToPlay", &GetBufSizeToPlay);
    m_oCtx.add_methods(this, "ENABLE_WWise", &EnableWWise);
}

int CQTTopo::_PauseEngine() {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    // Loaded once so that the check and the log message use the same value. Pausing is allowed
    // only from E_START or E_RESUME; any other state returns -1 with the device and the flags
    // untouched.
    const int state = stat->m_eEngineState.load();
    if (state != E_START && state != E_RESUME) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]PauseEngine failed!! not in Engine ready state, %d",
                      state);
        return -1;
    }
    GetSharedAudioUnitGenericInstance()->ReleaseAudioDevice();
    // The network source and sink follow the observer's flag: they drop traffic while it is set, and
    // the resume that clears it brings them back.
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) obs->SetEnginePause(true);
    // Reported only after the device release and the pause flag. The result of the release is not
    // examined, so the pause is recorded and 0 returned even if it fails.
    stat->onReportEnginePauseStat(true);
    stat->OnReportEngineRunState(E_PAUSE);
    return 0;
}

int CQTTopo::_SetScene(int scene) {
    // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and is
    // refused, leaving 0 to 8 as valid scenes.
    if (static_cast<unsigned>(scene) > 8u) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][%s] error param, scene:%d", "_SetScene", scene);
        return -1;
    }
    CZOFTEngineStat::GetEngineStatInstance()->OnReportCurrentScene(scene);
    // Statistics are told before the lock is taken; the lock then keeps topology changes out while
    // the audio unit switches scene.
    CSysAutoLock lock(&m_oTopoLock);
    return GetSharedAudioUnitGenericInstance()->SetScene(scene);
}

int CQTTopo::_GetScene() {
    return GetSharedAudioUnitGenericInstance()->GetScene();
}

int CQTTopo::_AcquireAudioDevice() {
    return GetSharedAudioUnitGenericInstance()->AcquireAudioDevice();
}

int CQTTopo::_ReleaseAudioDevice() {
    return GetSharedAudioUnitGenericInstance()->ReleaseAudioDevice();
}

int CQTTopo::_ClearAudioRecvState() {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]_ClearAudioRecvState\n");
    int n = 0;
    // The order of the tests matters: the pointers are checked before GetOutputCount is called,
    // and n is used only if that call returns 0. Having nothing to clear counts as success.
    if (!m_bStarted || !m_pDmx || !m_pNetSrc || m_pDmx->GetOutputCount(&n) != 0) return 0;
    const auto& slots = m_pDmx->Slots();
    for (int i = 0; i < n && i < static_cast<int>(slots.size()); ++i) {
        if (slots[static_cast<size_t>(i)].nState != CDmx::SLOT_ACTIVE) continue;
        const uint64_t uid = slots[static_cast<size_t>(i)].llUid;
        // Ends every active stream, as WhiteListClearAudioRecvState does with an empty list. The
        // 64-bit id is passed as its low and high halves.
        m_pNetSrc->ReceiveEOS(static_cast<uint32_t>(uid), static_cast<uint32_t>(uid >> 32));
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][Info]Clear recv state of uin %ld\n",
                      static_cast<long>(uid));
    }
    return 0;
}

int CQTTopo::_ResetJitterBuffer() {
    int n = 0;
    if (!m_bStarted || !m_pDmx || !m_pNetSrc || m_pDmx->GetOutputCount(&n) != 0) return 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][Info]Reset DecChannels Jitter Buffer");
    // Stops at the smaller of the output count and the channel count, and skips channels that have
    // no jitter buffer.
    for (int i = 0; i < n && i < GetChannelCount(); ++i)
        if (auto& j = m_channels[static_cast<size_t>(i)].m_pJitter) j->Reset();
    return 0;
}

int CQTTopo::_GetBufSizeToPlay() {
    // A graph that is not started or has no render device reports 0, which callers cannot tell
    // apart from an empty buffer.
    return m_bStarted && m_pRnd ? m_pRnd->GetBufSizetoPlayout() : 0;
}

int CQTTopo::_EnableWWise(int on) {
    // Any nonzero value enables it. The audio unit and the statistics flag are set together so
    // that they agree.
    GetSharedAudioUnitGenericInstance()->EnableWWise(on != 0);
    CZOFTEngineStat::GetEngineStatInstance()->m_bWWise = on != 0;
    return 0;
}

}  // namespace TE
