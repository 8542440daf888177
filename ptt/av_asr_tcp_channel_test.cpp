/*
 * Drives the recognition channel against peers on the loopback interface and checks the reported
 * events, the byte stream and the WebSocket frames carried over it. A fixture owns one channel and
 * one recording sink: connecting and releasing go through task_.Run, because socket events belong
 * to the task that called Connect, while the test thread polls the sink with WaitFor. Callbacks
 * and test thread share the sink's strings, so those sit behind a mutex. The last test starts a
 * server in a child process, upgrades the connection by hand and then sends frames as ordinary
 * buffers.
 */
#include "ptt/av_asr_tcp_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ptt/websocket.h"
#include "runtime/net/net_test_util.h"
#include "runtime/net/xpsocket.h"
#include "testing/build_tree.h"
#include "testing/loopback_peer.h"

// posix_spawnp takes the child's environment as an argument; passing environ hands on the
// NODE_PATH set just before the start.
extern "C" char** environ;

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::WaitFor;
using vyx::testing::LoopbackTcpPeer;

// Turns callbacks into short strings, so a test can compare a whole sequence such as "connect(1)",
// "timeout(2,9)". Received bytes are joined in one string instead of being logged as events, since
// TCP does not promise where a stream is cut into chunks.
class Sink : public CBIIChannelSink {
public:
    void OnConnect(bool ok) override { Add(ok ? "connect(1)" : "connect(0)"); }
    void OnRecv(const uint8_t* data, int len) override {
        std::lock_guard<std::mutex> guard(lock);
        received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        // The joined string loses the chunk borders, so the largest length is kept apart to check
        // the limit of one read.
        largestChunk = std::max(largestChunk, len);
    }
    void OnTimeOut(uint32_t id, int reason) override {
        Add("timeout(" + std::to_string(id) + "," + std::to_string(reason) + ")");
    }
    void OnClose() override { Add("close"); }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can compare it while callbacks go on
    // adding events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    std::mutex lock;
    std::vector<std::string> events;
    std::string received;
    int largestChunk = 0;
};

// The channel releases a taken buffer with free, so the bytes must come from malloc; new[] or a
// string's own storage would not do. After a successful SendData the memory is no longer the
// caller's.
uint8_t* Copy(const std::string& bytes) {
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

class AsrChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = new Sink();
        ASSERT_TRUE(AVASRTcpChannel::CreateInstance(&channel_));
        channel_->SetSink(sink_);
    }
    void TearDown() override {
        // Released on the task that serves the socket and the timer, so it cannot run in the
        // middle of one of their callbacks. The fixture's own reference on the sink goes last.
        task_.Run([&] { channel_->Release(); });
        sink_->Release();
    }
    void ConnectTo(uint16_t port) {
        task_.Run([&] { channel_->Connect(inet_addr("127.0.0.1"), port); });
        // Any first event ends the wait, so a refused connection fails at the next line at once
        // instead of using up the time-out.
        ASSERT_TRUE(WaitFor([&] { return !sink_->Events().empty(); }));
        ASSERT_EQ(sink_->Events().back(), "connect(1)");
    }

    IoTask task_;
    Sink* sink_ = nullptr;
    AVASRTcpChannel* channel_ = nullptr;
};

TEST_F(AsrChannelTest, RefusesEmptyBuffersUnknownIdsAndBadAddresses) {
    EXPECT_FALSE(AVASRTcpChannel::CreateInstance(nullptr));
    uint32_t id = 0;
    uint8_t byte = 1;
    EXPECT_FALSE(channel_->SendData(nullptr, 4, id, 1, 0, 0, nullptr));
    // A refused buffer stays with the caller, which is why the address of a stack byte may be
    // passed here: accepted, it would end up in free.
    EXPECT_FALSE(channel_->SendData(&byte, 0, id, 1, 0, 0, nullptr));
    EXPECT_FALSE(channel_->SendCopy(nullptr, 4, id, 1, 0, 0));
    EXPECT_FALSE(channel_->SendCopy(&byte, 0, id, 1, 0, 0));
    EXPECT_FALSE(channel_->CancelSend(1));
    EXPECT_EQ(channel_->NativeSocket(), -1);
    // Both refusals are reported from inside Connect, so the events are there when Run returns.
    // The refused port further down is answered through the socket and has to be waited for.
    task_.Run([&] { channel_->Connect(0, 80); });
    task_.Run([&] { channel_->Connect(inet_addr("127.0.0.1"), 0); });
    EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"connect(0)", "connect(0)"}));
    task_.Run([&] { channel_->Connect(inet_addr("127.0.0.1"), vyx::testing::RefusedLoopbackPort()); });
    ASSERT_TRUE(WaitFor([&] { return sink_->Events().size() == 3; }));
    EXPECT_EQ(sink_->Events()[2], "connect(0)");
}

TEST_F(AsrChannelTest, ChunksArriveAsTheyAreAndTheCloseIsReported) {
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kEcho);
    ConnectTo(peer.Port());
    EXPECT_NE(channel_->NativeSocket(), -1);
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(channel_->SendData(Copy("hello "), 6, first, 1, 0, 0, nullptr));
    // The 2006 bytes of both buffers need at least four reads of 512 bytes on the way back, so the
    // echo cannot arrive as a single chunk.
    ASSERT_TRUE(channel_->SendData(Copy(std::string(2000, 'x')), 2000, second, 1, 0, 0, nullptr));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ASSERT_TRUE(WaitFor([&] { return sink_->Received().size() == 2006; }));
    EXPECT_EQ(sink_->Received(), "hello " + std::string(2000, 'x'));
    // Read 512 bytes at a time, with no framing of our own.
    EXPECT_LE(sink_->largestChunk, 512);
    peer.CloseClients();
    // Once "close" is visible the descriptor must already read -1, so the channel has to clear it
    // before it reports.
    ASSERT_TRUE(WaitFor([&] { return sink_->Events().back() == "close"; }));
    EXPECT_EQ(channel_->NativeSocket(), -1);
}

TEST_F(AsrChannelTest, AMegabyteThroughASmallSendBufferArrivesWholeAndInOrder) {
    // The peer reads nothing at first, so sends meet a full buffer and are taken in part. Taken and
    // copied buffers alternate; the second round's copies go into the storage of records the first
    // round retired, shorter and with other bytes, so a stale tail or a reused buffer would show.
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kStall);
    ConnectTo(peer.Port());
    task_.Run([&] { ASSERT_TRUE(xpsocket_setsendbufsize(channel_->NativeSocket(), 1024)); });
    std::string all;
    // An ASSERT_ in a lambda leaves only the lambda: the failure is recorded, but the test goes on
    // after the call.
    const auto sendRound = [&](int round, size_t length) {
        for (int record = 0; record < 16; ++record) {
            std::string bytes(length, '\0');
            // The pattern depends on position, record and round, so swapped or stale bytes differ:
            // record 0 of round 0 starts with 0, record 1 with 7, and record 0 of round 1 with
            // 101.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 31 + record * 7 + round * 101) & 0xFF);
            all += bytes;
            uint32_t id = 0;
            if (record % 2 == 0)
                ASSERT_TRUE(
                    channel_->SendData(Copy(bytes), static_cast<uint32_t>(length), id, 1, 0, 0, nullptr));
            else
                ASSERT_TRUE(channel_->SendCopy(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(length), id, 1, 0, 0));
        }
    };
    // 65536 bytes is exactly kKeptStorageBytes, the most a retired record may keep for reuse.
    sendRound(0, 65536);
    // Leaves time for the small send buffer and the stalled peer to fill up, so that records are
    // partly written before reading begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.SetMode(LoopbackTcpPeer::Mode::kSilent);
    // The first round, 16 * 65536 = 1048576 bytes, must be through before the second starts, or
    // there would be no retired records for its copies to reuse.
    ASSERT_TRUE(peer.WaitReceived(all.size(), 20000)) << peer.Received().size();
    sendRound(1, 40000);
    ASSERT_TRUE(peer.WaitReceived(all.size(), 20000)) << peer.Received().size();
    // EXPECT_EQ would print both strings on a mismatch, more than 1.6 million bytes of binary.
    EXPECT_TRUE(peer.Received() == all);
}

TEST_F(AsrChannelTest, ForcedTimeOutReportsNotifyingBuffersAndDropsTheConnection) {
    LoopbackTcpPeer peer(LoopbackTcpPeer::Mode::kStall);
    ConnectTo(peer.Port());
    uint32_t quiet = 0, loud = 0, cancelled = 0;
    // All on the channel's task, so no write event runs before the forced time-out.
    task_.Run([&] {
        // Of the three buffers only "l" may be reported: "q" has notify 0, and "c" asks for a
        // report but has left the queue before the forced time-out.
        ASSERT_TRUE(channel_->SendData(Copy("q"), 1, quiet, 1, 0, 0, nullptr));
        ASSERT_TRUE(channel_->SendData(Copy("l"), 1, loud, 3, 0, 1, nullptr));
        ASSERT_TRUE(channel_->SendData(Copy("c"), 1, cancelled, 1, 0, 1, nullptr));
        EXPECT_TRUE(channel_->CancelSend(cancelled));
        EXPECT_FALSE(channel_->CancelSend(cancelled));
        channel_->ForceAllTimeOut(9);
    });
    EXPECT_EQ(sink_->Events(),
              (std::vector<std::string>{"connect(1)", "timeout(" + std::to_string(loud) + ",9)"}));
    EXPECT_EQ(channel_->NativeSocket(), -1);
    task_.Run([&] {
        uint32_t id = 0;
        // Buffers are accepted without a connection too. Reason 255 silences even a notifying one,
        // so the event count stays at two.
        ASSERT_TRUE(channel_->SendData(Copy("n"), 1, id, 1, 0, 1, nullptr));
        channel_->ForceAllTimeOut(255);
    });
    EXPECT_EQ(sink_->Events().size(), 2u);
}

// A WebSocket server of the node.js "ws" package, started by process id and stopped with SIGTERM.
class WsNodePeer {
public:
    // Starts node with its standard output on a pipe and takes the first line as the port. If the
    // start fails, the line is empty, atoi gives 0 and the test stops on its port check.
    WsNodePeer() {
        setenv("NODE_PATH", "/usr/share/nodejs", 1);
        std::string script = VYX_WS_PEER_SCRIPT;
        std::vector<std::string> args = {"node", script};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the spawn
        // call is done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end left open, ReadLine would see no end of file after the child
        // exits and would wait out its full time-out.
        close(out[1]);
        out_ = out[0];
        const std::string line = ReadLine(5000);
        port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    }
    ~WsNodePeer() {
        // The check matters: after a failed start pid_ is -1, and kill(-1, ...) would signal every
        // process the user may signal. waitpid then collects the child so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    uint16_t Port() const { return port_; }
    // One line of the peer's output ("" on time-out).
    std::string ReadLine(int timeoutMs) {
        std::string line;
        char c = 0;
        // The time-out applies to each byte, not to the line. Time-out, error and end of output
        // all return what has been read so far.
        while (true) {
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, timeoutMs) <= 0 || read(out_, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line.push_back(c);
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

TEST_F(AsrChannelTest, WsServerAndWeReadEachOthersFrames) {
    WsNodePeer peer;
    ASSERT_NE(peer.Port(), 0) << "node with the ws package did not start";
    ConnectTo(peer.Port());
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    uint32_t id = 0;
    ASSERT_TRUE(
        channel_->SendData(Copy(upgrade), static_cast<uint32_t>(upgrade.size()), id, 1, 0, 0, nullptr));
    ASSERT_TRUE(WaitFor([&] { return sink_->Received().find("\r\n\r\n") != std::string::npos; }));
    const std::string reply = sink_->Received();
    ASSERT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
    // Adds the 4 bytes of the blank line, giving the offset where frames begin in the received
    // stream.
    const size_t head = reply.find("\r\n\r\n") + 4;

    WebSocket ws;
    std::vector<std::string> sent;
    // The sizes lie on the edges of the WebSocket length forms: up to 125 fits the 7-bit field,
    // 126 to 65535 takes 2 further bytes, 65536 and more takes 8.
    for (int size : {0, 1, 125, 126, 65535, 65536, 200000}) {
        std::string payload(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 13 + size);
        // A masked frame's header takes at most 2 + 8 + 4 = 14 bytes, so 50 spare bytes are
        // enough.
        std::vector<unsigned char> frame(static_cast<size_t>(size) + 50);
        const int length =
            ws.makeFrame(WS_BINARY_FRAME, reinterpret_cast<const unsigned char*>(payload.data()), size,
                         frame.data(), static_cast<int>(frame.size()));
        ASSERT_GT(length, 0);
        uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        std::memcpy(data, frame.data(), static_cast<size_t>(length));
        ASSERT_TRUE(channel_->SendData(data, static_cast<uint32_t>(length), id, 1, 0, 0, nullptr));
        sent.push_back(payload);
    }
    // A ping with a payload: the server answers with a pong carrying it.
    std::vector<unsigned char> ping(60);
    const unsigned char probe[] = {'p', 'i', 'n', 'g'};
    const int pingLength = ws.makeFrame(WS_PING_FRAME_OUT, probe, 4, ping.data(), 60);
    ASSERT_TRUE(channel_->SendData(Copy(std::string(ping.begin(), ping.begin() + pingLength)),
                                   static_cast<uint32_t>(pingLength), id, 1, 0, 0, nullptr));

    // The server took every frame (it closes the connection on a malformed or unmasked one).
    for (const std::string& payload : sent)
        EXPECT_EQ(peer.ReadLine(5000), "message " + std::to_string(payload.size()));

    // Its echoes are read back one by one from the stream of chunks.
    std::vector<std::string> echoed;
    bool pong = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string stream = sink_->Received().substr(head);
            // Each poll parses the stream again from its first frame, so the results of the
            // previous, shorter pass must go first.
            echoed.clear();
            pong = false;
            size_t at = 0;
            while (at < stream.size()) {
                // Each frame is parsed from a fresh copy, so nothing getFrame does to its buffer
                // can reach the frames behind it.
                std::vector<unsigned char> rest(stream.begin() + at, stream.end());
                std::string payload;
                int header = 0;
                const int kind = ws.getFrame(rest.data(), static_cast<int>(rest.size()), payload, header);
                if (kind == WS_BINARY_FRAME) {
                    echoed.push_back(payload);
                } else if (kind == WS_PONG_FRAME) {
                    EXPECT_EQ(payload, "ping");
                    pong = true;
                } else {
                    // An incomplete frame is the tail still on its way; the next poll tries again
                    // with more bytes. Any other kind fails the test.
                    EXPECT_EQ(kind, WS_INCOMPLETE_FRAME);
                    break;
                }
                // The header counts too, so even the echo of the empty payload moves the position
                // on.
                at += header + payload.size();
            }
            return pong && echoed.size() == sent.size();
        },
        10000));
    EXPECT_TRUE(echoed == sent);
}

}  // namespace
}  // namespace korvane::av
