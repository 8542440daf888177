/*
 * Exercises listening sockets, reverse connecting sockets and the multi-address connector against
 * loopback peers. Socket work is mostly done through IoTask::Run, which executes a function on the
 * task's thread and waits for it, while the test thread plays the remote side and polls recording
 * sinks with WaitFor. The reverse tests use a creator that only records requests, so each test
 * decides when, from which thread and with which id a delivery arrives. An empty Run after a
 * delivery serves as a barrier, relying on the task handling calls in the order they were pushed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/http_tcp_connector.h"
#include "runtime/net/net_test_util.h"
#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/proxy_test_util.h"
#include "runtime/net/reverse_tcp_cnn_socket.h"
#include "runtime/net/xpnet.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::MakeCall;
using testing::RecordingCnnSink;
using testing::WaitFor;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::RefusedLoopbackPort;

using ListenSink = testing::RecordingListenSink;

// Opens a blocking client connection that the caller must close. The kernel completes it through
// the listen backlog, so this returns without waiting for the listener to accept. EXPECT is used
// because gtest's ASSERT macros need a function returning void.
int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

TEST(TcpListenSocketTest, PortZeroIsReportedAndEachWaitingConnectionIsAccepted) {
    IoTask task;
    ListenSink sink;
    std::unique_ptr<CXPITCPListenSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateTCPListenSocket());
        socket->SetSink(&sink);
        // Port 0 lets the system choose a free port, which the sink then reports. The checks below
        // run in the same task call, so the listen event must be there by the time Listen returns.
        ASSERT_TRUE(socket->Listen(0, 0, CXPITCPListenSocket::kNoAcceptTimeout, 8));
        EXPECT_EQ(sink.Events(), std::vector<std::string>{"listen"});
        EXPECT_NE(sink.listenPort.load(), 0);
        // With address 0 the sink is expected to hear the machine's local address, not 0.
        EXPECT_EQ(sink.listenIp.load(), xpnet_getlocalip());
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_TRUE(socket->GetSocketName(ip, port));
        EXPECT_EQ(port, sink.listenPort.load());
    });
    const int first = ConnectLoopback(sink.listenPort);
    // Waiting for the first accept before connecting again makes two separate arrivals, so the
    // listener has to keep watching after the first one.
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 2; }));
    const int second = ConnectLoopback(sink.listenPort);
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 3; }));
    task.Run([&] {
        EXPECT_EQ(sink.Events(), (std::vector<std::string>{"listen", "accept", "accept"}));
        ASSERT_EQ(sink.Accepted().size(), 2u);
        EXPECT_NE(sink.Accepted()[0], -1);
        EXPECT_NE(sink.Accepted()[1], -1);
        EXPECT_EQ(sink.Afterwards(), (std::vector<int64_t>{-1, -1}));
        // The accepted descriptors are the test's to close; the client ends are closed separately
        // at the end.
        for (int64_t fd : sink.Accepted()) close(static_cast<int>(fd));
        socket->Close();
        EXPECT_EQ(socket->Accept(), -1);
        // Destroyed on the task thread, where the socket was created and used.
        socket.reset();
    });
    close(first);
    close(second);
}

// The deadline is 300 ms and the client connects after about 150 ms. No second client follows, so
// the deadline then runs out and "close" has to come after "accept", well within the 2000 ms wait.
TEST(TcpListenSocketTest, AcceptDeadlineRestartsWithEachConnectionAndEndsWithOnClose) {
    IoTask task;
    ListenSink sink;
    std::unique_ptr<CXPITCPListenSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateNoneProxyTCPListenSocket());
        socket->SetSink(&sink);
        ASSERT_TRUE(socket->Listen(inet_addr("127.0.0.1"), 0, 300, 8));
    });
    // Both sides of this comparison are in network byte order, as inet_addr returns it.
    EXPECT_EQ(sink.listenIp.load(), inet_addr("127.0.0.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int fd = ConnectLoopback(sink.listenPort);
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 2; }));
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 3; }, 2000));
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"listen", "accept", "close"}));
    task.Run([&] {
        for (int64_t accepted : sink.Accepted()) close(static_cast<int>(accepted));
        socket.reset();
    });
    close(fd);
}

TEST(TcpListenSocketTest, ListenFailuresAndAttach) {
    IoTask task;
    ListenSink sink;
    // Non-blocking because the listening socket adopts this descriptor further down; an accept
    // with nothing waiting then returns at once and does not hold up the task thread.
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(busy, 4), 0);
    // The bind used port 0, so the chosen port is known only after reading it back here.
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t busyPort = ntohs(address.sin_port);
    std::unique_ptr<CXPITCPListenSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateNoneProxyTCPListenSocket());
        socket->SetSink(&sink);
        // The port is already held by busy, so this Listen has to fail. The same object is then
        // used for Attach, which shows that a failed start leaves it usable.
        EXPECT_FALSE(socket->Listen(inet_addr("127.0.0.1"), busyPort, 1000, 4));
        EXPECT_FALSE(socket->Attach(-1, 1000));
        // An adopted listening descriptor reports connections without OnListen.
        EXPECT_TRUE(socket->Attach(busy, CXPITCPListenSocket::kNoAcceptTimeout));
    });
    // No client has connected yet, so an event here could only come from the failed Listen, the
    // refused Attach or the adoption, and none of them may report.
    EXPECT_TRUE(sink.Events().empty());
    const int fd = ConnectLoopback(busyPort);
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    task.Run([&] {
        EXPECT_EQ(sink.Events(), std::vector<std::string>{"accept"});
        for (int64_t accepted : sink.Accepted()) close(static_cast<int>(accepted));
        socket.reset();
    });
    close(fd);
}

// A creator double: records requests and cancellations.
class Creator : public CXPIReverseTcpSocketCreater {
public:
    // Nothing is answered here; a test calls the recorded sink itself. That pointer belongs to the
    // requesting socket and is good only while the socket lives.
    void CreateReverseTcpSocket(uint64_t address, uint32_t requestId, CXPIReverseTcpSocketCreaterSink* sink,
                                uint32_t timeout_ms) override {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back({address, requestId, sink, timeout_ms});
    }
    void CancelReverseTcpSocket(uint32_t requestId) override {
        std::lock_guard<std::mutex> guard(lock);
        cancelled.push_back(requestId);
    }
    struct Request {
        uint64_t address;
        uint32_t id;
        CXPIReverseTcpSocketCreaterSink* sink;
        uint32_t timeout;
    };
    std::mutex lock;
    std::vector<Request> requests;
    std::vector<uint32_t> cancelled;
};

// The second Connect replaces the first on the same socket, so only the second request's id may
// produce a report, whichever thread delivers it.
TEST(ReverseSocketTest, DeliveriesHopToTheTaskAndOnlyTheCurrentRequestCounts) {
    IoTask task;
    Creator creator;
    std::unique_ptr<CXPITCPCnnSocket> socket;
    struct Sink : RecordingCnnSink {
        void OnConnected(uint8_t ok, CXPITCPCnnSocket* s, uint8_t closed) override {
            // Set before the base class records the event, so a test that sees the event also sees
            // the flag.
            onTaskThread = CXPTaskBase::GetCurrentTask() == task;
            RecordingCnnSink::OnConnected(ok, s, closed);
        }
        CXPTaskBase* task = nullptr;
        std::atomic<bool> onTaskThread{false};
    } taskSink;
    taskSink.task = task.get();
    task.Run([&] {
        socket.reset(XPCreateReverseCnnTCPSocket(&creator, task.get()));
        socket->SetSink(&taskSink);
        EXPECT_TRUE(socket->Connect("127.0.0.1", 8080, 3000));
        EXPECT_TRUE(socket->Connect("peer.test", 9000, 2000));
    });
    ASSERT_EQ(creator.requests.size(), 2u);
    EXPECT_EQ(creator.requests[0].address, (uint64_t{8080} << 32) | inet_addr("127.0.0.1"));
    EXPECT_EQ(creator.requests[0].timeout, 3000u);
    // "peer.test" is not dotted IPv4 text, so the address half is all ones, the value inet_addr
    // returns for text it cannot parse.
    EXPECT_EQ(creator.requests[1].address, (uint64_t{9000} << 32) | 0xFFFFFFFFu);
    EXPECT_LE(creator.requests[1].id, 32767u);
    const uint32_t current = creator.requests[1].id;
    CXPIReverseTcpSocketCreaterSink* target = creator.requests[1].sink;

    // From another thread: a stale request id is ignored, the current one is reported on the task.
    target->OnCreatReverseTcpSocket(1, 77, 0, 0, current + 1);
    // 42 is just a number to recognise, not an open descriptor, so nothing here closes it or does
    // I/O on it.
    target->OnCreatReverseTcpSocket(1, 42, 0, 0, current);
    ASSERT_TRUE(WaitFor([&] { return !taskSink.Events().empty(); }));
    // Lets calls queued earlier finish, so a report wrongly made for the stale id would already be
    // in the list.
    task.Run([] {});
    EXPECT_EQ(taskSink.Events(), std::vector<std::string>{"connected(1,0)"});
    EXPECT_EQ(taskSink.Descriptor(), 42);
    EXPECT_TRUE(taskSink.onTaskThread.load());

    // A delivery without a descriptor is a failure whatever ok says.
    target->OnCreatReverseTcpSocket(1, -1, 0, 0, current);
    task.Run([] {});
    EXPECT_EQ(taskSink.Events(), (std::vector<std::string>{"connected(1,0)", "connected(0,0)"}));
    task.Run([&] { socket.reset(); });
    // Destroying the socket cancels the current request only; the first request, replaced by the
    // second Connect, is not expected among the cancellations.
    EXPECT_EQ(creator.cancelled, std::vector<uint32_t>{current});
}

TEST(ReverseSocketTest, ASocketDestroyedWithADeliveryQueuedStaysSilent) {
    IoTask task;
    Creator creator;
    RecordingCnnSink sink;
    // A raw pointer, because the moment of deletion is the point of this test.
    auto* socket = XPCreateReverseCnnTCPSocket(&creator, task.get());
    socket->SetSink(&sink);
    task.Run([&] { EXPECT_TRUE(socket->Connect("127.0.0.1", 8080, 3000)); });
    const uint32_t id = creator.requests.at(0).id;
    // Hold the task so the delivery stays queued while the socket goes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Tells the test thread that the task is inside the holding call. Without this wait the
    // delivery could run before the socket is deleted, and the test would not cover the queued
    // case.
    std::promise<void> holding;
    CXPTaskBase::PushTask(task.get(), MakeCall([&, released] {
                              holding.set_value();
                              released.wait();
                              return 0;
                          }));
    holding.get_future().wait();
    // Comes from the test thread while the task is held, so it can only be queued behind the
    // holding call.
    creator.requests[0].sink->OnCreatReverseTcpSocket(1, 42, 0, 0, id);
    // The task thread is blocked in released.wait() at this point, so it cannot be using the
    // socket during the deletion.
    delete socket;
    release.set_value();
    // Returns after the queued delivery has had its turn, so an empty event list means it was
    // dropped and not merely late.
    task.Run([] {});
    EXPECT_TRUE(sink.Events().empty());
}

TEST(ReverseSocketTest, WithoutATaskTheCreatorsThreadDeliversAndWithoutACreatorNothingFollows) {
    Creator creator;
    RecordingCnnSink sink;
    std::unique_ptr<CXPITCPCnnSocket> socket(XPCreateReverseCnnTCPSocket(&creator, nullptr));
    socket->SetSink(&sink);
    EXPECT_TRUE(socket->Connect("127.0.0.1", 8080, 3000));
    // With no task the report is made inside this call, which is why the next line checks it
    // without waiting. The descriptor is 5 but ok is 0, and that alone makes it a failure.
    creator.requests.at(0).sink->OnCreatReverseTcpSocket(0, 5, 0, 0, creator.requests[0].id);
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"connected(0,0)"});

    std::unique_ptr<CXPITCPCnnSocket> lone(XPCreateReverseCnnTCPSocket(nullptr, nullptr));
    lone->SetSink(&sink);
    // Connect still returns true without a creator, so a caller gets no report and cannot tell
    // from the result; the count stays at the one event from the first socket.
    EXPECT_TRUE(lone->Connect("127.0.0.1", 8080, 3000));
    EXPECT_EQ(sink.Events().size(), 1u);
}

class ConnectorSink : public CHttpTCPConnectorSink {
public:
    void OnTcpConnected(uint8_t ok, int64_t descriptor) override {
        // The connector reports on the task thread while the test polls from its own, so both
        // sides take the lock; Results returns a copy that later reports cannot change.
        std::lock_guard<std::mutex> guard(lock);
        results.emplace_back(ok, descriptor);
    }
    std::vector<std::pair<uint8_t, int64_t>> Results() {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
    std::mutex lock;
    std::vector<std::pair<uint8_t, int64_t>> results;
};

TEST(ConnectorTest, RepeatedAddressesGiveOneEntryAndTimeOutZeroMeansDefault) {
    IoTask task;
    LoopbackTcpPeer echo(LoopbackTcpPeer::Mode::kEcho);
    ConnectorSink sink;
    CHttpTCPConnector connector(7, false, false);
    connector.SetSink(&sink);
    task.Run([&] {
        // "127.1" is another spelling of 127.0.0.1.
        ASSERT_TRUE(connector.Connect(std::vector<std::string>{"127.0.0.1", "127.1"}, echo.Port(), 0));
        // Checked in the same task call as Connect: OnConnected runs on this task too, so the list
        // cannot have moved on yet.
        EXPECT_EQ(connector.GetAddressList(), std::vector<std::string>{"127.0.0.1"});
        EXPECT_EQ(connector.GetTimeout(), 5000u);
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Results().empty(); }));
    const auto results = sink.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, 1);
    ASSERT_NE(results[0].second, -1);
    // An echoed text shows that the descriptor is a live connection to the peer and not just a
    // number other than -1.
    EXPECT_EQ(testing::Exchange(results[0].second, "echo"), "echo");
    close(static_cast<int>(results[0].second));
    task.Run([&] {
        // None of these can be tried: no hosts, port 0 with a host list, an empty name, and port 0
        // with a single host.
        EXPECT_FALSE(connector.Connect(std::vector<std::string>{}, echo.Port(), 0));
        EXPECT_FALSE(connector.Connect(std::vector<std::string>{"127.0.0.1"}, 0, 0));
        EXPECT_FALSE(connector.Connect("", echo.Port(), 0));
        EXPECT_FALSE(connector.Connect("127.0.0.1", 0, 0));
    });
}

TEST(ConnectorTest, FailedAddressesAreSkippedAndAllFailingGivesOneFailure) {
    IoTask task;
    LoopbackTcpPeer echo(LoopbackTcpPeer::Mode::kEcho);
    ConnectorSink sink;
    // 127.0.0.2 refuses the port the echo peer listens on at 127.0.0.1.
    CHttpTCPConnector connector(8, false, false);
    connector.SetSink(&sink);
    task.Run([&] {
        ASSERT_TRUE(connector.Connect(std::vector<std::string>{"127.0.0.2", "127.0.0.1"}, echo.Port(), 2000));
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Results().empty(); }));
    ASSERT_EQ(sink.Results().size(), 1u);
    EXPECT_EQ(sink.Results()[0].first, 1);
    close(static_cast<int>(sink.Results()[0].second));

    ConnectorSink failing;
    const uint16_t refused = RefusedLoopbackPort();
    CHttpTCPConnector all(9, false, false);
    all.SetSink(&failing);
    task.Run([&] {
        // Connect is expected to return true although every address refuses, since the refusals
        // are reported afterwards through OnConnected.
        ASSERT_TRUE(
            all.Connect(std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.1"}, refused, 2000));
    });
    ASSERT_TRUE(WaitFor([&] { return !failing.Results().empty(); }));
    // The first result is already in; the pause gives a second, unwanted report time to show up
    // before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(failing.Results(), (std::vector<std::pair<uint8_t, int64_t>>{{0, -1}}));
    task.Run([&] {
        std::string current;
        // Each failure removed one entry, from three down to none, so there is no current address.
        // ReConnect does not resolve again and therefore has nothing to try.
        EXPECT_FALSE(all.GetCurConnectIP(current));
        EXPECT_FALSE(all.ReConnect());
    });
}

}  // namespace
}  // namespace korvane::av
