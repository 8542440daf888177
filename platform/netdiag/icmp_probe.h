#pragma once
// The network diagnosis's view of the system: echo probes with a time-to-live, and the resolver's
// configured DNS servers. On Linux the probes go through an unprivileged ICMP datagram ("ping")
// socket, which the kernel allows only to groups inside net.ipv4.ping_group_range; its replies come
// without an IP header, and the routers' time-exceeded answers arrive on the socket's error queue
// (IP_RECVERR).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyx::netdiag {

struct ProbeAnswer {
    enum Kind { kNone, kEchoReply, kHopAnswer, kOther };
    Kind kind = kNone;
    uint32_t from = 0;  // IPv4 address of the answering host, network order
    size_t length = 0;  // bytes of the ICMP message (0 when its length is unknown)
};

class IcmpProbe {
public:
    virtual ~IcmpProbe() = default;
    // Opens the socket; false when the system refuses it.
    virtual bool Open() = 0;
    // Time-to-live of the following probes.
    virtual bool SetTtl(int ttl) = 0;
    // Sends one ICMP echo request (packet holds the whole ICMP message) to ip (network order).
    virtual bool SendEcho(uint32_t ip, const uint8_t* packet, size_t len) = 0;
    // Waits up to timeoutMs for the next answer (an echo reply or a router's answer to a probe).
    virtual ProbeAnswer Receive(int timeoutMs) = 0;
};

// A probe over the system's ICMP datagram socket.
std::unique_ptr<IcmpProbe> NewIcmpProbe();

struct DnsServer {
    int family = 0;  // AF_INET, AF_INET6 or another family
    std::string address;
};
// The resolver's configured name servers in order; false when the configuration cannot be read.
bool ResolverServers(std::vector<DnsServer>& out);

// A TCP connect to ip:port (network-order address) and two line feeds within timeoutMs; the time it
// took in ms, or -1.
long TcpPing(uint32_t ip, uint16_t port, int timeoutMs);

}  // namespace vyx::netdiag
