#pragma once
// CXPSock5ProxyTCP: the SOCKS5 client handshake over one control connection to the proxy (method
// negotiation, optional user-name/password sub-negotiation, then a CONNECT, BIND or UDP ASSOCIATE
// request and its reply). Each step waits for one pump event with the configured time-out; the
// outcome reaches the sink once. Runs on the task thread of the event pump it was created on.

#include <cstdint>
#include <string>

#include "runtime/net/fe_socket.h"
#include "runtime/net/socks5_wire.h"

namespace korvane::av {

// Where and through whom a SOCKS5 request goes. An empty text means absent.
struct tagSock5ProxyInfo {
    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string userName;
    std::string password;  // a secret: never logged
    std::string targetHost;
    uint16_t targetPort = 0;
};

// The SetProxyInfo rule of every SOCKS5 socket: false unless a host and a non-zero port are given;
// otherwise copies them, and the user name and password when given.
bool SetSock5ProxyInfo(tagSock5ProxyInfo& info, const char* host, uint16_t port, const char* user,
                       const char* password);

class CXPSock5ProxyTCPSink {
public:
    virtual ~CXPSock5ProxyTCPSink() = default;
    // The CONNECT outcome; on success the control connection is the tunnel.
    virtual void OnSock5Connect(uint8_t ok) = 0;
    // The first BIND reply (the proxy listens for the peer).
    virtual void OnSock5Bind(uint8_t ok) = 0;
    // The second BIND reply (a peer connected through the proxy).
    virtual void OnSock5Accept(uint8_t ok) = 0;
    // The UDP ASSOCIATE outcome with the relay's address (network order) and port.
    virtual void OnSock5Udp(uint8_t ok, uint32_t ip, uint16_t port) = 0;
    // Never called by the engine.
    virtual void OnSock5Receive() = 0;
    // The established control connection is writable.
    virtual void OnSock5Send() = 0;
    // The established control connection closed or its wait timed out.
    virtual void OnSock5Close() = 0;
};

class CXPSock5ProxyTCP : public CXPFESocketSink {
public:
    enum Command : uint8_t { kConnect = 1, kBind = 2, kUdpAssociate = 3 };
    // Handshake states.
    enum State : uint32_t {
        kIdle = 0,
        kConnecting = 4,
        kMethodSent = 5,
        kMethodReplied = 6,
        kAuthReplied = 7,
        kRequestSent = 8,
        kReadingReply = 9,
        kEstablished = 10,
    };
    // Time-out of every step unless set (ms).
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    CXPSock5ProxyTCP();
    ~CXPSock5ProxyTCP() override;

    void SetSink(CXPSock5ProxyTCPSink* sink) { m_sink = sink; }
    // Copies the proxy and target data.
    void SetProxyInfo(const tagSock5ProxyInfo& info) { m_info = info; }
    // The address (network order) a BIND request names.
    void SetFriendWanIP(uint32_t ip) { m_friendWanIp = ip; }
    // The address of the last CONNECT or BIND reply.
    void GetOuterProxyInfo(uint32_t& ip, uint16_t& port) const;
    // The local address of the control connection, read when the negotiation started.
    void GetLocalInfo(uint32_t& ip, uint16_t& port) const;

    // Set the step time-out (ms) and the command and start the handshake; a failure at once is
    // reported to the sink during the call.
    void Sock5Connect(uint32_t timeout_ms);
    void Sock5Bind(uint32_t timeout_ms);
    void Sock5Udp(uint32_t timeout_ms);
    // Starts the handshake for command (1..3) with the stored time-out; another command fails at once.
    void AsynOpenSock5(uint8_t command);
    // After the first BIND reply: waits for the second one (readable once, timeout_ms, 0 = no deadline).
    bool WaitBindAccept(uint32_t timeout_ms);

    // Unregisters and forgets the control connection; its descriptor (-1 when none).
    int64_t Detach();
    // Closes the control connection.
    void Close();

    // Parses a reply: a valid success reply stores its address as relay (UDP ASSOCIATE) or outer
    // address and gives true.
    bool HandleRequestReply(const uint8_t* buffer, uint32_t length);
    static bool ExtractRequestReply(const uint8_t* buffer, uint32_t length, uint32_t& ip, uint16_t& port);

    uint32_t GetState() const { return m_state; }

private:
    void OnRecv() override;
    void OnSend() override;
    void OnClose() override;
    void OnTimeout() override;

    // Step 1: connect to the proxy.
    void StartConnect();
    void SendMethodNegotiation();
    void HandleMethodReply();
    void HandleAuthReply();
    void SendRequest();
    void HandleReply();
    // The one outcome report: removes the registration, closes on failure, tells the sink.
    void AsynOpenSock5Return(bool ok);
    // Removes every registration of the control connection, keeping it open.
    void Unregister();
    // Sends all bytes in one call; false when fewer went out.
    bool SendAll(const uint8_t* data, uint32_t length);
    // Reads exactly length bytes in one call; false when fewer came.
    // Reads towards a reply of wanted bytes into m_reply: 1 when it is whole, 0 when more must come,
    // -1 when the proxy closed or the read failed.
    int ReadReply(uint32_t wanted);

    tagSock5ProxyInfo m_info;
    uint32_t m_localIp = 0;
    uint16_t m_localPort = 0;
    uint32_t m_relayIp = 0;
    uint16_t m_relayPort = 0;
    uint32_t m_outerIp = 0;
    uint16_t m_outerPort = 0;
    uint32_t m_friendWanIp = 0;
    uint8_t m_command = 0;
    uint8_t m_method = 0;
    uint32_t m_state = kIdle;
    int64_t m_socketCopy = -1;
    uint8_t m_reply[kSocks5ReplySize] = {};  // the reply being read
    uint32_t m_replyHave = 0;                // its bytes so far
    CXPFESocket m_socket;
    uint32_t m_timeout = kDefaultTimeoutMs;
    CXPSock5ProxyTCPSink* m_sink = nullptr;
};

}  // namespace korvane::av
