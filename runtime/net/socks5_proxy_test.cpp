/*
 * Drives the SOCKS5 sockets for CONNECT, UDP ASSOCIATE and BIND against two kinds of proxy.
 * Microsocks and Danted are real servers and show that data gets through, while the scripted peer
 * fixes the exact bytes and the way replies are split. Sockets come from the proxy factory and are
 * used and destroyed on an I/O task, with sinks that record the callbacks for the waiting test
 * thread. One test calls the handshake engine directly and needs no proxy, since its commands are
 * refused before any connection is made.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/net_test_util.h"
#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/proxy_test_util.h"
#include "runtime/net/sock5_proxy_tcp.h"
#include "runtime/net/socks5_proxy_tcp_cnn_socket.h"
#include "runtime/net/socks5_proxy_udp_socket.h"
#include "testing/debian_peer.h"
#include "testing/loopback_peer.h"
#include "testing/scripted_peer.h"

namespace korvane::av {
namespace {

using testing::Exchange;
using testing::IoTask;
using testing::RecordingCnnSink;
using testing::WaitFor;
using vyx::testing::DebianPeer;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::LoopbackUdpPeer;
using vyx::testing::ScriptedTcpPeer;
using Step = ScriptedTcpPeer;

const std::string kIPv4Reply("\x05\x00\x00\x01\x7F\x00\x00\x01\x1F\x90", 10);

// Connects through a SOCKS5 proxy on 127.0.0.1:proxyPort; the sink holds the outcome. The socket
// is destroyed on the task when the returned holder goes.
std::shared_ptr<CXPITCPCnnSocket> ConnectThrough(IoTask& task, RecordingCnnSink& sink, uint16_t proxyPort,
                                                 const char* user, const char* password, const char* host,
                                                 uint16_t port) {
    CXPITCPCnnSocket* socket = nullptr;
    task.Run([&] {
        socket = XPCreateProxyCnnTCPSocket(2, "127.0.0.1", proxyPort, user, password);
        // Leaves only the lambda. The check below then reports the null, and the holder's deleter
        // deletes a null pointer, which does nothing.
        if (!socket) return;
        socket->SetSink(&sink);
        // The sink is set first, because a handshake that fails at once reports it during Connect.
        EXPECT_TRUE(socket->Connect(host, port, 3000));
    });
    EXPECT_NE(socket, nullptr);
    // The deleter refers to the task, so the holder must go before the task does. The tests
    // declare the task and the sink ahead of the holder, and locals are destroyed in reverse
    // order.
    return std::shared_ptr<CXPITCPCnnSocket>(socket,
                                             [&task](CXPITCPCnnSocket* s) { task.Run([s] { delete s; }); });
}

TEST(Socks5ConnectTest, MicrosocksTunnelsToAnEchoPeerAndRefusesAWrongPassword) {
    struct Case {
        const char* name;
        const char* proxyUser;  // empty: the proxy asks for no authentication
        const char* user;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"no user", "", nullptr, nullptr, true},
        {"right password", "user", "user", "secret", true},
        {"wrong password", "user", "user", "wrong", false},
        {"no user offered to a proxy that wants one", "user", nullptr, nullptr, false},
    };
    LoopbackTcpPeer echo(LoopbackTcpPeer::Mode::kEcho);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty user goes with an empty password, so the proxy of the first case runs without
        // authentication.
        DebianPeer proxy = DebianPeer::Microsocks(c.proxyUser, *c.proxyUser ? "secret" : "");
        ASSERT_TRUE(proxy.Started()) << proxy.Error();
        IoTask task;
        RecordingCnnSink sink;
        // Cleared for each case, so the search for the password at the end covers this handshake
        // alone.
        testing::LogCapture::Get().Clear();
        auto socket = ConnectThrough(task, sink, proxy.Port(), c.user, c.password, "127.0.0.1", echo.Port());
        ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
        // The wait ends at the first event. The pause leaves time for a wrong second one, which
        // the comparison of the whole list would then show.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sink.Events(), std::vector<std::string>{c.ok ? "connected(1,0)" : "connected(0,0)"});
        if (c.ok) {
            ASSERT_NE(sink.Descriptor(), -1);
            EXPECT_EQ(Exchange(sink.Descriptor(), "through the tunnel"), "through the tunnel");
            // A successful connection has been handed to the sink, so the test closes the
            // descriptor. The failed cases have none to close.
            close(static_cast<int>(sink.Descriptor()));
        }
        // This bears on the right-password case, the one where the socket itself was given that
        // text.
        EXPECT_EQ(testing::LogCapture::Get().CountAny("secret"), 0);
    }
}

TEST(Socks5ConnectTest, ScriptedProxyBytesAndReplies) {
    struct Case {
        const char* name;
        const char* user;
        const char* host;
        // What the proxy does in order. Each Read takes the exact length of one client message, so
        // a message that is too short stalls the script.
        ScriptedTcpPeer::Script script;
        // All bytes the client sends, joined in order. For a handshake that fails early it ends
        // there, which shows that no request followed.
        std::string expectSent;
        bool ok;
    };
    const std::string request("\x05\x01\x00\x01\x7F\x00\x00\x01\x1F\x90", 10);
    const std::string noAuth("\x05\x01\x00", 3);
    const std::string userAuth("\x05\x01\x02", 3);
    // Version 1, then each text behind its length: 1 + 1 + 4 + 1 + 6 = 13 bytes, the size the
    // scripts read.
    const std::string subNegotiation = std::string("\x01\x04user\x06secret", 13);
    // A named target makes a request of 5 + 12 + 2 = 19 bytes, against 10 for an address. The name
    // is appended as a separate string because its first letter, e, is a hex digit and would be
    // taken into the \x0C escape before it. Replies in pieces must be put together across events,
    // and the pauses of 100 and 200 ms stay well inside the 3000 ms step time-out. A status of 0
    // is not enough for success: replies with address type 3 or 4 fail as well, since only type 1
    // is accepted.
    const Case cases[] = {
        {"dotted target, no user",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10), Step::Send(kIPv4Reply)},
         noAuth + request,
         true},
        {"named target",
         nullptr,
         "example.test",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(19), Step::Send(kIPv4Reply)},
         noAuth + std::string("\x05\x01\x00\x03\x0C", 5) + "example.test" + std::string("\x1F\x90", 2),
         true},
        {"user: status byte alone decides",
         "user",
         "127.0.0.1",
         {Step::Read(3), Step::Send("\x05\x02"), Step::Read(13), Step::Send(std::string("\x7F\x00", 2)),
          Step::Read(10), Step::Send(kIPv4Reply)},
         userAuth + subNegotiation + request,
         true},
        {"user refused",
         "user",
         "127.0.0.1",
         {Step::Read(3), Step::Send("\x05\x02"), Step::Read(13), Step::Send("\x01\x01")},
         userAuth + subNegotiation,
         false},
        {"method 2 without a user",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send("\x05\x02")},
         noAuth,
         false},
        {"no acceptable method",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send("\x05\xFF")},
         noAuth,
         false},
        {"reply split after 5 bytes",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(kIPv4Reply.substr(0, 5)), Step::Pause(200), Step::Send(kIPv4Reply.substr(5))},
         noAuth + request,
         true},
        {"every reply a byte at a time",
         "user",
         "127.0.0.1",
         {Step::Read(3), Step::Send("\x05"), Step::Pause(100), Step::Send("\x02"), Step::Read(13),
          Step::Send(std::string("\x01", 1)), Step::Pause(100), Step::Send(std::string("\x00", 1)),
          Step::Read(10), Step::Send(kIPv4Reply.substr(0, 1)), Step::Pause(100),
          Step::Send(kIPv4Reply.substr(1, 8)), Step::Pause(100), Step::Send(kIPv4Reply.substr(9))},
         userAuth + subNegotiation + request,
         true},
        {"refusal split",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(std::string("\x05\x05\x00", 3)), Step::Pause(100),
          Step::Send(std::string("\x01\x00\x00\x00\x00\x00\x00", 7))},
         noAuth + request,
         false},
        {"proxy closes inside the reply",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(kIPv4Reply.substr(0, 6)), Step::Close()},
         noAuth + request,
         false},
        {"domain reply",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(std::string("\x05\x00\x00\x03\x01x\x1F\x90\x00\x00", 10))},
         noAuth + request,
         false},
        {"IPv6 reply",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(std::string("\x05\x00\x00\x04", 4) + std::string(16, '\0') + "\x1F\x90")},
         noAuth + request,
         false},
        {"request refused",
         nullptr,
         "127.0.0.1",
         {Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10),
          Step::Send(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10))},
         noAuth + request,
         false},
        {"proxy closes", nullptr, "127.0.0.1", {Step::Read(3), Step::Close()}, noAuth, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new proxy for each case with a script for one connection, so its bytes are found at
        // index 0.
        ScriptedTcpPeer proxy({c.script});
        IoTask task;
        RecordingCnnSink sink;
        auto socket =
            ConnectThrough(task, sink, proxy.Port(), c.user, c.user ? "secret" : nullptr, c.host, 8080);
        ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
        // The outcome can reach the sink before the script has ended, so the received bytes are
        // compared only after the proxy is done.
        ASSERT_TRUE(proxy.WaitDone());
        EXPECT_EQ(proxy.Received(0), c.expectSent);
        EXPECT_EQ(sink.Events(), std::vector<std::string>{c.ok ? "connected(1,0)" : "connected(0,0)"});
        if (c.ok) close(static_cast<int>(sink.Descriptor()));
    }
}

TEST(Socks5ConnectTest, UnreachableProxyFailsDuringTheCallAndRefusedDataGivesNoSocket) {
    IoTask task;
    RecordingCnnSink sink;
    task.Run([&] {
        CXPITCPCnnSocket* socket =
            XPCreateProxyCnnTCPSocket(2, "no such host.invalid", 1080, nullptr, nullptr);
        ASSERT_NE(socket, nullptr);
        socket->SetSink(&sink);
        // True although the attempt fails: the result says only that the arguments were accepted.
        // The sink already has its event on the next line, without any waiting.
        EXPECT_TRUE(socket->Connect("127.0.0.1", 80, 1000));
        EXPECT_EQ(sink.Events(), std::vector<std::string>{"connected(0,0)"});
        // Refused before the engine is started, so the return value is the only sign and the sink
        // hears nothing.
        EXPECT_FALSE(socket->Connect("127.0.0.1", 80, 0));
        EXPECT_FALSE(socket->Connect(nullptr, 80, 1000));
        delete socket;
        // Missing proxy data is noticed when the socket is created: an empty host or port 0 gives
        // no object at all.
        EXPECT_EQ(XPCreateProxyCnnTCPSocket(2, "", 1080, nullptr, nullptr), nullptr);
        EXPECT_EQ(XPCreateProxyCnnTCPSocket(2, "127.0.0.1", 0, nullptr, nullptr), nullptr);
    });
}

TEST(Socks5EngineTest, ACommandOutsideOneToThreeFailsAtOnce) {
    struct Sink : CXPSock5ProxyTCPSink {
        void OnSock5Connect(uint8_t ok) override { events.push_back("connect" + std::to_string(ok)); }
        void OnSock5Bind(uint8_t ok) override { events.push_back("bind" + std::to_string(ok)); }
        void OnSock5Accept(uint8_t ok) override { events.push_back("accept" + std::to_string(ok)); }
        void OnSock5Udp(uint8_t ok, uint32_t, uint16_t) override {
            events.push_back("udp" + std::to_string(ok));
        }
        void OnSock5Receive() override {}
        void OnSock5Send() override {}
        void OnSock5Close() override {}
        std::vector<std::string> events;
    } sink;
    IoTask task;
    task.Run([&] {
        CXPSock5ProxyTCP engine;
        engine.SetSink(&sink);
        // 4 and 0 lie just outside the valid range 1 to 3, one on each side.
        engine.AsynOpenSock5(4);
        engine.AsynOpenSock5(0);
        EXPECT_EQ(engine.GetState(), CXPSock5ProxyTCP::kIdle);
    });
    // An unknown command has no callback of its own, so its failure comes through OnSock5Connect,
    // once for each call and before the call returns.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"connect0", "connect0"}));
}

class UdpSink : public CXPIUDPSocketSink {
public:
    void OnBind(uint8_t ok, uint32_t ip, uint16_t port, CXPIUDPSocket*) override {
        std::lock_guard<std::mutex> guard(lock);
        binds.push_back(ok);
        // Set under the same lock as the entry in binds, so a test that has seen the entry through
        // Binds() can read the address and port directly.
        boundIp = ip;
        boundPort = port;
    }
    void OnRecv(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port, CXPIUDPSocket*) override {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back({std::string(reinterpret_cast<const char*>(data), length), ip, port});
    }
    // The address and port are those named in the SOCKS header, the real sender behind the relay,
    // and not the relay's own.
    struct Datagram {
        std::string bytes;
        uint32_t ip;
        uint16_t port;
    };
    std::vector<uint8_t> Binds() {
        std::lock_guard<std::mutex> guard(lock);
        return binds;
    }
    std::vector<Datagram> Received() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    std::mutex lock;
    std::vector<uint8_t> binds;
    std::vector<Datagram> received;
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
};

// Gives the result of SendTo, which counts the payload without the SOCKS header: 4 for "ping", and
// 0 when nothing was sent.
int SendString(CXPIUDPSocket* socket, uint32_t ip, uint16_t port, const std::string& bytes) {
    return socket->SendTo(ip, port, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()));
}

TEST(Socks5UdpTest, DantedRelaysBothWaysAndRefusesOversizedDatagrams) {
    DebianPeer proxy = DebianPeer::Danted();
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    LoopbackUdpPeer echo;
    IoTask task;
    UdpSink sink;
    // Emptied inside the task at the end of the test, because the destructor of this local would
    // otherwise delete the socket on the test thread.
    std::unique_ptr<CXPIUDPSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateProxyUDPSocket(2, "127.0.0.1", proxy.Port(), nullptr, nullptr));
        ASSERT_NE(socket, nullptr);
        socket->SetSink(&sink);
        EXPECT_TRUE(socket->Create(3000, inet_addr("127.0.0.1"), 0));
    });
    // The server's log is added to the message only when the check fails.
    ASSERT_TRUE(WaitFor([&] { return !sink.Binds().empty(); })) << proxy.ReadFile("danted.log");
    ASSERT_EQ(sink.Binds(), std::vector<uint8_t>{1}) << proxy.ReadFile("danted.log");

    const uint32_t loopback = inet_addr("127.0.0.1");
    task.Run([&] {
        EXPECT_EQ(SendString(socket.get(), loopback, echo.Port(), "ping"), 4);
        // 10 header bytes + 81911 do not fit the 81920-byte datagram buffer; a large one that fits
        // both it and IPv4's datagram limit goes through.
        EXPECT_EQ(SendString(socket.get(), loopback, echo.Port(), std::string(81911, 'x')), 0);
        // With the header this is 60010 bytes, under the 65507 that a UDP datagram over IPv4 can
        // carry.
        EXPECT_EQ(SendString(socket.get(), loopback, echo.Port(), std::string(60000, 'x')), 60000);
    });
    ASSERT_TRUE(echo.WaitReceived(2)) << proxy.ReadFile("danted.log");
    const auto arrived = echo.Received();
    EXPECT_EQ(arrived[0].bytes, "ping");
    // The second arrival is the 60000-byte one, so nothing of the refused datagram between them
    // was sent.
    EXPECT_EQ(arrived[1].bytes.size(), 60000u);
    // The echo peer sees the relay as the sender, so the answer goes to the relay's port, which
    // passes it on to the socket.
    ASSERT_TRUE(echo.SendTo(arrived[0].from_port, "pong", 4));
    ASSERT_TRUE(WaitFor([&] { return !sink.Received().empty(); })) << proxy.ReadFile("danted.log");
    const auto got = sink.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "pong");
    EXPECT_EQ(got[0].ip, loopback);
    EXPECT_EQ(got[0].port, echo.Port());
    task.Run([&] { socket.reset(); });
}

TEST(Socks5UdpTest, OnlyWellFormedDatagramsFromTheRelayReachTheSink) {
    LoopbackUdpPeer relay;
    LoopbackUdpPeer stranger;
    std::string relayReply("\x05\x00\x00\x01\x7F\x00\x00\x01", 8);
    // The port goes in high byte first, as the protocol wants it. The reply thus names the test's
    // own UDP peer as the relay, and the test can see and forge relay traffic.
    relayReply += static_cast<char>(relay.Port() >> 8);
    relayReply += static_cast<char>(relay.Port() & 0xFF);
    ScriptedTcpPeer proxy(
        {{Step::Read(3), Step::Send(std::string("\x05\x00", 2)), Step::Read(10), Step::Send(relayReply)}});
    IoTask task;
    UdpSink sink;
    std::unique_ptr<CXPIUDPSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateProxyUDPSocket(2, "127.0.0.1", proxy.Port(), nullptr, nullptr));
        socket->SetSink(&sink);
        EXPECT_TRUE(socket->Create(3000, inet_addr("127.0.0.1"), 0));
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Binds().empty(); }));
    ASSERT_EQ(sink.Binds(), std::vector<uint8_t>{1});
    const uint16_t local = sink.boundPort;
    // The association names the local UDP port.
    std::string association("\x05\x03\x00\x01\x00\x00\x00\x00", 8);
    association += static_cast<char>(local >> 8);
    association += static_cast<char>(local & 0xFF);
    EXPECT_EQ(proxy.Received(0).substr(3), association);

    // Outgoing datagrams carry the destination: an address, or a name.
    task.Run([&] {
        EXPECT_EQ(SendString(socket.get(), inet_addr("127.0.0.1"), 8080, "hi"), 2);
        EXPECT_EQ(socket->SendTo("relay.test", 80, reinterpret_cast<const uint8_t*>("yo"), 2), 2);
    });
    ASSERT_TRUE(relay.WaitReceived(2));
    // A header of 10 bytes and 2 of payload make 12.
    EXPECT_EQ(relay.Received()[0].bytes, std::string("\x00\x00\x00\x01\x7F\x00\x00\x01\x1F\x90hi", 12));
    // A name is sent as it is for the proxy to resolve: 4 bytes, the length 0x0A, 10 letters, port
    // 0x0050 (80) and 2 bytes of payload make 19.
    EXPECT_EQ(relay.Received()[1].bytes, std::string("\x00\x00\x00\x03\x0Arelay.test\x00\x50yo", 19));

    const std::string good("\x00\x00\x00\x01\x0A\x00\x00\x02\x00\x35", 10);
    // The header is valid, but the datagram does not come from the relay and must be dropped for
    // that alone.
    ASSERT_TRUE(stranger.SendTo(local, (good + "stranger").data(), good.size() + 8));
    // The third byte is the fragment number. Anything but 0 marks a piece of a larger datagram,
    // and such pieces are dropped and not put together.
    ASSERT_TRUE(relay.SendTo(
        local, (std::string("\x00\x00\x01\x01\x0A\x00\x00\x02\x00\x35", 10) + "frag").data(), 14));
    const std::string v6 = std::string("\x00\x00\x00\x04", 4) + std::string(16, '\x01') + "\x00\x35" + "six";
    // Address type 4 (IPv6) is dropped, since the sink can only be given an IPv4 address.
    ASSERT_TRUE(relay.SendTo(local, v6.data(), v6.size()));
    ASSERT_TRUE(relay.SendTo(local, "", 0));
    ASSERT_TRUE(relay.SendTo(local, good.data(), good.size()));  // a header without payload
    // Sent last, behind all the datagrams that must be dropped, so its arrival means that those
    // ahead of it in the queue have been handled.
    ASSERT_TRUE(relay.SendTo(local, (good + "kept").data(), good.size() + 4));
    ASSERT_TRUE(WaitFor([&] { return !sink.Received().empty(); }));
    // Leaves time for a further datagram to arrive, which the count of exactly 1 would then
    // reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto got = sink.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "kept");
    EXPECT_EQ(got[0].ip, inet_addr("10.0.0.2"));
    EXPECT_EQ(got[0].port, 53);
    task.Run([&] { socket.reset(); });
}

TEST(Socks5UdpTest, AFailedAssociationGivesOnBindZero) {
    // The proxy answers the method offer with 0xFF, no acceptable method, so the handshake ends
    // before an association is asked for.
    ScriptedTcpPeer proxy({{Step::Read(3), Step::Send("\x05\xFF")}});
    IoTask task;
    UdpSink sink;
    std::unique_ptr<CXPIUDPSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateProxyUDPSocket(2, "127.0.0.1", proxy.Port(), nullptr, nullptr));
        socket->SetSink(&sink);
        // True means only that the handshake was started. The failure follows through OnBind with
        // ok 0.
        EXPECT_TRUE(socket->Create(3000, 0, 0));
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Binds().empty(); }));
    EXPECT_EQ(sink.Binds(), std::vector<uint8_t>{0});
    task.Run([&] {
        // Nothing is sent while no relay is known.
        EXPECT_EQ(SendString(socket.get(), inet_addr("127.0.0.1"), 8080, "hi"), 0);
        socket.reset();
    });
}

TEST(Socks5ListenTest, DantedBindGivesListenThenAcceptAndAWorkingConnection) {
    DebianPeer proxy = DebianPeer::Danted();
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    IoTask task;
    testing::RecordingListenSink sink;
    std::unique_ptr<CXPITCPListenSocket> socket;
    task.Run([&] {
        socket.reset(XPCreateProxyTCPListenSocket(2, "127.0.0.1", proxy.Port(), nullptr, nullptr));
        ASSERT_NE(socket, nullptr);
        socket->SetSink(&sink);
        // The address, port and backlog are not used for a listener behind a proxy. The 5000 ms
        // bound each handshake step and then the wait for the peer.
        EXPECT_TRUE(socket->Listen(0, 0, 5000, 5));
    });
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); })) << proxy.ReadFile("danted.log");
    ASSERT_EQ(sink.Events(), std::vector<std::string>{"listen"}) << proxy.ReadFile("danted.log");
    task.Run([&] {
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_TRUE(socket->GetSocketName(ip, port));
        // OnListen and GetSocketName both take the outer address from the first BIND reply, so
        // they must agree.
        EXPECT_EQ(ip, sink.listenIp.load());
        EXPECT_EQ(port, sink.listenPort.load());
    });

    // A peer connects to the address the proxy listens on.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The sink's address is already in network order and is stored as it is, while the port is in
    // host order and needs htons.
    address.sin_addr.s_addr = sink.listenIp.load();
    address.sin_port = htons(sink.listenPort.load());
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The peer is connected to the proxy by now. The accept event follows only when the proxy has
    // sent its second reply over the control connection.
    ASSERT_TRUE(WaitFor([&] { return sink.Events().size() >= 2; })) << proxy.ReadFile("danted.log");
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"listen", "accept"}));
    ASSERT_EQ(sink.Accepted().size(), 1u);
    const int64_t accepted = sink.Accepted()[0];
    ASSERT_NE(accepted, -1);
    EXPECT_EQ(sink.Afterwards(), std::vector<int64_t>{-1});
    // MSG_NOSIGNAL turns a broken connection into a failed check, where SIGPIPE would end the
    // whole test program.
    ASSERT_EQ(send(peer, "from the peer", 13, MSG_NOSIGNAL), 13);
    // The accepted descriptor is the former control connection. After the second reply it carries
    // the peer's bytes, so the text must arrive with nothing of the handshake in front of it.
    EXPECT_EQ(testing::ReadSome(accepted), "from the peer");
    ASSERT_EQ(send(static_cast<int>(accepted), "back", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(testing::ReadSome(peer), "back");
    close(peer);
    // Accept detached this descriptor from the socket, so the test has to close it. Destroying the
    // socket afterwards does not touch it.
    close(static_cast<int>(accepted));
    task.Run([&] { socket.reset(); });
}

}  // namespace
}  // namespace korvane::av
