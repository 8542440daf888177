#pragma once

#include <atomic>
#include <vector>

#include "engine/graph/sigslot.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

class AudioUnitCallbackDelegate;

// Stands in for the hardware while the device unit is in an idle state: every 500 ms until stopped
// it marks a route change so the jitter buffers keep taking packets. It also holds copies of the
// registered delegates and two 96000-byte scratch buffers for the engine's external feeds.
class CVRTick : public TE::CSysThread, public TE::has_slots {
public:
    CVRTick();
    ~CVRTick() override;

    int SysThreadProc() override;
    virtual int StartPlayout() { return Start(); }
    virtual int StopPlayout() { return Stop(); }
    virtual int StartRecording() { return Start(); }
    virtual int StopRecording() { return Stop(); }

    // Stops, then starts the thread; 0 or the thread error.
    int Start();
    // Wakes and joins the thread; 0.
    int Stop();
    bool IsStopped() const { return m_bStopped.load(); }

    AudioUnitCallbackDelegate* m_pCapDelegate = nullptr;
    AudioUnitCallbackDelegate* m_pPlayDelegate = nullptr;
    std::vector<uint8_t> m_scratch1;  // 96000 bytes, zeroed
    std::vector<uint8_t> m_scratch2;  // 96000 bytes, zeroed; the external render feed pulls into it

    static constexpr int kPeriodMs = 500;

private:
    std::atomic<bool> m_bStopped{true};
    TE::CZOFTSysSemaphore m_oWake;
};
