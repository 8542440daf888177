#include "server/room_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>

#include "server/listening_socket.h"
#include "server/room_frames.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr size_t kMaxDatagram = 65536;          // bytes
constexpr size_t kKeptBufferBytes = 64u << 10;  // larger idle buffers are given back
constexpr int kPollMs = 50;
constexpr int kMediaPollMs = 5;  // while media waits for the kernel's queue to drain

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

RoomListener::RoomListener() : RoomListener(Limits{}) {}

RoomListener::~RoomListener() {
    for (auto& [id, conn] : m_tcp) close(conn.fd);
    for (int fd : {m_listenFd, m_udpFd, m_wakeFd})
        if (fd >= 0) close(fd);
}

bool RoomListener::Open(const std::string& host, uint16_t tcpPort, uint16_t udpPort, std::string* error) {
    const BoundSocket tcp = ListenTcp(host, tcpPort);
    const BoundSocket udp = tcp.fd >= 0 ? BindUdp(host, udpPort) : BoundSocket{};
    if (tcp.fd < 0 || udp.fd < 0) {
        if (error) *error = tcp.fd < 0 ? tcp.error : udp.error;
        if (tcp.fd >= 0) close(tcp.fd);
        return false;
    }
    m_listenFd = tcp.fd;
    m_tcpPort = tcp.port;
    m_udpFd = udp.fd;
    m_udpPort = udp.port;
    {
        // A deep queue rides out the moments this loop is not scheduled while a flood comes in, so a
        // member's datagram arriving then still finds room. Beyond the system's cap for ordinary
        // processes the queue is asked for with the privilege to exceed it, where the server has it.
        const int want = static_cast<int>(m_limits.udpReceiveBytes);
        setsockopt(m_udpFd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        int granted = 0;
        socklen_t len = sizeof granted;
        getsockopt(m_udpFd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
        // (The kernel reports twice what it was asked for, its own overhead included.)
        if (granted < want && setsockopt(m_udpFd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) == 0)
            getsockopt(m_udpFd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
        ServerLog("udp receive queue: %d bytes", granted);
    }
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

void RoomListener::Send(ConnId id, Bytes frame, RoomServer::SendKind kind) {
    if (auto peer = m_udpPeers.find(id); peer != m_udpPeers.end()) {
        sendto(m_udpFd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&peer->second.addr),
               sizeof peer->second.addr);
        return;
    }
    auto it = m_tcp.find(id);
    if (it == m_tcp.end() || it->second.dropped) return;
    TcpConn& conn = it->second;
    if (kind == RoomServer::SendKind::kMedia) {
        if (conn.media.size() >= m_limits.mediaFrames) {
            conn.mediaDroppedSinceSent += conn.media.front().second.size();
            conn.media.pop_front();
            ++conn.mediaDropped;
        }
        conn.media.emplace_back(NowMs(), std::move(frame));
    } else {
        conn.out.insert(conn.out.end(), frame.begin(), frame.end());
    }
    // The connection cannot be closed here (the room server is mid-call): the loop closes it.
    if (!FlushTcp(conn)) {
        conn.dropped = true;
        ServerLog("conn %" PRIu64 ": dropped: %zu bytes unsent (it does not read)", id,
                  conn.out.size() - conn.outAt);
    }
}

bool RoomListener::TakeMedia(TcpConn& conn, uint64_t nowMs) {
    while (!conn.media.empty() && nowMs - conn.media.front().first > m_limits.mediaMaxAgeMs) {
        conn.mediaDroppedSinceSent += conn.media.front().second.size();
        conn.media.pop_front();
        ++conn.mediaDropped;
    }
    if (conn.media.empty()) return false;
    int unsent = 0;
    if (ioctl(conn.fd, SIOCOUTQNSD, &unsent) == 0 && static_cast<size_t>(unsent) >= m_limits.mediaUnsentBytes)
        return false;
    const Bytes& frame = conn.media.front().second;
    conn.out.insert(conn.out.end(), frame.begin(), frame.end());
    conn.media.pop_front();
    conn.mediaDroppedSinceSent = 0;
    return true;
}

bool RoomListener::FlushTcp(TcpConn& conn) {
    const uint64_t now = NowMs();
    while (conn.outAt < conn.out.size() || (conn.outAt == conn.out.size() && TakeMedia(conn, now))) {
        ssize_t n = send(conn.fd, conn.out.data() + conn.outAt, conn.out.size() - conn.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            conn.outAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    if (conn.outAt == conn.out.size()) {
        conn.out.clear();
        conn.outAt = 0;
        if (conn.out.capacity() > kKeptBufferBytes) Bytes().swap(conn.out);
    } else if (conn.outAt > kKeptBufferBytes && conn.outAt * 2 > conn.out.size()) {
        conn.out.erase(conn.out.begin(), conn.out.begin() + static_cast<std::ptrdiff_t>(conn.outAt));
        conn.outAt = 0;
    }
    return conn.out.size() - conn.outAt <= m_limits.sendCapBytes &&
           conn.mediaDroppedSinceSent <= m_limits.sendCapBytes;
}

void RoomListener::Accept(RoomServer& server) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // At the bounds, the oldest connection that has not entered makes room for the new one,
        // whatever address either came from: idle or half-sent connections cannot keep a member out.
        // (Counted only near the bounds: members are few, so the oldest not entered is found early.)
        if (m_tcp.size() >= std::min(m_limits.unentered, m_limits.connections)) {
            size_t unentered = 0;
            ConnId oldest = 0;
            for (const auto& [id, conn] : m_tcp) {
                if (server.IsEntered(id)) continue;
                ++unentered;
                if (oldest == 0 && !conn.dropped) oldest = id;
            }
            if ((unentered >= m_limits.unentered || m_tcp.size() >= m_limits.connections) && oldest != 0)
                CloseTcp(oldest, server, "the oldest not entered makes room for a new connection");
        }
        if (m_tcp.size() >= m_limits.connections) {
            ServerLog("tcp connection refused: %zu connections already, all of them members", m_tcp.size());
            close(fd);
            continue;
        }
        // Each frame leaves at once: media held back behind a small unacknowledged frame would wait
        // for its acknowledgement.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A lost frame is sent again its round trip plus 40 ms after it left, not plus the kernel's
        // 200 ms (the option's number: kernels from 6.15 on take it; older ones keep their 200 ms).
        const int rtoMinUs = 40000;
        constexpr int kTcpRtoMinUs = 45;
        setsockopt(fd, IPPROTO_TCP, kTcpRtoMinUs, &rtoMinUs, sizeof rtoMinUs);
        const ConnId id = m_nextId++;
        TcpConn& conn = m_tcp[id];
        conn.fd = fd;
        conn.enteredSeenMs = NowMs();
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        ServerLog("conn %" PRIu64 ": tcp from %s:%u", id, text, ntohs(peer.sin_port));
    }
}

bool RoomListener::ReadTcp(ConnId id, TcpConn& conn, RoomServer& server) {
    uint8_t buf[16384];
    size_t readThisRound = 0;
    while (readThisRound < m_limits.readPerRound) {
        ssize_t n = recv(conn.fd, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        readThisRound += static_cast<size_t>(n);
        conn.in.insert(conn.in.end(), buf, buf + n);
        // Frames are taken as they become whole, so the buffer holds at most one partial frame.
        size_t used = 0;
        for (;;) {
            std::span<const uint8_t> rest(conn.in.data() + used, conn.in.size() - used);
            const int64_t length = StreamFrameLength(rest);
            if (length < 0) {
                ServerLog("conn %" PRIu64 ": closed: bytes that start no frame", id);
                return false;
            }
            if (length > 0 && static_cast<size_t>(length) > m_limits.unenteredFrameBytes &&
                !server.IsEntered(id)) {
                ServerLog("conn %" PRIu64 ": closed: a frame of %" PRId64 " bytes before entering", id,
                          length);
                return false;
            }
            if (length == 0 || static_cast<size_t>(length) > rest.size()) break;
            server.OnFrame(id, rest.first(static_cast<size_t>(length)), NowMs());
            used += static_cast<size_t>(length);
            if (m_tcp.count(id) == 0) return true;  // the connection may not outlive its own frame
        }
        conn.in.erase(conn.in.begin(), conn.in.begin() + static_cast<std::ptrdiff_t>(used));
        if (conn.in.empty() && conn.in.capacity() > kKeptBufferBytes) Bytes().swap(conn.in);
    }
    return true;
}

void RoomListener::ReadUdp(RoomServer& server) {
    if (m_udpBuffer.size() != kMaxDatagram) m_udpBuffer.resize(kMaxDatagram);
    for (int datagrams = 0; datagrams < 256; ++datagrams) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(m_udpFd, m_udpBuffer.data(), m_udpBuffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0) return;
        // A datagram that starts no room frame is dropped before it costs a peer: a flood of garbage
        // from many ports would otherwise churn the peer table, at several times the cost of reading
        // it, and keep this loop from the members' datagrams queued behind it.
        const std::span<const uint8_t> frame(m_udpBuffer.data(), static_cast<size_t>(n));
        if (ClassifyFrame(frame) == FrameKind::kUnknown) {
            const auto* from = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
            ServerLog("udp datagram from %u.%u.%u.%u:%u dropped: %zu bytes that start no room frame", from[0],
                      from[1], from[2], from[3], ntohs(peer.sin_port), frame.size());
            continue;
        }
        const auto key = std::make_pair(peer.sin_addr.s_addr, peer.sin_port);
        auto it = m_udpIds.find(key);
        if (it == m_udpIds.end()) {
            if (!MakeRoomForUdpPeer(peer.sin_addr.s_addr, server, NowMs())) {
                ServerLog("udp datagram dropped: %zu peers known already, all of them members",
                          m_udpPeers.size());
                continue;
            }
            it = m_udpIds.emplace(key, m_nextId).first;
            m_udpPeers[m_nextId++] = UdpPeer{peer, 0};
            ++m_udpPeersPerHost[peer.sin_addr.s_addr];
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            ServerLog("conn %" PRIu64 ": udp from %s:%u", it->second, text, ntohs(peer.sin_port));
        }
        const uint64_t now = NowMs();
        m_udpPeers[it->second].lastMs = now;
        server.OnFrame(it->second, frame, now);
    }
}

bool RoomListener::MakeRoomForUdpPeer(uint32_t host, RoomServer& server, uint64_t nowMs) {
    const auto count = m_udpPeersPerHost.find(host);
    const bool hostFull = count != m_udpPeersPerHost.end() && count->second >= m_limits.udpPeersPerHost;
    const bool tableFull = m_udpPeers.size() >= m_limits.udpPeers;
    if (!hostFull && !tableFull) return true;
    // The oldest peer that is no member, of the same source address when that one is over its share.
    for (const auto& [id, peer] : m_udpPeers) {
        if ((hostFull && peer.addr.sin_addr.s_addr != host) || server.IsEntered(id)) continue;
        ServerLog("conn %" PRIu64 ": udp peer forgotten for a new one (%s)", id,
                  hostFull ? "too many from its address" : "too many peers");
        ForgetUdpPeer(id, server, nowMs);
        return m_udpPeers.size() < m_limits.udpPeers;
    }
    return false;
}

void RoomListener::ForgetUdpPeer(ConnId id, RoomServer& server, uint64_t nowMs) {
    const auto it = m_udpPeers.find(id);
    if (it == m_udpPeers.end()) return;
    const uint32_t host = it->second.addr.sin_addr.s_addr;
    m_udpIds.erase(std::make_pair(host, it->second.addr.sin_port));
    if (auto count = m_udpPeersPerHost.find(host); count != m_udpPeersPerHost.end() && --count->second == 0)
        m_udpPeersPerHost.erase(count);
    m_udpPeers.erase(it);
    server.OnClose(id, nowMs);
}

void RoomListener::CloseTcp(ConnId id, RoomServer& server, const char* why) {
    auto it = m_tcp.find(id);
    if (it == m_tcp.end()) return;
    close(it->second.fd);
    const uint64_t late = it->second.mediaDropped;
    m_tcp.erase(it);
    ServerLog("conn %" PRIu64 ": tcp closed (%s); %" PRIu64 " media frames dropped unsent", id, why, late);
    server.OnClose(id, NowMs());
}

void RoomListener::Housekeep(RoomServer& server, uint64_t nowMs) {
    std::vector<ConnId> stale;
    for (auto& [id, conn] : m_tcp) {
        if (server.IsEntered(id))
            conn.enteredSeenMs = nowMs;
        else if (nowMs - conn.enteredSeenMs >= m_limits.unenteredMs)
            stale.push_back(id);
    }
    for (ConnId id : stale) CloseTcp(id, server, "not entered");
    std::vector<ConnId> idle;
    for (const auto& [id, peer] : m_udpPeers)
        if (!server.IsEntered(id) && nowMs - peer.lastMs >= m_limits.udpIdleMs) idle.push_back(id);
    for (ConnId id : idle) ForgetUdpPeer(id, server, nowMs);
}

void RoomListener::Run(RoomServer& server) {
    uint64_t lastTick = NowMs();
    while (!m_stop) {
        std::vector<pollfd> fds = {{m_listenFd, POLLIN, 0}, {m_udpFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        std::vector<ConnId> ids;
        bool mediaWaits = false;
        for (auto& [id, conn] : m_tcp) {
            fds.push_back(
                {conn.fd, static_cast<short>(POLLIN | (conn.outAt < conn.out.size() ? POLLOUT : 0)), 0});
            ids.push_back(id);
            mediaWaits = mediaWaits || !conn.media.empty();
        }
        // Media held back while the kernel's queue drains is looked at again soon: the socket stays
        // writable meanwhile, so only a short wait notices the room for it.
        if (poll(fds.data(), fds.size(), mediaWaits ? kMediaPollMs : kPollMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) Accept(server);
        if (fds[1].revents & POLLIN) ReadUdp(server);
        for (size_t i = 0; i < ids.size(); ++i) {
            const short ev = fds[i + 3].revents;
            auto it = m_tcp.find(ids[i]);
            if (ev == 0 || it == m_tcp.end() || it->second.dropped) continue;
            bool alive = true;
            if (ev & (POLLIN | POLLHUP | POLLERR)) alive = ReadTcp(ids[i], it->second, server);
            it = m_tcp.find(ids[i]);
            if (it == m_tcp.end()) continue;
            if (alive && (ev & POLLOUT)) alive = FlushTcp(it->second);
            if (!alive) CloseTcp(ids[i], server, "ended");
        }
        for (auto& [id, conn] : m_tcp) {
            if (!conn.media.empty() && !conn.dropped && !FlushTcp(conn)) conn.dropped = true;
        }
        std::vector<ConnId> dropped;
        for (const auto& [id, conn] : m_tcp)
            if (conn.dropped) dropped.push_back(id);
        for (ConnId id : dropped) CloseTcp(id, server, "does not read");
        const uint64_t now = NowMs();
        if (now - lastTick >= 100) {
            server.OnTick(now);
            Housekeep(server, now);
            lastTick = now;
        }
    }
}

}  // namespace vyx::server
