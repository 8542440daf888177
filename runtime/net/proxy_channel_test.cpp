/*
 * Drives the TCP and UDP command channels against loopback peers, with a real proxy process on the
 * path. Each test names the proxy in the process-wide setting before it creates the channel,
 * connects through an I/O task and then waits on a ChannelSink's event log to learn what the
 * channel reported. The setting outlives a test, so both tests end by putting type 0, a direct
 * connection, back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/net/bi_tcp_channel.h"
#include "runtime/net/bi_udp_channel.h"
#include "runtime/net/global_proxy_info.h"
#include "runtime/net/net_test_util.h"
#include "runtime/net/proxy_test_util.h"
#include "testing/debian_peer.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::WaitFor;
using vyx::testing::DebianPeer;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::LoopbackUdpPeer;

// Turns channel callbacks into text events, so a test can compare their order and payload in one
// list. EventLog's lock lets the test thread read that list while callbacks add to it.
class ChannelSink : public CBIIChannelSink, public testing::EventLog {
public:
    void OnConnect(bool success) override { Add(success ? "connect(1)" : "connect(0)"); }
    void OnRecv(const uint8_t* data, int len) override {
        Add("recv:" + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)));
    }
    void OnTimeOut(uint32_t, int) override { Add("timeout"); }
    void OnClose() override { Add("close"); }
};

// The tests pass this malloc'd block straight to SendData and do not free it themselves.
uint8_t* Copy(const std::string& bytes) {
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

// The big-endian two-byte length counts itself: "proxied" has 7 bytes, so total is 9 and the frame
// starts with 00 09.
std::string Frame(const std::string& body) {
    const size_t total = body.size() + 2;
    return std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)} + body;
}

// The TCP command channel reaches an echo peer through the proxy the process-wide setting names.
TEST(ProxyChannelTest, TcpChannelGoesThroughTheConfiguredProxy) {
    struct Case {
        const char* name;
        int type;
        bool http;
    };
    LoopbackTcpPeer echo(LoopbackTcpPeer::Mode::kEcho);
    for (const Case& c : {Case{"SOCKS5", 2, false}, Case{"HTTP CONNECT", 1, true}}) {
        SCOPED_TRACE(c.name);
        // Declared before the task, so the proxy is destroyed after it at the end of each round.
        DebianPeer proxy =
            c.http ? DebianPeer::Tinyproxy("user", "secret") : DebianPeer::Microsocks("user", "secret");
        ASSERT_TRUE(proxy.Started()) << proxy.Error();
        XPSetGlobalProxyInfo(c.type, "127.0.0.1", proxy.Port(), "user", "secret");
        IoTask task;
        auto* sink = new ChannelSink();
        CBIIChannel* channel = nullptr;
        ASSERT_TRUE(CBITCPChannel::CreateInstance(&channel, nullptr));
        channel->SetSink(sink);
        task.Run([&] { channel->Connect(inet_addr("127.0.0.1"), echo.Port()); });
        ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); }));
        EXPECT_EQ(sink->Events()[0], "connect(1)");
        uint32_t id = 0;
        const std::string frame = Frame("proxied");
        ASSERT_TRUE(
            channel->SendData(Copy(frame), static_cast<uint32_t>(frame.size()), id, 1, 0, 0, nullptr));
        ASSERT_TRUE(WaitFor([&] { return sink->Events().size() >= 2; }));
        // The peer echoes raw bytes, so the event holds the whole 9-byte frame, length bytes
        // included.
        EXPECT_EQ(sink->Events()[1], "recv:" + frame);
        // The channel was given the sink, so it is released first.
        task.Run([&] { channel->Release(); });
        sink->Release();
    }
    XPSetGlobalProxyInfo(0, "", 0, "", "");
}

// The UDP command channel's datagrams travel through the SOCKS5 relay and the server's answer
// comes back to it (its source check sees the server's address inside the relay header).
TEST(ProxyChannelTest, UdpChannelGoesThroughTheSocks5Relay) {
    DebianPeer proxy = DebianPeer::Danted();
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    // Null user and password: this proxy is used without credentials.
    XPSetGlobalProxyInfo(2, "127.0.0.1", proxy.Port(), nullptr, nullptr);
    LoopbackUdpPeer server;
    IoTask task;
    auto* sink = new ChannelSink();
    CBIIChannel* channel = nullptr;
    ASSERT_TRUE(CBIUDPChannel::CreateInstance(&channel));
    channel->SetSink(sink);
    task.Run([&] { channel->Connect(inet_addr("127.0.0.1"), server.Port()); });
    ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); })) << proxy.ReadFile("danted.log");
    EXPECT_EQ(sink->Events()[0], "connect(1)");
    uint32_t id = 0;
    ASSERT_TRUE(channel->SendData(Copy("relayed"), 7, id, 1, 1000, 1, nullptr));
    ASSERT_TRUE(server.WaitReceived(1)) << proxy.ReadFile("danted.log");
    EXPECT_EQ(server.Received()[0].bytes, "relayed");
    // Answers the port the datagram came from, which is the relay's and not the channel's own.
    ASSERT_TRUE(server.SendTo(server.Received()[0].from_port, "answer", 6));
    ASSERT_TRUE(WaitFor([&] { return sink->Events().size() >= 2; })) << proxy.ReadFile("danted.log");
    EXPECT_EQ(sink->Events()[1], "recv:answer");
    task.Run([&] { channel->Release(); });
    sink->Release();
    XPSetGlobalProxyInfo(0, "", 0, "", "");
}

}  // namespace
}  // namespace korvane::av
