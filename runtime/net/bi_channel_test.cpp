/*
 * Runs the UDP and TCP command channels against loopback peers and compares what their sink was
 * told with an exact list of events. Connects run on an I/O task, while most sends and the waiting
 * happen on the test thread, so the sink records its events under a lock. Run returns only after
 * its function has finished, which lets a test check at once what happened inside it. An empty Run
 * gives the task one more round, so that an unwanted late report would show up in the list.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/net/bi_tcp_channel.h"
#include "runtime/net/bi_udp_channel.h"
#include "runtime/net/net_test_util.h"
#include "runtime/net/xpsocket.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::WaitFor;
using vyx::testing::LoopbackTcpPeer;
using vyx::testing::LoopbackUdpPeer;

// A steady clock, so a change of the system time cannot distort the measured gaps. The UDP test
// subtracts the peer's arrival_ms from these values, so both must use the same clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns every callback into a short text such as "recv:genuine" or "timeout(1,0)", so a test can
// compare order, arguments and absence in one step.
class ChannelSink : public CBIIChannelSink {
public:
    void OnConnect(bool success) override { Add(success ? "connect(1)" : "connect(0)"); }
    void OnRecv(const uint8_t* data, int len) override {
        Add("recv:" + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)));
    }
    void OnTimeOut(uint32_t id, int reason) override {
        // Stored before the event is added, so a test that has seen the time-out event also reads
        // its time.
        timeoutMs = NowMs();
        Add("timeout(" + std::to_string(id) + "," + std::to_string(reason) + ")");
    }
    void OnClose() override { Add("close"); }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    // Returns a copy, because the task may append while the test looks at the list.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::string> events;
    std::atomic<int64_t> timeoutMs{0};
};

// Allocated with malloc because the channel takes the buffer over and releases it with free.
uint8_t* Copy(const std::string& bytes) {
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

// Gives each test a UDP channel that is already connected to the loopback server, with
// "connect(1)" as the first recorded event.
class UdpChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = new ChannelSink();
        ASSERT_TRUE(CBIUDPChannel::CreateInstance(&channel_));
        channel_->SetSink(sink_);
        task_.Run([&] { channel_->Connect(inet_addr("127.0.0.1"), server_.Port()); });
        // No waiting is needed: the UDP channel reports its outcome before Connect returns.
        ASSERT_EQ(sink_->Events(), std::vector<std::string>{"connect(1)"});
    }
    void TearDown() override {
        // Released on the task that connected the channel, where its socket events and timer run,
        // and before the test gives up its own reference on the sink.
        task_.Run([&] { channel_->Release(); });
        sink_->Release();
    }
    // Asks the system each time, because a re-bind gives the channel another socket and port. The
    // result stays 0 when the lookup fills nothing in.
    uint16_t LocalPort() {
        uint32_t ip = 0;
        uint16_t port = 0;
        xpsocket_getsockname(channel_->NativeSocket(), ip, port);
        return port;
    }

    // Members are destroyed in reverse order, so the task outlives the server peer.
    IoTask task_;
    LoopbackUdpPeer server_;
    ChannelSink* sink_ = nullptr;
    CBIIChannel* channel_ = nullptr;
};

TEST_F(UdpChannelTest, RefusesEmptyPackets) {
    uint32_t id = 0;
    // A stack variable will do, since a refused packet stays with the caller and is never freed by
    // the channel.
    uint8_t byte = 1;
    EXPECT_FALSE(channel_->SendData(&byte, 0, id, 3, 1000, 1, nullptr));
    EXPECT_FALSE(channel_->SendData(nullptr, 4, id, 3, 1000, 1, nullptr));
    // Ids start at 1, so this also shows that neither refused packet was queued.
    EXPECT_FALSE(channel_->CancelSend(1));
}

TEST_F(UdpChannelTest, RetriesOncePerSecondThenTimesOut) {
    uint32_t id = 0;
    // Three tries at 1000 ms mean sends at about 0, 1 and 2 seconds and the time-out at about 3
    // seconds, well inside the 10 second wait.
    ASSERT_TRUE(channel_->SendData(Copy("command!"), 8, id, 3, 1000, 1, nullptr));
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(
        WaitFor([&] { return !sink_->Events().empty() && sink_->Events().back() == "timeout(1,0)"; }, 10000));
    const auto sent = server_.Received();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& datagram : sent) EXPECT_EQ(datagram.bytes, "command!");
    // About one second apart, and the time-out about one second after the third send.
    EXPECT_GE(sent[1].arrival_ms - sent[0].arrival_ms, 500);
    // The limits are wide because due times are whole calendar seconds while the timer ticks every
    // 1000 ms at its own phase, so a send can come early or one tick late.
    EXPECT_LE(sent[1].arrival_ms - sent[0].arrival_ms, 3000);
    EXPECT_GE(sent[2].arrival_ms - sent[1].arrival_ms, 500);
    EXPECT_LE(sent[2].arrival_ms - sent[1].arrival_ms, 3000);
    EXPECT_GE(sink_->timeoutMs.load() - sent[2].arrival_ms, 500);
    EXPECT_LE(sink_->timeoutMs.load() - sent[2].arrival_ms, 3000);
}

TEST_F(UdpChannelTest, ForcedTimeOutReportsOnlyWhenAskedTo) {
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(channel_->SendData(Copy("aaaa"), 4, a, 5, 5000, 1, nullptr));
    ASSERT_TRUE(channel_->SendData(Copy("bbbb"), 4, b, 5, 5000, 0, nullptr));
    // Reason 255 empties the queue silently, even for the first packet, which asked for a report.
    task_.Run([&] { channel_->ForceAllTimeOut(255); });
    EXPECT_EQ(sink_->Events(), std::vector<std::string>{"connect(1)"});
    // Forcing the time-out also dropped the socket, which is why the test connects again before
    // queueing more.
    EXPECT_EQ(channel_->NativeSocket(), -1);

    task_.Run([&] { channel_->Connect(inet_addr("127.0.0.1"), server_.Port()); });
    ASSERT_TRUE(channel_->SendData(Copy("cccc"), 4, c, 5, 5000, 1, nullptr));
    // A cancelled packet must not be reported later. The next SendData overwrites c, so the id
    // expected with reason 7 belongs to "dddd".
    EXPECT_TRUE(channel_->CancelSend(c));
    ASSERT_TRUE(channel_->SendData(Copy("dddd"), 4, c, 5, 5000, 1, nullptr));
    task_.Run([&] { channel_->ForceAllTimeOut(7); });
    EXPECT_EQ(sink_->Events(),
              (std::vector<std::string>{"connect(1)", "connect(1)", "timeout(" + std::to_string(c) + ",7)"}));
}

TEST_F(UdpChannelTest, OnlyTheServerReachesTheSink) {
    LoopbackUdpPeer stranger;
    const uint16_t port = LocalPort();
    ASSERT_NE(port, 0);
    // Sent before the genuine datagram, so it has its chance to reach the sink before the wait
    // below ends.
    ASSERT_TRUE(stranger.SendTo(port, "forged", 6));
    ASSERT_TRUE(server_.SendTo(port, "genuine", 7));
    ASSERT_TRUE(WaitFor([&] { return sink_->Events().size() == 2; }));
    task_.Run([] {});
    EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"connect(1)", "recv:genuine"}));
}

TEST_F(UdpChannelTest, RebindAfterASendErrorResendsAndStillFiltersSources) {
    uint32_t id = 0;
    task_.Run([&] {
        // The descriptor stops being a socket: the next send fails with ENOTSOCK, a re-bind error.
        const int devnull = open("/dev/null", O_RDONLY);
        ASSERT_GE(devnull, 0);
        // dup2 keeps the descriptor number but puts another file behind it, so the channel goes on
        // using a number that is no longer a socket. On success it returns that number, hence the
        // comparison.
        ASSERT_EQ(dup2(devnull, static_cast<int>(channel_->NativeSocket())), channel_->NativeSocket());
        close(devnull);
        // An acknowledgement-like packet: one try, which the failed send used up.
        ASSERT_TRUE(channel_->SendData(Copy("ack"), 3, id, 1, 0, 1, nullptr));
    });
    // The re-bind reports a connect and sends the packet once more on the new socket.
    ASSERT_TRUE(server_.WaitReceived(1));
    EXPECT_EQ(server_.Received()[0].bytes, "ack");
    // The second connect is the re-bind. No time-out appears, although the packet asked for one
    // and its only try was spent on the failed send.
    EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"connect(1)", "connect(1)"}));
    const uint16_t after = LocalPort();
    ASSERT_NE(after, 0);
    // The sender's port matches the new socket, so the packet did not leave through the old one.
    EXPECT_EQ(server_.Received()[0].from_port, after);

    // The new socket still takes datagrams from the server only.
    LoopbackUdpPeer stranger;
    ASSERT_TRUE(stranger.SendTo(after, "forged", 6));
    ASSERT_TRUE(server_.SendTo(after, "genuine", 7));
    ASSERT_TRUE(WaitFor([&] { return sink_->Events().size() == 3; }));
    task_.Run([] {});
    EXPECT_EQ(sink_->Events().back(), "recv:genuine");
    // Exactly three events: the two connects and the genuine datagram, with nothing from the
    // stranger.
    EXPECT_EQ(sink_->Events().size(), 3u);
}

TEST(UdpChannelConnectTest, InvalidAddressFailsAtOnce) {
    IoTask task;
    auto* sink = new ChannelSink();
    CBIIChannel* channel = nullptr;
    ASSERT_TRUE(CBIUDPChannel::CreateInstance(&channel));
    EXPECT_FALSE(CBIUDPChannel::CreateInstance(nullptr));
    channel->SetSink(sink);
    task.Run([&] {
        // A zero address and a zero port are each refused inside Connect, so both reports are
        // there when Run returns.
        channel->Connect(0, 80);
        channel->Connect(inet_addr("127.0.0.1"), 0);
        channel->Release();
    });
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"connect(0)", "connect(0)"}));
    sink->Release();
}

// Puts a two-byte big-endian length in front of the body, counting itself: "hello" has 5 bytes, so
// the total is 7 and the head is 00 07.
std::string Frame(const std::string& body) {
    const size_t total = body.size() + 2;
    return std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)} + body;
}

TEST(TcpChannelTest, FramesGoOutAndComeBackThroughTheEchoPeer) {
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kEcho);
    auto* sink = new ChannelSink();
    CBIIChannel* channel = nullptr;
    ASSERT_TRUE(CBITCPChannel::CreateInstance(&channel, nullptr));
    channel->SetSink(sink);
    task.Run([&] { channel->Connect(inet_addr("127.0.0.1"), peer.Port()); });
    // A TCP outcome can arrive as a later socket event, so this one has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); }));
    EXPECT_EQ(sink->Events()[0], "connect(1)");
    EXPECT_NE(channel->NativeSocket(), -1);

    uint32_t id = 0;
    const std::string frame = Frame("hello");
    // From another thread than the channel's task: the write still happens on the task.
    ASSERT_TRUE(channel->SendData(Copy(frame), static_cast<uint32_t>(frame.size()), id, 1, 0, 0, nullptr));
    ASSERT_TRUE(WaitFor([&] { return sink->Events().size() >= 2; }));
    // The sink gets the whole frame, with its two length bytes still in front.
    EXPECT_EQ(sink->Events()[1], "recv:" + frame);

    // A head announcing more than the channel's largest frame closes the connection.
    ASSERT_TRUE(peer.SendToClient("\xFF\xFF", 2));
    ASSERT_TRUE(WaitFor([&] { return sink->Events().back() == "close"; }));
    // The channel stores -1 before it reports the close, so no further wait is needed.
    EXPECT_EQ(channel->NativeSocket(), -1);
    task.Run([&] { channel->Release(); });
    sink->Release();
}

TEST(TcpChannelTest, RetriesOncePerSecondThenTimesOut) {
    IoTask task;
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kSilent);
    auto* sink = new ChannelSink();
    CBIIChannel* channel = nullptr;
    ASSERT_TRUE(CBITCPChannel::CreateInstance(&channel, nullptr));
    channel->SetSink(sink);

    // Queued before the connect, on a thread without a task: the re-send timer still gets armed.
    uint32_t id = 0;
    const std::string frame = Frame("retry");
    // No task is held yet, so this only queues the packet. It is due at once and goes out with the
    // first write event after the connect.
    ASSERT_TRUE(channel->SendData(Copy(frame), static_cast<uint32_t>(frame.size()), id, 3, 1000, 1, nullptr));
    EXPECT_EQ(id, 1u);
    task.Run([&] { channel->Connect(inet_addr("127.0.0.1"), peer.Port()); });
    ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); }));
    ASSERT_EQ(sink->Events()[0], "connect(1)");
    // The peer never answers: each write shows as one more frame on its side of the stream.
    int64_t arrivals[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        // WaitReceived is given a running total: the frame has 7 bytes, so the three rounds wait
        // for 7, 14 and 21.
        ASSERT_TRUE(peer.WaitReceived(frame.size() * (i + 1), 10000)) << "write " << i + 1;
        arrivals[i] = NowMs();
    }
    ASSERT_TRUE(WaitFor([&] { return sink->Events().back() == "timeout(1,0)"; }, 10000));
    const int64_t timedOut = sink->timeoutMs.load();
    task.Run([] {});
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"connect(1)", "timeout(1,0)"}));
    EXPECT_EQ(peer.Received(), frame + frame + frame);
    // About one second apart, and the time-out about one second after the third write.
    EXPECT_GE(arrivals[1] - arrivals[0], 500);
    EXPECT_LE(arrivals[1] - arrivals[0], 3000);
    EXPECT_GE(arrivals[2] - arrivals[1], 500);
    EXPECT_LE(arrivals[2] - arrivals[1], 3000);
    EXPECT_GE(timedOut - arrivals[2], 500);
    EXPECT_LE(timedOut - arrivals[2], 3000);
    // The time-out already removed the packet, so there is nothing left to cancel.
    EXPECT_FALSE(channel->CancelSend(id));
    task.Run([&] { channel->Release(); });
    sink->Release();
}

TEST(TcpChannelTest, RefusedConnectIsReportedOnce) {
    IoTask task;
    auto* sink = new ChannelSink();
    CBIIChannel* channel = nullptr;
    ASSERT_TRUE(CBITCPChannel::CreateInstance(&channel, nullptr));
    channel->SetSink(sink);
    task.Run([&] { channel->Connect(inet_addr("127.0.0.1"), vyx::testing::RefusedLoopbackPort()); });
    ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); }));
    // Two more rounds on the task leave room for a second outcome, which would make the list too
    // long.
    task.Run([] {});
    task.Run([] {});
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"connect(0)"});
    task.Run([&] { channel->Release(); });
    sink->Release();
}

// The head is read as a big-endian total that must lie from 2 to 5120: 00 10 is 16, 00 01 is 1 and
// too short, 14 00 is exactly 5120, and 14 01 is 5121 and too long. With one byte available the
// head is incomplete.
TEST(TcpChannelTest, DefaultFrameLengthRejectsImpossibleTotals) {
    uint32_t length = 0;
    const uint8_t ok[] = {0x00, 0x10};
    const uint8_t tooShort[] = {0x00, 0x01};
    const uint8_t tooLong[] = {0x14, 0x01};
    const uint8_t largest[] = {0x14, 0x00};
    EXPECT_TRUE(CBITCPChannel::DefaultGetPacketLength(ok, 2, length));
    EXPECT_EQ(length, 16u);
    EXPECT_FALSE(CBITCPChannel::DefaultGetPacketLength(tooShort, 2, length));
    EXPECT_FALSE(CBITCPChannel::DefaultGetPacketLength(tooLong, 2, length));
    EXPECT_TRUE(CBITCPChannel::DefaultGetPacketLength(largest, 2, length));
    EXPECT_FALSE(CBITCPChannel::DefaultGetPacketLength(ok, 1, length));
}

// Records the thread on which it is destroyed.
class DestructionRecordingSink : public ChannelSink {
public:
    DestructionRecordingSink(std::atomic<bool>& destroyed, pthread_t& thread)
        : destroyed_(destroyed), thread_(thread) {}
    ~DestructionRecordingSink() override {
        // Written before the atomic flag, so a test that sees the flag set also sees the right
        // thread.
        thread_ = pthread_self();
        destroyed_ = true;
    }

private:
    // Both refer to locals of the test loop, so the sink must be gone before an iteration ends;
    // the wait for the flag takes care of that.
    std::atomic<bool>& destroyed_;
    pthread_t& thread_;
};

// Drops the last reference from the test thread while the channel is busy, once for each kind of
// channel, and checks which thread destroys it.
TEST(ChannelLifetimeTest, LastReleaseOffTheTaskDestroysTheChannelOnItsTask) {
    IoTask task;
    pthread_t taskThread{};
    task.Run([&] { taskThread = pthread_self(); });
    LoopbackUdpPeer udpServer;
    LoopbackTcpPeer tcpServer(LoopbackTcpPeer::Mode::kSilent);
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        std::atomic<bool> destroyed{false};
        pthread_t destroyedOn{};
        auto* sink = new DestructionRecordingSink(destroyed, destroyedOn);
        CBIIChannel* channel = nullptr;
        ASSERT_TRUE(tcp ? CBITCPChannel::CreateInstance(&channel, nullptr)
                        : CBIUDPChannel::CreateInstance(&channel));
        channel->SetSink(sink);
        task.Run(
            [&] { channel->Connect(inet_addr("127.0.0.1"), tcp ? tcpServer.Port() : udpServer.Port()); });
        ASSERT_TRUE(WaitFor([&] { return !sink->Events().empty(); }));
        ASSERT_EQ(sink->Events()[0], "connect(1)");
        // A packet stays queued and the re-send timer runs on the task.
        uint32_t id = 0;
        // With five tries one second apart, this packet is still queued when the channel is
        // released.
        const std::string frame = Frame("pending");
        ASSERT_TRUE(
            channel->SendData(Copy(frame), static_cast<uint32_t>(frame.size()), id, 5, 1000, 1, nullptr));
        sink->Release();  // the channel holds the last reference on the sink
        // The owner lets go on another thread while the task is still serving the channel's
        // sockets and timer: the channel must not be torn down under them.
        channel->Release();
        ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
        // The channel held the last reference on the sink, so the thread that destroyed the sink
        // is the one that tore the channel down.
        EXPECT_TRUE(pthread_equal(destroyedOn, taskThread));
    }
}

}  // namespace
}  // namespace korvane::av
