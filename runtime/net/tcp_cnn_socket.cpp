/*
 * Starts one TCP connection and turns the awaited socket event into an OnConnected call. OnSend
 * reports success; OnClose and OnTimeout report failure, told apart by the last argument, 1 for
 * closed and 0 for timed out.
 */
#include "runtime/net/tcp_cnn_socket.h"

#include "runtime/base/xp_syslog.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"

namespace korvane::av {

CXPTCPCnnSocket::CXPTCPCnnSocket() {
    m_socket.SetSink(this);
}

void CXPTCPCnnSocket::SetIpAndPort2Bind(const char* ip, uint16_t port) {
    m_bindIp = ip ? ip : "";
    m_bindPort = port;
}

bool CXPTCPCnnSocket::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
    int64_t descriptor = xpsocket_create(true, false);
    if (descriptor == -1) return false;
    // A failed bind is only logged, and the connect still goes ahead.
    if (!m_bindIp.empty() && !xpsocket_bind(descriptor, xpnet_strtoip(m_bindIp.c_str()), m_bindPort)) {
        xpsyslog(esyslog_error, "xptcpsocket", __LINE__, "CXPTCPCnnSocket::Connect xpsocket_bind failed.");
    }
    if (!xpsocket_connect(descriptor, host, port)) {
        // Until Attach the descriptor belongs to this method, so it must be closed here.
        xpsocket_close(descriptor);
        return false;
    }
    m_socket.Attach(descriptor);
    return m_socket.SelectEventOnce(FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE, timeout_ms);
}

void CXPTCPCnnSocket::OnSend() {
    if (m_sink) m_sink->OnConnected(1, this, 0);
}

void CXPTCPCnnSocket::OnClose() {
    if (m_sink) m_sink->OnConnected(0, this, 1);
}

void CXPTCPCnnSocket::OnTimeout() {
    if (m_sink) m_sink->OnConnected(0, this, 0);
}

}  // namespace korvane::av
