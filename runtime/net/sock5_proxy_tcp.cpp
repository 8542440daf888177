/*
 * Performs the client side of a SOCKS5 handshake on one TCP connection to the proxy, for CONNECT,
 * BIND or UDP ASSOCIATE. The entry points store the time-out and start connecting; socket events
 * then move m_state through method offer, optional password check, request and reply. Waits are
 * armed one at a time, so the steps must keep arming them. Every outcome ends in
 * AsynOpenSock5Return, which may be the last use of the object because the sink can destroy it, so
 * callers return right after it.
 */
#include "runtime/net/sock5_proxy_tcp.h"

#include <cerrno>
#include <vector>

#include "runtime/net/socks5_wire.h"
#include "runtime/net/xpsocket.h"

namespace korvane::av {

namespace {
constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
// The user/password exchange has its own version number, separate from the protocol's 5.
constexpr uint8_t kAuthVersion = 0x01;
constexpr size_t kMaxField = 255;  // longest user name, password or host name (bytes)

// High byte first: port 1080 is 0x0438 and goes out as 04 38.
void PutPort(std::vector<uint8_t>& out, uint16_t port) {
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port & 0xFF));
}
void PutAddress(std::vector<uint8_t>& out, uint32_t ip) {
    const auto* p = reinterpret_cast<const uint8_t*>(&ip);
    out.insert(out.end(), p, p + 4);
}
}  // namespace

bool SetSock5ProxyInfo(tagSock5ProxyInfo& info, const char* host, uint16_t port, const char* user,
                       const char* password) {
    // Refused before anything is stored, so info keeps its former values.
    if (!host || !*host || port == 0) return false;
    info.proxyHost = host;
    info.proxyPort = port;
    // A null user or password leaves the stored one in place; an empty string replaces it.
    if (user) info.userName = user;
    if (password) info.password = password;
    return true;
}

CXPSock5ProxyTCP::CXPSock5ProxyTCP() {
    m_socket.SetSink(this);
}

CXPSock5ProxyTCP::~CXPSock5ProxyTCP() = default;

void CXPSock5ProxyTCP::GetOuterProxyInfo(uint32_t& ip, uint16_t& port) const {
    ip = m_outerIp;
    port = m_outerPort;
}

void CXPSock5ProxyTCP::GetLocalInfo(uint32_t& ip, uint16_t& port) const {
    ip = m_localIp;
    port = m_localPort;
}

// The result comes through the sink, and may come before this returns when connecting fails at
// once.
void CXPSock5ProxyTCP::Sock5Connect(uint32_t timeout_ms) {
    m_timeout = timeout_ms;
    AsynOpenSock5(kConnect);
}

void CXPSock5ProxyTCP::Sock5Bind(uint32_t timeout_ms) {
    m_timeout = timeout_ms;
    AsynOpenSock5(kBind);
}

void CXPSock5ProxyTCP::Sock5Udp(uint32_t timeout_ms) {
    m_timeout = timeout_ms;
    AsynOpenSock5(kUdpAssociate);
}

void CXPSock5ProxyTCP::AsynOpenSock5(uint8_t command) {
    if (command < kConnect || command > kUdpAssociate) {
        // Stored even though it is refused, so that AsynOpenSock5Return takes its default branch.
        m_command = command;
        AsynOpenSock5Return(false);
        return;
    }
    m_command = command;
    StartConnect();
}

// BIND has two replies: the first says where the proxy listens, the second that a peer has
// connected. This arms the wait for the second, so it is refused until the first has been
// accepted.
bool CXPSock5ProxyTCP::WaitBindAccept(uint32_t timeout_ms) {
    if (m_state != kEstablished || m_command != kBind) return false;
    return m_socket.SelectEventOnce(FESOCKET_EVENT_READ, timeout_ms);
}

int64_t CXPSock5ProxyTCP::Detach() {
    m_socketCopy = -1;
    return m_socket.Detach();
}

void CXPSock5ProxyTCP::Close() {
    m_socketCopy = -1;
    m_socket.Close();
}

// Detaching and attaching the same descriptor drops a wait still armed on it while the connection
// stays open. Without a descriptor nothing happens.
void CXPSock5ProxyTCP::Unregister() {
    const int64_t descriptor = m_socket.Detach();
    if (descriptor != -1) m_socket.Attach(descriptor);
}

void CXPSock5ProxyTCP::StartConnect() {
    m_state = kConnecting;
    m_replyHave = 0;
    // Drops the connection of an earlier attempt, so the engine can be started again.
    Close();
    const int64_t descriptor = xpsocket_create(true, false);
    if (descriptor == -1) {
        AsynOpenSock5Return(false);
        return;
    }
    if (!xpsocket_connect(descriptor, m_info.proxyHost.c_str(), m_info.proxyPort)) {
        // Not attached to m_socket yet, so the Close in AsynOpenSock5Return would not reach this
        // descriptor.
        xpsocket_close(descriptor);
        AsynOpenSock5Return(false);
        return;
    }
    m_socket.Attach(descriptor);
    m_socketCopy = descriptor;
    // Writability means the connection attempt has finished, and OnSend then starts the handshake.
    if (!m_socket.SelectEventOnce(FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE, m_timeout))
        AsynOpenSock5Return(false);
}

// No remainder is kept for later, so a partial send counts as a failure.
bool CXPSock5ProxyTCP::SendAll(const uint8_t* data, uint32_t length) {
    return xpsocket_send(m_socket.GetSocket(), data, length) == static_cast<int>(length);
}

// Returns 1 for a whole reply, 0 when more must come and -1 on failure. If one byte of a two-byte
// reply arrives, m_replyHave becomes 1 and the result is 0; the next call reads only the missing
// byte. It never asks for more than wanted, so data following the reply stays in the socket for
// its later owner.
int CXPSock5ProxyTCP::ReadReply(uint32_t wanted) {
    // A proxy may send a reply in pieces: what came is kept until the whole reply is there. The reply
    // is never longer than the buffer, and the step's time-out bounds the wait for the rest.
    if (wanted > sizeof(m_reply)) return -1;
    while (m_replyHave < wanted) {
        const int n = xpsocket_recv(m_socket.GetSocket(), m_reply + m_replyHave, wanted - m_replyHave);
        if (n > 0) {
            m_replyHave += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            m_replyHave = 0;
            return -1;  // closed, or failed
        }
    }
    m_replyHave = 0;  // the next reply starts afresh; this one stays in m_reply for the caller
    return 1;
}

void CXPSock5ProxyTCP::OnSend() {
    if (m_state == kConnecting) {
        SendMethodNegotiation();
    } else if (m_state == kEstablished && m_sink) {
        m_sink->OnSock5Send();
    }
}

void CXPSock5ProxyTCP::SendMethodNegotiation() {
    m_state = kMethodSent;
    // Read here because the connection now exists and has a local address.
    xpsocket_getsockname(m_socket.GetSocket(), m_localIp, m_localPort);
    // Only one method is offered, chosen by whether a user name is set: with one, the bytes are 05
    // 01 02. HandleMethodReply accepts no other method in return.
    m_method = m_info.userName.empty() ? kMethodNone : kMethodUserPassword;
    const uint8_t negotiation[3] = {kVersion, 0x01, m_method};
    if (!SendAll(negotiation, sizeof(negotiation)) ||
        !m_socket.SelectEventOnce(FESOCKET_EVENT_READ, m_timeout)) {
        AsynOpenSock5Return(false);
    }
}

void CXPSock5ProxyTCP::OnRecv() {
    // Armed before the reply is handled, because the handler may end in a sink call that destroys
    // this object.
    m_socket.SelectEventOnce(FESOCKET_EVENT_READ, m_timeout);
    switch (m_state) {
        case kMethodSent:
            HandleMethodReply();
            break;
        case kMethodReplied:
            // In this state the credentials have been sent, since without them HandleMethodReply
            // goes straight on to the request.
            HandleAuthReply();
            break;
        case kRequestSent:
        case kReadingReply:
        case kEstablished:
            HandleReply();
            break;
        default:
            break;
    }
}

void CXPSock5ProxyTCP::HandleMethodReply() {
    const int read = ReadReply(2);
    // The state is unchanged, so the next read event comes back to this handler.
    if (read == 0) return;  // the rest is still to come
    m_state = kMethodReplied;
    const uint8_t* reply = m_reply;
    if (read < 0 || reply[0] != kVersion || reply[1] != m_method) {
        AsynOpenSock5Return(false);
        return;
    }
    if (m_method == kMethodNone) {
        SendRequest();
        return;
    }
    const std::string& user = m_info.userName;
    const std::string& password = m_info.password;
    // A field longer than its length byte can say is refused rather than cut.
    if (user.size() > kMaxField || password.size() > kMaxField) {
        AsynOpenSock5Return(false);
        return;
    }
    // Each field follows its length byte: user "ab" with password "c" gives 01 02 61 62 01 63.
    std::vector<uint8_t> auth;
    auth.reserve(3 + user.size() + password.size());
    auth.push_back(kAuthVersion);
    auth.push_back(static_cast<uint8_t>(user.size()));
    auth.insert(auth.end(), user.begin(), user.end());
    auth.push_back(static_cast<uint8_t>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    if (!SendAll(auth.data(), static_cast<uint32_t>(auth.size()))) AsynOpenSock5Return(false);
}

void CXPSock5ProxyTCP::HandleAuthReply() {
    const int read = ReadReply(2);
    if (read == 0) return;
    m_state = kAuthReplied;
    const uint8_t* reply = m_reply;
    // Only the status byte decides; proxies differ in the version byte they echo.
    if (read < 0 || reply[1] != 0x00) {
        AsynOpenSock5Return(false);
        return;
    }
    SendRequest();
}

void CXPSock5ProxyTCP::SendRequest() {
    m_state = kRequestSent;
    std::vector<uint8_t> request = {kVersion, m_command, 0x00};
    if (m_command == kConnect) {
        uint32_t ip = 0;
        // The all-ones address is not sent in binary form; its text goes out as a host name
        // instead.
        if (Socks5IsIPv4Literal(m_info.targetHost.c_str(), ip) && ip != 0xFFFFFFFFu) {
            request.push_back(0x01);
            PutAddress(request, ip);
        } else {
            const std::string& host = m_info.targetHost;
            if (host.empty() || host.size() > kMaxField) {
                AsynOpenSock5Return(false);
                return;
            }
            // The proxy resolves the name, so it need not resolve on this host. "a.b" with port 80
            // gives 05 01 00 03 03 61 2E 62 00 50.
            request.push_back(0x03);
            request.push_back(static_cast<uint8_t>(host.size()));
            request.insert(request.end(), host.begin(), host.end());
        }
        PutPort(request, m_info.targetPort);
    } else {
        request.push_back(0x01);
        // BIND names the peer expected to connect, with port 0; UDP ASSOCIATE sends address 0 with
        // the target port.
        PutAddress(request, m_command == kBind ? m_friendWanIp : 0);
        PutPort(request, m_command == kBind ? 0 : m_info.targetPort);
    }
    if (!SendAll(request.data(), static_cast<uint32_t>(request.size()))) AsynOpenSock5Return(false);
}

void CXPSock5ProxyTCP::HandleReply() {
    // kEstablished is kept, as it is what later marks this as BIND's second reply.
    if (m_state != kEstablished) m_state = kReadingReply;
    const int read = ReadReply(kSocks5ReplySize);
    if (read == 0) return;
    AsynOpenSock5Return(read > 0 && HandleRequestReply(m_reply, kSocks5ReplySize));
}

bool CXPSock5ProxyTCP::ExtractRequestReply(const uint8_t* buffer, uint32_t length, uint32_t& ip,
                                           uint16_t& port) {
    if (!buffer) return false;
    return Socks5ParseReply(std::span<const uint8_t>(buffer, length), ip, port);
}

bool CXPSock5ProxyTCP::HandleRequestReply(const uint8_t* buffer, uint32_t length) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!ExtractRequestReply(buffer, length, ip, port)) return false;
    if (m_command == kUdpAssociate) {
        m_relayIp = ip;
        m_relayPort = port;
    } else {
        // BIND's second reply overwrites the address stored from its first.
        m_outerIp = ip;
        m_outerPort = port;
    }
    return true;
}

// During the handshake a close is a failed attempt; once established it is reported as a close,
// and when idle it is ignored. OnTimeout comes here too, so a BIND wait that runs out is heard as
// OnSock5Close.
void CXPSock5ProxyTCP::OnClose() {
    m_socketCopy = -1;
    if (m_state == kEstablished) {
        if (m_sink) m_sink->OnSock5Close();
    } else if (m_state != kIdle) {
        AsynOpenSock5Return(false);
    }
}

void CXPSock5ProxyTCP::OnTimeout() {
    OnClose();
}

void CXPSock5ProxyTCP::AsynOpenSock5Return(bool ok) {
    // Saved because the state is overwritten below, before the switch needs it.
    const uint32_t before = m_state;
    Unregister();
    if (ok) {
        m_state = kEstablished;
    } else {
        Close();
        m_state = kIdle;
    }
    if (!m_sink) return;
    // The sink may destroy this engine: nothing of it is touched after the call.
    switch (m_command) {
        case kConnect:
            m_sink->OnSock5Connect(ok);
            break;
        case kBind:
            // The first reply arrives with before at kReadingReply and calls OnSock5Bind; the
            // second finds kEstablished and calls OnSock5Accept.
            if (before == kEstablished)
                m_sink->OnSock5Accept(ok);
            else
                m_sink->OnSock5Bind(ok);
            break;
        case kUdpAssociate:
            // On failure the relay address is whatever was stored last, so the sink must look at
            // ok first.
            m_sink->OnSock5Udp(ok, m_relayIp, m_relayPort);
            break;
        default:
            // A refused command: every sink hears a failure in its own terms.
            m_sink->OnSock5Connect(0);
            break;
    }
}

}  // namespace korvane::av
