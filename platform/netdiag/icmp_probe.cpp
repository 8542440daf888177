/*
 * Sends ICMP echo probes and sorts what comes back; separately, it lists DNS servers and times a
 * TCP connect. Open creates the descriptor that SetTtl, SendEcho and Receive share, so it has to
 * succeed before them. Receive polls once and takes either a normal datagram or, through
 * ReadError, an entry of the error queue. Answers are not matched to the probe that caused them:
 * the caller gets only kind, sender and length. ResolverServers and TcpPing use no state of the
 * probe.
 */
#include "platform/netdiag/icmp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vyx::netdiag {

namespace {

class LinuxIcmpProbe : public IcmpProbe {
public:
    ~LinuxIcmpProbe() override {
        if (m_fd >= 0) close(m_fd);
    }
    bool Open() override {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0) return false;
        int on = 1;
        setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
        return true;
    }
    bool SetTtl(int ttl) override { return setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) == 0; }
    bool SendEcho(uint32_t ip, const uint8_t* packet, size_t len) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip;
        return sendto(m_fd, packet, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(len);
    }
    ProbeAnswer Receive(int timeoutMs) override {
        ProbeAnswer answer;
        pollfd p{m_fd, POLLIN, 0};
        // A timeout and a failed poll look the same to the caller: kind stays kNone.
        if (poll(&p, 1, timeoutMs) <= 0) return answer;
        // poll reports POLLERR without being asked for it. A pending error is taken before a
        // waiting reply, which stays queued for the next call.
        if (p.revents & POLLERR) return ReadError();
        uint8_t buffer[1000];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return answer;
        answer.from = from.sin_addr.s_addr;
        answer.length = static_cast<size_t>(n);
        answer.kind = n >= 1 && buffer[0] == ICMP_ECHOREPLY ? ProbeAnswer::kEchoReply : ProbeAnswer::kOther;
        return answer;
    }

private:
    // A router's answer to one of our probes, from the error queue.
    ProbeAnswer ReadError() {
        ProbeAnswer answer;
        uint8_t data[1000];
        uint8_t control[512];
        sockaddr_in target{};
        iovec iov{data, sizeof(data)};
        msghdr msg{};
        msg.msg_name = &target;
        msg.msg_namelen = sizeof(target);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(m_fd, &msg, MSG_ERRQUEUE);
        if (n < 0) return answer;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err err;
            std::memcpy(&err, CMSG_DATA(c), sizeof(err));
            // Locally raised errors can be queued too, so other origins are skipped. The ICMP type
            // is not examined, so an unreachable message also counts as kHopAnswer.
            if (err.ee_origin != SO_EE_ORIGIN_ICMP) continue;
            sockaddr_in offender;
            // The offender's address follows the error record in the control data, so the macro
            // needs a pointer into that buffer, not to the copy in err.
            std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                        sizeof(offender));
            answer.kind = ProbeAnswer::kHopAnswer;
            answer.from = offender.sin_addr.s_addr;
            answer.length = static_cast<size_t>(n);
        }
        return answer;
    }

    int m_fd = -1;
};

}  // namespace

std::unique_ptr<IcmpProbe> NewIcmpProbe() {
    return std::make_unique<LinuxIcmpProbe>();
}

bool ResolverServers(std::vector<DnsServer>& out) {
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0) return false;
    for (int i = 0; i < state.nscount; ++i) {
        DnsServer server;
        server.family = state.nsaddr_list[i].sin_family;
        char text[INET6_ADDRSTRLEN] = {};
        // Entries of other families stay in the list with an empty address, which keeps order and
        // count.
        if (server.family == AF_INET) inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, text, sizeof(text));
        server.address = text;
        out.push_back(server);
    }
    res_nclose(&state);
    return true;
}

long TcpPing(uint32_t ip, uint16_t port, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    long result = -1;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{fd, POLLOUT, 0};
    // poll can report POLLOUT for a refused connection too, so SO_ERROR below decides. errno is
    // read only when connect did not return 0.
    if ((rc == 0 || errno == EINPROGRESS) && poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT)) {
        int error = 0;
        socklen_t len = sizeof(error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        if (error == 0 && send(fd, "\n\n", 2, MSG_NOSIGNAL) == 2) {
            result = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
        }
    }
    close(fd);
    return result;
}

}  // namespace vyx::netdiag
