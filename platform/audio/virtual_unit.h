#pragma once
// An I/O unit over virtual devices, clocked in real time by a thread of its own: every 10 ms it
// asks the render callback for the output block and hands the microphone's block to the input
// callback.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_unit.h"

namespace vyx::platform::audio {

class VirtualBackend;

class VirtualUnit : public AudioUnit {
public:
    VirtualUnit(std::shared_ptr<VirtualBackend> backend, UnitKind kind);
    ~VirtualUnit() override;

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
    // None: a block is heard up to the tick that hands it on, and a block rendered at a tick is
    // played from that tick on.
    std::chrono::microseconds Latency(Direction) const override { return std::chrono::microseconds(0); }

    static constexpr int kPeriodMs = 10;  // clock period of the unit's thread

private:
    struct Side {
        bool enabled = false;
        uint32_t requested = 0;  // 0: default device
        uint32_t device = 0;     // resolved at Initialize, moved with the default when follows
        bool follows = false;    // opened on the default: stays on it
        std::atomic<uint32_t> current{0};  // the device in use now; 0: none
        std::atomic<uint32_t> changes{0};
        StreamFormat format;
        std::vector<float> block;  // one period of client audio
    };
    Side& SideOf(Direction dir) { return dir == Direction::kOutput ? m_out : m_in; }
    const Side& SideOf(Direction dir) const { return dir == Direction::kOutput ? m_out : m_in; }
    void Run();
    // A device appeared, went, or a default changed: the directions follow (backend's listener).
    void OnDeviceEvent();
    // The directions follow the devices; the ones that changed are added to changed. Under m_lock.
    void FollowDevices(std::vector<Direction>* changed);
    void StopListening();

    std::shared_ptr<VirtualBackend> m_pBackend;
    UnitKind m_eKind;
    std::mutex m_lock;  // guards the configuration against the clock thread
    Side m_out, m_in;
    InputCallback m_fnInput;
    RenderCallback m_fnRender;
    DeviceChangeCallback m_fnDeviceChange;
    bool m_bInitialized = false;
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
    uint32_t m_nReadyFrames = 0;  // input frames the current input callback may fetch
    int m_nListener = 0;          // the backend listener's token while initialised; 0: none
};

}  // namespace vyx::platform::audio
