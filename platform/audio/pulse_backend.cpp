/*
 * Keeps a local copy of the sound server's sinks and sources and tells listeners what changed
 * between two readings of it. A change notice makes Refresh send three requests; their replies
 * fill m_pending on the main loop thread, and the last one to arrive runs Commit. Commit compares
 * the new snapshot with the cache, replaces the cache under m_lock and queues events through Post.
 * NotifierLoop takes them off the queue on its own thread, so listeners do not hold up the main
 * loop. The query methods read the cache under m_lock and do not ask the server.
 */
#include "platform/audio/pulse_backend.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/audio/pulse_unit.h"

namespace vyx::platform::audio {
namespace {

bool MentionsHeadphones(const char* text) {
    if (text == nullptr) return false;
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold in UTF-8 text.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return lower.find("headphone") != std::string::npos || lower.find("headset") != std::string::npos;
}

}  // namespace

std::shared_ptr<PulseBackend> PulseBackend::Connect() {
    // The constructor is private, so std::make_shared could not reach it. When Start fails,
    // dropping this pointer runs the destructor, which copes with each stage Start may have
    // reached.
    std::shared_ptr<PulseBackend> backend(new PulseBackend());
    if (!backend->Start()) return nullptr;
    return backend;
}

bool PulseBackend::Start() {
    m_pLoop = pa_threaded_mainloop_new();
    if (m_pLoop == nullptr) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "vyx");
    m_pContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_pLoop), "vyx", props);
    pa_proplist_free(props);
    if (m_pContext == nullptr) return false;
    // Set before connecting, so that no state change goes by without the signal that the wait
    // below depends on.
    pa_context_set_state_callback(m_pContext, &PulseBackend::OnContextState, this);
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(m_pLoop) < 0) return false;

    pa_threaded_mainloop_lock(m_pLoop);
    pa_context_state_t state;
    // The wait releases the loop lock while it sleeps, and OnContextState wakes it. The loop ends
    // on READY, or on a failed or terminated state, which PA_CONTEXT_IS_GOOD rejects.
    while ((state = pa_context_get_state(m_pContext)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_wait(m_pLoop);
    if (state == PA_CONTEXT_READY) {
        // Subscribing comes before the first Refresh, so a device that changes while the list is
        // being read still triggers another reading.
        pa_context_set_subscribe_callback(m_pContext, &PulseBackend::OnSubscribe, this);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(m_pContext, mask, nullptr, nullptr))
            pa_operation_unref(op);
        Refresh();
    }
    // The loop thread needs this lock to deliver the replies; holding it into the wait for
    // m_bReady would keep Commit from ever running.
    pa_threaded_mainloop_unlock(m_pLoop);
    if (state != PA_CONTEXT_READY) return false;

    m_notifier = std::thread([this] { NotifierLoop(); });
    std::unique_lock guard(m_lock);
    return m_readyCv.wait_for(guard, std::chrono::seconds(5), [this] { return m_bReady; });
}

PulseBackend::~PulseBackend() {
    {
        std::lock_guard guard(m_notifyLock);
        m_bStopping = true;
    }
    m_notifyCv.notify_all();
    // The notifier goes first, while the loop and context its listeners may use still exist.
    // Events still queued are dropped.
    if (m_notifier.joinable()) m_notifier.join();
    // Stopping joins the loop thread, so the context can then be taken down without the loop lock.
    // The loop itself is freed last because the context was built on its API.
    if (m_pLoop) pa_threaded_mainloop_stop(m_pLoop);
    if (m_pContext) {
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
    }
    if (m_pLoop) pa_threaded_mainloop_free(m_pLoop);
}

void PulseBackend::OnContextState(pa_context* c, void* self) {
    auto* backend = static_cast<PulseBackend*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        // The server went away: every device is gone.
        bool hadDevices = false;
        {
            std::lock_guard guard(backend->m_lock);
            hadDevices = !backend->m_entries.empty();
            backend->m_entries.clear();
            backend->m_nDefaultOut = backend->m_nDefaultIn = 0;
        }
        // Posted after m_lock is released, and only if the cache held something, so losing an
        // empty list is not reported.
        if (hadDevices) backend->Post(DeviceEvent::kDeviceList, 0);
    }
    pa_threaded_mainloop_signal(backend->m_pLoop, 0);
}

void PulseBackend::OnSubscribe(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
    static_cast<PulseBackend*>(self)->Refresh();
}

// Must run on the loop thread or under the loop lock, as in Start. Changes during a refresh
// collapse into one flag: five notices while replies are missing cause one further refresh, not
// five.
void PulseBackend::Refresh() {
    if (m_pending.pending > 0) {
        // A refresh is in flight; run one more when it ends so nothing is missed.
        m_bRefreshAgain = true;
        return;
    }
    m_pending = Snapshot{};
    m_pending.pending = 3;
    pa_operation* ops[] = {pa_context_get_server_info(m_pContext, &PulseBackend::OnServerInfo, this),
                           pa_context_get_sink_info_list(m_pContext, &PulseBackend::OnSinkInfo, this),
                           pa_context_get_source_info_list(m_pContext, &PulseBackend::OnSourceInfo, this)};
    for (pa_operation* op : ops) {
        // Dropping our reference does not cancel the request. A null operation will bring no
        // reply, so it is taken off the count.
        if (op)
            pa_operation_unref(op);
        else
            --m_pending.pending;
    }
}

void PulseBackend::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* backend = static_cast<PulseBackend*>(self);
    if (info) {
        backend->m_pending.defaultSink = info->default_sink_name ? info->default_sink_name : "";
        backend->m_pending.defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    // A failed request (null info) counts as a reply too. The three may finish in any order, since
    // whichever brings the count to 0 commits.
    if (--backend->m_pending.pending == 0) backend->Commit();
}

void PulseBackend::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* backend = static_cast<PulseBackend*>(self);
    // The callback runs once per sink and a last time with eol nonzero, for the end of the list or
    // an error. There is no info to read then, so this must return first.
    if (eol) {
        if (--backend->m_pending.pending == 0) backend->Commit();
        return;
    }
    Entry entry;
    entry.sink = true;
    entry.serverName = info->name;
    entry.info.name = info->description ? info->description : info->name;
    entry.info.outputChannels = info->channel_map.channels;
    const bool headphones = info->active_port && (MentionsHeadphones(info->active_port->name) ||
                                                  MentionsHeadphones(info->active_port->description));
    // A sink with no active port, or whose port mentions neither word, counts as the internal
    // speaker.
    entry.info.dataSource = headphones ? DataSource::kHeadphones : DataSource::kInternalSpeaker;
    backend->m_pending.entries.push_back(std::move(entry));
}

void PulseBackend::OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* backend = static_cast<PulseBackend*>(self);
    if (eol) {
        if (--backend->m_pending.pending == 0) backend->Commit();
        return;
    }
    // A sink's monitor carries what is played, not what a microphone hears: the server falls back to
    // one when no microphone is left, and capturing it would send the room's own audio back to it.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    Entry entry;
    entry.sink = false;
    entry.serverName = info->name;
    entry.info.name = info->description ? info->description : info->name;
    entry.info.inputChannels = info->channel_map.channels;
    backend->m_pending.entries.push_back(std::move(entry));
}

uint32_t PulseBackend::IdFor(bool sink, const std::string& name) {
    // Entries are never removed, so a device that leaves and returns gets its old id. With an
    // empty map, sink "a" gets 1 and source "a" gets 2; if the sink goes and comes back it is 1
    // again. Counting from 1 leaves 0 to mean no device.
    auto [it, added] = m_ids.try_emplace({sink, name}, m_nNextId);
    if (added) ++m_nNextId;
    return it->second;
}

void PulseBackend::Commit() {
    std::vector<std::pair<DeviceEvent, uint32_t>> events;
    {
        std::lock_guard guard(m_lock);
        // Sinks first, then sources, each in the server's order.
        std::stable_sort(m_pending.entries.begin(), m_pending.entries.end(),
                         [](const Entry& a, const Entry& b) { return a.sink && !b.sink; });
        // Stays 0 when the server's default matches no entry, as with a monitor that OnSourceInfo
        // left out.
        uint32_t defaultOut = 0, defaultIn = 0;
        for (Entry& entry : m_pending.entries) {
            entry.info.id = IdFor(entry.sink, entry.serverName);
            if (entry.sink && entry.serverName == m_pending.defaultSink) defaultOut = entry.info.id;
            if (!entry.sink && entry.serverName == m_pending.defaultSource) defaultIn = entry.info.id;
        }
        // Sorted, so that a mere change of order is no event: {2, 1} and {1, 2} compare equal.
        auto ids = [](const std::vector<Entry>& list) {
            std::vector<uint32_t> out;
            for (const Entry& e : list) out.push_back(e.info.id);
            std::sort(out.begin(), out.end());
            return out;
        };
        // The first snapshot has nothing to be compared with and raises no events.
        if (m_bReady) {
            if (ids(m_entries) != ids(m_pending.entries)) events.emplace_back(DeviceEvent::kDeviceList, 0);
            if (defaultOut != m_nDefaultOut) events.emplace_back(DeviceEvent::kDefaultOutput, defaultOut);
            if (defaultIn != m_nDefaultIn) events.emplace_back(DeviceEvent::kDefaultInput, defaultIn);
            for (const Entry& now : m_pending.entries) {
                for (const Entry& before : m_entries) {
                    // Only a sink present in both snapshots can match here; a new one is covered
                    // by kDeviceList.
                    if (now.sink && before.info.id == now.info.id &&
                        before.info.dataSource != now.info.dataSource)
                        events.emplace_back(DeviceEvent::kDataSource, now.info.id);
                }
            }
        }
        m_entries = std::move(m_pending.entries);
        m_nDefaultOut = defaultOut;
        m_nDefaultIn = defaultIn;
        m_bReady = true;
    }
    m_pending = Snapshot{};
    m_readyCv.notify_all();
    // The cache is already replaced and m_lock released, so a listener that queries the backend
    // sees at least this state.
    for (const auto& [event, id] : events) Post(event, id);
    if (m_bRefreshAgain) {
        // Cleared before the call, so that a change during the new refresh can ask for yet
        // another.
        m_bRefreshAgain = false;
        Refresh();
    }
}

void PulseBackend::Post(DeviceEvent event, uint32_t id) {
    {
        std::lock_guard guard(m_notifyLock);
        m_queue.emplace_back(event, id);
    }
    m_notifyCv.notify_one();
}

void PulseBackend::NotifierLoop() {
    std::unique_lock guard(m_notifyLock);
    for (;;) {
        m_notifyCv.wait(guard, [this] { return m_bStopping || !m_queue.empty(); });
        if (m_bStopping) return;
        // Copied out, because pop_front destroys the element.
        const auto [event, id] = m_queue.front();
        m_queue.pop_front();
        // Unlocked during the calls, so Post can go on queueing from the loop thread while a
        // listener runs.
        guard.unlock();
        m_listeners.Notify({{event, id}});
        guard.lock();
    }
}

std::vector<DeviceInfo> PulseBackend::Devices() {
    std::lock_guard guard(m_lock);
    std::vector<DeviceInfo> list;
    for (const Entry& entry : m_entries) list.push_back(entry.info);
    return list;
}

int PulseBackend::GetDevice(uint32_t id, DeviceInfo* out) {
    if (out == nullptr) return kErrBadArgument;
    std::lock_guard guard(m_lock);
    for (const Entry& entry : m_entries) {
        if (entry.info.id == id) {
            *out = entry.info;
            return kOk;
        }
    }
    return kErrBadDevice;
}

int PulseBackend::DefaultDevice(Direction dir, uint32_t* id) {
    if (id == nullptr) return kErrBadArgument;
    std::lock_guard guard(m_lock);
    *id = dir == Direction::kOutput ? m_nDefaultOut : m_nDefaultIn;
    // The id is written even on kErrNoDevice, as 0.
    return *id == 0 ? kErrNoDevice : kOk;
}

std::string PulseBackend::ServerName(Direction dir, uint32_t id) {
    std::lock_guard guard(m_lock);
    for (const Entry& entry : m_entries) {
        // The direction must match as well: a sink's id asked for as input gives an empty name.
        if (entry.info.id == id && entry.sink == (dir == Direction::kOutput)) return entry.serverName;
    }
    return {};
}

void PulseBackend::NotePlaybackLatencyMs(uint32_t ms) {
    uint32_t known = m_nPlaybackLatencyMs.load();
    // Only ever raises the value. With 40 stored and ms 80, a failed exchange reloads known: if
    // another thread has stored 100, the loop ends and 100 stays; if it is still 40, it tries
    // again.
    while (ms > known && !m_nPlaybackLatencyMs.compare_exchange_weak(known, ms)) {
    }
}

bool PulseBackend::IsAlive(uint32_t id) {
    DeviceInfo info;
    return GetDevice(id, &info) == kOk;
}

int PulseBackend::AddListener(DeviceListener listener) {
    return m_listeners.Add(std::move(listener));
}

int PulseBackend::RemoveListener(int token) {
    return m_listeners.Remove(token);
}

std::unique_ptr<AudioUnit> PulseBackend::CreateUnit(UnitKind kind) {
    // shared_from_this needs a shared_ptr owner, which Connect provides.
    return std::make_unique<PulseUnit>(shared_from_this(), kind);
}

}  // namespace vyx::platform::audio
