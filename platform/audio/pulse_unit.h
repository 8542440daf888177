#pragma once
// An I/O unit over the sound server: one playback stream and/or one record stream in 32-bit float
// at the client format, with small buffers (10 ms requests, 20 ms target) for low latency. The
// streams are connected corked by Initialize; Start and Stop uncork and cork them. The callbacks
// run on the backend's main-loop thread.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/audio/audio_unit.h"

namespace vyx::platform::audio {

class PulseBackend;

class PulseUnit : public AudioUnit {
public:
    PulseUnit(std::shared_ptr<PulseBackend> backend, UnitKind kind);
    ~PulseUnit() override;

    UnitKind Kind() const override { return m_eKind; }
    int EnableIO(Direction dir, bool on) override;
    bool IsIOEnabled(Direction dir) const override;
    int SetCurrentDevice(Direction dir, uint32_t deviceId) override;
    uint32_t CurrentDevice(Direction dir) const override { return SideOf(dir).current.load(); }
    uint32_t DeviceChanges(Direction dir) const override { return SideOf(dir).changes.load(); }
    int SetStreamFormat(Direction dir, const StreamFormat& format) override;
    int SetInputCallback(InputCallback callback) override;
    int SetRenderCallback(RenderCallback callback) override;
    int SetDeviceChangeCallback(DeviceChangeCallback callback) override;
    int Initialize() override;
    int Uninitialize() override;
    int Start() override;
    int Stop() override;
    bool IsRunning() const override { return m_bRunning.load(); }
    int Render(float* out, uint32_t frames) override;
    // From the server's timing of the running stream, asked for every quarter second from the
    // stream's callbacks: the playback stream's latency (what the stream holds and the sink's own
    // latency), and the source's latency for the record stream.
    std::chrono::microseconds Latency(Direction dir) const override;

private:
    struct Side {
        bool enabled = false;
        uint32_t device = 0;               // asked for; 0: the server's default
        bool follows = false;              // opened on the default: stays on it
        uint32_t bound = 0;                // the device the stream is connected to; 0: no stream
        std::atomic<uint32_t> current{0};  // the device in use now; 0: none
        std::atomic<uint32_t> changes{0};
        StreamFormat format;
        pa_stream* stream = nullptr;
    };
    Side& SideOf(Direction dir) { return dir == Direction::kOutput ? m_out : m_in; }
    const Side& SideOf(Direction dir) const { return dir == Direction::kOutput ? m_out : m_in; }
    // Connects a direction's stream to side.bound (never moved by the server: a stream whose device
    // goes ends); under the main-loop lock.
    int Connect(Direction dir);
    void Disconnect();                       // under the main-loop lock
    static void DisconnectSide(Side& side);  // under the main-loop lock
    // A device appeared, went, or a default changed: the directions follow (backend's listener thread).
    void OnDeviceEvent();
    // The directions follow the devices; the ones that changed are added to changed. Under the
    // main-loop lock.
    void FollowDevices(std::vector<Direction>* changed);
    void StopListening();
    int Cork(bool cork);  // under the main-loop lock; waits for the server
    // Under the main-loop lock: waits for op to finish and releases it (none: returns at once).
    void Await(pa_operation* op);
    // Under the main-loop lock, before a connected playback stream s is uncorked: restarts the sink it
    // plays on when that is idle and has rendered far ahead of the stream's latency, so that the
    // stream's first block is asked for at once; waits for the server.
    void RestartStaleSink(pa_stream* s);

    static void OnStreamState(pa_stream* s, void* self);
    static void OnUnderflow(pa_stream* s, void* self);
    // Asks for more playback latency after the playback ran dry or nearly so (main-loop thread).
    void GrowOutLatency(pa_stream* s);
    static void OnWrite(pa_stream* s, size_t bytes, void* self);
    static void OnRead(pa_stream* s, size_t bytes, void* self);
    static void OnSuccess(pa_stream* s, int success, void* self);
    static void OnTiming(pa_stream* s, int success, void* self);
    using Clock = std::chrono::steady_clock;
    // On the main-loop thread: asks for the stream's timing once the last ask is old enough.
    void AskTiming(pa_stream* s, Clock::time_point* lastAsked);

    std::shared_ptr<PulseBackend> m_pBackend;
    UnitKind m_eKind;
    Side m_out, m_in;
    InputCallback m_fnInput;
    RenderCallback m_fnRender;
    DeviceChangeCallback m_fnDeviceChange;
    bool m_bInitialized = false;
    int m_nListener = 0;  // the backend listener's token while initialised; 0: none
    std::atomic<bool> m_bRunning{false};
    std::vector<float> m_writeBlock;  // render scratch, sized at Initialize
    const float* m_pReady = nullptr;  // input the current input callback may fetch
    uint32_t m_nReadyFrames = 0;
    std::atomic<int64_t> m_outLatencyUs{0}, m_inLatencyUs{0};  // from the last timing of each stream
    Clock::time_point m_outTimingAsked{}, m_inTimingAsked{};   // on the main-loop thread
    uint64_t m_nOutWritten = 0, m_nOutWrittenAtAsk = 0;        // playback bytes written, main-loop thread
    // The playback's latency asked of the server (ms), grown on each underflow; main-loop thread.
    uint32_t m_nOutTargetMs = 0;
    Clock::time_point m_outUnderflowAt{};  // the last underflow counted; main-loop thread
    Clock::time_point m_outRenderedAt{};   // when the last render callback returned; main-loop thread
};

}  // namespace vyx::platform::audio
