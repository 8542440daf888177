#pragma once
// A slow network path for the datagrams members send to a server on the loopback device, as a real
// uplink with delay and jitter holds them: every datagram for the server's port is turned by the
// kernel's address translation (an iptables rule the caller sets, see RedirectRule) to this path's
// port, held a fixed delay plus a uniform extra drawn for each datagram, released in the order it
// came (so a late one holds back those behind it), and sent on to the server from a socket of the
// path's own for each member. The server's answers go back to the member at once, and the kernel
// gives them the server's address as their source, so the member sees its server. Unlike a hold in
// the member's own media path, this holds the room's commands and keep-alives alike, so the round
// trip the member measures meets it as on a real network.
//
// The path's sockets carry a packet mark (kMark): the redirect rule leaves marked datagrams alone,
// and a loss rule can let them pass, so that a member's traffic meets the same number of lossy hops
// with the path as without it (one on the way in, one on the way out).
#include <cstdint>
#include <string>
#include <thread>

namespace vyx::testing {

class DelayedUdpPath {
public:
    static constexpr uint32_t kMark = 0x7e;

    // Listens on 127.0.0.1 at a free port; delayMs plus 0..jitterMs for each datagram to serverPort.
    DelayedUdpPath(uint16_t serverPort, int delayMs, int jitterMs);
    ~DelayedUdpPath();
    DelayedUdpPath(const DelayedUdpPath&) = delete;
    DelayedUdpPath& operator=(const DelayedUdpPath&) = delete;

    // Empty when the path runs, else why not.
    const std::string& Error() const { return m_error; }
    uint16_t Port() const { return m_port; }
    // The iptables rule (without the command) that turns the members' datagrams to this path.
    std::string RedirectRule() const;
    // Datagrams held and sent on so far.
    uint64_t Forwarded() const;

private:
    struct State;
    void Loop();

    uint16_t m_serverPort;
    int m_delayMs;
    int m_jitterMs;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::string m_error;
    State* m_state = nullptr;
    std::thread m_thread;
};

}  // namespace vyx::testing
