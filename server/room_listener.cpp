#include "server/room_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>

#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr size_t kMaxDatagram = 65536;      // bytes
constexpr size_t kMaxQueuedOut = 4u << 20;  // unsent bytes a TCP connection may hold before it is dropped
constexpr int kPollMs = 50;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int BoundSocket(int type, const std::string& host, uint16_t port, uint16_t& bound) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

RoomListener::~RoomListener() {
    for (auto& [id, conn] : m_tcp) close(conn.fd);
    for (int fd : {m_listenFd, m_udpFd, m_wakeFd})
        if (fd >= 0) close(fd);
}

bool RoomListener::Open(const std::string& host, uint16_t tcpPort, uint16_t udpPort) {
    m_listenFd = BoundSocket(SOCK_STREAM, host, tcpPort, m_tcpPort);
    m_udpFd = BoundSocket(SOCK_DGRAM, host, udpPort, m_udpPort);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_listenFd >= 0 && m_udpFd >= 0 && m_wakeFd >= 0;
}

void RoomListener::Stop() {
    m_stop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

void RoomListener::Send(ConnId id, Bytes frame) {
    if (auto peer = m_udpPeers.find(id); peer != m_udpPeers.end()) {
        sendto(m_udpFd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&peer->second),
               sizeof peer->second);
        return;
    }
    auto it = m_tcp.find(id);
    if (it == m_tcp.end()) return;
    TcpConn& conn = it->second;
    conn.out.insert(conn.out.end(), frame.begin(), frame.end());
    FlushTcp(conn);
}

bool RoomListener::FlushTcp(TcpConn& conn) {
    while (!conn.out.empty()) {
        ssize_t n = send(conn.fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            conn.out.erase(conn.out.begin(), conn.out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return conn.out.size() <= kMaxQueuedOut;
}

void RoomListener::Accept() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const ConnId id = m_nextId++;
        m_tcp[id].fd = fd;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        ServerLog("conn %" PRIu64 ": tcp from %s:%u", id, text, ntohs(peer.sin_port));
    }
}

bool RoomListener::ReadTcp(ConnId id, TcpConn& conn, RoomServer& server) {
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = recv(conn.fd, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        conn.in.insert(conn.in.end(), buf, buf + n);
    }
    size_t used = 0;
    for (;;) {
        std::span<const uint8_t> rest(conn.in.data() + used, conn.in.size() - used);
        const int64_t length = StreamFrameLength(rest);
        if (length < 0) {
            ServerLog("conn %" PRIu64 ": closed: bytes that start no frame", id);
            return false;
        }
        if (length == 0 || static_cast<size_t>(length) > rest.size()) break;
        server.OnFrame(id, rest.first(static_cast<size_t>(length)), NowMs());
        used += static_cast<size_t>(length);
        if (m_tcp.count(id) == 0) return true;  // the connection may not outlive its own frame
    }
    conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

void RoomListener::ReadUdp(RoomServer& server) {
    Bytes buf(kMaxDatagram);
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(m_udpFd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0) return;
        const auto key = std::make_pair(peer.sin_addr.s_addr, peer.sin_port);
        auto [it, added] = m_udpIds.try_emplace(key, m_nextId);
        if (added) {
            m_udpPeers[m_nextId++] = peer;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            ServerLog("conn %" PRIu64 ": udp from %s:%u", it->second, text, ntohs(peer.sin_port));
        }
        if (n > 0)
            server.OnFrame(it->second, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), NowMs());
    }
}

void RoomListener::CloseTcp(ConnId id, RoomServer& server) {
    auto it = m_tcp.find(id);
    if (it == m_tcp.end()) return;
    close(it->second.fd);
    m_tcp.erase(it);
    ServerLog("conn %" PRIu64 ": tcp closed", id);
    server.OnClose(id, NowMs());
}

void RoomListener::Run(RoomServer& server) {
    uint64_t lastTick = NowMs();
    while (!m_stop) {
        std::vector<pollfd> fds = {{m_listenFd, POLLIN, 0}, {m_udpFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        std::vector<ConnId> ids;
        for (auto& [id, conn] : m_tcp) {
            fds.push_back({conn.fd, static_cast<short>(POLLIN | (conn.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        if (poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) Accept();
        if (fds[1].revents & POLLIN) ReadUdp(server);
        for (size_t i = 0; i < ids.size(); ++i) {
            const short ev = fds[i + 3].revents;
            auto it = m_tcp.find(ids[i]);
            if (ev == 0 || it == m_tcp.end()) continue;
            bool alive = true;
            if (ev & (POLLIN | POLLHUP | POLLERR)) alive = ReadTcp(ids[i], it->second, server);
            it = m_tcp.find(ids[i]);
            if (it == m_tcp.end()) continue;
            if (alive && (ev & POLLOUT)) alive = FlushTcp(it->second);
            if (!alive) CloseTcp(ids[i], server);
        }
        const uint64_t now = NowMs();
        if (now - lastTick >= 100) {
            server.OnTick(now);
            lastTick = now;
        }
    }
}

}  // namespace vyx::server
