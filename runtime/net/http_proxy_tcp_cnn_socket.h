#pragma once
// CXPHttpProxyTCPCnnSocket: a connecting TCP socket that reaches its target through an HTTP proxy's
// CONNECT method. The first request goes without credentials; when the proxy asks for them (401 or
// 407) and a user name was given, a new connection repeats it with Basic credentials. Only the
// reply head is taken from the connection, so bytes the target sends right after it stay for the
// socket that adopts the tunnel. The outcome reaches the connect sink once.

#include <string>

#include "runtime/net/fe_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPHttpProxyTCPCnnSocket : public CXPITCPCnnSocket, public CXPFESocketSink {
public:
    // Request states.
    enum State : uint32_t { kIdle = 0, kPlainSent = 2, kAuthSent = 4 };
    // Largest reply head read (bytes).
    static constexpr uint32_t kMaxReplyHead = 4096;

    CXPHttpProxyTCPCnnSocket();

    // False unless a host and a non-zero port are given; a non-null user (empty too) enables the
    // retry with credentials.
    bool SetProxyInfo(const char* host, uint16_t port, const char* user, const char* password);
    void SetSink(CXPITCPCnnSocketSink* sink) override { m_sink = sink; }
    // False unless host, port and time-out (ms) are given, or when connecting to the proxy fails at
    // once (no callback then); true when the attempt is under way.
    bool Connect(const char* host, uint16_t port, uint32_t timeout_ms) override;
    // Unregisters and hands over the tunnel's descriptor.
    int64_t Detach() override;

    // The request without (authorization empty) or with a Basic token, for target host:port.
    static std::string MakeRequest(const std::string& host, uint16_t port, const std::string& authorization);
    // The Basic token of user:password.
    static std::string MakeBasicToken(const std::string& user, const std::string& password);
    // The status code after the first space of a reply (0 when there is none).
    static uint32_t ParseStatusCode(const char* reply, uint32_t length);
    // Bytes of the reply head (through its blank line) in data, 0 while incomplete.
    static uint32_t FindHeadEnd(const char* data, uint32_t length);

private:
    void OnRecv() override;
    void OnSend() override;
    void OnClose() override { Finish(false); }
    void OnTimeout() override { Finish(false); }

    // Connects to the proxy and waits for writable; false when that fails at once.
    bool ConnectProxy();
    void Finish(bool ok);

    std::string m_proxyHost;
    uint16_t m_proxyPort = 0;
    bool m_hasUser = false;
    std::string m_userName;
    std::string m_password;  // a secret: never logged
    std::string m_targetHost;
    uint16_t m_targetPort = 0;
    uint32_t m_timeout = 0;
    int64_t m_socketCopy = -1;
    CXPFESocket m_socket;
    CXPITCPCnnSocketSink* m_sink = nullptr;
    uint32_t m_state = kIdle;
};

}  // namespace korvane::av
