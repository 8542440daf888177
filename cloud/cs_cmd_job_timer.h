#pragma once
// The one-shot retry timer of an application-command job: it ticks on the shared worker task and its
// firing runs on the main thread. Destroying it (or Detach) makes a firing already queued do nothing.

#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::av::multi::app {

class CsCmdJobTimer {
public:
    virtual ~CsCmdJobTimer() = default;
    // Arms the timer to fire once after ms (a pending firing is cancelled first).
    virtual void Arm(uint32_t ms) = 0;
    // Cancels a pending firing.
    virtual void Kill() = 0;
};

// Makes the timer a job uses; fire runs on the main thread.
using CsCmdJobTimerFactory = std::function<std::unique_ptr<CsCmdJobTimer>(std::function<void()> fire)>;

// The SDK's millisecond timer with main-thread delivery.
std::unique_ptr<CsCmdJobTimer> MakeMainThreadJobTimer(std::function<void()> fire);

}  // namespace korvane::av::multi::app
