/*
 * Runs a duplex audio unit on virtual devices: a clock thread plays the render callback's block
 * and hands over the microphone's block on each tick. Format, device and direction switches are
 * fixed before Initialize, which resolves the devices, sizes the blocks and registers a backend
 * listener; Start then launches the thread. Device events arrive through that listener and move
 * the sides while the thread runs. One lock, m_lock, separates ticks, setters and events, and it
 * is held during the render and input callbacks, so these must not call the setters.
 */
#include "platform/audio/virtual_unit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio/virtual_backend.h"

namespace vyx::platform::audio {

VirtualUnit::VirtualUnit(std::shared_ptr<VirtualBackend> backend, UnitKind kind)
    : m_pBackend(std::move(backend)), m_eKind(kind) {
    m_out.enabled = true;
    // Capture starts enabled only for the voice processing kind; other kinds need EnableIO for the
    // input before Initialize.
    m_in.enabled = kind == UnitKind::kVoiceProcessing;
}

VirtualUnit::~VirtualUnit() {
    // The listener captures this, so it is removed before the members go. Stop must follow,
    // because destroying a joinable std::thread ends the process.
    StopListening();
    Stop();
}

void VirtualUnit::StopListening() {
    // Called without m_lock, so an event already in OnDeviceEvent can still take the lock and
    // finish. Clearing the token makes a second call do nothing.
    if (m_nListener != 0) m_pBackend->RemoveListener(m_nListener);
    m_nListener = 0;
}

int VirtualUnit::EnableIO(Direction dir, bool on) {
    std::lock_guard guard(m_lock);
    if (m_bInitialized) return kErrState;
    SideOf(dir).enabled = on;
    return kOk;
}

bool VirtualUnit::IsIOEnabled(Direction dir) const {
    return SideOf(dir).enabled;
}

int VirtualUnit::SetCurrentDevice(Direction dir, uint32_t deviceId) {
    std::lock_guard guard(m_lock);
    if (m_bInitialized) return kErrState;
    // Id 0 means the default and is accepted even while no device exists; another id must resolve
    // now, and Initialize resolves it again.
    if (deviceId != 0 && m_pBackend->Resolve(dir, deviceId) == 0) return kErrBadDevice;
    SideOf(dir).requested = deviceId;
    return kOk;
}

int VirtualUnit::SetStreamFormat(Direction dir, const StreamFormat& format) {
    // The lower channel limit matters beyond validation: Run divides the block size by the channel
    // count.
    if (format.rate < 8000 || format.rate > 192000 || format.channels < 1 || format.channels > 8)
        return kErrBadArgument;
    std::lock_guard guard(m_lock);
    if (m_bInitialized) return kErrState;
    SideOf(dir).format = format;
    return kOk;
}

int VirtualUnit::SetInputCallback(InputCallback callback) {
    // Callbacks may be replaced while running. The call waits for a tick in progress, and the next
    // tick uses the new one.
    std::lock_guard guard(m_lock);
    m_fnInput = std::move(callback);
    return kOk;
}

int VirtualUnit::SetRenderCallback(RenderCallback callback) {
    std::lock_guard guard(m_lock);
    m_fnRender = std::move(callback);
    return kOk;
}

int VirtualUnit::SetDeviceChangeCallback(DeviceChangeCallback callback) {
    std::lock_guard guard(m_lock);
    m_fnDeviceChange = std::move(callback);
    return kOk;
}

int VirtualUnit::Initialize() {
    {
        std::lock_guard guard(m_lock);
        if (m_bInitialized) return kOk;
        for (Direction dir : {Direction::kOutput, Direction::kInput}) {
            Side& side = SideOf(dir);
            if (!side.enabled) continue;
            const uint32_t fallback = m_pBackend->Resolve(dir, 0);
            // Asking by id for the device that is the default at this moment also counts as
            // following. With default 7, a request for 7 moves along when the default becomes 9,
            // while a request for 5 stays on 5.
            side.follows = side.requested == 0 || side.requested == fallback;
            side.device = side.follows ? fallback : m_pBackend->Resolve(dir, side.requested);
            // Only a fixed device must exist. A following side may start with none and picks one
            // up on a later event.
            if (!side.follows && side.device == 0) return kErrBadDevice;
            side.current = side.device;
            side.changes = 0;
            // One period of interleaved samples: 48000 Hz stereo gives 48000 / 100 * 2 = 960
            // floats.
            side.block.assign(
                static_cast<size_t>(side.format.rate / (1000 / kPeriodMs)) * side.format.channels, 0.0f);
        }
        m_bInitialized = true;
    }
    // The backend calls its listeners without its own locks and holds nothing of ours.
    m_nListener = m_pBackend->AddListener([this](DeviceEvent, uint32_t) { OnDeviceEvent(); });
    return kOk;
}

void VirtualUnit::OnDeviceEvent() {
    std::vector<Direction> changed;
    DeviceChangeCallback tell;
    {
        std::lock_guard guard(m_lock);
        if (!m_bInitialized) return;
        FollowDevices(&changed);
        // The callback is copied under the lock and called after its release, so it may use the
        // unit's setters.
        if (!changed.empty()) tell = m_fnDeviceChange;
    }
    if (tell)
        for (Direction dir : changed) tell(dir);
}

void VirtualUnit::FollowDevices(std::vector<Direction>* changed) {
    for (Direction dir : {Direction::kOutput, Direction::kInput}) {
        Side& side = SideOf(dir);
        if (!side.enabled) continue;
        // A fixed side keeps its device id when the device vanishes and only reports 0, so it
        // resumes when the same id is alive again.
        const uint32_t now = side.follows ? m_pBackend->Resolve(dir, 0)
                                          : (m_pBackend->IsAlive(side.device) ? side.device : 0);
        if (now == side.current.load()) continue;
        if (side.follows) {
            // The read is ended on the old device, so this must come before side.device is
            // overwritten.
            if (dir == Direction::kInput) m_pBackend->EndMicRead(side.device, this);
            side.device = now;
            // Start announced only the device of that time; a running output has to announce
            // itself to the one it moves to.
            if (dir == Direction::kOutput && now != 0 && m_bRunning.load())
                m_pBackend->UnitStarted(now, Direction::kOutput);
        }
        side.current = now;
        ++side.changes;
        changed->push_back(dir);
    }
}

int VirtualUnit::Uninitialize() {
    // Both calls come before the lock is taken: the clock thread needs m_lock to finish, so
    // joining it under the lock would deadlock.
    StopListening();
    Stop();
    std::lock_guard guard(m_lock);
    m_bInitialized = false;
    return kOk;
}

int VirtualUnit::Start() {
    std::lock_guard guard(m_lock);
    if (!m_bInitialized) return kErrState;
    // A second Start finds the flag already set and leaves the existing thread alone.
    if (m_bRunning.exchange(true)) return kOk;
    if (m_out.enabled) m_pBackend->UnitStarted(m_out.device, Direction::kOutput);
    m_thread = std::thread([this] { Run(); });
    return kOk;
}

int VirtualUnit::Stop() {
    m_bRunning = false;
    // Waits for the tick in progress. It must not be called from the render or input callback,
    // since the thread would join itself.
    if (m_thread.joinable()) m_thread.join();
    return kOk;
}

int VirtualUnit::Render(float* out, uint32_t frames) {
    // m_nReadyFrames is nonzero only during the input callback, so fetching at another time fails
    // for one frame or more. No lock is taken because the calling thread already holds it. Each
    // call copies from the block's start: two calls for 160 frames return the same 160.
    if (out == nullptr || frames > m_nReadyFrames) return kErrBadArgument;
    std::memcpy(out, m_in.block.data(), sizeof(float) * frames * m_in.format.channels);
    return kOk;
}

void VirtualUnit::Run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (m_bRunning.load()) {
        // Deadlines are added up from the first one, so late wakeups don't accumulate into drift.
        next += std::chrono::milliseconds(kPeriodMs);
        std::this_thread::sleep_until(next);
        // Stop may have been called during the sleep; this avoids one more block.
        if (!m_bRunning.load()) break;
        std::lock_guard guard(m_lock);
        // Without a device a direction has no clock to run on: no callbacks.
        if (m_out.enabled && m_pBackend->IsAlive(m_out.device)) {
            const uint32_t frames = static_cast<uint32_t>(m_out.block.size() / m_out.format.channels);
            // Silence is played where the callback is unset or leaves samples unwritten.
            std::fill(m_out.block.begin(), m_out.block.end(), 0.0f);
            if (m_fnRender) m_fnRender(m_out.block.data(), frames);
            m_pBackend->Play(m_out.device, m_out.block.data(), frames, m_out.format.channels,
                             m_out.format.rate, next);
        }
        // A removed microphone delivers nothing, like a device that went away.
        if (m_in.enabled && m_pBackend->IsAlive(m_in.device)) {
            const uint32_t frames = static_cast<uint32_t>(m_in.block.size() / m_in.format.channels);
            m_pBackend->ReadMic(m_in.device, this, m_in.block.data(), frames, m_in.format.channels,
                                m_in.format.rate, next);
            m_nReadyFrames = frames;
            if (m_fnInput) m_fnInput(frames);
            m_nReadyFrames = 0;
        }
    }
    // A stopped unit no longer shares the microphone's run with the others.
    std::lock_guard guard(m_lock);
    if (m_in.enabled) m_pBackend->EndMicRead(m_in.device, this);
}

}  // namespace vyx::platform::audio
