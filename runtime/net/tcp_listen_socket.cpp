/*
 * Opens or adopts a listening descriptor, watches it for accept events through m_socket and passes
 * them to the sink. Listen() and Attach() store the accept deadline before WatchAccept() reads it.
 * OnRecv() re-arms the watch when a deadline is set and then calls the sink, which takes the
 * connection with Accept().
 */
#include "runtime/net/tcp_listen_socket.h"

#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"

namespace korvane::av {

CXPTCPListenSocket::CXPTCPListenSocket() {
    m_socket.SetSink(this);
}

bool CXPTCPListenSocket::WatchAccept() {
    if (m_acceptTimeout == kNoAcceptTimeout) return m_socket.SelectEvent(FESOCKET_EVENT_ACCEPT, 0);
    return m_socket.SelectEventOnce(FESOCKET_EVENT_ACCEPT, m_acceptTimeout);
}

bool CXPTCPListenSocket::Listen(uint32_t ip, uint16_t port, uint32_t acceptTimeout_ms, int backlog) {
    const int64_t descriptor = xpsocket_create(true, false);
    if (descriptor == -1) return false;
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
    if (!xpsocket_bind(descriptor, ip, port) || !xpsocket_listen(descriptor, backlog) ||
        !xpsocket_getsockname(descriptor, boundIp, boundPort)) {
        // Until m_socket.Attach() the descriptor belongs to this function, so failures close it
        // directly; later failures go through m_socket.Close().
        xpsocket_close(descriptor);
        return false;
    }
    m_socket.Attach(descriptor);
    m_acceptTimeout = acceptTimeout_ms;
    if (!WatchAccept()) {
        m_socket.Close();
        return false;
    }
    if (boundIp == 0) boundIp = xpnet_getlocalip();
    if (m_sink) m_sink->OnListen(boundIp, boundPort, this);
    return true;
}

bool CXPTCPListenSocket::Attach(int64_t descriptor, uint32_t acceptTimeout_ms) {
    if (descriptor == -1) return false;
    m_socket.Attach(descriptor);
    m_acceptTimeout = acceptTimeout_ms;
    WatchAccept();
    return true;
}

int64_t CXPTCPListenSocket::Accept() {
    if (m_socket.GetSocket() == -1) return -1;
    return xpsocket_accept(m_socket.GetSocket());
}

bool CXPTCPListenSocket::GetSocketName(uint32_t& ip, uint16_t& port) {
    if (m_socket.GetSocket() == -1 || !xpsocket_getsockname(m_socket.GetSocket(), ip, port)) return false;
    if (ip == 0) ip = xpnet_getlocalip();
    return true;
}

void CXPTCPListenSocket::Close() {
    m_socket.Close();
    m_acceptTimeout = 0;
}

void CXPTCPListenSocket::OnRecv() {
    // A one-shot watch is spent by this event. Re-arming before the sink call lets the sink call
    // Close() inside OnAccept() without a new watch being registered afterwards.
    if (m_acceptTimeout != kNoAcceptTimeout) m_socket.SelectEventOnce(FESOCKET_EVENT_ACCEPT, m_acceptTimeout);
    if (m_sink) m_sink->OnAccept(this);
}

void CXPTCPListenSocket::OnClose() {
    if (m_sink) m_sink->OnClose(this);
}

void CXPTCPListenSocket::OnTimeout() {
    // The sink sees a missed deadline as the same OnClose() as a closed listener.
    if (m_sink) m_sink->OnClose(this);
}

}  // namespace korvane::av
