#pragma once
// The one process-wide owner of the audio engine instance: creates it lazily when an engine
// interface is first asked for, hands out interfaces by id, keeps the engine's main interface while
// a user category has initialised it, releases the instance with its last user, and owns the two
// locks that serialise work on the engine (engine lock first, then instance lock; never the other
// way round).

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/facade/engine_interfaces.h"
#include "engine/facade/speech_engine.h"
#include "runtime/sdk/av_thread_object.h"

class CZOFTEngieStatInterface;

namespace TE {
class CZOFTMethods;
}

namespace korvane::av {

// Who uses the engine: 1 the room bridge, 0 another user.
enum StartEngineCategory : int { kStartEngineCategoryOther = 0, kStartEngineCategoryRoom = 1 };

// The engine factory the helper creates and releases instances with (the engine library's
// exported pair); without one no instance can be created.
struct ZoftFactory {
    TE::CZOFTInstance* (*create)(const char* options, unsigned scene) = nullptr;
    int (*destroy)(TE::CZOFTInstance* instance) = nullptr;
    // Installs the function that receives the engine's log lines.
    int (*setLogFunc)(void (*fn)(int level, const char* tag, const char* text)) = nullptr;
};

class ZoftSingletonHelper : public AVWorkerThreadObjectRefCount {
public:
    // Engine scenes the helper creates instances with.
    static constexpr int kSceneMediaPlayback = 2;
    static constexpr int kSceneGamePlayback = 7;
    // The receive mix stream count given when the context names none.
    static constexpr int kDefaultRecvMixStreamCount = 12;
    // PauseEngine's result without an instance or methods interface.
    static constexpr uint32_t kNoEngine = 0xFFFFFFFF;

    // The helper, created on first use and never freed.
    static ZoftSingletonHelper* GetInstance();
    // Sets the factory used for the next instance.
    static void SetFactory(const ZoftFactory& factory);
    // Installs fn as the engine's log function through the factory (nothing without one).
    static void InstallLogFunc(void (*fn)(int level, const char* tag, const char* text));

    // Creates the instance if needed and asks it for interface id into *out, under the instance
    // lock: false when no instance could be created (out untouched).
    bool GetEngineInterface(const char* id, void** out);
    // The same without the instance lock.
    bool GetEngineInterfaceWithoutLock(const char* id, void** out);
    // Marks category as a user and, the first time, fetches and starts the engine: false when the
    // main interface cannot be had.
    bool initZoft(StartEngineCategory category);
    // Clears category; with no user left, stops and releases the engine.
    void uninitZoft(StartEngineCategory category);
    // Returns the running engine to its idle routing before release.
    void resetZoft();

    // The engine lock: take, release, try (0 when taken, non-zero when busy).
    int lockEnginelock();
    int unlockEnginelock();
    int trylockEnginelock();

    TE::CSpeechEngine* GetSpeechEngine() const { return m_speechEngine; }
    TE::CZOFTInstance* GetCZOFTInstance() const { return m_instance.load(); }
    void setSpeakerState(bool on) { m_speakerState = on; }
    bool GetSpeakerSatus() const { return m_speakerState; }
    // The scene the instance is (or will be) created with.
    int GetScene() const { return m_scene; }
    // The result of the engine's InitEngine at the last initZoft.
    int GetInitResult() const { return m_initResult; }

    // Starts the engine on the worker thread (hops there from elsewhere).
    void StartEngine() { StartEngineInternal(); }
    void StartEngineInternal();
    // Pauses the engine through its methods interface: the engine's result, or kNoEngine.
    uint32_t PauseEngine();
    // Retries a failed engine initialisation.
    void MediaServiceReset();
    void SetLowLatencyOption(bool on) { m_lowLatency = on; }

private:
    ZoftSingletonHelper() = default;
    // Picks the scene from the context's audience category.
    void UpdateScene();
    // Creates the instance when there is none and fetches the interface (caller holds the lock as
    // needed).
    bool FetchInterface(const char* id, void** out);
    // The statistics and methods interfaces of the current instance under the instance lock.
    CZOFTEngieStatInterface* StatInterface();
    TE::CZOFTMethods* MethodsInterface();

    std::mutex m_instanceLock;
    // Read and refreshed by every thread that fetches an engine interface.
    std::atomic<int> m_scene{kSceneGamePlayback};
    // Set and cleared under m_instanceLock; read without it by callers that only ask whether there is
    // an engine (the statistics, from a game's interface thread).
    std::atomic<TE::CZOFTInstance*> m_instance{nullptr};
    TE::CSpeechEngine* m_speechEngine = nullptr;
    std::mutex m_engineLock;
    std::atomic<int> m_initResult{0};
    std::atomic<bool> m_speakerState{false};
    std::array<bool, 2> m_users{};
    std::atomic<bool> m_lowLatency{false};

public:
    // The instance lock, for callers that must hold it across a call into the engine.
    std::mutex& InstanceLock() { return m_instanceLock; }
};

}  // namespace korvane::av
