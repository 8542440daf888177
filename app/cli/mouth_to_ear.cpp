#include "app/cli/mouth_to_ear.h"

#include <algorithm>
#include <cstdlib>

namespace vyx::cli {

long TipsFigure(const std::string& tips, const std::string& name) {
    const size_t at = tips.find(name + "=");
    if (at == std::string::npos) return -1;
    return std::strtol(tips.c_str() + at + name.size() + 1, nullptr, 10);
}

long TipsNumberAfter(const std::string& tips, const std::string& key) {
    const size_t at = tips.find(key);
    if (at == std::string::npos) return -1;
    const char* start = tips.c_str() + at + key.size();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    return end == start ? -1 : value;
}

void PathRoundTrip::Add(long ms) {
    if (ms < 0 || (ms == 0 && !m_answered)) {
        m_unheld = std::max(m_unheld, ms);
        return;
    }
    m_answered = true;
    m_readings[m_next] = ms;
    m_next = (m_next + 1) % kWindow;
    m_count = std::min(m_count + 1, kWindow);
}

long PathRoundTrip::Ms() const {
    if (m_count == 0) return m_unheld;
    return *std::min_element(m_readings, m_readings + m_count);
}

// The estimate: the network one way (half the path's round trip, which the caller keeps with
// PathRoundTrip: a single hello's round trip would count again the jitter, queue and re-sending waits
// the engine's age holds), the time received audio waits in the reliable-UDP transport when it
// carries the media ("udt_hold="), then how long the audio being played has waited since its
// capture beyond the least time a complete packet of the speaker took to reach the engine ("AGE:" in
// the engine's statistics: the wait for the rest of its packet to be captured, whatever the packet's
// length, what each packet spent beyond the fastest one in the speaker's queues and on the way, and
// this member's jitter buffer with its decoder), or while that is not known yet the jitter buffer
// with its decoder alone ("PLAY:") with the speaker's packet length ("packed_ms="; the members of a
// room send packets of one length), and this member's devices' delay ("delay:...ms"); -1 while the
// engine has no playout yet. A packet the transport holds has waited there before the engine saw
// it, so the engine's age does not hold that wait (a voice call's audio leaves the transport as it
// arrives: a few ms). The speaker's capture processing and encoder look-ahead hold its audio back
// before the capture stamps its packets carry, where no age measured here can see them: this
// member's own ("SEND:"), from the same engine, stands for the speaker's, as its devices' delay does.
long MouthToEarMs(const std::string& tips, long rttMs) {
    const long buffered = TipsNumberAfter(tips, "PLAY:");
    if (buffered <= 0) return -1;
    const long age = TipsNumberAfter(tips, "AGE:");
    const long transport = std::max(0L, TipsFigure(tips, "udt_hold"));
    const long packet = std::max(0L, TipsFigure(tips, "packed_ms"));
    const long playout = transport + (age > 0 ? age : buffered + packet);
    const long device = std::max(0L, TipsNumberAfter(tips, "\ndelay:"));
    const long send = std::max(0L, TipsNumberAfter(tips, "SEND:"));
    return send + std::max(0L, rttMs) / 2 + playout + device;
}

}  // namespace vyx::cli
