/*
 * Presents one voice graph to its callers as a set of interfaces and answers with a fixed value
 * while that graph does not exist. The graph has to be realised, directly or through GetInterface,
 * before settings and the sink are kept. StartEngine and StopEngine then bracket a run under the
 * engine lock. Calls go down through m_pTopo; events come back through HandleEngineEvent, where
 * the jitter, capture and render flags are gathered until the engine counts as ready. Where both
 * are needed, the ready lock is taken before the notify lock.
 */
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/dsp/qdsp_dump.h"
#include "engine/facade/device_ctrl_util.h"
#include "engine/facade/engine_interfaces.h"
#include "engine/facade/engine_lock.h"
#include "engine/facade/interface_families.h"
#include "engine/facade/mic_ctrl.h"
#include "engine/facade/property_record.h"
#include "engine/facade/speech_engine.h"
#include "engine/facade/spk_ctrl.h"
#include "engine/facade/zoft_config_impl.h"
#include "engine/file/audio_file_accompany.h"
#include "engine/file/audio_file_record.h"
#include "engine/graph/par_ctx.h"
#include "engine/graph/parser_notify.h"
#include "engine/graph/sigslot.h"
#include "engine/observer/data_observer.h"
#include "engine/os/local_machine_info.h"
#include "engine/os/sys_calc_time_consumption.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/rr_stat_details.h"
#include "engine/voice/speech_break_detector.h"

namespace TE {

// Smallest property record the nodes accept, in bytes.
inline constexpr uint32_t kPropertyRecordMinSize = 532;

// The one object through which everything outside the engine drives it. It owns the voice graph
// (Topo), builds it once when the configuration is realised, forwards nearly every operation to
// it, gates network input until its graph has started and turns the graph's internal events into
// the numbered events of the user's sink.
template <class Topo>
class CEngineT : public CSpeechEngine,
                 public CEngineEventSink,
                 public CZOFTInstance,
                 public CZOFTConfigImpl,
                 public CZOFTHookSystemVolume,
                 public CZOFTCodecConfig,
                 public CZOFTModuleReport,
                 public CZOFTJitterCtrl,
                 public CZOFTFecConfig,
                 public CZOFTDSPCtrl,
                 public CZOFTEnableSpeakerByUid,
                 public CZOFTLoopback,
                 public has_slots,
                 public CZOFTMethods,
                 public CZOFTAecCtrl,
                 public CZOFTSpatializer,
                 public CZOFTInfoRecv,
                 public CZOFTEnergyReport,
                 public CZOFTArq,
                 public CZOFTRsFEC,
                 public CZOFTiOSAudioRoute,
                 public CZOFTSpeechBreakDetect {
public:
    CEngineT() = default;
    // Copying is ruled out because the object owns the graph through a plain pointer, and the
    // graph and the signals hold this object's address.
    CEngineT(const CEngineT&) = delete;
    CEngineT& operator=(const CEngineT&) = delete;

    // Deletes the graph, drops the signal connections and the facade's observer reference.
    ~CEngineT() override {
        // The graph goes first, while the locks, flags and sink pointer that its events use still
        // exist. A facade that was never realised passes through here as well, since deleting null
        // does nothing.
        delete m_pTopo;
        m_pTopo = nullptr;
        // Both controls were given the graph pointer by ConfigRealise and would otherwise keep the
        // address of a deleted object.
        m_oSpk.SetTopo(nullptr);
        m_oMic.SetTopo(nullptr);
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        // The statistics object is shared and outlives this facade, so a connection left in place
        // would call into a destroyed object.
        stat->m_sigPlayDelay.disconnect(this);
        if (CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance()) {
            observer->m_sigBitStreamSwitch.disconnect(this);
            // Only a reference taken by AttachSingletons is given back; a facade that did not
            // attach must not drop one that belongs to somebody else. The disconnect above has to
            // come first, because the observer may be gone after this call.
            if (m_bHoldsObserver) CZOFTDataObserver::DestroyInstance();
        }
        stat->OnReportEngineRunState(E_DESTROY);
        stat->LoadDefaultConfig();
    }

    // Takes one reference on the data observer (created on first use with the file players and
    // the recorder, reading the shared device unit) and connects the observer's bit-stream switch
    // and the statistics' play delay to this facade.
    void AttachSingletons() {
        // Call this once per facade. The destructor gives back a single reference, because
        // m_bHoldsObserver is a flag and not a count.
        CZOFTDataObserver* observer =
            CZOFTDataObserver::CreateInstance(&CreateAudioFileAccompany, &CreateAudioFileRecord);
        observer->SetDevice(GetSharedAudioUnitGenericInstance());
        m_bHoldsObserver = true;
        // Both signals may fire before the graph is built, which is why the two slots test m_pTopo
        // themselves.
        observer->m_sigBitStreamSwitch.connect(this, &CEngineT::OnBitStreamSwitch);
        CZOFTEngineStat::GetEngineStatInstance()->m_sigPlayDelay.connect(this, &CEngineT::UpdatePlayDelayRTS);
    }

    // The pointer is lent, not given: it is null until the configuration is realised and dies with
    // the facade.
    Topo* GetTopo() const { return m_pTopo; }

    // CZOFTInstance
    int GetInterface(const char* id, void** out) override {
        // The output is cleared before the id is examined, so a caller that gets an error finds
        // null there and not an old pointer.
        if (out == nullptr) return QT_E_POINTER;
        *out = nullptr;
        if (id == nullptr) return QT_E_POINTER;
        // The configuration and statistics views are answered before the graph is built. That
        // order lets a caller fetch zoft_config, choose its features and call ConfigRealise
        // itself; building the graph first would fix the features before they were chosen.
        if (std::strcmp(id, "zoft_config") == 0) {
            *out = static_cast<CZOFTConfigImpl*>(this);
            return 0;
        }
        if (std::strcmp(id, "zoft_engine_stat_interface_id") == 0) {
            *out = static_cast<CZOFTEngieStatInterface*>(CZOFTEngineStat::GetEngineStatInstance());
            return 0;
        }
        // Any id not answered above builds the graph here if there is none, even an id that turns
        // out to be unknown. From then on ConfigRealise returns -1.
        MakeSureTopoCreated();
        if (std::strcmp(id, "zoft_qt") == 0) {
            *out = static_cast<CSpeechEngine*>(this);
            return 0;
        }
        // Each base class may sit at a different address inside this object, and a void pointer
        // loses that information. The casts therefore pick the right base first, and the caller
        // has to cast the result back to exactly the interface that belongs to the id.
        const struct {
            const char* pId;
            void* pView;
        } views[] = {
            {"zoft_apv", static_cast<CZOFTHookSystemVolume*>(this)},
            {"zoft_ModuleReport", static_cast<CZOFTModuleReport*>(this)},
            {"zoft_codec_config", static_cast<CZOFTCodecConfig*>(this)},
            {"zoft_JitterInfo", static_cast<CZOFTJitterCtrl*>(this)},
            {"zoft_InfoRecv", static_cast<CZOFTInfoRecv*>(this)},
            {"zoft_AecInfo", static_cast<CZOFTAecCtrl*>(this)},
            {"zoft_DSPctrl", static_cast<CZOFTDSPCtrl*>(this)},
            {"zoft_fecconfig", static_cast<CZOFTFecConfig*>(this)},
            {"zoft_enable_speaker_by_id", static_cast<CZOFTEnableSpeakerByUid*>(this)},
            {"zoft_loopback", static_cast<CZOFTLoopback*>(this)},
            {"zoft_methods", static_cast<CZOFTMethods*>(this)},
            {"zoft_spatializer", static_cast<CZOFTSpatializer*>(this)},
            {"zoft_arq", static_cast<CZOFTArq*>(this)},
            {"zoft_energyreport", static_cast<CZOFTEnergyReport*>(this)},
            {"zoft_rsfec", static_cast<CZOFTRsFEC*>(this)},
            {"zoft_ios_audio_route", static_cast<CZOFTiOSAudioRoute*>(this)},
            {"zoft_SpeechBreakDetect", static_cast<CZOFTSpeechBreakDetect*>(this)},
        };
        for (const auto& v : views) {
            if (std::strcmp(id, v.pId) == 0) {
                *out = v.pView;
                return 0;
            }
        }
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        // The four views of the observer return 0 even when no observer exists, with null in the
        // output. A caller has to test the pointer as well as the result.
        if (std::strcmp(id, "zoft_do") == 0) {
            *out = observer != nullptr ? static_cast<CZOFTDataInterface*>(observer) : nullptr;
            return 0;
        }
        if (std::strcmp(id, "zoft_fileAccompany") == 0) {
            *out = observer != nullptr ? static_cast<CZOFTFileAccompyInterface*>(observer) : nullptr;
            return 0;
        }
        if (std::strcmp(id, "zoft_EFFECT") == 0) {
            *out = observer != nullptr ? static_cast<CZOFTEffectInterface*>(observer) : nullptr;
            return 0;
        }
        if (std::strcmp(id, "zoft_fileRecord") == 0) {
            *out = observer != nullptr ? static_cast<CZOFTFileRecordInterface*>(observer) : nullptr;
            return 0;
        }
        if (std::strcmp(id, "zoft_RecvNetStream") == 0) {
            *out = static_cast<CZOFTRecvNetStream*>(CZOFTEngineStat::GetEngineStatInstance());
            return 0;
        }
        // An unknown id gives a negative result, since the top bit is set, and the output stays
        // null.
        return static_cast<int>(0x80000006u);
    }

    // Copies the chosen features into the realised ones, then builds the graph once.
    int ConfigRealise() override {
        // The feature copy runs before the test for an existing graph, so a second call copies
        // again, then returns -1 and leaves the first graph in place.
        CZOFTConfigImpl::ConfigRealise();
        if (m_pTopo != nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "[ERROR]  CEngine::Realise -- Configuration Already Realised !!! \n");
            return -1;
        }
        m_pTopo = new Topo();
        // The two controls share the pointer but the facade stays the owner. They were handed out
        // as members, so a control fetched before this point starts working on the graph from here
        // on.
        m_oSpk.SetTopo(m_pTopo);
        m_oMic.SetTopo(m_pTopo);
        // The graph keeps this facade as the target of its events, so the facade must not move or
        // die before the graph does.
        m_pTopo->SetNotify(static_cast<CEngineEventSink*>(this));
        return 0;
    }

    // CEngineEventSink: the graph's nodes raise internal events here.
    void HandleEngineEvent(unsigned event, unsigned a, unsigned b) override { OnEngineEvent(event, a, b); }

    // Maps an internal event to its public code; the ready events notify code 6 once per start.
    int OnEngineEvent(uint32_t event, uint32_t a, uint32_t b) {
        // Only the code changes on the way out; the two arguments go through as they came. Event
        // 1006 with arguments 7 and 0, for example, reaches the sink as code 4 with 7 and 0. The
        // three ready events and the tick are used up here, and a number not listed is dropped
        // with 0.
        switch (event) {
            case 1000:
                return HandleEngineEventProc(3, a, b);
            case 1003:
            case 1004:
            case 1005:
                return OnReadyEvent(event, b);
            case 1006:
                return HandleEngineEventProc(4, a, b);
            case 1007:
                return HandleEngineEventProc(5, a, b);
            case 1008:
                return HandleEngineEventProc(7, a, b);
            case 3000:
                return HandleEngineEventProc(1, a, b);
            case 3001:
                return HandleEngineEventProc(2, a, b);
            case QTTOPO_EVENT_TICK:
                return AnnounceReadyLate();
            default:
                return 0;
        }
    }

    // Passes a public event to the user's sink under the notify lock.
    int HandleEngineEventProc(uint32_t code, uint32_t a, uint32_t b) {
        // This first look at the sink is taken without the lock and only saves locking when nobody
        // listens. It settles nothing, because SetNotify may swap the sink right after it.
        if (code == 0 || m_pNotify.load() == nullptr) return QT_E_POINTER;
        CSysAutoLock guard(&m_oNotifyLock);
        // The pointer is read again under the lock that SetNotify also takes, and the sink is
        // called with that lock held. A sink being replaced therefore cannot be in the middle of a
        // call from here once SetNotify returns. The price is that a slow sink holds up other
        // events and SetNotify.
        CSpeechNotify* sink = m_pNotify.load();
        return sink != nullptr ? sink->SpeechNotify(code, a, b) : QT_E_POINTER;
    }

    // CSpeechEngine
    int InitEngine() override { return 0; }
    // This and InitEngine do no work: the graph is initialised inside StartEngine and
    // uninitialised inside StopEngine.
    int UninitEngine() override { return 0; }

    int SetNotify(CSpeechNotify* sink) override {
        // Without a graph the sink is not remembered although the result is 0, so the call has to
        // be made after the configuration is realised.
        if (m_pTopo == nullptr) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "SetNotify, m_pTopo == NULL, do nothing");
            return 0;
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "CEngine::SetNotify %p\n", static_cast<void*>(sink));
        // Taking the lock waits for a notification still running in the old sink, after which the
        // facade no longer uses it. Setting the same sink again leaves the announced flag alone,
        // so it does not hear of readiness twice in one run.
        CSysAutoLock guard(&m_oNotifyLock);
        // Each sink is told once that the engine is ready: a new one is told at the next tick.
        if (m_pNotify.exchange(sink) != sink) m_bReadyAnnounced = false;
        return 0;
    }

    int SetNetworkSink(CNetworkSink* sink) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetNetworkSink(sink), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetNetworkSink(pSink) return error [%s]\n");
    }
    int SetUserID(uint32_t idLow, uint32_t idHigh) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetUserID(idLow, idHigh), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetUserID(uUIDLo,uUIDHi) return error [%s]\n");
    }
    int SetPacketSpan(int ms) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetPacketSpan(ms);
    }
    // The result carries no error code: 0 stands for a missing graph.
    int GetPacketSpan() override { return m_pTopo == nullptr ? 0 : m_pTopo->GetPacketSpan(); }

    // Resumes a paused engine, or initialises and starts the graph once; ready is announced when
    // jitter, capture and render have all reported.
    int StartEngine() override {
        // Held for the whole start, so that a stop, a device switch or an InfoRecv on another
        // thread waits until it has finished.
        CSysAutoLock guard(&g_lockEngine);
        CSysCalcTimeConsumption trace(__FILE__, __LINE__, "virtual int TE::CEngine::StartEngine()", nullptr);
        VYX_SetDebugDirectory_QDSP();
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        // The pause test has to come before the ready test. A paused engine can still have
        // m_bEngineReady set, and would then be reported as started without getting its device
        // back.
        if (observer != nullptr && observer->IsEnginePaused()) {
            // The device is acquired before the pause mark is cleared. If that fails, the engine
            // is still marked as paused and the next StartEngine tries to resume again.
            if (GetSharedAudioUnitGenericInstance()->AcquireAudioDevice() != 0) {
                ZoftLogPrintf(1, __FILE__, __LINE__, "AcquireAudioDevice Failed,Pause to Start Fail\n");
                return -1;
            }
            observer->SetEnginePause(false);
            stat->onReportEnginePauseStat(false);
            stat->OnReportEngineRunState(E_RESUME);
            return 0;
        }
        if (m_bEngineReady) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "Has Started\n");
            return 0;
        }
        if (m_pTopo == nullptr) return QT_E_POINTER;
        int result = 0;
        {
            // The engine lock is already held by this thread, so it has to be a lock that its
            // holder can take a second time. The inner scope also bounds the timing trace to the
            // initialisation.
            CSysAutoLock inner(&g_lockEngine);
            const LocalMachineInfo_t* machine = GetLocalMachineInfo();
            ZoftLogPrintf(2, __FILE__, __LINE__, "Firmware: [%s][0x%08X]\n",
                          machine->m_szDesc[0] != 0 ? machine->m_szDesc : "NULL",
                          static_cast<unsigned>(machine->m_nOSVersion));
            stat->SetDeviceNames("Linux", machine->m_szDesc);
            ZoftLogPrintf(2, __FILE__, __LINE__, "ZOFT Version: [%s]\n", ZOFT_VERSION_TEXT);
            ZoftLogPrintf(2, __FILE__, __LINE__, "ZOFT: InitEngine() [%p]\n", static_cast<void*>(this));
            CSysCalcTimeConsumption initTrace(__FILE__, __LINE__, "int TE::CEngine::InternalInitEngine()",
                                              nullptr);
            stat->OnReportEngineRunState(E_INIT);
            result = Log(m_pTopo->Init(), __LINE__, "[ERROR] Engine -- m_pTopo->Init() return error [%s]\n");
        }
        // A failed initialisation ends the start here, before the start time and the ready flags
        // are touched.
        if (result != 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "InternalInitEngine Failed\n");
            return result;
        }
        // Taken before Start, because devices may report while Start is still running and
        // TryBecomeReady then subtracts this value. Set later, the time of such a fast start would
        // be measured from an old value.
        m_nStartTimeMs = EngineWallClockMs();
        const int started =
            Log(m_pTopo->Start(), __LINE__, "[ERROR] Engine -- m_pTopo->Start() return error [%s]\n");
        // The jitter side is marked ready here without waiting for event 1003. InputOpen also asks
        // the graph whether it is started, so this flag alone lets no packet in.
        m_bJitterReady = true;
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "CALL isEngineReady:%s isJitterReady:%s isCapReady:%s isRndReady:%s\n",
                      YN(m_bEngineReady), YN(m_bJitterReady), YN(m_bCapReady), YN(m_bRndReady));
        // Capture and render may both have reported during Start, when the jitter flag was still
        // down and readiness was refused. No further event need follow, so the test is repeated
        // here. Its result is ignored because a device that has not reported yet is no error.
        TryBecomeReady(0);
        // Event 1008 reaches the sink as code 7. It follows the readiness test, so with fast
        // devices code 6 can arrive before code 7.
        OnEngineEvent(1008, 0, 0);
        stat->OnReportEngineRunState(E_START);
        // This is the graph's start result. A 0 means that the graph accepted the start, not that
        // the devices are ready; that is told by code 6.
        return started;
    }

    // Closes the dump files, stops and uninitialises the graph and clears the ready flags; the
    // result is the OR of the graph's stop and uninit results.
    int StopEngine() override {
        CSysAutoLock guard(&g_lockEngine);
        // The dump files are closed even when there is no graph to stop.
        VYX_CloseDumps_QDSP();
        if (m_pTopo == nullptr) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "StopEngine, m_pTopo == NULL, do nothing");
            return 0;
        }
        CSysCalcTimeConsumption trace(__FILE__, __LINE__, "virtual int TE::CEngine::StopEngine()", nullptr);
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        stat->OnReportEngineRunState(E_STOP);
        // A failed stop is logged but does not end the method: the graph is uninitialised all the
        // same and the error is kept for the result.
        const int stopped = m_pTopo->Stop();
        if (stopped != 0)
            ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] Engine -- StopEngine return error [%s]\n",
                          QTEngErrStr(stopped));
        // Cleared after Stop has returned, so a ready event raised while the graph was stopping
        // does not count for the next run. With the announced flag down as well, the same sink
        // hears code 6 again after the next start.
        m_bJitterReady = m_bCapReady = m_bRndReady = m_bEngineReady = m_bReadyAnnounced = false;
        int uninit = 0;
        {
            // A second hold on the engine lock by the same thread, as in StartEngine.
            CSysAutoLock inner(&g_lockEngine);
            ZoftLogPrintf(1, __FILE__, __LINE__, "ZOFT: UninitEngine() [%p]\n", static_cast<void*>(this));
            CSysCalcTimeConsumption uninitTrace(__FILE__, __LINE__, "int TE::CEngine::InternalUninitEngine()",
                                                nullptr);
            if (CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance()) {
                // The registrations of sources 0 to 20 are removed before the graph is
                // uninitialised. Whoever wants data from the observer in the next run has to
                // register again.
                for (int src = 0; src <= 20; ++src) observer->unreg_all(src);
            }
            uninit = m_pTopo->Uninit();
            stat->OnReportEngineRunState(E_UNINIT);
            if (uninit != 0)
                ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] %s -- return error [%s]\n",
                              "InternalUninitEngine", QTEngErrStr(uninit));
        }
        // The device unit starts the next run from its defaults and the saved session parameters.
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        // The order matters: clearing after the session parameters were restored would put the
        // defaults back over them.
        unit->ClearAllState();
        unit->RecoverAudioSessionParam();
        // The combined value is good for a test against 0 only. If stop gives 1 and uninit gives
        // 2, the caller sees 3, which is the code of neither.
        return stopped | uninit;
    }

    // The setters from here to RequestFEC pass their arguments on without checking ranges.
    // QT_E_POINTER means that no graph exists, and the value is not kept for a later one, so the
    // call has to be repeated once the graph is built.
    int SetAudioFormat(int rate, int channels) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetAudioFormat(rate, channels);
    }
    int SetCodec(int codec, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetCodec(codec, flag);
    }
    int SetBitRate(int rate, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetBitRate(rate, flag);
    }
    int SetPacketSizeInband(int frames, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetPacketSizeInband(frames, flag);
    }
    int SetPacketRedundance(int percent, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetPacketRedundance(percent, flag);
    }
    int SetRSPacketRedundance(int data, int parity, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetRSPacketRedundance(data, parity, flag);
    }

    int SetCodecRateControlType(int type) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetCodecRateControlType(type);
    }

    int RequestFEC(int a, int b, int c, int d) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->RequestFEC(a, b, c, d);
    }

    int GetSpeakerControl(CSpeakerControl** out) override {
        // The control is a member of the facade: it must not be deleted and is valid as long as
        // the facade. It can be fetched before the graph exists, as the graph is passed to it
        // later. GetMicControl follows the same rules.
        if (out == nullptr) return QT_E_POINTER;
        *out = &m_oSpk;
        return 0;
    }
    int GetMicControl(CMicControl** out) override {
        if (out == nullptr) return QT_E_POINTER;
        *out = &m_oMic;
        return 0;
    }

    int EnableMic(bool on) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->EnableMic(on), __LINE__,
                   "[ERROR] Engine -- m_pTopo->EnableMic(bEnable) return error [%s]\n");
    }
    // False stands both for a switch that is off and for a missing graph; the other state queries
    // that test for a non-null graph share this.
    bool IsMicEnabled() override { return m_pTopo != nullptr && m_pTopo->IsMicEnabled(); }
    int EnableSpeaker(bool on) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->EnableSpeaker(on), __LINE__,
                   "[ERROR] Engine -- m_pTopo->EnableSpeaker(bEnable) return error [%s]\n");
    }
    bool IsSpeakerEnabled() override { return m_pTopo != nullptr && m_pTopo->IsSpeakerEnabled(); }
    bool IsInDevStarted() override { return m_pTopo != nullptr && m_pTopo->IsInDevStarted(); }
    bool IsOutDevStarted() override { return m_pTopo != nullptr && m_pTopo->IsOutDevStarted(); }
    // The switch and the running device are two separate facts, and DevState folds them into one
    // number.
    int GetInDevState() override { return DevState(IsMicEnabled(), IsInDevStarted()); }
    int GetOutDevState() override { return DevState(IsSpeakerEnabled(), IsOutDevStarted()); }

    int RegisterDeviceEvent(IDeviceNotification* sink) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->RegisterAudioDeviceNotification(sink);
    }
    int UnregisterDeviceEvent() override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->UnregisterAudioDeviceNotification();
    }

    int ReceiveNetPacket(uint8_t* buf, int length, uint32_t idLow, uint32_t idHigh, int* playDelay,
                         uint32_t capTimeStamp, uint32_t sendSeq) override {
        // A packet that arrives too early is dropped with 0, so the network side does not take the
        // time before the start for a failure.
        if (!InputOpen()) return 0;
        return Log(m_pTopo->ReceiveNetPacket(buf, length, idLow, idHigh, playDelay, capTimeStamp, sendSeq),
                   __LINE__,
                   "[ERROR] Engine -- m_pTopo->ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi, nPlayDelayRTS, "
                   "nAudioCapTimeStamp,nSendSeq) return error [%s]\n");
    }
    int ReceiveNetPacket(uint8_t* buf, int length, uint32_t idLow, uint32_t idHigh, int* playDelay,
                         uint32_t capTimeStamp) override {
        if (!InputOpen()) return 0;
        return Log(m_pTopo->ReceiveNetPacket(buf, length, idLow, idHigh, playDelay, capTimeStamp), __LINE__,
                   "[ERROR] Engine -- m_pTopo->ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi, nPlayDelayRTS, "
                   "nAudioCapTimeStamp) return error [%s]\n");
    }
    // Like the packet forms, an end-of-stream mark without a graph is dropped with 0.
    int ReceiveEOS(uint32_t idLow, uint32_t idHigh) override {
        if (!InputOpen()) return 0;
        return Log(m_pTopo->ReceiveEOS(idLow, idHigh), __LINE__,
                   "[ERROR] Engine -- m_pTopo->ReceiveEOS(nUIDLo, nUIDHi) return error [%s]\n");
    }
    int ReceiveNetPacket(uint8_t* buf, int length) override {
        // Unlike the forms that carry a two-part user id, this one reports a missing graph as an
        // error. With a graph that is not open yet the packet is dropped with 0 here too, and
        // ReceiveEOS with a single id behaves in the same way.
        if (m_pTopo == nullptr) return QT_E_POINTER;
        if (!InputOpen()) return 0;
        return Log(m_pTopo->ReceiveNetPacket(buf, length), __LINE__,
                   "[ERROR] Engine -- m_pTopo->ReceiveNetPacket(buf, nLen) return error [%s]\n");
    }
    int ReceiveEOS(uint32_t id) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        if (!InputOpen()) return 0;
        return Log(m_pTopo->ReceiveEOS(id), __LINE__,
                   "[ERROR] Engine -- m_pTopo->ReceiveEOS(nUID) return error [%s]\n");
    }

    int EnableDTX(bool on) override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableDTX(on); }
    bool IsDTXEnabled() override { return m_pTopo != nullptr && m_pTopo->IsDTXEnabled(); }
    int EnableVADreport(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableVADreport(on);
    }
    // The odd one among these queries: without a graph it answers true.
    bool IsVADreported() override { return m_pTopo == nullptr || m_pTopo->IsVADreported(); }
    int EnableVAD(bool on) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // Remembers the caller's wish apart from the graph's state, because OnBitStreamSwitch
        // turns detection off while audio is mixed in and needs this value to restore it. While
        // that lasts, IsVADEnabled can be false although the caller asked for detection.
        m_bVAD = on;
        return m_pTopo->EnableVAD(on);
    }
    bool IsVADEnabled() override { return m_pTopo != nullptr && m_pTopo->IsVADEnabled(); }
    int EnableAEC(bool on) override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableAEC(on); }
    bool IsAECEnabled() override { return m_pTopo != nullptr && m_pTopo->IsAECEnabled(); }
    int EnableNS(bool on) override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableNS(on); }
    bool IsNSEnabled() override { return m_pTopo != nullptr && m_pTopo->IsNSEnabled(); }
    int EnableAGC(bool on) override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableAGC(on); }
    bool IsAGCEnabled() override { return m_pTopo != nullptr && m_pTopo->IsAGCEnabled(); }
    int ResetAGC() override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->ResetAGC(); }
    int EnableStereoMix(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableStereoMix(on);
    }
    int GetCurSteMixState() override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetCurrentStereoMixState();
    }
    int SetSoftwareStereoMix(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetSoftwareStereoMix(on);
    }
    int IsStereoMixExist() override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->IsStereoMixExist();
    }
    int IsSoftMixEnable() override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->IsSoftwareMixEnable();
    }
    int GetCommunicateID(uint32_t& id) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetCommunicateID(id);
    }
    int GetChildProcRunningState(unsigned long pid) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetChildProcRunningState(pid);
    }
    int ForceSetStereoMixByHook(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->ForceSetStereoMixByHook(on);
    }
    int GetSEAbilityProperty(void* out, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetSEAbilityProperty(out, size);
    }
    int GetSEAbilityPropertySize(int* size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetSEAbilityPropertySize(size);
    }
    int GetSEAbilityPropertyDec(void* out, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetSEAbilityPropertyDec(out, size);
    }
    int GetSEAbilityPropertySizeDec(int* size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetSEAbilityPropertySizeDec(size);
    }
    int GetRRStatisticsSize(int* size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetRRStatisticsSize(size);
    }
    int GetRRStatistics(SERReport_t* out, int* count) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetRRStatistics(out, count);
    }
    int SetSEAudioMTU(int bytes) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetSEAudioMTU(bytes);
    }
    int SetJitterDropRate(int a, float b, int c, float d) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterDropRate(a, b, c, d);
    }
    int SetJitterDelay(int a, int b, int c) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterDelay(a, b, c);
    }
    int SetJitterAdjustRate(float rate) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterAdjustRate(rate);
    }
    int SetJitterStatWindow(int window) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterStatWindow(window);
    }
    int SetJitterDuplicateCheck(int on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterDuplicateCheck(on);
    }
    int SetJitterAdjustThreshold(int threshold) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterAdjustThreshold(threshold);
    }
    // Copies the leading words, the value, the count and the entries of the graph's jitter
    // statistics (its record as 32-bit words: 0..3, 4, 5, then the entries).
    int GetJitterStat(SEJitterStat_t* out) override {
        if (out == nullptr || m_pTopo == nullptr) return QT_E_POINTER;
        // Thirteen 64-bit values make 104 bytes, exactly the 26 words copied below, and give the
        // record 8-byte alignment. The array starts zeroed, so whatever the graph does not fill in
        // reads as 0.
        std::array<uint64_t, 13> record{};
        m_pTopo->GetJitterStat(record.data());
        std::array<uint32_t, 26> words{};
        // The words are copied out instead of being read through a cast pointer, which the
        // aliasing rules of the language would not allow.
        std::memcpy(words.data(), record.data(), sizeof(words));
        std::copy_n(words.begin(), 4, out->ulWords);
        out->ulValue = words[4];
        // The count comes from the record and bounds the copy on the next line, so it is limited
        // first: a count of -1 gives 0 entries. Six of the 26 words are used before the entries,
        // which leaves 20, so kMaxEntries must not grow beyond that without a larger record.
        out->nCount = std::clamp(static_cast<int32_t>(words[5]), 0, SEJitterStat_t::kMaxEntries);
        std::copy_n(words.begin() + 6, out->nCount, out->ulEntries);
        return 0;
    }
    int GenFinalReport(SpeechEngineStatReport_t* out) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GenFinalReport(out);
    }
    int GenReport(SpeechEngineStatReport_t* out) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GenReport(out);
    }
    int EnableRRStatistics(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableRRStatistics(on);
    }
    bool IsRRStatisticsEnabled() override { return m_pTopo != nullptr && m_pTopo->IsRRStatisticsEnabled(); }

    // Checks the record (the first 32-bit word is its byte size) and hands it to the named nodes.
    int SetProperty(void* record) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        int result = 0;
        if (record == nullptr) {
            result = QT_E_POINTER;
        } else {
            uint32_t size = 0;
            // Reads only the first four bytes, and by copying, so that nothing is assumed about
            // the alignment of the caller's memory.
            std::memcpy(&size, record, sizeof(size));
            // The size is the one the record states about itself: 531 is refused and 532 is
            // accepted. The caller has to make sure that this many bytes are really there.
            if (size < kPropertyRecordMinSize) result = QT_E_INVALID_ARG;
        }
        // An accepted record goes to the graph's context and its answer is returned without a log
        // entry; the lines below are reached only by a record that was refused here.
        if (result == 0) return m_pTopo->GetCtx().SetProperty(static_cast<CPropertyParam*>(record));
        return Log(result, __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [%s]\n");
    }
    // The three dump switches have no method of their own on the graph. Each builds a boolean
    // record addressed to a node by name, so the names prep and mix and the property names must
    // match what the nodes listen to.
    int EnableDumpInputWave(bool on) override { return SetBoolProperty("prep", "EnableInputDump", on); }
    int EnableDumpOutputWave(bool on) override { return SetBoolProperty("mix", "EnableOutputDump", on); }
    int EnableDumpVADData(bool on) override { return SetBoolProperty("prep", "EnableDataDump", on); }
    int SetupOutputDump(const char* a, const char* b, const char* c) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // The record lives in this call's stack frame and is gone once SetProperty has returned.
        CPropertyRecord record = NewRecord("mix", "SetupOutputDump", kPropertyRecordDumpSize);
        const char* texts[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            // A null text leaves its slot as NewRecord zeroed it, which reads as an empty string.
            // A text too long for its slot is cut and still ends in a zero.
            if (texts[i] != nullptr)
                std::snprintf(record.value.szTexts[i], sizeof(record.value.szTexts[i]), "%s", texts[i]);
        }
        return SetProperty(&record);
    }
    int SetDebugOutputPath(const char* path) override {
        // A null path is refused rather than taken as a request to clear the setting, and shares
        // its error code with a missing graph.
        if (m_pTopo == nullptr || path == nullptr) return QT_E_POINTER;
        m_pTopo->GetCtx().m_strDebugOutputPath = path;
        return 0;
    }
    int SetSpeechMixCount(int count) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetSpeechMixCount(count);
    }

    // CZOFTHookSystemVolume
    int GetLevel(uint32_t* level) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAuxLevel(level);
    }
    int SetAccompanySystemVolume(uint32_t volume) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetAccompanySystemVolume(volume);
    }
    int GetAccompanySystemVolume(uint32_t& volume) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAccompanySystemVolume(volume);
    }

    // CZOFTCodecConfig
    int SetInternalSampleRate(int rate, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetInternalSampleRate(rate, flag);
    }
    int SetComplexity(int complexity, bool flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetComplexity(complexity, flag);
    }

    // CZOFTModuleReport: the array pointer whatever the graph answers.
    int GetModuleReportInfo(uint32_t** out) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // The graph writes to a local pointer first and its own result is not looked at. The
        // caller therefore can get 0 together with a null array and has to test the pointer;
        // passing null for out is accepted.
        uint32_t* info = nullptr;
        m_pTopo->GetModuleReportInfo(&info);
        if (out != nullptr) *out = info;
        return 0;
    }

    // CZOFTJitterCtrl
    int GetJitterInfoSize(int* size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetJitterInfoSize(size);
    }
    int GetJitterInfoStatistic(JITTERInfo_t* out, int* count) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetJitterInfoStatistic(out, count);
    }
    int SetJitterMinDelay(int ms) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterMinDelay(ms);
    }
    int SetJitterMaxDelayThreshold(int a, int b, int c) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetJitterMaxDelayThreshold(a, b, c);
    }

    // CZOFTFecConfig: no graph is not an error here.
    int FecSetMergePacketMode(bool on) override {
        return m_pTopo == nullptr ? 0 : m_pTopo->SetMergePacketMode(on);
    }

    // CZOFTDSPCtrl
    int SetDSPOption(const char* name, void* value, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetDSPOption(name, value, size);
    }
    int SetDSPParameter(const char* module, const char* key, float value, int flag) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetDSPParameter(module, key, value, flag);
    }
    int GetDSPParameter(const char* name, void* out, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetDSPParameter(name, out, size);
    }
    int GetPESVinfo(char* a, char* b, int size, float* value) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetPESVinfo(a, b, size, value);
    }

    // CZOFTEnableSpeakerByUid
    int EnableSpeakerByUid(bool enable, uint32_t idLow, uint32_t idHigh) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(
            m_pTopo->EnableSpeakerByUid(enable, idLow, idHigh), __LINE__,
            "[ERROR] Engine -- m_pTopo->EnableSpeakerByUid(bEnable, uUIDLo, uUIDHi) return error [%s]\n");
    }
    // A null list does nothing; without a graph there is no receive state to clear.
    int WhiteListClearAudioRecvState(uint32_t* idLow, uint32_t* idHigh, uint32_t count) override {
        // This test comes before the one for the graph, so a null list gives 0 even when there is
        // no graph.
        if (idLow == nullptr || idHigh == nullptr) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "WhiteListClearAudioRecvState, uUIDLo == NULL || uUIDHi == NULL");
            return 0;
        }
        // The ids are unsigned but logged as signed numbers, so 4294967295 appears as -1. A count
        // of 0 logs nothing and is still passed on to the graph.
        for (uint32_t i = 0; i < count; ++i)
            ZoftLogPrintf(2, __FILE__, __LINE__, "WhiteListClearAudioRecvState, (%d,%d)",
                          static_cast<int>(idLow[i]), static_cast<int>(idHigh[i]));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(
            m_pTopo->WhiteListClearAudioRecvState(idLow, idHigh, count), __LINE__,
            "[ERROR] Engine -- m_pTopo->WhiteListClearAudioRecvState(uUIDLo, uUIDHi, nListNum) return error "
            "[%s]\n");
    }

    // CZOFTLoopback: the observer's loopback point; in the play-and-record scenes the device
    // unit must first switch to a state that carries it.
    bool EnableLoopback(bool on) override {
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        if (observer == nullptr) return false;
        // True means that the loopback is in the state asked for, not that it is on. Nothing is
        // switched, neither the device nor the observer, when it is there already.
        if (observer->isenable(eLoopback) == on) {
            ZoftLogPrintf(2, __FILE__, __LINE__, " Loopback is in this state %s\n", on ? "On" : "Off");
            return true;
        }
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        const int scene = unit->GetScene();
        // Outside these three scenes the device unit is left as it is and only the observer's
        // point changes.
        if (scene == 1 || scene == 3 || scene == 5) {
            const auto zoftScene = static_cast<EZOFTScene>(scene);
            // The state is worked out from the scene, the present state and the wanted loopback
            // setting, so the same step serves for turning it on and off.
            const EDevState state =
                unit->CaluDevState(zoftScene, unit->GetCurrentDevState(), on, unit->IsEnableWWise());
            // The device is switched before the observer. When no state fits (-1) or the switch
            // fails, the method leaves here with the observer's point unchanged, so it does not
            // claim a loopback that the device does not carry.
            if (state == -1 || unit->SwitchToDevState(state, zoftScene, false) != 0) {
                ZoftLogPrintf(
                    1, __FILE__, __LINE__,
                    " Loopback only open at MediaPlayAndRecord and MediaPlayAndRecordHighQuality scece,%s\n",
                    unit->GetDevStateDescription());
                return false;
            }
        }
        observer->enable(eLoopback, on);
        CZOFTEngineStat::GetEngineStatInstance()->onReportLoopbackStat(on);
        return true;
    }
    bool IsEnableLoopback() override {
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        return observer != nullptr && observer->isenable(eLoopback);
    }
    int GetLoopbackBufCapacity() override {
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        // Without an observer the capacity and the buffered size are both 0, which looks the same
        // as an empty buffer.
        return observer != nullptr ? observer->GetRingbufSize(eLoopback) : 0;
    }
    int GetLoopbackBuffedSize() override {
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        return observer != nullptr ? observer->GetRingbufBuffedSize(eLoopback) : 0;
    }
    int GetSystemIobufTimeByMs() override {
        // Seconds become milliseconds and the fraction is dropped: 0.0125 gives 12.5 and returns
        // 12.
        return static_cast<int>(GetSharedAudioUnitGenericInstance()->GetHardwareIobuf() * 1000.0f);
    }

    // CZOFTMethods: the graph context's method table, looked up and called under its lock.
    int call_method_name(const char* name, void* arg, int size) override {
        if (m_pTopo == nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR]  %s m_pTopo:%p", "call_method_name", nullptr);
            return -1;
        }
        CParCtx& ctx = m_pTopo->GetCtx();
        // The lookup expects its caller to hold this lock. It stays held through the call as well,
        // so the id found for the name still belongs to the same method when it is used.
        CSysAutoLock guard(&ctx.GetMethodLock());
        unsigned id = 0;
        // The null test stands first so that the lookup is not entered with a null name; both
        // cases end in the same log entry and -1.
        if (name == nullptr || ctx._unsafe_get_methods_id(name, id) != 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] %s method:%s not exist", "call_method_name",
                          name != nullptr ? name : "(null)");
            return -1;
        }
        return ctx.call_method_id(id, arg, size);
    }
    // The method receives a null argument and size 0, so it must be one that reads no argument.
    int call_method_name_noarg(const char* name) override { return call_method_name(name, nullptr, 0); }
    int call_method_id(uint32_t id, void* arg, int size) override {
        if (m_pTopo == nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR]  %s m_pTopo:%p", "call_method_id", nullptr);
            return -1;
        }
        return m_pTopo->GetCtx().call_method_id(id, arg, size);
    }
    int call_method_id_noarg(uint32_t id) override { return call_method_id(id, nullptr, 0); }

    // CZOFTAecCtrl
    int GetAecInfoStatistic(tagAECInfo_t* out) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAecInfoStatistic(out);
    }
    int SetAecOption(const char* name, void* value, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetAecOption(name, value, size);
    }
    int GetAecOption(const char* name, void* out, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAecOption(name, out, size);
    }

    // CZOFTSpatializer
    int SetSpatializerResourcePath(const char* path, int length) override {
        // The spatializer calls that return a number use -1 for a missing graph, where most of the
        // facade uses QT_E_POINTER.
        return m_pTopo == nullptr ? -1 : m_pTopo->SetSpatializerResourcePath(path, length);
    }
    int EnableSpatializer(bool on) override {
        return m_pTopo == nullptr ? -1 : m_pTopo->EnableSpatializer(on);
    }
    bool IsEnableSpatializer() override { return m_pTopo != nullptr && m_pTopo->IsEnableSpatializer(); }
    int UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation,
                          float distance) override {
        return m_pTopo == nullptr ? -1
                                  : m_pTopo->UpdateSpatializer(idLow, idHigh, azimuth, elevation, distance);
    }
    int UpdateSpatializer_xyz(uint32_t idLow, uint32_t idHigh, float x, float y, float z) override {
        return m_pTopo == nullptr ? -1 : m_pTopo->UpdateSpatializer_xyz(idLow, idHigh, x, y, z);
    }

    // CZOFTInfoRecv: refused once the engine is uninitialised.
    int InfoRecv(EInfoType type, void* data, int size) override {
        // StopEngine holds the same lock until the graph is uninitialised, so the state tested
        // below cannot change before the information has been passed on.
        CSysAutoLock guard(&g_lockEngine);
        if (m_pTopo == nullptr) return QT_E_POINTER;
        if (CZOFTEngineStat::GetEngineStatInstance()->m_eEngineState.load() == E_UNINIT) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "Engine is Uninit\n");
            return -1;
        }
        return m_pTopo->InfoRecv(type, data, size);
    }

    // CZOFTEnergyReport
    int EnableEnergyReport(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableEnergyReport(on);
    }
    // Energy and error share one return value: without a graph the caller gets QT_E_POINTER in
    // place of a reading.
    int GetFrameEnergy() override { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetFrameEnergy(); }

    // CZOFTArq
    int SetRttValue(uint32_t rttMs) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetRttValue(rttMs);
    }
    int EnableZoftArq(bool on) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableZoftArq(on);
    }
    int SetZoftArqParam(stArqParam* param) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetZoftArqParam(param);
    }
    int SetZoftArqMode(int) override { return m_pTopo == nullptr ? QT_E_POINTER : 0; }
    int GetZoftArqInfoSize(int* size) override {
        // A missing graph is not an error for the two ARQ queries. They return 0 and write
        // nothing, so the caller should set the size and count to 0 beforehand.
        return m_pTopo == nullptr ? 0 : m_pTopo->GetZoftArqInfoSize(size);
    }
    int GetZoftArqStat(ArqReport_t* out, int* count) override {
        return m_pTopo == nullptr ? 0 : m_pTopo->GetZoftArqStat(out, count);
    }
    int RegisterARQFunc(ArqRequestFunc fn, void* context) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->RegisterARQFunc(fn, context);
    }

    // CZOFTRsFEC
    int GetFECStatisticsSize(int* size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetFECStatisticsSize(size);
    }
    int GetFECStatistics(RSFECReport_t* out, int* count, uint32_t* groupFailures) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetFECStatistics(out, count, groupFailures);
    }
    int GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* count) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetFECStatisticsUID(idLow, idHigh, out, count);
    }

    // CZOFTiOSAudioRoute
    int SetAudioRoute(ZoftiOSAudioRoute route) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // Keeps a route change from overlapping with a start, a stop or a device switch, which
        // hold the same lock.
        CSysAutoLock guard(&g_lockEngine);
        CSysCalcTimeConsumption trace(__FILE__, __LINE__,
                                      "virtual int TE::CEngine::SetAudioRoute(ZoftiOSAudioRoute)", nullptr);
        return m_pTopo->SetAudioRoute(route);
    }
    int GetAudioRoute(char* text, int size) override {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAudioRoute(text, size);
    }

    // CZOFTSpeechBreakDetect: the graph's results of the last window, condensed to six words each;
    // never more than the caller's room.
    int GetSpeechBreakInfo_Multi(QTSTSpeechBreakStat* out, int* count) override {
        if (m_pTopo == nullptr || out == nullptr || count == nullptr) return QT_E_POINTER;
        std::array<SpeechBreakResult_t, CSpeechBreakDetector::kMaxResults> results{};
        // On entry count is the room in the caller's array. A negative room becomes 0, and a room
        // above kMaxResults is cut to it because the local array holds no more.
        const int room = std::clamp(*count, 0, CSpeechBreakDetector::kMaxResults);
        int n = room;
        m_pTopo->GetSpeechBreakInfo_Multi(results.data(), &n);
        // The graph overwrites n with its own count. Limiting it again keeps the loop inside both
        // arrays whatever number came back.
        n = std::clamp(n, 0, room);
        for (int i = 0; i < n; ++i) {
            const SpeechBreakResult_t& r = results[i];
            // A byte is widened with its sign: 3 becomes 0x00000003 and 0x80 becomes 0xFFFFFF80.
            // With values up to 127 the three fields stay apart in the packed word, so 1, 2 and 3
            // give 0x00010203, and a reader can shift and mask them out.
            const auto widen = [](uint8_t v) {
                return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
            };
            out[i].ulBreaks =
                (widen(r.nBreakRatio) << 16) | (widen(r.nSuspectRatio) << 8) | widen(r.reserved0);
            out[i].nWeight = r.nMeanPeak;
            out[i].ulUidLo = r.nUidLo;
            out[i].ulUidHi = r.nUidHi;
            out[i].ulFecFigure = r.nFecFigure;
            out[i].ulSampleRate = r.nInternalFs;
        }
        *count = n;
        // Having no results is a success too: the caller then finds a count of 0.
        return 0;
    }

    // The facade's own operations, reached only through its type.
    virtual int SetVADKind(int kind) { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetVADKind(kind); }
    virtual int EnableHLS(bool on) { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableHLS(on); }
    virtual bool IsHLSEnabled() { return m_pTopo != nullptr && m_pTopo->IsHLSEnabled(); }
    virtual int SetVirtual_Mic_Kind(int kind) {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->SetVirtual_Mic_Kind(kind);
    }
    virtual int EnableAGCW(bool on) { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->EnableAGCW(on); }
    virtual bool IsAGCWEnabled() { return m_pTopo != nullptr && m_pTopo->IsAGCWEnabled(); }
    virtual int GetCodec(int* codec) { return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetCodec(codec); }
    virtual int GetAudioFormat(int* rate, int* channels) {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetAudioFormat(rate, channels);
    }
    virtual int GetBitRate(int* rate) {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetBitRate(rate);
    }
    virtual int GetPacketRedundance(int* percent) {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetPacketRedundance(percent);
    }
    virtual int GetRSPacketRedundance(int* data, int* parity) {
        return m_pTopo == nullptr ? QT_E_POINTER : m_pTopo->GetRSPacketRedundance(data, parity);
    }
    // The graph's running state, under the engine lock.
    virtual bool IsRunning() {
        // The lock makes the question wait for a start or stop in progress, so the answer
        // describes the time before or after it and not the middle.
        CSysAutoLock guard(&g_lockEngine);
        return m_pTopo != nullptr && m_pTopo->IsStarted();
    }

    // Slot of the observer's bit-stream switch: re-applies the microphone switch and chooses
    // voice activity detection by whether the observer mixes into the sent stream.
    void OnBitStreamSwitch() {
        if (m_pTopo == nullptr) return;
        // Handing back the value just read leaves the user's switch unchanged while the graph goes
        // through its EnableMic step again.
        m_pTopo->EnableMic(m_pTopo->IsMicEnabled());
        CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
        const bool mixing =
            observer != nullptr && (observer->isenable(eMixToSend) || observer->isenable(eSyncMixtosend));
        // With m_bVAD true, detection goes off as soon as either mixing point is enabled and comes
        // back at the first switch that finds both off. The graph is called directly here, because
        // going through EnableVAD would overwrite the remembered wish with false. A missing
        // observer counts as not mixing.
        m_pTopo->EnableVAD(mixing ? false : m_bVAD);
    }
    // Slot of the statistics' play delay (ms).
    void UpdatePlayDelayRTS(int ms) {
        // The statistics can emit a delay before the graph has been built; such a value is
        // dropped.
        if (m_pTopo != nullptr) m_pTopo->UpdatePlayDelayRTS(ms);
    }

private:
    // The line is passed in by the caller so that the log entry points to the place of the failed
    // call and not to this helper.
    static int Log(int result, int line, const char* fmt) {
        return LogGraphResult(result, __FILE__, line, fmt);
    }
    static const char* YN(bool on) { return on ? "Y" : "N"; }

    static CPropertyRecord NewRecord(const char* node, const char* property, uint32_t size) {
        // The empty braces zero the whole record, so value fields that a caller does not set reach
        // the nodes as 0 or as empty text.
        CPropertyRecord record{};
        // SetProperty judges the record by this number, so a size below kPropertyRecordMinSize
        // would be refused there.
        record.nSize = size;
        std::snprintf(record.szNodeName, sizeof(record.szNodeName), "%s", node);
        // The node is addressed by the name above, and the numeric id is left at -1.
        record.nNodeId = -1;
        std::snprintf(record.szPropertyName, sizeof(record.szPropertyName), "%s", property);
        return record;
    }
    int SetBoolProperty(const char* node, const char* property, bool on) {
        // SetProperty would give the same answer; testing here only avoids building a record for
        // nothing.
        if (m_pTopo == nullptr) return QT_E_POINTER;
        CPropertyRecord record = NewRecord(node, property, kPropertyRecordBoolSize);
        record.value.bValue = on;
        return SetProperty(&record);
    }

    void MakeSureTopoCreated() {
        // A caller that has already realised its own configuration skips this block and keeps its
        // choice of features. For the others ConfigRealise has to come last, because it copies the
        // features chosen up to then and builds the graph.
        if (m_pTopo == nullptr) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[WARNING] CEngine::MakeSureConfigurationDeterminedAndTopoCreated !!!\n");
            ConfigInit();
            ConfigIncludeCompatibleFeatures();
            ConfigRealise();
        }
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        // The mark belongs to the shared statistics, so it is tested apart from the graph. A graph
        // realised directly by the caller is recorded here at the first request for an interface
        // that needs it, and the time is that of the request.
        if (!stat->m_bTopoCreated) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "QTTopo Create %s\n", "true");
            stat->m_bTopoCreated = true;
            stat->m_nTopoCreateTime = EngineWallClockMs();
        }
    }

    int OnReadyEvent(uint32_t event, uint32_t b) {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "CALL nEvent:%d m_pTopo:%p isEngineReady:%s isJitterReady:%s isCapReady:%s isRndReady:%s "
            "started:%s\n",
            static_cast<int>(event), static_cast<void*>(m_pTopo), YN(m_bEngineReady), YN(m_bJitterReady),
            YN(m_bCapReady), YN(m_bRndReady), YN(m_pTopo->IsStarted()));
        // Each event raises its own flag, and then readiness is tried, so the order of arrival
        // does not matter. If render reports before capture, the first attempt returns
        // QT_E_POINTER, which here just means not ready yet, and the second one succeeds.
        if (event == 1003) m_bJitterReady = true;
        if (event == 1004) m_bCapReady = true;
        if (event == 1005) m_bRndReady = true;
        return TryBecomeReady(b);
    }

    // Sets engine-ready once all three ready flags are up on a started graph and notifies code 6
    // with the ms since the start.
    int TryBecomeReady(uint32_t b) {
        // Two devices may report at the same time. Without the lock both could find all flags up
        // and m_bEngineReady still down, and the sink would be told twice. The graph pointer is
        // used below without a test, so callers must have checked it, as both present ones do.
        CSysAutoLock guard(&m_oReadyLock);
        if (m_bEngineReady || !m_bJitterReady || !m_bCapReady || !m_bRndReady || !m_pTopo->IsStarted())
            return QT_E_POINTER;
        // Set whether or not a sink exists. A missing sink makes the announcement fail but not the
        // engine, and AnnounceReadyLate catches up later.
        m_bEngineReady = true;
        const uint32_t now = EngineWallClockMs();
        CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
        stat->m_nDevStartingTime = now - m_nDevStartTimeMs;
        // Unsigned subtraction stays right when the 32-bit clock wraps: a start at 4294967000 and
        // a reading of 500 give 796 ms.
        const uint32_t total = now - m_nStartTimeMs;
        stat->m_nDevTotalTime = total;
        ZoftLogPrintf(2, __FILE__, __LINE__, "DevStartingTime %u\n", stat->m_nDevStartingTime.Load());
        ZoftLogPrintf(2, __FILE__, __LINE__, "DevTotalTime %u\n", total);
        return AnnounceReady(total, b) ? 0 : QT_E_POINTER;
    }

    // The engine is started before its user's sink is set (the shared instance starts with none),
    // and fast devices make it ready in between: the sink set later is told on the graph's next tick,
    // on an engine thread, as it would have been told by the devices.
    int AnnounceReadyLate() {
        // Ticks keep coming for the whole run, so this test without the lock ends nearly all of
        // them cheaply. It is repeated under the lock because TryBecomeReady may have made the
        // announcement in between.
        if (!m_bEngineReady || m_bReadyAnnounced) return 0;
        CSysAutoLock guard(&m_oReadyLock);
        if (!m_bEngineReady || m_bReadyAnnounced) return 0;
        // The time runs up to this tick and not up to the moment of readiness. An engine started
        // at 5000 and ready at 5230, whose sink is first told at 5900, reports 900 and not 230.
        return AnnounceReady(EngineWallClockMs() - m_nStartTimeMs, 0) ? 0 : QT_E_POINTER;
    }

    // Code 6 to the user's sink, under the ready lock; false while there is no sink to tell.
    bool AnnounceReady(uint32_t total, uint32_t b) {
        // Taken while the ready lock is held. Code that holds the notify lock must therefore not
        // go on to take the ready lock, or two threads could wait for each other. The sink is
        // called with both locks held, so it should return quickly.
        CSysAutoLock guard(&m_oNotifyLock);
        CSpeechNotify* sink = m_pNotify.load();
        if (sink == nullptr) return false;
        ZoftLogPrintf(2, __FILE__, __LINE__, " CALL CheckEngineReadyState: SpeechNotify ENGINE_READY\n");
        sink->SpeechNotify(6, total, b);
        // Set only after a sink has been told, so a run without a sink keeps trying at each tick.
        // The notify lock keeps SetNotify from resetting the flag for a new sink between the call
        // and this line.
        m_bReadyAnnounced = true;
        return true;
    }

    // Network input reaches a started graph from the start on (the jitter buffers are ready then),
    // not only once the devices have reported ready too: the speaker starts late on a loaded
    // machine, and the packets dropped meanwhile were the start of every stream then arriving, a
    // first word lost. What came before the speaker plays is held by the jitter buffers, whose
    // delay control takes the extra delay out again.
    bool InputOpen() const { return m_pTopo != nullptr && m_pTopo->IsStarted() && m_bJitterReady; }

    // 3 means that the graph is not started, 2 that it is started but the device is not running, 1
    // that the device runs with its switch off, and 0 that both are on. A muted microphone with a
    // running device gives 1; after a stop the answer is 3 whatever the switch says.
    int DevState(bool pathOn, bool devRunning) const {
        if (m_pTopo == nullptr || !m_pTopo->IsStarted()) return 3;
        if (!devRunning) return 2;
        return pathOn ? 0 : 1;
    }

    Topo* m_pTopo = nullptr;  // owned; built once by ConfigRealise
    // Not owned. It is atomic because HandleEngineEventProc looks at it once before taking the
    // lock; changes and calls to the sink happen under m_oNotifyLock.
    std::atomic<CSpeechNotify*> m_pNotify{nullptr};
    CSpkCtrl<Topo> m_oSpk;
    CMicCtrl<Topo> m_oMic;
    // Guards the step from not ready to ready and its announcement. It is taken before
    // m_oNotifyLock.
    CSysLock m_oReadyLock;
    // This flag and the ones below are atomic because packet input, device events and ticks read
    // or set them without a common lock. StopEngine clears them together.
    std::atomic<bool> m_bJitterReady{false};
    std::atomic<bool> m_bCapReady{false};
    std::atomic<bool> m_bRndReady{false};
    std::atomic<bool> m_bEngineReady{false};
    std::atomic<bool> m_bReadyAnnounced{false};  // code 6 reached the current sink since the start
    uint32_t m_nStartTimeMs = 0;                 // wall clock just before the graph starts
    uint32_t m_nDevStartTimeMs = 0;  // never changed, so the device starting time is the clock itself
    // The last value given to EnableVAD. Until that has been called it is false, so a bit-stream
    // switch turns detection off even when nothing is mixed in.
    bool m_bVAD = false;
    // Tells the destructor whether there is an observer reference to give back.
    bool m_bHoldsObserver = false;
    // Held while the sink is being called or replaced.
    CSysLock m_oNotifyLock;
};

}  // namespace TE
