#pragma once
// CHttpTCPConnector: opens one TCP connection to a service reachable under several addresses. It
// resolves one host, or a list of hosts, into a list of distinct address texts and tries them in
// order (directly, through the process-wide proxy, or as reverse connections) until one attempt
// succeeds; the sink hears one result. Runs on the task thread that owns its connecting sockets.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/net/reverse_tcp_cnn_socket.h"
#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av {

class CXPTaskIO;

class CHttpTCPConnectorSink {
public:
    virtual ~CHttpTCPConnectorSink() = default;
    // The connection job's result: ok 1 and the connected descriptor, now the sink's. A descriptor
    // of -1 is a failure whatever ok says.
    virtual void OnTcpConnected(uint8_t ok, int64_t descriptor) = 0;
};

class CHttpTCPConnector : public CXPITCPCnnSocketSink {
public:
    // Connect time-out when none is given (ms).
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    // id appears in log lines only.
    CHttpTCPConnector(uint64_t id, bool useProxy, bool useReverse);
    ~CHttpTCPConnector() override;

    void SetSink(CHttpTCPConnectorSink* sink) { m_sink = sink; }
    void SetReverseTcpSocketCreater(CXPIReverseTcpSocketCreater* creator) { m_creator = creator; }
    // Holds one reference on task (used by reverse sockets).
    void SetTask(CXPTaskIO* task);
    // The local address (dotted text) and port every connecting socket binds.
    void SetIpAndPort2Bind(const char* ip, uint16_t port) override;

    // Resolves host and starts with its address; false when nothing could be tried.
    bool Connect(const char* host, uint16_t port, uint32_t timeout_ms);
    // Resolves every host (skipping those that do not resolve), drops repeated addresses and starts
    // with the first; false when nothing could be tried.
    bool Connect(const std::vector<std::string>& hosts, uint16_t port, uint32_t timeout_ms);
    // Tries the remaining list again from its first entry, without resolving.
    bool ReConnect();
    // The address being tried; false when the list is empty.
    bool GetCurConnectIP(std::string& text) const;
    // Drops the first address and gives the next; false when none is left.
    bool GetNextConnectIP(std::string& text);

    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override;

    // The addresses still to try, the current one first.
    const std::vector<std::string>& GetAddressList() const { return m_addresses; }
    uint32_t GetTimeout() const { return m_timeout; }

private:
    // One attempt on address; whether it is under way.
    bool InternalConnect(const std::string& address, uint16_t port);
    // Appends host's resolved address texts (skipping those in seen when given); how many it found.
    size_t Resolve(const char* host, std::vector<std::string>* seen);
    // Starts with the first address and moves on while attempts cannot start.
    bool StartFromFirst(const char* startText, const char* failText, const char* nextText);

    bool m_useReverse;
    bool m_useProxy;
    uint64_t m_id;
    uint16_t m_port = 0;
    uint32_t m_timeout = kDefaultTimeoutMs;
    std::vector<std::string> m_addresses;
    std::string m_bindIp;
    uint16_t m_bindPort = 0;
    CHttpTCPConnectorSink* m_sink = nullptr;
    CXPITCPCnnSocket* m_socket = nullptr;
    CXPTaskIO* m_task = nullptr;
    CXPIReverseTcpSocketCreater* m_creator = nullptr;
};

}  // namespace korvane::av
