#pragma once
// Real devices through the sound server's client library (asynchronous API on a threaded main
// loop). Each server sink is an output device and each source an input device, except the monitors
// of sinks, which are no microphones: with only those left there is no input, and while the server's
// default source is a monitor there is no default input. Ids are ours, stable per (kind, name) for
// the life of the process. Device properties come from a cache that the server's change
// subscription keeps fresh; listeners are called on a notifier thread of the backend, so they may
// call back into it freely.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/listener_list.h"

namespace vyx::platform::audio {

class PulseBackend : public AudioBackend, public std::enable_shared_from_this<PulseBackend> {
public:
    // Connects to the server (the library's own choice of server, without autospawn) and reads the
    // device list; null when no server answers.
    static std::shared_ptr<PulseBackend> Connect();
    ~PulseBackend() override;

    const char* Name() const override { return "pulse"; }
    std::vector<DeviceInfo> Devices() override;
    int GetDevice(uint32_t id, DeviceInfo* out) override;
    int DefaultDevice(Direction dir, uint32_t* id) override;
    int AddListener(DeviceListener listener) override;
    int RemoveListener(int token) override;
    std::unique_ptr<AudioUnit> CreateUnit(UnitKind kind) override;
    // The sound server's streams carry the microphone as it is: no echo control on them.
    bool HasSystemEchoControl() const override { return false; }

    // For the units: the main loop (its lock guards every library call) and the context.
    pa_threaded_mainloop* Loop() const { return m_pLoop; }
    pa_context* Context() const { return m_pContext; }
    // The server name of a device in a direction; empty when the id has no such stream.
    std::string ServerName(Direction dir, uint32_t id);
    bool IsAlive(uint32_t id);
    // The most playback latency (ms) a stream of this process has asked for after running dry, which
    // a new playback stream starts from (0: none yet). Any thread.
    uint32_t PlaybackLatencyMs() const { return m_nPlaybackLatencyMs.load(); }
    void NotePlaybackLatencyMs(uint32_t ms);

private:
    PulseBackend() = default;
    struct Entry {
        DeviceInfo info;
        bool sink = false;
        std::string serverName;
    };
    struct Snapshot {
        std::vector<Entry> entries;
        std::string defaultSink, defaultSource;
        int pending = 0;  // replies still missing
    };
    bool Start();
    void Refresh();  // main loop thread
    void Commit();   // main loop thread, once all replies of a refresh arrived
    uint32_t IdFor(bool sink, const std::string& name);  // under m_lock
    void Post(DeviceEvent event, uint32_t id);
    void NotifierLoop();

    static void OnContextState(pa_context* c, void* self);
    static void OnSubscribe(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);
    static void OnServerInfo(pa_context* c, const pa_server_info* info, void* self);
    static void OnSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* self);
    static void OnSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* self);

    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    Snapshot m_pending;  // main loop thread only
    bool m_bRefreshAgain = false;

    std::mutex m_lock;  // guards the cache below
    std::vector<Entry> m_entries;
    std::map<std::pair<bool, std::string>, uint32_t> m_ids;
    uint32_t m_nNextId = 1;
    uint32_t m_nDefaultOut = 0, m_nDefaultIn = 0;
    bool m_bReady = false;  // first snapshot committed
    std::condition_variable m_readyCv;

    std::mutex m_notifyLock;
    std::condition_variable m_notifyCv;
    std::deque<std::pair<DeviceEvent, uint32_t>> m_queue;
    bool m_bStopping = false;
    std::thread m_notifier;
    ListenerList m_listeners;
    std::atomic<uint32_t> m_nPlaybackLatencyMs{0};
};

}  // namespace vyx::platform::audio
