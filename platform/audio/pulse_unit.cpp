#include "platform/audio/pulse_unit.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/pulse_backend.h"
#include "platform/audio/pulse_loop_lock.h"

namespace vyx::platform::audio {
namespace {

constexpr int kRequestMs = 10;              // server request and record fragment size
constexpr int kTargetMs = 20;               // playback latency asked for at the start
constexpr uint32_t kTargetStepMs = 10;      // more latency asked for on each underflow
constexpr uint32_t kMostTargetMs = 80;      // the most asked for while underflows are few
constexpr uint32_t kDryMostTargetMs = 160;  // the most asked for by a playback that keeps running dry
// Underflows that come this soon after the last one counted are of the same running dry: the late
// block lands partly behind the sink's read position and the stream runs dry a second time.
constexpr auto kSameUnderflow = std::chrono::milliseconds(100);
// Past kMostTargetMs an underflow asks for more only when it comes this soon after the last one.
constexpr auto kKeepsRunningDry = std::chrono::seconds(5);
constexpr uint32_t kMaxBlockFrames = 192000 / 2;  // largest write handled in one callback round
// How often a running stream asks the server for its timing, from which its latency is taken.
constexpr auto kTimingEvery = std::chrono::milliseconds(250);
// A sink that holds more than this ahead of a new playback stream, which asks for a few ms, has
// rendered ahead for no one and keeps it (see RestartStaleSink).
constexpr pa_usec_t kStaleSinkUs = 100 * PA_USEC_PER_MSEC;

}  // namespace

PulseUnit::PulseUnit(std::shared_ptr<PulseBackend> backend, UnitKind kind)
    : m_pBackend(std::move(backend)), m_eKind(kind) {
    m_out.enabled = true;
    m_in.enabled = kind == UnitKind::kVoiceProcessing;
}

PulseUnit::~PulseUnit() {
    Uninitialize();
}

void PulseUnit::StopListening() {
    if (m_nListener != 0) m_pBackend->RemoveListener(m_nListener);
    m_nListener = 0;
}

int PulseUnit::EnableIO(Direction dir, bool on) {
    if (m_bInitialized) return kErrState;
    SideOf(dir).enabled = on;
    return kOk;
}

bool PulseUnit::IsIOEnabled(Direction dir) const {
    return SideOf(dir).enabled;
}

int PulseUnit::SetCurrentDevice(Direction dir, uint32_t deviceId) {
    if (m_bInitialized) return kErrState;
    if (deviceId != 0 && m_pBackend->ServerName(dir, deviceId).empty()) return kErrBadDevice;
    SideOf(dir).device = deviceId;
    return kOk;
}

int PulseUnit::SetStreamFormat(Direction dir, const StreamFormat& format) {
    if (format.rate < 8000 || format.rate > 192000 || format.channels < 1 || format.channels > 8)
        return kErrBadArgument;
    if (m_bInitialized) return kErrState;
    SideOf(dir).format = format;
    return kOk;
}

int PulseUnit::SetInputCallback(InputCallback callback) {
    PulseLoopLock lock(m_pBackend->Loop());
    m_fnInput = std::move(callback);
    return kOk;
}

int PulseUnit::SetRenderCallback(RenderCallback callback) {
    PulseLoopLock lock(m_pBackend->Loop());
    m_fnRender = std::move(callback);
    return kOk;
}

int PulseUnit::SetDeviceChangeCallback(DeviceChangeCallback callback) {
    PulseLoopLock lock(m_pBackend->Loop());
    m_fnDeviceChange = std::move(callback);
    return kOk;
}

void PulseUnit::OnStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseUnit*>(self)->m_pBackend->Loop(), 0);
}

void PulseUnit::OnSuccess(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseUnit*>(self)->m_pBackend->Loop(), 0);
}

void PulseUnit::Await(pa_operation* op) {
    if (op == nullptr) return;
    // An operation the server cancels (its stream went) calls no callback of its own: its state change
    // wakes the wait too.
    pa_operation_set_state_callback(
        op,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_pBackend->Loop());
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_pBackend->Loop());
    pa_operation_unref(op);
}

// A sink that no stream asks a latency of renders ahead by the most it can hold (a null sink: two
// seconds at a time), and a sink that cannot take back what it rendered (a null sink again) asks a
// stream that joins it for its first block only once that has run out: a playback started on an
// idle null sink was first asked for audio 0.6 to 2 s after it was uncorked, and a call's receiver
// found that much audio waiting when it could play at last. A sink that can take it back (a sound
// card's) holds no more than the stream asked for once the stream is connected. Suspending such an
// idle sink and resuming it starts its timeline afresh at the connected stream's latency: the stream
// is then asked for its first block within a request period. Only an idle sink is touched (nothing
// plays on it; a recording of its monitor misses the moment it is suspended).
void PulseUnit::RestartStaleSink(pa_stream* s) {
    pa_context* context = m_pBackend->Context();
    Await(pa_stream_update_timing_info(s, &PulseUnit::OnSuccess, this));
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    if (timing == nullptr || timing->sink_usec <= kStaleSinkUs) return;
    struct Query {
        pa_threaded_mainloop* loop;
        pa_sink_state_t state = PA_SINK_INVALID_STATE;
    } query{m_pBackend->Loop()};
    const uint32_t sink = pa_stream_get_device_index(s);
    Await(pa_context_get_sink_info_by_index(
        context, sink,
        [](pa_context*, const pa_sink_info* info, int, void* self) {
            auto* q = static_cast<Query*>(self);
            if (info != nullptr) q->state = info->state;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (query.state != PA_SINK_IDLE) return;
    const auto signal = [](pa_context*, int, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    // Both are sent before either answer comes, so the sink is never left suspended.
    pa_operation* suspend = pa_context_suspend_sink_by_index(context, sink, 1, signal, m_pBackend->Loop());
    pa_operation* resume = pa_context_suspend_sink_by_index(context, sink, 0, signal, m_pBackend->Loop());
    Await(suspend);
    Await(resume);
}

int PulseUnit::Connect(Direction dir) {
    Side& side = SideOf(dir);
    const std::string device = m_pBackend->ServerName(dir, side.bound);
    if (device.empty()) return kErrBadDevice;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(side.format.rate),
                              static_cast<uint8_t>(side.format.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    side.stream = pa_stream_new(m_pBackend->Context(),
                                dir == Direction::kOutput ? "vyx playback" : "vyx capture", &spec, &map);
    if (side.stream == nullptr) return kErrServer;
    pa_stream_set_state_callback(side.stream, &PulseUnit::OnStreamState, this);
    const uint32_t bytesPerMs = static_cast<uint32_t>(pa_bytes_per_second(&spec) / 1000);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // A playback starts at the latency an earlier one of this process grew to: the machine that ran it
    // dry runs this one too (a device change restarts a call's units while the game still renders),
    // and starting again from 20 ms cost the seconds after each restart gaps and a delay that stepped
    // up with every one of them.
    if (dir == Direction::kOutput) {
        m_nOutTargetMs = std::max<uint32_t>(kTargetMs, m_pBackend->PlaybackLatencyMs());
        m_outUnderflowAt = Clock::time_point{};
    }
    attr.tlength = bytesPerMs * (dir == Direction::kOutput ? m_nOutTargetMs : kTargetMs);
    // The playback never waits to fill up again after running dry (prebuf 0): the server keeps the
    // stream's timeline, playing silence for a block that comes late and skipping the late part of it,
    // like a device whose clock runs on. The speaker's echo then keeps its place against the samples
    // the engine rendered, so the echo canceller's alignment holds through a late audio thread; with
    // pre-buffering every underflow moved the echo path by the time the stream stood.
    attr.prebuf = dir == Direction::kOutput ? 0 : static_cast<uint32_t>(-1);
    attr.minreq = bytesPerMs * kRequestMs;
    attr.fragsize = bytesPerMs * kRequestMs;
    // The unit moves its streams itself (see SetCurrentDevice): the server would move a stream whose
    // device went to its own fallback, which for a record stream may be a speaker's monitor.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    int rc;
    if (dir == Direction::kOutput) {
        pa_stream_set_write_callback(side.stream, &PulseUnit::OnWrite, this);
        pa_stream_set_underflow_callback(side.stream, &PulseUnit::OnUnderflow, this);
        rc = pa_stream_connect_playback(side.stream, device.c_str(), &attr, flags, nullptr, nullptr);
    } else {
        pa_stream_set_read_callback(side.stream, &PulseUnit::OnRead, this);
        rc = pa_stream_connect_record(side.stream, device.c_str(), &attr, flags);
    }
    if (rc < 0) return kErrServer;
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(side.stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
        pa_threaded_mainloop_wait(m_pBackend->Loop());
    return state == PA_STREAM_READY ? kOk : kErrServer;
}

void PulseUnit::DisconnectSide(Side& side) {
    if (side.stream == nullptr) return;
    pa_stream_set_write_callback(side.stream, nullptr, nullptr);
    pa_stream_set_read_callback(side.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(side.stream, nullptr, nullptr);
    pa_stream_set_state_callback(side.stream, nullptr, nullptr);
    pa_stream_disconnect(side.stream);
    pa_stream_unref(side.stream);
    side.stream = nullptr;
}

void PulseUnit::Disconnect() {
    DisconnectSide(m_out);
    DisconnectSide(m_in);
}

int PulseUnit::Initialize() {
    if (m_bInitialized) return kOk;
    if (!m_out.enabled && !m_in.enabled) return kErrState;
    {
        PulseLoopLock lock(m_pBackend->Loop());
        m_writeBlock.assign(static_cast<size_t>(kMaxBlockFrames) * m_out.format.channels, 0.0f);
        for (Direction dir : {Direction::kOutput, Direction::kInput}) {
            Side& side = SideOf(dir);
            if (!side.enabled) continue;
            uint32_t fallback = 0;
            m_pBackend->DefaultDevice(dir, &fallback);
            side.follows = side.device == 0 || side.device == fallback;
            side.bound = side.follows ? fallback : side.device;
            side.current = side.bound;
            side.changes = 0;
            // A direction on the default waits for one while the server has none.
            const int rc = side.bound != 0 ? Connect(dir) : kOk;
            if (rc != kOk) {
                Disconnect();
                return rc;
            }
        }
        m_bInitialized = true;
    }
    // The backend calls its listeners on a thread of its own, without its locks.
    m_nListener = m_pBackend->AddListener([this](DeviceEvent, uint32_t) { OnDeviceEvent(); });
    return kOk;
}

void PulseUnit::OnDeviceEvent() {
    std::vector<Direction> changed;
    DeviceChangeCallback tell;
    {
        PulseLoopLock lock(m_pBackend->Loop());
        if (!m_bInitialized) return;
        FollowDevices(&changed);
        if (!changed.empty()) tell = m_fnDeviceChange;
    }
    if (tell)
        for (Direction dir : changed) tell(dir);
}

void PulseUnit::FollowDevices(std::vector<Direction>* changed) {
    for (Direction dir : {Direction::kOutput, Direction::kInput}) {
        Side& side = SideOf(dir);
        if (!side.enabled) continue;
        uint32_t now = 0;
        if (side.follows)
            m_pBackend->DefaultDevice(dir, &now);
        else if (m_pBackend->IsAlive(side.bound))
            now = side.bound;
        if (now == side.current.load()) continue;
        if (side.follows && now != side.bound) {
            DisconnectSide(side);
            side.bound = now;
            if (now != 0 && Connect(dir) != kOk) {
                DisconnectSide(side);
                side.bound = now = 0;
            }
            if (side.stream != nullptr && m_bRunning.load()) {
                if (dir == Direction::kOutput) {
                    m_outLatencyUs = 0;
                    RestartStaleSink(side.stream);
                }
                if (pa_operation* op = pa_stream_cork(side.stream, 0, nullptr, nullptr))
                    pa_operation_unref(op);
            }
        }
        side.current = now;
        ++side.changes;
        changed->push_back(dir);
    }
}

int PulseUnit::Uninitialize() {
    if (!m_bInitialized) return kOk;
    StopListening();
    Stop();
    PulseLoopLock lock(m_pBackend->Loop());
    Disconnect();
    m_bInitialized = false;
    return kOk;
}

int PulseUnit::Cork(bool cork) {
    int rc = kOk;
    for (Side* side : {&m_out, &m_in}) {
        if (side->stream == nullptr) continue;
        // A stream whose device went has nothing left to start or stop.
        const pa_stream_state_t state = pa_stream_get_state(side->stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) continue;
        if (state != PA_STREAM_READY) {
            rc = kErrServer;
            continue;
        }
        pa_operation* op = pa_stream_cork(side->stream, cork ? 1 : 0, &PulseUnit::OnSuccess, this);
        if (op == nullptr) {
            rc = kErrServer;
            continue;
        }
        Await(op);
    }
    return rc;
}

int PulseUnit::Start() {
    if (!m_bInitialized) return kErrState;
    PulseLoopLock lock(m_pBackend->Loop());
    if (m_bRunning.load()) return kOk;
    // Until the server's timing of the running streams comes in, no latency is known.
    m_outLatencyUs = m_inLatencyUs = 0;
    m_outTimingAsked = m_inTimingAsked = m_outRenderedAt = Clock::time_point{};
    m_bRunning = true;
    if (m_out.stream != nullptr && pa_stream_get_state(m_out.stream) == PA_STREAM_READY)
        RestartStaleSink(m_out.stream);
    const int rc = Cork(false);
    if (rc != kOk) m_bRunning = false;
    return rc;
}

int PulseUnit::Stop() {
    if (!m_bInitialized) return kOk;
    PulseLoopLock lock(m_pBackend->Loop());
    if (!m_bRunning.exchange(false)) return kOk;
    return Cork(true);
}

int PulseUnit::Render(float* out, uint32_t frames) {
    if (out == nullptr || m_pReady == nullptr || frames > m_nReadyFrames) return kErrBadArgument;
    std::memcpy(out, m_pReady, sizeof(float) * frames * m_in.format.channels);
    return kOk;
}

std::chrono::microseconds PulseUnit::Latency(Direction dir) const {
    if (!m_bRunning.load()) return std::chrono::microseconds(0);
    return std::chrono::microseconds((dir == Direction::kOutput ? m_outLatencyUs : m_inLatencyUs).load());
}

void PulseUnit::AskTiming(pa_stream* s, Clock::time_point* lastAsked) {
    const auto now = Clock::now();
    if (now - *lastAsked < kTimingEvery) return;
    *lastAsked = now;
    if (s == m_out.stream) m_nOutWrittenAtAsk = m_nOutWritten;
    if (pa_operation* op = pa_stream_update_timing_info(s, &PulseUnit::OnTiming, this))
        pa_operation_unref(op);
}

void PulseUnit::OnTiming(pa_stream* s, int success, void* self) {
    auto* unit = static_cast<PulseUnit*>(self);
    const pa_timing_info* timing = pa_stream_get_timing_info(s);
    if (success == 0 || timing == nullptr) return;
    if (s == unit->m_out.stream) {
        // A sample handed on when the timing was asked for waits for what the stream held then beyond
        // the sink's read position (none while it runs dry; the blocks written since come after it),
        // and for the sink's own latency.
        const int64_t held = timing->write_index -
                             static_cast<int64_t>(unit->m_nOutWritten - unit->m_nOutWrittenAtAsk) -
                             timing->read_index;
        const pa_usec_t buffered =
            held > 0 ? pa_bytes_to_usec(static_cast<uint64_t>(held), pa_stream_get_sample_spec(s)) : 0;
        unit->m_outLatencyUs = static_cast<int64_t>(buffered + timing->sink_usec);
    } else if (s == unit->m_in.stream) {
        // What waits unread in a record stream is the block being filled for the next read: only the
        // source's latency and the way to this client lie beyond it.
        unit->m_inLatencyUs = static_cast<int64_t>(timing->source_usec + timing->transport_usec);
    }
}

// A playback that ran dry asks for 10 ms more latency, up to 80 ms: a render thread that runs late on
// a busy machine then keeps ahead of the sink instead of leaving gaps, and the sink, whose latency
// follows its streams', wakes the server less often (its monitor delivered about a fifth as many
// blocks). The latency asked for is counted here: the server splits it between the sink and the
// stream's own buffer, so the buffer it reports back is only a part of it (growing that by 10 ms
// each time settled at a latency of 40 ms, and hold-ups of 40 ms still left a gap each). The
// speaker-echo test on the sound server, pinned to two cores with three busy loops, passed 6 of 10
// runs with a fixed 20 ms (in three B's voice reached A over 2.2 s late, in one A heard itself at
// -29.9 dB), 10 of 10 with the 40 ms the reported buffer settled at, and 9 of 10 with this (the one
// failure B's voice reaching A 2 s late; A heard itself at -31.8 dB in one run, at no level in the
// rest). The echo path moves with the latency, which the echo canceller's alignment follows.
//
// Of the latency asked for, the stream's buffer gets about half and a minimum request more (80 ms:
// a buffer of 50 ms, refilled when 40 ms are left), and a render callback is asked for when a request
// is free, so a render thread away for 40 ms finds the stream at the edge of running dry: at 80 ms a
// render callback held up 40 ms every 300 ms still ran the stream dry at 12 to 14 of its 17 hold-ups,
// and a hold-up that came a millisecond late left a gap of a sink block (10 ms). A playback that keeps
// running dry (underflows no more than 5 s apart) therefore goes on asking for 10 ms more, up to
// 160 ms, and stops where its underflows stop; one that runs dry now and then stays within 80 ms, and
// one that never runs dry at its first 20 ms. The two or three underflows the server reports for one
// late block count once.
//
// Growing only where it ran dry, a playback settles just above the hold-ups it meets: a render held
// up 40 ms every 300 ms (away about 50 ms) left the stream at a reported latency of 52 to 55 ms, and
// a server wake-up that came a little late then left a gap now and then. A render that comes back
// with less than a request period of the reported latency left therefore counts as running dry too:
// the same hold-ups now settle at 64 to 69 ms, with two gaps before it where there were five.
void PulseUnit::OnUnderflow(pa_stream* s, void* self) {
    static_cast<PulseUnit*>(self)->GrowOutLatency(s);
}

void PulseUnit::GrowOutLatency(pa_stream* s) {
    const pa_buffer_attr* now = pa_stream_get_buffer_attr(s);
    if (now == nullptr || !m_bRunning.load()) return;
    const auto at = Clock::now();
    const auto since = at - m_outUnderflowAt;
    if (m_outUnderflowAt != Clock::time_point{} && since < kSameUnderflow) return;
    const bool keepsRunningDry = m_outUnderflowAt != Clock::time_point{} && since <= kKeepsRunningDry;
    m_outUnderflowAt = at;
    const uint32_t most = keepsRunningDry ? kDryMostTargetMs : kMostTargetMs;
    if (m_nOutTargetMs >= most) return;
    m_nOutTargetMs = std::min<uint32_t>(most, m_nOutTargetMs + kTargetStepMs);
    m_pBackend->NotePlaybackLatencyMs(m_nOutTargetMs);
    const uint32_t bytesPerMs =
        static_cast<uint32_t>(pa_bytes_per_second(pa_stream_get_sample_spec(s)) / 1000);
    pa_buffer_attr attr = *now;
    attr.tlength = bytesPerMs * m_nOutTargetMs;
    if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

void PulseUnit::OnWrite(pa_stream* s, size_t bytes, void* self) {
    auto* unit = static_cast<PulseUnit*>(self);
    if (unit->m_bRunning.load()) unit->AskTiming(s, &unit->m_outTimingAsked);
    const size_t frameBytes = sizeof(float) * unit->m_out.format.channels;
    size_t left = bytes / frameBytes;
    while (left > 0) {
        const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(left, kMaxBlockFrames));
        float* block = unit->m_writeBlock.data();
        std::fill(block, block + frames * unit->m_out.format.channels, 0.0f);
        if (unit->m_bRunning.load() && unit->m_fnRender) {
            // Rendered a request period (10 ms) per call, like a device callback, however much the
            // server asks for at once: a sink whose latency grew asks for 70 ms and more a time, and
            // a renderer that counts its first callbacks before it plays waited that many times as long.
            const uint32_t period =
                std::max<uint32_t>(1, static_cast<uint32_t>(unit->m_out.format.rate) * kRequestMs / 1000);
            for (uint32_t at = 0; at < frames; at += period)
                unit->m_fnRender(block + static_cast<size_t>(at) * unit->m_out.format.channels,
                                 std::min(period, frames - at));
            // A render that came back with less than a request period of the playback's latency left
            // nearly ran it dry: that counts as running dry, so the latency keeps a margin above the
            // hold-ups it has met instead of settling at their edge.
            const auto back = Clock::now();
            const int64_t latencyUs = unit->m_outLatencyUs.load();
            if (unit->m_outRenderedAt != Clock::time_point{} && latencyUs > 0 &&
                back - unit->m_outRenderedAt >
                    std::chrono::microseconds(latencyUs) - std::chrono::milliseconds(kRequestMs))
                unit->GrowOutLatency(s);
            unit->m_outRenderedAt = back;
        }
        pa_stream_write(s, block, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        unit->m_nOutWritten += frames * frameBytes;
        left -= frames;
    }
}

void PulseUnit::OnRead(pa_stream* s, size_t, void* self) {
    auto* unit = static_cast<PulseUnit*>(self);
    if (unit->m_bRunning.load()) unit->AskTiming(s, &unit->m_inTimingAsked);
    const size_t frameBytes = sizeof(float) * unit->m_in.format.channels;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
        if (bytes == 0) break;
        // A hole (data null) carries no audio. A fragment is handed on in whole frames, at most one
        // request period (10 ms) per call, like a device callback: the server may deliver a large
        // backlog in one fragment.
        if (data != nullptr && unit->m_bRunning.load() && unit->m_fnInput) {
            const size_t frames = bytes / frameBytes;
            const size_t most =
                std::max<size_t>(1, static_cast<size_t>(unit->m_in.format.rate) * kRequestMs / 1000);
            const auto* samples = static_cast<const float*>(data);
            for (size_t at = 0; at < frames; at += most) {
                const size_t n = std::min(most, frames - at);
                unit->m_pReady = samples + at * unit->m_in.format.channels;
                unit->m_nReadyFrames = static_cast<uint32_t>(n);
                unit->m_fnInput(static_cast<uint32_t>(n));
            }
            unit->m_pReady = nullptr;
            unit->m_nReadyFrames = 0;
        }
        pa_stream_drop(s);
    }
}

}  // namespace vyx::platform::audio
