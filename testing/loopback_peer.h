#pragma once
// Loopback network peers for socket tests, on 127.0.0.1 only, each served by its own thread:
// a TCP listener that accepts and then echoes, closes at once or never answers, and a UDP listener
// that records every datagram and never answers unless told to send. Plain POSIX; no runtime code.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::testing {

// 127.0.0.1 at port (host order).
sockaddr_in Loopback(uint16_t port);

// A port on 127.0.0.1 with nothing listening (bound once, then released): connects are refused.
uint16_t RefusedLoopbackPort();

// A TCP socket (close-on-exec) listening with backlog on a free port of 127.0.0.1, whose port goes
// into port; -1 when it cannot be set up.
int ListenOnLoopback(int backlog, uint16_t& port);

class LoopbackTcpPeer {
public:
    enum class Mode {
        kEcho,    // sends every received byte back
        kClose,   // closes each connection as soon as it is accepted
        kSilent,  // keeps each connection open and never sends (bytes are recorded)
        kStall,   // keeps each connection open and never reads, so the client's sends back up
    };

    explicit LoopbackTcpPeer(Mode mode);
    LoopbackTcpPeer(const LoopbackTcpPeer&) = delete;
    LoopbackTcpPeer& operator=(const LoopbackTcpPeer&) = delete;
    // Stops the thread and closes every descriptor.
    ~LoopbackTcpPeer();

    // The listening port (host order).
    uint16_t Port() const { return port_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    // Bytes received on all connections, in arrival order.
    std::string Received();
    // Waits until at least count bytes were received; whether they came within timeout_ms.
    bool WaitReceived(size_t count, int timeout_ms = 5000);
    // Waits until a connection was accepted; whether it came within timeout_ms.
    bool WaitAccepted(int count = 1, int timeout_ms = 5000);
    // Sends bytes to the most recently accepted connection (blocking until all are written).
    bool SendToClient(const void* data, size_t length);
    // Closes every accepted connection.
    void CloseClients();
    // Changes how connections are served from now on.
    void SetMode(Mode mode);

private:
    void Run();

    std::atomic<Mode> mode_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> clients_;
    std::string received_;
    std::thread thread_;
};

class LoopbackUdpPeer {
public:
    struct Datagram {
        std::string bytes;
        uint16_t from_port;  // host order
        int64_t arrival_ms;  // steady clock
    };

    LoopbackUdpPeer();
    LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
    LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;
    ~LoopbackUdpPeer();

    uint16_t Port() const { return port_; }
    // Every datagram received so far.
    std::vector<Datagram> Received();
    // Waits until at least count datagrams arrived; whether they came within timeout_ms.
    bool WaitReceived(size_t count, int timeout_ms = 5000);
    // Sends one datagram from the listener's own port to 127.0.0.1:port.
    bool SendTo(uint16_t port, const void* data, size_t length);

private:
    void Run();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Datagram> received_;
    std::thread thread_;
};

}  // namespace vyx::testing
