#pragma once
// RepeatingTimer: a repeating timer on the GTK main loop (the thread that runs it), standing in for a
// run-loop timer. At most one schedule runs per object; it ends with Stop or the object.
#include <sigc++/connection.h>

#include <functional>

namespace vyx::ui {

class RepeatingTimer {
public:
    RepeatingTimer() = default;
    ~RepeatingTimer() { Stop(); }
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Calls tick every intervalSeconds (s, rounded to whole ms, at least 1 ms) on the main loop,
    // replacing a schedule that runs.
    void Start(double intervalSeconds, std::function<void()> tick);
    // Ends the schedule; nothing when none runs.
    void Stop();
    bool IsRunning() const { return m_connection.connected(); }

private:
    sigc::connection m_connection;
    std::function<void()> m_tick;
};

}  // namespace vyx::ui
