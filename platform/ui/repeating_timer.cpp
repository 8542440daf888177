#include "platform/ui/repeating_timer.h"

#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

namespace vyx::ui {

void RepeatingTimer::Start(double intervalSeconds, std::function<void()> tick) {
    Stop();
    m_tick = std::move(tick);
    const auto ms = static_cast<unsigned>(std::max(1.0, std::round(intervalSeconds * 1000.0)));
    m_connection = Glib::signal_timeout().connect(
        [this] {
            // A tick may stop or replace this very schedule; keep the callable alive for the call.
            auto tick = m_tick;
            if (tick) tick();
            return true;
        },
        ms);
}

void RepeatingTimer::Stop() {
    m_connection.disconnect();
}

}  // namespace vyx::ui
