/*
 * Derives a retransmission floor from a connection's round trip, hands it to the kernel and
 * remembers recent floors in a ring. ForSocket passes the kernel's figures for a socket to
 * ForRoundTrip, while Apply and Read set and fetch the socket option. Add and FloorUs share the
 * ring under m_lock.
 */
#include "platform/http/retransmit_floor.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace vyx::http {
namespace {
// The socket option that sets the floor; the C library's headers here predate its number.
constexpr int kTcpRtoMinUsOption = 45;
}  // namespace

uint32_t RetransmitFloor::ForRoundTrip(uint32_t smoothedUs, uint32_t variationUs) {
    // Widened before the multiplication, since 4 * 4000000000 does not fit in 32 bits; 100000 and
    // 20000 give 180000.
    const uint64_t wanted = uint64_t{smoothedUs} + 4 * uint64_t{variationUs};
    return static_cast<uint32_t>(std::clamp<uint64_t>(wanted, kLeastUs, kMostUs));
}

uint32_t RetransmitFloor::ForSocket(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return kLeastUs;
    return ForRoundTrip(info.tcpi_rtt, info.tcpi_rttvar);
}

bool RetransmitFloor::Apply(int fd, uint32_t floorUs) {
    const int value = static_cast<int>(std::min(floorUs, kMostUs));
    return fd >= 0 && setsockopt(fd, IPPROTO_TCP, kTcpRtoMinUsOption, &value, sizeof value) == 0;
}

uint32_t RetransmitFloor::Read(int fd) {
    int value = 0;
    socklen_t size = sizeof value;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, kTcpRtoMinUsOption, &value, &size) != 0 || value < 0) return 0;
    return static_cast<uint32_t>(value);
}

void RetransmitFloor::Add(uint32_t floorUs, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_samples[m_next] = Sample{std::min(floorUs, kMostUs), nowMs, true};
    m_next = (m_next + 1) % kRemembered;
}

uint32_t RetransmitFloor::FloorUs(uint64_t nowMs) const {
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t floor = kLeastUs;
    // The age is unsigned, so a sample stamped later than nowMs wraps to a huge age and is left
    // out.
    for (const Sample& s : m_samples)
        if (s.used && nowMs - s.atMs < kMemoryMs) floor = std::max(floor, s.floorUs);
    return floor;
}

}  // namespace vyx::http
