#pragma once
// What the render device classes need of the engine's render-device sink node. The node's graph
// side (render thread, input link, metering, digital gain) comes with the engine nodes.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/os/sys_semaphore.h"

namespace TE {

class CAudRndBase {
public:
    static constexpr int kDevStarted = 2;

    virtual ~CAudRndBase() = default;

    virtual int InitDevice() = 0;
    virtual int UninitDevice() = 0;
    virtual int StartDevice() = 0;
    virtual int StopDevice() = 0;
    // Fills length bytes for the device in pull mode: 0, or -1 when not started or a pull failed.
    virtual int GetDataToPlay(uint8_t* dst, int length) = 0;

    // Has the upstream graph fill one buffer of 16-bit PCM at the input format into out; 0 on
    // success. The graph side supplies it; without a graph nothing can be pulled.
    virtual int PullInput(std::vector<uint8_t>* out) {
        (void)out;
        return -1;
    }
    // Raises an engine event through the node's context (1005: render ready).
    virtual void NotifyEngineEvent(int event) { (void)event; }
    // Raised once at the first pull while the device runs (system playback started).
    virtual void OnPlayReady() {}

    // Signalled by every device callback.
    CZOFTSysSemaphore* GetDevEvent() { return &m_oDevEvent; }
    std::atomic<int> m_nDevState{0};
    std::atomic<bool> m_bStop{false};

protected:
    CZOFTSysSemaphore m_oDevEvent;
};

}  // namespace TE
