/*
 * Carries datagrams through a SOCKS5 UDP relay. Create binds a local socket and starts the
 * association on m_engine, whose answer arrives in OnSock5Udp; that stores the relay's address and
 * turns on read events. Until then the relay port is 0, so sends return 0 and received datagrams
 * are dropped. Outgoing payloads are copied behind a relay header in m_sendBuffer under
 * m_sendLock, while incoming ones pass through ReadRelayed, which serves both the OnRecv event and
 * RecvFrom.
 */
#include "runtime/net/socks5_proxy_udp_socket.h"

#include <cstring>
#include <new>

#include "runtime/base/xp_syslog.h"
#include "runtime/net/socks5_wire.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "xpsocks_proxy";

// Only raises the size: a buffer already at 81920 bytes or more is left alone. The second read is
// needed because the system may grant a different amount than was asked for, and size is what
// Create logs.
void RaiseBuffer(int64_t descriptor, bool send, int& size) {
    size = 0;
    auto get = send ? xpsocket_getsendbufsize : xpsocket_getrecvbufsize;
    auto set = send ? xpsocket_setsendbufsize : xpsocket_setrecvbufsize;
    get(descriptor, size);
    if (size < static_cast<int>(CXPSocks5ProxyUDPSocket::kBufferSize)) {
        set(descriptor, CXPSocks5ProxyUDPSocket::kBufferSize);
        get(descriptor, size);
    }
}

// Writes the relay header for an IPv4 destination; its length (10).
uint32_t PutIPv4Header(uint8_t* out, uint32_t ip, uint16_t port) {
    out[0] = out[1] = out[2] = 0;
    // The address is already in network order, so its bytes are copied unchanged; the port is in
    // host order and is split high byte first, so 8080 (0x1F90) becomes 1F 90.
    out[3] = 0x01;
    std::memcpy(out + 4, &ip, 4);
    out[8] = static_cast<uint8_t>(port >> 8);
    out[9] = static_cast<uint8_t>(port & 0xFF);
    return kSocks5UdpHeaderSize;
}

// Writes the relay header for a destination named by text; its length, 0 when the name is too long.
uint32_t PutNameHeader(uint8_t* out, const char* name, uint16_t port) {
    const size_t n = std::strlen(name);
    // The length travels in a single byte, so a name of 256 characters would be announced as 0.
    if (n > 255) return 0;
    out[0] = out[1] = out[2] = 0;
    out[3] = 0x03;
    out[4] = static_cast<uint8_t>(n);
    std::memcpy(out + 5, name, n);
    out[5 + n] = static_cast<uint8_t>(port >> 8);
    out[6 + n] = static_cast<uint8_t>(port & 0xFF);
    // Four fixed bytes, one length byte, the name and two port bytes: "example.com" (11
    // characters) gives 18.
    return static_cast<uint32_t>(7 + n);
}
}  // namespace

CXPSocks5ProxyUDPSocket::CXPSocks5ProxyUDPSocket() {
    // An empty datagram is a datagram, not a closed peer: it is read and ignored.
    m_udp.SetCheckClose(0);
    m_udp.SetSink(this);
    m_engine.SetSink(this);
}

CXPSocks5ProxyUDPSocket::~CXPSocks5ProxyUDPSocket() = default;

bool CXPSocks5ProxyUDPSocket::SetProxyInfo(const char* host, uint16_t port, const char* user,
                                           const char* password) {
    return SetSock5ProxyInfo(m_info, host, port, user, password);
}

bool CXPSocks5ProxyUDPSocket::Create(uint32_t timeout_ms, uint32_t ip, uint16_t port) {
    int64_t descriptor = xpsocket_create(false, false);
    if (descriptor == -1) return false;
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
    // The name is read back after the bind because port 0 lets the system choose, and the engine
    // needs the port really in use.
    if (!xpsocket_bind(descriptor, ip, port) || !xpsocket_getsockname(descriptor, boundIp, boundPort)) {
        xpsocket_close(descriptor);
        return false;
    }
    m_udp.Attach(descriptor);
    m_socketCopy.store(descriptor, std::memory_order_release);
    int send = 0, recv = 0;
    RaiseBuffer(descriptor, true, send);
    RaiseBuffer(descriptor, false, recv);
    xpsyslog(esyslog_notice, kTag, __LINE__, "Udp Create sendbufsize[%d] recvbufsize[%d]", send, recv);
    // Changing a copy keeps m_info as SetProxyInfo filled it, so a later Create starts from the
    // same settings.
    tagSock5ProxyInfo info = m_info;
    info.targetHost.clear();
    info.targetPort = boundPort;
    m_engine.SetProxyInfo(info);
    m_engine.Sock5Udp(timeout_ms);
    return true;
}

void CXPSocks5ProxyUDPSocket::OnSock5Udp(uint8_t ok, uint32_t ip, uint16_t port) {
    if (!ok) {
        // The local socket is not closed here; it stays open until Close.
        if (m_sink) m_sink->OnBind(0, 0, 0, this);
        return;
    }
    {
        // Address and port change under one lock, so a sender can't pair a new address with an old
        // port.
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_relayIp = ip;
        m_relayPort = port;
        m_relayText = xpnet_iptostr(ip).c_str();
    }
    uint32_t ownIp = ip;
    uint16_t ownPort = port;
    xpsocket_getsockname(m_udp.GetSocket(), ownIp, ownPort);
    // Reading starts only once the relay is stored, since ReadRelayed would drop whatever came
    // earlier.
    m_udp.SelectEvent(FESOCKET_EVENT_READ, 0);
    // A socket bound to every interface reports address 0, which would tell the sink nothing, so
    // the machine's local address replaces it.
    if (ownIp == 0) ownIp = xpnet_getlocalip();
    if (m_sink) m_sink->OnBind(1, ownIp, ownPort, this);
}

bool CXPSocks5ProxyUDPSocket::Attach(int64_t descriptor) {
    // Withdrawing the old descriptor first keeps senders on other threads from picking it up while
    // m_udp changes over; the new one is published only after m_udp holds it.
    m_socketCopy.store(-1, std::memory_order_release);
    m_udp.Attach(descriptor);
    m_socketCopy.store(descriptor, std::memory_order_release);
    return m_udp.SelectEvent(FESOCKET_EVENT_READ, 0);
}

int64_t CXPSocks5ProxyUDPSocket::Detach() {
    m_socketCopy.store(-1, std::memory_order_release);
    return m_udp.Detach();
}

// The nothrow form turns a failed allocation into a null pointer, so callers give up on one
// datagram instead of meeting an exception. failText must hold exactly one %u, filled with the
// buffer size. For m_sendBuffer the caller holds m_sendLock.
bool CXPSocks5ProxyUDPSocket::EnsureBuffer(std::unique_ptr<uint8_t[]>& buffer, const char* failText) {
    if (buffer) return true;
    buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
    if (!buffer) xpsyslog(esyslog_error, kTag, __LINE__, failText, kBufferSize);
    return buffer != nullptr;
}

int CXPSocks5ProxyUDPSocket::SendRelayed(uint32_t total, uint32_t length) {
    if (m_relayPort == 0) return 0;
    const int sent = xpsocket_sendto(NativeSocket(), m_sendBuffer.get(), total, m_relayIp, m_relayPort);
    // The caller sees payload bytes only: 100 bytes behind an IPv4 header make total 110, and a
    // send of 110 returns 100.
    return sent == static_cast<int>(total) ? static_cast<int>(length) : 0;
}

void CXPSocks5ProxyUDPSocket::GetRelay(uint32_t& ip, uint16_t& port) {
    // The mutex is not recursive, so this must not be called by code that already holds
    // m_sendLock, such as SendTo.
    std::lock_guard<std::mutex> guard(m_sendLock);
    ip = m_relayIp;
    port = m_relayPort;
}

int CXPSocks5ProxyUDPSocket::SendTo(const char* ip, uint16_t port, const uint8_t* data, uint32_t length) {
    if (!ip || !*ip || port == 0 || !data || length == 0) return 0;
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (!EnsureBuffer(m_sendBuffer, "SendTo malloc fail len[%u]")) return 0;
    uint32_t address = 0;
    // The broadcast address parses as a literal, so it needs its own test to be sent in the name
    // form, as in the other overload. Text that is no IPv4 literal goes to the relay as a name and
    // is not resolved here.
    const uint32_t head = Socks5IsIPv4Literal(ip, address) && address != 0xFFFFFFFFu
                              ? PutIPv4Header(m_sendBuffer.get(), address, port)
                              : PutNameHeader(m_sendBuffer.get(), ip, port);
    // With an IPv4 header the largest payload is 81920 - 10 = 81910 bytes.
    if (head == 0 || length > kBufferSize - head) return 0;
    std::memcpy(m_sendBuffer.get() + head, data, length);
    return SendRelayed(head + length, length);
}

int CXPSocks5ProxyUDPSocket::SendTo(uint32_t ip, uint16_t port, const uint8_t* data, uint32_t length) {
    if (ip == 0 || port == 0 || !data || length == 0) return 0;
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (!EnsureBuffer(m_sendBuffer, "SendTo malloc fail len[%u]")) return 0;
    const uint32_t head = ip == 0xFFFFFFFFu ? PutNameHeader(m_sendBuffer.get(), "255.255.255.255", port)
                                            : PutIPv4Header(m_sendBuffer.get(), ip, port);
    // No test for a zero head is needed: the fixed text has 15 characters, giving a header of 22
    // bytes.
    if (length > kBufferSize - head) return 0;
    std::memcpy(m_sendBuffer.get() + head, data, length);
    return SendRelayed(head + length, length);
}

int CXPSocks5ProxyUDPSocket::ReadRelayed(uint32_t& ip, uint16_t& port) {
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    const int n = xpsocket_recvfrom(m_udp.GetSocket(), m_recvBuffer.get(), kBufferSize, fromIp, fromPort);
    if (n <= 0) return 0;
    // Anyone can send to this port: only the relay speaks for the proxy.
    uint32_t relayIp = 0;
    uint16_t relayPort = 0;
    GetRelay(relayIp, relayPort);
    // A relay port of 0 means that no association has succeeded yet, so nothing can match.
    if (relayPort == 0 || fromIp != relayIp || fromPort != relayPort) return 0;
    uint32_t offset = 0;
    if (!Socks5ParseUdpHeader(std::span<const uint8_t>(m_recvBuffer.get(), static_cast<size_t>(n)), ip, port,
                              offset))
        return 0;
    // The parser accepts only IPv4 headers, so offset is 10 and a 110-byte datagram yields 100;
    // both callers rely on this when they add kSocks5UdpHeaderSize.
    return n - static_cast<int>(offset);
}

void CXPSocks5ProxyUDPSocket::OnRecv() {
    // Without a sink the datagram is not read at all, so it stays queued in the socket.
    if (!m_sink) return;
    if (!EnsureBuffer(m_recvBuffer, "malloc recvbuf fail len[%u]")) return;
    uint32_t ip = 0;
    uint16_t port = 0;
    const int n = ReadRelayed(ip, port);
    // The sink gets a pointer into m_recvBuffer, which the next read overwrites, so it must copy
    // whatever it wants to keep.
    if (n > 0)
        m_sink->OnRecv(m_recvBuffer.get() + kSocks5UdpHeaderSize, static_cast<uint32_t>(n), ip, port, this);
}

int CXPSocks5ProxyUDPSocket::RecvFrom(uint8_t* buffer, uint32_t size, uint32_t& ip, uint16_t& port) {
    if (!buffer || size == 0) return 0;
    if (!EnsureBuffer(m_recvBuffer, "malloc recvbuf fail len[%u]")) return 0;
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    const int n = ReadRelayed(fromIp, fromPort);
    if (n <= 0) return 0;
    // The whole datagram has already left the socket, so a payload longer than size loses its
    // tail: 1200 bytes read with size 1000 return 1000, and the other 200 are gone.
    const uint32_t copied = std::min(static_cast<uint32_t>(n), size);
    std::memcpy(buffer, m_recvBuffer.get() + kSocks5UdpHeaderSize, copied);
    ip = fromIp;
    port = fromPort;
    return static_cast<int>(copied);
}

bool CXPSocks5ProxyUDPSocket::SetSendBufferSize(int size) {
    return NativeSocket() != -1 && xpsocket_setsendbufsize(NativeSocket(), size);
}

bool CXPSocks5ProxyUDPSocket::SetRecvBufferSize(int size) {
    return NativeSocket() != -1 && xpsocket_setrecvbufsize(NativeSocket(), size);
}

bool CXPSocks5ProxyUDPSocket::GetSocketName(uint32_t& ip, uint16_t& port) {
    return NativeSocket() != -1 && xpsocket_getsockname(NativeSocket(), ip, port);
}

bool CXPSocks5ProxyUDPSocket::Close() {
    // The descriptor is withdrawn before anything closes, so later senders load -1. Ending the
    // control connection also ends the association at the proxy.
    m_socketCopy.store(-1, std::memory_order_release);
    m_engine.Close();
    return m_udp.Close();
}

}  // namespace korvane::av
