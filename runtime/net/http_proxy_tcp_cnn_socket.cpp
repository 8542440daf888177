/*
 * Runs the CONNECT handshake as a small state machine driven by socket events. ConnectProxy opens
 * a connection and arms it; OnSend picks the request from m_state and moves the state on; OnRecv
 * reads the reply and either ends the attempt or calls ConnectProxy again for the round with
 * credentials. Outcomes found after Connect has returned true go through Finish, which notifies
 * the sink. SetProxyInfo has to succeed before Connect, because ConnectProxy uses the stored proxy
 * address.
 */
#include "runtime/net/http_proxy_tcp_cnn_socket.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "runtime/base/xp_number.h"
#include "runtime/net/xpsocket.h"
#include "runtime/sdk/oi_base64.h"

namespace korvane::av {

CXPHttpProxyTCPCnnSocket::CXPHttpProxyTCPCnnSocket() {
    m_socket.SetSink(this);
}

bool CXPHttpProxyTCPCnnSocket::SetProxyInfo(const char* host, uint16_t port, const char* user,
                                            const char* password) {
    if (!host || !*host || port == 0) return false;
    m_proxyHost = host;
    m_proxyPort = port;
    // Kept apart from the name so that an empty user still counts as given; OnRecv tests this
    // flag, not m_userName.
    m_hasUser = user != nullptr;
    if (user) m_userName = user;
    if (password) m_password = password;
    return true;
}

bool CXPHttpProxyTCPCnnSocket::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
    if (!host || !*host || port == 0 || timeout_ms == 0) return false;
    m_targetHost = host;
    m_targetPort = port;
    m_timeout = timeout_ms;
    return ConnectProxy();
}

// Leaves m_state alone on purpose: after a 401 or 407 it is still kPlainSent, which makes the next
// OnSend choose the request with credentials.
bool CXPHttpProxyTCPCnnSocket::ConnectProxy() {
    m_socketCopy = -1;
    m_socket.Close();
    const int64_t descriptor = xpsocket_create(true, false);
    if (descriptor == -1) return false;
    if (!xpsocket_connect(descriptor, m_proxyHost.c_str(), m_proxyPort)) {
        // m_socket does not hold the descriptor yet, so it is closed directly here; after Attach,
        // closing goes through m_socket.
        xpsocket_close(descriptor);
        return false;
    }
    m_socket.Attach(descriptor);
    m_socketCopy = descriptor;
    if (!m_socket.SelectEventOnce(FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE, m_timeout)) {
        m_socket.Close();
        m_socketCopy = -1;
        return false;
    }
    return true;
}

int64_t CXPHttpProxyTCPCnnSocket::Detach() {
    m_socketCopy = -1;
    return m_socket.Detach();
}

std::string CXPHttpProxyTCPCnnSocket::MakeBasicToken(const std::string& user, const std::string& password) {
    const std::string credentials = user + ":" + password;
    // Base64 turns each started group of 3 bytes into 4 characters, and one more byte is reserved:
    // 11 bytes of credentials give 4 * 4 + 1 = 17.
    std::vector<char> out(4 * ((credentials.size() + 2) / 3) + 1);
    int size = static_cast<int>(out.size());
    if (OI_base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                         static_cast<int>(credentials.size()), out.data(), &size) != 0)
        return {};
    return std::string(out.data(), static_cast<size_t>(size));
}

std::string CXPHttpProxyTCPCnnSocket::MakeRequest(const std::string& host, uint16_t port,
                                                  const std::string& authorization) {
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!authorization.empty()) request += "Proxy-Authorization: Basic " + authorization + "\r\n";
    request +=
        "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
    return request;
}

// For "HTTP/1.1 200 OK" the space is at index 8 and the token is "200". The text before the space
// is not checked, and a token that is not a number gives 0, which OnRecv treats as failure.
uint32_t CXPHttpProxyTCPCnnSocket::ParseStatusCode(const char* reply, uint32_t length) {
    if (!reply) return 0;
    const char* end = reply + length;
    const char* space = static_cast<const char*>(std::memchr(reply, ' ', length));
    if (!space) return 0;
    const char* first = space + 1;
    const char* last = first;
    while (last < end && *last != ' ' && *last != '\r' && *last != '\n' && *last != '\0') ++last;
    const std::string token(first, last);
    uint32_t code = 0;
    return xp_str2uint32(token.c_str(), &code) ? code : 0;
}

uint32_t CXPHttpProxyTCPCnnSocket::FindHeadEnd(const char* data, uint32_t length) {
    // Written as i + 4 <= length because length - 4 would wrap around for fewer than 4 bytes.
    for (uint32_t i = 0; i + 4 <= length; ++i) {
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) return i + 4;
    }
    return 0;
}

void CXPHttpProxyTCPCnnSocket::OnSend() {
    // A refused connect reports closed and then writable: the failure was already told.
    if (m_socket.GetSocket() == -1) return;
    m_socket.SelectEventOnce(FESOCKET_EVENT_READ, m_timeout);
    std::string request;
    // The state advances before sending, so each connection carries one request; a writable event
    // in kAuthSent ends the attempt.
    if (m_state == kIdle) {
        request = MakeRequest(m_targetHost, m_targetPort, {});
        m_state = kPlainSent;
    } else if (m_state == kPlainSent) {
        request = MakeRequest(m_targetHost, m_targetPort, MakeBasicToken(m_userName, m_password));
        m_state = kAuthSent;
    } else {
        Finish(false);
        return;
    }
    const int sent =
        xpsocket_send(m_socket.GetSocket(), request.data(), static_cast<uint32_t>(request.size()));
    if (sent != static_cast<int>(request.size())) Finish(false);
}

void CXPHttpProxyTCPCnnSocket::OnRecv() {
    if (m_state != kPlainSent && m_state != kAuthSent) return;
    // Look at the waiting bytes first and take only the reply head: what follows belongs to the tunnel.
    char head[kMaxReplyHead];
    const int peeked =
        static_cast<int>(recv(static_cast<int>(m_socket.GetSocket()), head, sizeof(head), MSG_PEEK));
    if (peeked <= 0) return;
    uint32_t headLength = FindHeadEnd(head, static_cast<uint32_t>(peeked));
    if (headLength == 0) {
        // The peeked bytes stay queued, so the next read event sees the head again from its start.
        if (static_cast<uint32_t>(peeked) < sizeof(head)) {
            m_socket.SelectEventOnce(FESOCKET_EVENT_READ, m_timeout);
            return;
        }
        // A full buffer without a blank line is taken whole, and its status code still decides.
        headLength = sizeof(head);
    }
    if (xpsocket_recv(m_socket.GetSocket(), head, headLength) != static_cast<int>(headLength)) {
        Finish(false);
        return;
    }
    const uint32_t code = ParseStatusCode(head, headLength);
    if (code == 200) {
        // Finish resets the state only on failure, so success does it here.
        m_state = kIdle;
        Finish(true);
    } else if ((code == 401 || code == 407) && m_state == kPlainSent && m_hasUser) {
        // Only the plain round may retry; a second 401 or 407 arrives in kAuthSent and falls
        // through to failure.
        if (!ConnectProxy()) Finish(false);
    } else {
        Finish(false);
    }
}

void CXPHttpProxyTCPCnnSocket::Finish(bool ok) {
    if (ok) {
        const int64_t descriptor = m_socket.Detach();
        m_socket.Attach(descriptor);
    } else {
        // Cleanup comes before the callback, so the sink finds the socket closed and idle again.
        m_socketCopy = -1;
        m_socket.Close();
        m_state = kIdle;
    }
    // The sink may destroy this socket.
    if (m_sink) m_sink->OnConnected(ok ? 1 : 0, this, 0);
}

}  // namespace korvane::av
