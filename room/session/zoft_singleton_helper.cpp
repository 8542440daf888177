/*
 * Runs the life of the shared engine. The first interface request creates the instance through the
 * installed factory and applies the context's parameters; initZoft then takes the main interface
 * from it and starts it with microphone, sink and notification off. Users are marked by category,
 * not counted, and uninitZoft tears everything down when no mark is left. The factory has a lock
 * of its own, apart from the engine and instance locks.
 */
#include "room/session/zoft_singleton_helper.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/facade/interface_families.h"
#include "engine/stat/engine_stat_interface.h"
#include "room/session/zoft_config.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/av_context_parameters.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

std::mutex g_factoryLock;
ZoftFactory g_factory;

// Returns a copy, so the engine's functions are called without g_factoryLock held.
ZoftFactory Factory() {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    return g_factory;
}

// A context parameter as a number: leading digits, 0 for none or without a context.
int IntParameter(const char* key, bool stored) {
    AVContextParameters* p = AVContextParameters::Current();
    if (!p) return 0;
    const std::string text = stored ? p->GetParameterStorage(key) : p->GetParameter(key);
    return std::atoi(text.c_str());
}

}  // namespace

ZoftSingletonHelper* ZoftSingletonHelper::GetInstance() {
    // Concurrent first callers get the same object, since a local static is initialised once; as
    // it is not deleted, it stays usable during process exit.
    static ZoftSingletonHelper* helper = new ZoftSingletonHelper();
    return helper;
}

void ZoftSingletonHelper::SetFactory(const ZoftFactory& factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = factory;
}

void ZoftSingletonHelper::UpdateScene() {
    // A missing, non-numeric or 0 category gives scene 7, any other number scene 2. An instance
    // that already exists keeps its scene until resetZoft sends the new one.
    m_scene = IntParameter("AudienceAudioCategory", false) != 0 ? kSceneMediaPlayback : kSceneGamePlayback;
}

// True means only that an instance exists, not that it knows id. Callers set *out to null first
// and test it afterwards, as initZoft does.
bool ZoftSingletonHelper::FetchInterface(const char* id, void** out) {
    if (!m_instance) {
        VYX_LOGI(kTag, "InitAudEngine() gAudioCategory = %d", m_scene.load());
        const ZoftFactory factory = Factory();
        m_instance = factory.create ? factory.create("", static_cast<unsigned>(m_scene.load())) : nullptr;
        // The pointer stays null after a failure, so the next request tries to create the instance
        // again.
        if (!m_instance) return false;
        void* stat = nullptr;
        m_instance.load()->GetInterface("zoft_engine_stat_interface_id", &stat);
        if (stat) {
            auto* s = static_cast<CZOFTEngieStatInterface*>(stat);
            const int count = IntParameter("RecvMixStreamCount", true);
            VYX_LOGI(kTag, "CMultiMediaEngine setRecvMixStrmCnt = %d", count);
            // An absent count reads as 0 and becomes 12, while "6" stays 6. It is applied only at
            // creation, so a later change waits for the next instance.
            s->setRecvMixStrmCnt(count != 0 ? count : kDefaultRecvMixStreamCount);
            const int streamType = IntParameter("SetSpeakerStreamType", true);
            if (streamType != 0) {
                VYX_LOGI(kTag, "gStreamType = %d", streamType);
                s->setSpeakerStreamType(streamType);
            }
        }
    }
    m_instance.load()->GetInterface(id, out);
    return true;
}

void ZoftSingletonHelper::InstallLogFunc(void (*fn)(int level, const char* tag, const char* text)) {
    const ZoftFactory factory = Factory();
    if (factory.setLogFunc) factory.setLogFunc(fn);
}

bool ZoftSingletonHelper::GetEngineInterface(const char* id, void** out) {
    UpdateScene();
    std::lock_guard<std::mutex> guard(m_instanceLock);
    return FetchInterface(id, out);
}

// For callers that already hold InstanceLock(): the mutex is not recursive, so GetEngineInterface
// would block them forever.
bool ZoftSingletonHelper::GetEngineInterfaceWithoutLock(const char* id, void** out) {
    UpdateScene();
    return FetchInterface(id, out);
}

// Unlike GetEngineInterface this creates no instance; without one the result is null, which
// callers have to test.
CZOFTEngieStatInterface* ZoftSingletonHelper::StatInterface() {
    std::lock_guard<std::mutex> guard(m_instanceLock);
    void* out = nullptr;
    if (TE::CZOFTInstance* current = m_instance.load())
        current->GetInterface("zoft_engine_stat_interface_id", &out);
    return static_cast<CZOFTEngieStatInterface*>(out);
}

TE::CZOFTMethods* ZoftSingletonHelper::MethodsInterface() {
    std::lock_guard<std::mutex> guard(m_instanceLock);
    void* out = nullptr;
    if (TE::CZOFTInstance* current = m_instance.load()) current->GetInterface("zoft_methods", &out);
    return static_cast<TE::CZOFTMethods*>(out);
}

bool ZoftSingletonHelper::initZoft(StartEngineCategory category) {
    // The mark is set before anything can fail and stays after a failure, so uninitZoft is still
    // needed to clear it. A second category finds the engine running and only adds its mark.
    m_users.at(static_cast<size_t>(category)) = true;
    if (m_speechEngine) return true;
    void* engine = nullptr;
    GetEngineInterface("zoft_qt", &engine);
    if (!engine) {
        VYX_LOGE(kTag, "InitAudEngine() failed and return");
        return false;
    }
    m_speechEngine = static_cast<TE::CSpeechEngine*>(engine);
    // A failed InitEngine does not stop the sequence or change the return value; it shows only in
    // GetInitResult, and MediaServiceReset acts on it.
    m_initResult = m_speechEngine->InitEngine();
    m_speechEngine->SetUserID(0, 0);
    m_speechEngine->SetNotify(nullptr);
    m_speechEngine->StartEngine();
    m_speechEngine->RegisterDeviceEvent(nullptr);
    m_speechEngine->EnableMic(false);
    m_speechEngine->SetNetworkSink(nullptr);
    // A speaker state set before the engine existed takes effect here, for the device and the net
    // stream alike.
    m_speechEngine->EnableSpeaker(m_speakerState);
    if (CZOFTEngieStatInterface* stat = StatInterface()) stat->EnableNetStream(m_speakerState);
    m_speechEngine->EnableRRStatistics(gZoftConfig.flags[ZoftConfig::kRRStatisticsFlag] != 0);
    return true;
}

void ZoftSingletonHelper::uninitZoft(StartEngineCategory category) {
    m_users.at(static_cast<size_t>(category)) = false;
    // With both categories marked, releasing the room leaves the other mark and returns here with
    // the engine running.
    for (bool user : m_users)
        if (user) return;
    // The main interface came from the instance, so it is stopped and dropped before the instance
    // is destroyed.
    if (m_speechEngine) {
        m_speechEngine->StopEngine();
        m_speechEngine->SetNetworkSink(nullptr);
        m_speechEngine->SetNotify(nullptr);
        m_speechEngine->UninitEngine();
        m_speechEngine = nullptr;
    }
    std::lock_guard<std::mutex> guard(m_instanceLock);
    // Checked apart from m_speechEngine, because a plain interface request can create an instance
    // that initZoft never started.
    if (m_instance) {
        const ZoftFactory factory = Factory();
        if (factory.destroy) factory.destroy(m_instance.load());
        m_instance = nullptr;
    }
}

// Silences both directions before the jitter buffer is reset, then restores the speaker but not
// the microphone. The interface getters take the instance lock, so the caller must not hold it.
void ZoftSingletonHelper::resetZoft() {
    if (!m_speechEngine) return;
    m_speechEngine->EnableMic(false);
    m_speechEngine->EnableSpeaker(false);
    if (TE::CZOFTMethods* methods = MethodsInterface()) methods->call_method_name_noarg("ResetJitterBuffer");
    if (TE::CZOFTMethods* methods = MethodsInterface()) {
        // The call takes an address and a size of 4 bytes, so the atomic scene is copied into a
        // plain integer first.
        int32_t scene = m_scene;
        methods->call_method_name("SetScene", &scene, 4);
    }
    m_speechEngine->SetNetworkSink(nullptr);
    m_speechEngine->SetNotify(nullptr);
    m_speechEngine->RegisterDeviceEvent(nullptr);
    m_speechEngine->EnableSpeaker(m_speakerState);
    if (CZOFTEngieStatInterface* stat = StatInterface()) stat->EnableNetStream(m_speakerState);
}

int ZoftSingletonHelper::lockEnginelock() {
    m_engineLock.lock();
    return 0;
}

int ZoftSingletonHelper::unlockEnginelock() {
    m_engineLock.unlock();
    return 0;
}

int ZoftSingletonHelper::trylockEnginelock() {
    // After a 0 the caller owns the lock and must give it back with unlockEnginelock on the same
    // thread.
    return m_engineLock.try_lock() ? 0 : 1;
}

void ZoftSingletonHelper::StartEngineInternal() {
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return;
    // Off the worker thread the method posts itself and returns, so the engine may not have
    // started yet when the caller goes on. The engine lock is taken only after the hop.
    if (!schedule->IsOnThread()) {
        schedule->PushTask(
            this, BindClosure(MakeClosure("StartEngineInternal", [this] { StartEngineInternal(); })));
        return;
    }
    std::lock_guard<std::mutex> guard(m_engineLock);
    VYX_LOGI(kTag, " StartEngineInternal m_pAudioEngine: %p", static_cast<void*>(m_speechEngine));
    if (m_speechEngine) m_speechEngine->StartEngine();
}

uint32_t ZoftSingletonHelper::PauseEngine() {
    std::lock_guard<std::mutex> engine(m_engineLock);
    VYX_LOGI(kTag, "PauseEngine");
    // Held across the engine call so that uninitZoft cannot destroy the instance meanwhile.
    // MethodsInterface() is not used because it would take this same lock again.
    std::lock_guard<std::mutex> instance(m_instanceLock);
    void* out = nullptr;
    if (TE::CZOFTInstance* current = m_instance.load()) current->GetInterface("zoft_methods", &out);
    if (!out) return kNoEngine;
    return static_cast<uint32_t>(static_cast<TE::CZOFTMethods*>(out)->call_method_name_noarg("PauseEngine"));
}

void ZoftSingletonHelper::MediaServiceReset() {
    // Returns at once when the last initialisation gave 0. Otherwise it blocks the calling thread
    // for 10 ms and tries again; the new result is kept, so another failure leaves a later call
    // free to retry.
    if (m_initResult == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_speechEngine) {
        m_initResult = m_speechEngine->InitEngine();
        m_speechEngine->StartEngine();
    }
}

}  // namespace korvane::av
