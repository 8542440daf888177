/*
 * Wraps the system socket calls behind 64-bit handles, where -1 means no socket. Sockets from the
 * two non-blocking creators pass through one helper that sets them up and refuses descriptors too
 * large for select(), while the blocking creator has its own path with optional timeouts.
 * Addresses stay in network byte order throughout and ports are converted from and to host order
 * at this boundary. The send and receive wrappers return 0 without a system call for unusable
 * arguments and -1 when the call itself fails, with the reason in errno. No state is kept here, so
 * the caller owns each handle until it passes it to xpsocket_close.
 */
#include "runtime/net/xpsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/base/xp_syslog.h"
#include "runtime/net/xpnet.h"

namespace {

constexpr const char* kTag = "xpnet";

// Narrows a handle to the system's descriptor type; -1 stays -1.
int Fd(int64_t sock) {
    return static_cast<int>(sock);
}

bool SetInt(int64_t sock, int level, int name, int value) {
    return setsockopt(Fd(sock), level, name, &value, sizeof(value)) == 0;
}

bool GetInt(int64_t sock, int level, int name, int& value) {
    socklen_t length = sizeof(value);
    return getsockopt(Fd(sock), level, name, &value, &length) == 0;
}

// Reads the current flags first, so that adding O_NONBLOCK keeps the others.
bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Returns a non-blocking socket or -1. Each failure after socket() closes the descriptor first, so
// the caller has nothing to release. The log flag only decides whether failures are reported.
int64_t Create(bool tcp, bool reuse, int family, bool log) {
    int fd = tcp ? socket(family, SOCK_STREAM, IPPROTO_TCP) : socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        if (log) xpsyslog(esyslog_error, kTag, __LINE__, "xpsocket_create error: xpsocket_isInvalid ");
        return -1;
    }
    if (!SetNonBlocking(fd)) {
        if (log) xpsyslog(esyslog_error, kTag, __LINE__, "xpsocket_create error: !setnonblock invalid ");
        close(fd);
        return -1;
    }
    // These options influence a later bind, so they are set before the handle is given out. Their
    // results are ignored: a socket without them is still returned.
    if (reuse) {
        SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        SetInt(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    }
    // Without this option the system rejects datagrams sent to a broadcast address.
    if (!tcp) SetInt(fd, SOL_SOCKET, SO_BROADCAST, 1);
    // The event pump's select() sets hold descriptors below the limit only: a larger one would be
    // written past their end, so it is refused here rather than handed out.
    if (fd >= XPSOCKET_SELECT_LIMIT) {
        if (log) {
            xpsyslog(esyslog_error, kTag, __LINE__,
                     "============= xpsocket_create error: xpsocket is overFlow :%d ==================", fd);
        }
        close(fd);
        return -1;
    }
    return fd;
}

// The address is already in network order and is copied as it is; only the port is converted.
sockaddr_in Address4(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ip;
    address.sin_port = htons(port);
    return address;
}

// Reads the remote end when peer is true, else the local one. On failure ip and port keep their
// old values.
bool Name4(int64_t sock, uint32_t& ip, uint16_t& port, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int rc = peer ? getpeername(Fd(sock), reinterpret_cast<sockaddr*>(&address), &length)
                  : getsockname(Fd(sock), reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) return false;
    ip = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return true;
}

// Uses sockaddr_storage because the socket may be IPv4 or IPv6. For another family the text is
// empty and port keeps its old value, yet the result is true.
bool Name6(int64_t sock, korvane::av::xp::strutf8& ip, uint16_t& port, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    int rc = peer ? getpeername(Fd(sock), reinterpret_cast<sockaddr*>(&address), &length)
                  : getsockname(Fd(sock), reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) return false;
    char text[XPNET_IPV6_TEXT_SIZE] = {};
    ip = xpnet_iptostr6(reinterpret_cast<sockaddr*>(&address), text, sizeof(text));
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return true;
}

}  // namespace

int64_t xpsocket_create(bool tcp, bool reuse) {
    return Create(tcp, reuse, AF_INET, true);
}

int64_t xpsocket_create6(bool tcp, bool reuse, int family) {
    return Create(tcp, reuse, family, false);
}

// Leaves the socket blocking, so the timeouts bound how long a send or receive may wait. A timeout
// of 0 skips the option, and such a call can then wait indefinitely.
int64_t xpsocket_create_block(bool tcp, uint32_t sendTimeout_ms, uint32_t recvTimeout_ms) {
    int fd = tcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (sendTimeout_ms != 0) {
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500 * 1000 =
        // 500000 us, which keeps the second field below one million.
        timeval tv{static_cast<time_t>(sendTimeout_ms / 1000),
                   static_cast<suseconds_t>(sendTimeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    if (recvTimeout_ms != 0) {
        timeval tv{static_cast<time_t>(recvTimeout_ms / 1000),
                   static_cast<suseconds_t>(recvTimeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    if (!tcp) SetInt(fd, SOL_SOCKET, SO_BROADCAST, 1);
    return fd;
}

bool xpsocket_isvalid(int64_t sock) {
    return sock != -1;
}

bool xpsocket_close(int64_t sock) {
    return sock != -1 && close(Fd(sock)) == 0;
}

bool xpsocket_setsendbufsize(int64_t sock, int size) {
    return SetInt(sock, SOL_SOCKET, SO_SNDBUF, size);
}
bool xpsocket_setrecvbufsize(int64_t sock, int size) {
    return SetInt(sock, SOL_SOCKET, SO_RCVBUF, size);
}
// The size may differ from the one set: Linux, for example, doubles the requested value for its
// own bookkeeping.
bool xpsocket_getsendbufsize(int64_t sock, int& size) {
    return GetInt(sock, SOL_SOCKET, SO_SNDBUF, size);
}
bool xpsocket_getrecvbufsize(int64_t sock, int& size) {
    return GetInt(sock, SOL_SOCKET, SO_RCVBUF, size);
}

// Turning this on disables Nagle's algorithm, so small writes go out without waiting for earlier
// data to be acknowledged.
bool xpsocket_setnodelay(int64_t sock, bool on) {
    return SetInt(sock, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool xpsocket_setmulticastttl(int64_t sock, uint8_t ttl) {
    return setsockopt(Fd(sock), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0;
}

// Both texts must be numeric IPv4 addresses: AI_NUMERICHOST makes getaddrinfo reject names instead
// of querying DNS.
bool xpsocket_joingroup(int64_t sock, const char* group, const char* interfaceAddress) {
    if (!group || !interfaceAddress) return false;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_family = AF_INET;
    addrinfo* groupInfo = nullptr;
    addrinfo* interfaceInfo = nullptr;
    if (getaddrinfo(group, nullptr, &hints, &groupInfo) != 0) return false;
    // The first lookup already succeeded, so its result must be released on this exit too.
    if (getaddrinfo(interfaceAddress, nullptr, &hints, &interfaceInfo) != 0) {
        freeaddrinfo(groupInfo);
        return false;
    }
    ip_mreq request{};
    // Both addresses are copied by value, so the lookup results can be freed before the options
    // are set.
    request.imr_multiaddr = reinterpret_cast<sockaddr_in*>(groupInfo->ai_addr)->sin_addr;
    request.imr_interface = reinterpret_cast<sockaddr_in*>(interfaceInfo->ai_addr)->sin_addr;
    freeaddrinfo(groupInfo);
    freeaddrinfo(interfaceInfo);
    bool ok = setsockopt(Fd(sock), IPPROTO_IP, IP_MULTICAST_IF, &request.imr_interface,
                         sizeof(request.imr_interface)) == 0;
    // The membership call comes before "&& ok" so that it runs even when choosing the outgoing
    // interface failed; the result is true only if both worked.
    ok = setsockopt(Fd(sock), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0 && ok;
    return ok;
}

// True means connected or, on a non-blocking socket, still connecting; the caller then has to wait
// for the outcome. Resolving a name can block even when the socket does not.
bool xpsocket_connect(int64_t sock, const char* host, uint16_t port) {
    uint8_t isName = 0;
    const uint32_t ip = xpnet_gethostbyname(host, &isName);
    // A null host also resolves to 0 and leaves here, so the strcmp below has a real string.
    if (ip == 0) {
        xpsyslog(esyslog_error, kTag, __LINE__, "xpsocket_connect dns[%s] fail", host ? host : "");
        return false;
    }
    const xpnet_ipstr text = xpnet_iptostr(ip);
    if (std::strcmp(text.c_str(), host) != 0) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "xpsocket_connect dns[%s->%s] ", host, text.c_str());
    }
    sockaddr_in address = Address4(ip, port);
    int rc = connect(Fd(sock), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // errno is meaningful only after a failed connect, hence the test of rc first.
    if (rc == 0 || errno == EINPROGRESS) return true;
    xpsyslog(esyslog_error, kTag, __LINE__, "xpsocket_connect error: os_error[%d]  r[%d] ", errno, rc);
    return false;
}

// An ip of 0 binds to all local interfaces, and port 0 lets the system pick one.
bool xpsocket_bind(int64_t sock, uint32_t ip, uint16_t port) {
    sockaddr_in address = Address4(ip, port);
    return bind(Fd(sock), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

bool xpsocket_listen(int64_t sock, int backlog) {
    return listen(Fd(sock), backlog) == 0;
}

// The peer's address is not collected here; xpsocket_getpeername can supply it. On a non-blocking
// listener -1 can simply mean that no connection is waiting.
int64_t xpsocket_accept(int64_t sock) {
    int fd = accept(Fd(sock), nullptr, nullptr);
    return fd < 0 ? -1 : fd;
}

int xpsocket_send(int64_t sock, const void* data, uint32_t length) {
    if (sock == -1 || !data || length == 0) return 0;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. The count can be less than length, so stream callers must send
    // the rest.
    return static_cast<int>(send(Fd(sock), data, length, MSG_NOSIGNAL));
}

// On a stream, 0 also means that the peer has finished sending, besides the rejected arguments
// tested here. With a non-blocking socket, -1 with EAGAIN means no data yet.
int xpsocket_recv(int64_t sock, void* buffer, uint32_t size) {
    if (sock == -1 || !buffer || size == 0) return 0;
    return static_cast<int>(recv(Fd(sock), buffer, size, 0));
}

// The address text is parsed by inet_addr, so host names are not resolved here.
int xpsocket_sendto(int64_t sock, const void* data, uint32_t length, const char* ipText, uint16_t port) {
    if (port == 0 || !ipText || !data || sock == -1 || length == 0) return 0;
    sockaddr_in address = Address4(inet_addr(ipText), port);
    return static_cast<int>(
        sendto(Fd(sock), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

int xpsocket_sendto(int64_t sock, const void* data, uint32_t length, uint32_t ip, uint16_t port) {
    if (port == 0 || ip == 0 || !data || sock == -1 || length == 0) return 0;
    sockaddr_in address = Address4(ip, port);
    return static_cast<int>(
        sendto(Fd(sock), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

int xpsocket_recvfrom(int64_t sock, void* buffer, uint32_t size, uint32_t& ip, uint16_t& port) {
    if (sock == -1 || !buffer || size == 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int n =
        static_cast<int>(recvfrom(Fd(sock), buffer, size, 0, reinterpret_cast<sockaddr*>(&address), &length));
    // The sender is stored only when bytes arrived; otherwise ip and port keep the caller's
    // values.
    if (n > 0) {
        ip = address.sin_addr.s_addr;
        port = ntohs(address.sin_port);
    }
    return n;
}

// A failed query also gives 0, so 0 does not prove that the socket is usable.
int xpsocket_getunreaddatalen(int64_t sock) {
    if (sock == -1) return 0;
    int waiting = 0;
    if (ioctl(Fd(sock), FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

bool xpsocket_getpeername(int64_t sock, uint32_t& ip, uint16_t& port) {
    return Name4(sock, ip, port, true);
}
bool xpsocket_getsockname(int64_t sock, uint32_t& ip, uint16_t& port) {
    return Name4(sock, ip, port, false);
}
bool xpsocket_getpeername6(int64_t sock, korvane::av::xp::strutf8& ip, uint16_t& port) {
    return Name6(sock, ip, port, true);
}
bool xpsocket_getsockname6(int64_t sock, korvane::av::xp::strutf8& ip, uint16_t& port) {
    return Name6(sock, ip, port, false);
}

// Judges by the family of the local address, so the socket need not be connected. A failed query
// is logged and gives false, the same answer as for an IPv6 socket.
bool xpsocket_isipv4(int64_t sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(Fd(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "xpsocket_isipv4 getsockname error ");
        return false;
    }
    return address.ss_family == AF_INET;
}
