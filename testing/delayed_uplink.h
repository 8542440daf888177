#pragma once
// A slow uplink between the members and a server on the loopback device, as a real network with delay
// and jitter holds what a member sends: the kernel's address translation turns every datagram and
// every connection for the server's ports (iptables rules the caller sets, see RedirectRules) to the
// uplink's own ports; what a member sends is held a fixed delay plus a uniform extra drawn for each
// datagram or each read of a connection, released in the order it came (so a late one holds back
// what is behind it), and sent on to the server from a socket of the uplink's own for each member.
// The server's answers go back to the member at once, and the kernel gives them the server's address
// as their source, so the member sees its server. Unlike a hold in the member's own media path, this
// holds the room's commands and keep-alives alike, so the round trip the member measures meets it as
// on a real network.
//
// The uplink's sockets carry a packet mark (kMark): the redirect rules leave marked packets alone,
// and a loss rule can let them pass, so that a member's traffic meets the same number of lossy hops
// with the uplink as without it (one on the way in, one on the way out).
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vyx::testing {

class DelayedUplink {
public:
    static constexpr uint32_t kMark = 0x7e;

    // Listens on 127.0.0.1 at free ports for what members send to the server's udpPort and tcpPort
    // (0: that protocol is not held); delayMs plus 0..jitterMs.
    DelayedUplink(uint16_t udpPort, uint16_t tcpPort, int delayMs, int jitterMs);
    ~DelayedUplink();
    DelayedUplink(const DelayedUplink&) = delete;
    DelayedUplink& operator=(const DelayedUplink&) = delete;

    // Empty when the uplink runs, else why not.
    const std::string& Error() const { return m_error; }
    uint16_t UdpPort() const { return m_udpPort; }
    uint16_t TcpPort() const { return m_tcpPort; }
    // The iptables rules (without the command) that turn the members' traffic to the uplink.
    std::vector<std::string> RedirectRules() const;
    // Datagrams, and reads of connections, held and sent on so far.
    uint64_t Forwarded() const;

private:
    struct State;
    void Loop();

    uint16_t m_serverUdp, m_serverTcp;
    int m_delayMs;
    int m_jitterMs;
    uint16_t m_udpPort = 0, m_tcpPort = 0;
    int m_udp = -1, m_tcp = -1;
    int m_wake[2] = {-1, -1};
    std::string m_error;
    State* m_state = nullptr;
    std::thread m_thread;
};

}  // namespace vyx::testing
