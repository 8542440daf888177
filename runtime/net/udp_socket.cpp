/*
 * Runs a bound datagram socket whose descriptor lives in m_socket and, as an atomic copy, in
 * m_socketCopy for senders on other threads. Create() binds, adopts the descriptor, registers read
 * interest, raises the buffers and reports OnBind(). Read events then bring datagrams through
 * OnRecv() to the sink. When a receive fails for a lasting reason, OnRecv() closes the socket and
 * RecoverSocket() binds a new one to the address and port that Create() remembered.
 */
#include "runtime/net/udp_socket.h"

#include <cerrno>
#include <new>

#include "runtime/base/xp_syslog.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "xpudpsocket";

// Receive results that say nothing about the socket's health.
bool IsTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A new datagram socket bound to ip:port; the bound address read back. -1 on failure.
int64_t CreateBound(uint32_t ip, uint16_t port, uint32_t& boundIp, uint16_t& boundPort) {
    int64_t descriptor = xpsocket_create(false, false);
    if (descriptor == -1) return -1;
    if (!xpsocket_bind(descriptor, ip, port) || !xpsocket_getsockname(descriptor, boundIp, boundPort)) {
        xpsocket_close(descriptor);
        return -1;
    }
    return descriptor;
}
}  // namespace

CXPUDPSocket::CXPUDPSocket() {
    m_socket.SetCheckClose(0);
    m_socket.SetSink(this);
}

void CXPUDPSocket::Adopt(int64_t descriptor) {
    // Senders see -1 while m_socket changes over, so they do not pick up the old descriptor. The
    // release stores pair with the acquire load in NativeSocket().
    m_socketCopy.store(-1, std::memory_order_release);
    m_socket.Attach(descriptor);
    m_socketCopy.store(descriptor, std::memory_order_release);
}

void CXPUDPSocket::RaiseBuffers(int64_t descriptor, int& send, int& recv) {
    send = recv = 0;
    xpsocket_getsendbufsize(descriptor, send);
    if (send < static_cast<int>(kBufferSize)) {
        xpsocket_setsendbufsize(descriptor, kBufferSize);
        // The size is read back because the kernel may grant another value than the one asked for;
        // Linux, for example, caps the request and doubles it.
        xpsocket_getsendbufsize(descriptor, send);
    }
    xpsocket_getrecvbufsize(descriptor, recv);
    if (recv < static_cast<int>(kBufferSize)) {
        xpsocket_setrecvbufsize(descriptor, kBufferSize);
        xpsocket_getrecvbufsize(descriptor, recv);
    }
}

bool CXPUDPSocket::Create(uint32_t, uint32_t ip, uint16_t port) {
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
    int64_t descriptor = CreateBound(ip, port, boundIp, boundPort);
    if (descriptor == -1) return false;
    // The values read back are kept, not the arguments: with port 0 the system picks one, say
    // 40000, and RecoverSocket() must bind to 40000 again. An address of 0 stays 0 here; the local
    // address takes its place just for OnBind().
    m_bindIp = boundIp;
    m_bindPort = boundPort;
    Adopt(descriptor);
    // A socket the pump cannot watch would never receive: report that as a failed creation.
    if (!m_socket.SelectEvent(FESOCKET_EVENT_READ, 0)) {
        Close();
        return false;
    }
    int send = 0, recv = 0;
    RaiseBuffers(descriptor, send, recv);
    xpsyslog(esyslog_notice, kTag, __LINE__, "Udp Create sendbufsize[%d] recvbufsize[%d] port[%d]", send,
             recv, boundPort);
    if (m_sink) m_sink->OnBind(1, boundIp != 0 ? boundIp : xpnet_getlocalip(), boundPort, this);
    return true;
}

bool CXPUDPSocket::Attach(int64_t descriptor) {
    Adopt(descriptor);
    return m_socket.SelectEvent(FESOCKET_EVENT_READ, 0);
}

int64_t CXPUDPSocket::Detach() {
    m_socketCopy.store(-1, std::memory_order_release);
    return m_socket.Detach();
}

int CXPUDPSocket::SendTo(const char* ip, uint16_t port, const uint8_t* data, uint32_t length) {
    return xpsocket_sendto(NativeSocket(), data, length, ip, port);
}

int CXPUDPSocket::SendTo(uint32_t ip, uint16_t port, const uint8_t* data, uint32_t length) {
    return xpsocket_sendto(NativeSocket(), data, length, ip, port);
}

int CXPUDPSocket::RecvFrom(uint8_t* buffer, uint32_t size, uint32_t& ip, uint16_t& port) {
    return xpsocket_recvfrom(NativeSocket(), buffer, size, ip, port);
}

bool CXPUDPSocket::SetSendBufferSize(int size) {
    return NativeSocket() != -1 && xpsocket_setsendbufsize(NativeSocket(), size);
}

bool CXPUDPSocket::SetRecvBufferSize(int size) {
    return NativeSocket() != -1 && xpsocket_setrecvbufsize(NativeSocket(), size);
}

bool CXPUDPSocket::GetSocketName(uint32_t& ip, uint16_t& port) {
    return NativeSocket() != -1 && xpsocket_getsockname(NativeSocket(), ip, port);
}

bool CXPUDPSocket::Close() {
    m_socketCopy.store(-1, std::memory_order_release);
    return m_socket.Close();
}

void CXPUDPSocket::OnClose() {
    m_socketCopy.store(-1, std::memory_order_release);
}

void CXPUDPSocket::OnRecv() {
    // Without a sink the datagram stays unread in the queue.
    if (!m_sink) return;
    if (!m_recvBuffer) {
        // Allocated at the first read event and reused, so the data pointer given to the sink
        // holds this datagram just until the next read.
        m_recvBuffer.reset(new (std::nothrow) uint8_t[m_recvBufferSize]);
        if (!m_recvBuffer) {
            xpsyslog(esyslog_error, kTag, __LINE__, "malloc recvbuf fail len[%u]", m_recvBufferSize);
            return;
        }
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    int n = RecvFrom(m_recvBuffer.get(), m_recvBufferSize, ip, port);
    if (n > 0) {
        m_sink->OnRecv(m_recvBuffer.get(), static_cast<uint32_t>(n), ip, port, this);
        return;
    }
    // An empty datagram or a read that would block leaves the socket (and its queue) as it is.
    if (n == 0 || IsTransient(errno)) return;
    // The old descriptor still holds the port, so it is closed before RecoverSocket() binds to
    // that port again.
    Close();
    RecoverSocket();
}

void CXPUDPSocket::RecoverSocket() {
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
    int64_t descriptor = CreateBound(m_bindIp, m_bindPort, boundIp, boundPort);
    if (descriptor != -1) {
        Adopt(descriptor);
        if (m_socket.SelectEvent(FESOCKET_EVENT_READ, 0)) {
            int send = 0, recv = 0;
            RaiseBuffers(descriptor, send, recv);
            xpsyslog(esyslog_notice, kTag, __LINE__, "Udp RecoverSocket success port[%d] !!", m_bindPort);
            return;
        }
        Close();
    }
    // Reached with no descriptor left: creation failed or Close() ran above. The sink is not
    // called; this log line is the report.
    xpsyslog(esyslog_error, kTag, __LINE__, "Udp RecoverSocket fail port[%d] ?????????", m_bindPort);
}

}  // namespace korvane::av
