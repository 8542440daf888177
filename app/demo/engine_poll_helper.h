#pragma once
// EnginePollHelper: the SDK's poll, every 1/30 s on the GTK main loop for the life of the process.
// A process-wide paused flag makes the ticks do nothing while the application is inactive.
#include <functional>
#include <memory>

#include "platform/ui/repeating_timer.h"

namespace vyx::demo {

class EnginePollHelper {
public:
    static constexpr double kPollInterval = 1.0 / 30.0;  // s

    // Once per process: creates the helper and starts its timer calling poll; later calls do nothing.
    static void createEnginePollHelper(std::function<void()> poll);
    // Stops the timer and drops the helper.
    static void destroyEnginePollHelper();
    static void pauseEnginePollHelper();
    static void resumeEnginePollHelper();
    static bool IsPaused();

    explicit EnginePollHelper(std::function<void()> poll) : m_poll(std::move(poll)) {}
    ~EnginePollHelper() { stopTimer(); }
    void startTimer();
    void stopTimer() { m_pollTimer.Stop(); }
    // One tick: polls unless paused.
    void doPoll();

private:
    std::function<void()> m_poll;
    vyx::ui::RepeatingTimer m_pollTimer;
};

}  // namespace vyx::demo
