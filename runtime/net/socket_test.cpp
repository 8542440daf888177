/*
 * Runs the direct TCP, connecting and UDP sockets against loopback peers, with a real I/O task
 * delivering the socket events. ConnectOnTask gives most TCP tests a connected descriptor, which
 * the socket under test then adopts with Attach. Sockets are used inside task.Run, apart from one
 * made off the task on purpose, while the test thread waits for the sinks to record what happened.
 * The tests count on Run returning only after its lambda has finished, since the lambdas capture
 * locals by reference.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/net/net_test_util.h"
#include "runtime/net/tcp_cnn_socket.h"
#include "runtime/net/xp_socket_factory.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::LogCapture;
using testing::WaitFor;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::LoopbackUdpPeer;

// Records connect outcomes; optionally keeps the connected descriptor.
class CnnSink : public CXPITCPCnnSocketSink {
public:
    // Detaching inside the callback moves the descriptor to the test, so the connection can
    // outlive the connecting socket. The text says only fd or -1, because the descriptor number
    // differs from run to run: ok 1, closed 0 and a live descriptor give "connected(1,0)
    // detach=fd".
    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override {
        std::lock_guard<std::mutex> guard(lock);
        std::string entry = "connected(" + std::to_string(ok) + "," + std::to_string(closed) + ")";
        if (ok) {
            int64_t fd = socket->Detach();
            entry += fd == -1 ? " detach=-1" : " detach=fd";
            detached = fd;
        }
        events.push_back(entry);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::string> events;
    // Written under the lock before the event is pushed, so a test that has seen the event through
    // Events() also sees this value.
    int64_t detached = -1;
};

// Connects to the peer on the task and returns the connected descriptor (-1 on failure).
int64_t ConnectOnTask(IoTask& task, uint16_t port) {
    CnnSink sink;
    CXPITCPCnnSocket* socket = nullptr;
    task.Run([&] {
        socket = XPCreateNoneProxyCnnTCPSocket();
        socket->SetSink(&sink);
        EXPECT_TRUE(socket->Connect("127.0.0.1", port, 5000));
    });
    // EXPECT rather than ASSERT, since ASSERT macros need a function that returns void. After a
    // time-out the function goes on, deletes the socket and returns -1.
    EXPECT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    // Must run before sink leaves its scope, because the socket was given a pointer to it.
    task.Run([&] { delete socket; });
    return sink.detached;
}

// The counters are atomic because the test thread polls them while callbacks raise them on the
// task. The plain fields are set up before Attach or looked at inside task.Run, where no callback
// can be running.
class TcpSink : public CXPITCPSocketSink {
public:
    void OnRecv(CXPITCPSocket* socket) override {
        ++recvs;
        char buffer[256];
        int n = socket->Recv(buffer, sizeof(buffer));
        if (n == 0) ++zeroReads;
        if (n > 0) data.append(buffer, static_cast<size_t>(n));
        // The flag belongs to the sink, not the socket, so it can still be set after the delete.
        // From here on the socket pointer must not be used.
        if (deleteOnRecv) {
            delete socket;
            deleted = true;
        }
    }
    void OnSend(CXPITCPSocket*) override {
        ++sends;
        if (deleted) ++callsAfterDelete;
    }
    void OnClose(CXPITCPSocket* socket) override {
        ++closes;
        nativeAtClose = socket->NativeSocket();
        // fcntl fails with EBADF when the number names no open descriptor. The number comes from
        // fd, saved before Attach, as the socket itself already gives -1. It is asked here because
        // a later open could reuse the number.
        descriptorGone = fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF;
    }
    std::atomic<int> recvs{0}, sends{0}, closes{0}, zeroReads{0}, callsAfterDelete{0};
    std::string data;
    bool deleteOnRecv = false;
    std::atomic<bool> deleted{false};
    int64_t fd = -1;
    int64_t nativeAtClose = 0;
    bool descriptorGone = false;
};

TEST(TcpSocketTest, PeerCloseIsReportedAsCloseWithTheDescriptorAlreadyClosed) {
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kSilent);
    const int64_t fd = ConnectOnTask(task, peer.Port());
    ASSERT_NE(fd, -1);
    // A loopback connect can complete in the kernel before the peer has accepted it, and
    // CloseClients needs an accepted client to close.
    ASSERT_TRUE(peer.WaitAccepted());
    TcpSink sink;
    sink.fd = fd;
    CXPITCPSocket* socket = nullptr;
    task.Run([&] {
        socket = XPCreateTCPSocket();
        socket->SetSink(&sink);
        EXPECT_TRUE(socket->Attach(fd));
    });
    peer.CloseClients();
    ASSERT_TRUE(WaitFor([&] { return sink.closes.load() == 1; }));
    task.Run([&] {
        // End of stream also makes a descriptor readable. A count of 0 shows that it is told
        // through OnClose alone, without an OnRecv that reads nothing.
        EXPECT_EQ(sink.recvs.load(), 0);
        EXPECT_EQ(sink.nativeAtClose, -1);
        EXPECT_TRUE(sink.descriptorGone);
        EXPECT_GE(sink.sends.load(), 1);  // the attach asked for writable
        EXPECT_EQ(socket->Send("x", 1), -1);
        delete socket;
    });
}

TEST(TcpSocketTest, EchoAndZeroLengthSend) {
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kEcho);
    const int64_t fd = ConnectOnTask(task, peer.Port());
    ASSERT_NE(fd, -1);
    TcpSink sink;
    CXPITCPSocket* socket = nullptr;
    task.Run([&] {
        socket = XPCreateTCPSocket();
        socket->SetSink(&sink);
        ASSERT_TRUE(socket->Attach(fd));
        EXPECT_EQ(socket->Send("hello", 5), 5);
    });
    ASSERT_TRUE(WaitFor([&] { return sink.recvs.load() >= 1; }));
    // Taken before the refused send, so that the wait below needs at least one more OnSend.
    const int sendsBefore = sink.sends.load();
    // OnRecv raises recvs before it reads, so the wait may end in the middle of the callback.
    // Looking at data on the task puts the check after the callback has finished.
    task.Run([&] {
        EXPECT_EQ(sink.data, "hello");
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_TRUE(socket->GetPeerName(ip, port));
        EXPECT_EQ(port, peer.Port());
        EXPECT_EQ(socket->Send("", 0), -1);
    });
    // The refused send still re-armed writable interest.
    EXPECT_TRUE(WaitFor([&] { return sink.sends.load() > sendsBefore; }));
    task.Run([&] {
        // Detach gives the descriptor back to the test, which therefore closes it itself at the
        // end.
        EXPECT_EQ(socket->Detach(), fd);
        EXPECT_EQ(socket->NativeSocket(), -1);
        delete socket;
        // A detached descriptor survives its object.
        EXPECT_NE(fcntl(static_cast<int>(fd), F_GETFD), -1);
        xpsocket_close(fd);
    });
}

TEST(TcpSocketTest, SocketDestroyedInOnRecvGetsNoFurtherCallForTheEvent) {
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kSilent);
    const int64_t fd = ConnectOnTask(task, peer.Port());
    ASSERT_NE(fd, -1);
    ASSERT_TRUE(peer.WaitAccepted());
    TcpSink sink;
    sink.deleteOnRecv = true;
    task.Run([&] {
        CXPITCPSocket* socket = XPCreateTCPSocket();
        socket->SetSink(&sink);
        ASSERT_TRUE(socket->Attach(fd));  // readable and writable interest
        // Make the next pump turn see both readable and writable in one event.
        ASSERT_TRUE(peer.SendToClient("data", 4));
        // Blocks the task thread on purpose. The pump cannot deliver the writable event alone
        // while this lambda runs, and when it ends the 4 bytes are already in the receive buffer.
        ASSERT_TRUE(WaitFor([&] { return xpsocket_getunreaddatalen(fd) == 4; }));
    });
    ASSERT_TRUE(WaitFor([&] { return sink.deleted.load(); }));
    // Two more passes through the task give a leftover call for the deleted socket the chance to
    // show up before the counters are read.
    task.Run([] {});
    task.Run([] {});
    EXPECT_EQ(sink.recvs.load(), 1);
    // The descriptor was writable too, but OnRecv comes first and deletes the socket, so the
    // OnSend for the same event must be dropped.
    EXPECT_EQ(sink.sends.load(), 0);
    EXPECT_EQ(sink.callsAfterDelete.load(), 0);
}

TEST(TcpCnnSocketTest, RefusedConnectionReportsClosedThenWritableWithNoDescriptor) {
    IoTask task;
    CnnSink sink;
    CXPITCPCnnSocket* socket = nullptr;
    const uint16_t port = vyx::testing::RefusedLoopbackPort();
    task.Run([&] {
        socket = XPCreateNoneProxyCnnTCPSocket();
        socket->SetSink(&sink);
        ASSERT_TRUE(socket->Connect("127.0.0.1", port, 5000));
    });
    // Waits for both events, since deleting the socket after the first would cut off the second.
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 2; }));
    task.Run([&] { delete socket; });
    // The refusal gives ok 0 with closed 1, then the writable side gives ok 1 although Detach has
    // only -1 to offer. A sink must therefore check the descriptor and not rely on ok alone.
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"connected(0,1)", "connected(1,0) detach=-1"}));
}

TEST(TcpCnnSocketTest, UnbindableLocalAddressStillConnectsAndNoPumpFails) {
    LogCapture::Get().Clear();
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kSilent);
    CnnSink sink;
    CXPITCPCnnSocket* socket = nullptr;
    task.Run([&] {
        socket = XPCreateNoneProxyCnnTCPSocket();
        socket->SetSink(&sink);
        socket->SetIpAndPort2Bind("192.0.2.77", 0);  // not an address of this host
        ASSERT_TRUE(socket->Connect("127.0.0.1", peer.Port(), 5000));
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    // A failed local bind is logged and passed over, and the system then picks the local address
    // during connect.
    EXPECT_EQ(sink.Events()[0], "connected(1,0) detach=fd");
    EXPECT_EQ(LogCapture::Get().Count("xptcpsocket", "xpsocket_bind failed"), 1);
    task.Run([&] { delete socket; });
    xpsocket_close(sink.detached);

    // Off any I/O task there is no pump: the connect cannot be watched and fails.
    CXPITCPCnnSocket* orphan = XPCreateNoneProxyCnnTCPSocket();
    EXPECT_FALSE(orphan->Connect("127.0.0.1", peer.Port(), 1000));
    delete orphan;
}

// Datagrams arrive on the task while the test thread polls, so received is locked. binds is filled
// during Create, inside task.Run, and goes without the lock.
class UdpSink : public CXPIUDPSocketSink {
public:
    void OnBind(uint8_t ok, uint32_t ip, uint16_t port, CXPIUDPSocket*) override {
        binds.push_back({ok, ip, port});
    }
    void OnRecv(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, CXPIUDPSocket*) override {
        std::lock_guard<std::mutex> guard(lock);
        received.emplace_back(reinterpret_cast<const char*>(data), length);
        from = ip;
        fromPort = port;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
    struct Bind {
        uint8_t ok;
        uint32_t ip;
        uint16_t port;
    };
    std::vector<Bind> binds;
    std::mutex lock;
    std::vector<std::string> received;
    uint32_t from = 0;
    uint16_t fromPort = 0;
};

TEST(UdpSocketTest, CreateReportsBindAndRaisesBuffers) {
    IoTask task;
    UdpSink sink;
    LoopbackUdpPeer peer;
    CXPIUDPSocket* socket = nullptr;
    uint16_t port = 0;
    task.Run([&] {
        socket = XPCreateNoneProxyUDPSocket();
        socket->SetSink(&sink);
        ASSERT_TRUE(socket->Create(5000, 0, 0));
        ASSERT_EQ(sink.binds.size(), 1u);
        EXPECT_EQ(sink.binds[0].ok, 1);
        // OnBind gives the host's own address, while GetSocketName below gives 0, the any address
        // the socket was created with.
        EXPECT_EQ(sink.binds[0].ip, xpnet_getlocalip());
        // Starts at 1 so that a call which leaves it untouched cannot pass the check for 0.
        uint32_t ip = 1;
        ASSERT_TRUE(socket->GetSocketName(ip, port));
        EXPECT_EQ(ip, 0u);
        EXPECT_NE(port, 0);
        EXPECT_EQ(sink.binds[0].port, port);
        int size = 0;
        EXPECT_TRUE(xpsocket_getsendbufsize(socket->NativeSocket(), size));
        // At least, not equal: Linux reports twice the size that was asked for.
        EXPECT_GE(size, 81920);
        EXPECT_TRUE(xpsocket_getrecvbufsize(socket->NativeSocket(), size));
        EXPECT_GE(size, 81920);
        EXPECT_EQ(socket->SendTo("127.0.0.1", peer.Port(), reinterpret_cast<const uint8_t*>("up"), 2), 2);
    });
    ASSERT_TRUE(peer.WaitReceived(1));
    EXPECT_EQ(peer.Received()[0].bytes, "up");
    EXPECT_EQ(peer.Received()[0].from_port, port);
    ASSERT_TRUE(peer.SendTo(port, "down", 4));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.received[0], "down");
    EXPECT_EQ(sink.from, inet_addr("127.0.0.1"));
    EXPECT_EQ(sink.fromPort, peer.Port());
    task.Run([&] { delete socket; });
}

TEST(UdpSocketTest, EmptyDatagramIsIgnoredAndARealErrorRecoversOnTheSamePort) {
    LogCapture::Get().Clear();
    IoTask task;
    UdpSink sink;
    LoopbackUdpPeer peer;
    CXPIUDPSocket* socket = nullptr;
    uint16_t port = 0;
    task.Run([&] {
        socket = XPCreateNoneProxyUDPSocket();
        socket->SetSink(&sink);
        // Bound to a fixed address, so that the check after the recovery covers the address as
        // well as the port.
        ASSERT_TRUE(socket->Create(5000, inet_addr("127.0.0.1"), 0));
        uint32_t ip = 0;
        socket->GetSocketName(ip, port);
    });
    // An empty datagram queued ahead of a real one: both stay, nothing is re-created.
    ASSERT_TRUE(peer.SendTo(port, "", 0));
    ASSERT_TRUE(peer.SendTo(port, "after-empty", 11));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.received[0], "after-empty");
    EXPECT_EQ(LogCapture::Get().Count("xpudpsocket", "RecoverSocket"), 0);

    // With IP_RECVERR a refused datagram leaves a socket error that the next receive reports.
    const uint16_t closedPort = vyx::testing::RefusedLoopbackPort();
    task.Run([&] {
        int on = 1;
        ASSERT_EQ(
            setsockopt(static_cast<int>(socket->NativeSocket()), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)), 0);
        // The send itself succeeds with 1 byte, because the refusal comes back only afterwards as
        // an ICMP error.
        EXPECT_EQ(socket->SendTo("127.0.0.1", closedPort, reinterpret_cast<const uint8_t*>("x"), 1), 1);
    });
    // The log is the thing to wait for, as the sink gets no call for a recovery.
    ASSERT_TRUE(
        WaitFor([&] { return LogCapture::Get().Count("xpudpsocket", "Udp RecoverSocket success") == 1; }));
    task.Run([&] {
        uint32_t ip = 0;
        uint16_t now = 0;
        ASSERT_TRUE(socket->GetSocketName(ip, now));
        EXPECT_EQ(now, port);
        EXPECT_EQ(ip, inet_addr("127.0.0.1"));
        EXPECT_NE(socket->NativeSocket(), -1);
    });
    // The same port number alone does not prove that the new descriptor is watched. This datagram
    // does, since it has to travel through the pump to the old sink.
    ASSERT_TRUE(peer.SendTo(port, "after-recovery", 14));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 2; }));
    EXPECT_EQ(sink.received[1], "after-recovery");
    EXPECT_EQ(sink.binds.size(), 1u);  // the sink is not told about a recovery
    task.Run([&] { delete socket; });
}

}  // namespace
}  // namespace korvane::av
