/*
 * Drives a combining socket on an I/O task against a loopback TCP peer and checks framing, send
 * queueing, limits and buffer sizes. Start connects with a separate connector socket, takes the
 * descriptor out of it and attaches that descriptor to the combining socket. Socket calls in the
 * fixture tests run inside task_.Run, while the test thread commands the peer and polls what the
 * sink recorded. Values written inside a Run lambda are read right after it, so the tests rely on
 * Run returning only when the lambda has finished.
 */
#include "runtime/net/combine_tcp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/net_test_util.h"
#include "runtime/net/xp_socket_factory.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using testing::IoTask;
using testing::WaitFor;
using vyx::testing::LoopbackTcpPeer;

constexpr uint32_t kHead = 4;

// A 4-byte big-endian total length (head included).
bool Length4(const uint8_t* head, uint32_t headLength, uint32_t& total) {
    // The next line reads head[3], so a shorter head is turned down first.
    if (headLength < kHead) return false;
    // The bytes are widened before shifting, because a plain int shifted by 24 could run into its
    // sign bit. Bytes 00 10 00 00 give 1048576.
    total = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    return true;
}

// Needs total >= 4, since the head overwrites the first four bytes. Packet(40, 'a') is 00 00 00 28
// followed by 36 fill bytes, and Packet(4) is a head alone.
std::string Packet(uint32_t total, char fill = 'p') {
    std::string bytes(total, fill);
    bytes[0] = static_cast<char>(total >> 24);
    bytes[1] = static_cast<char>(total >> 16);
    bytes[2] = static_cast<char>(total >> 8);
    bytes[3] = static_cast<char>(total);
    return bytes;
}

// Written by callbacks on the task's thread and polled from the test thread, hence the lock around
// the packets and the atomic counters.
class Sink : public CXPICombineTCPSocketSink {
public:
    void OnRecv(const uint8_t* packet, uint32_t length, CXPICombineTCPSocket*) override {
        std::lock_guard<std::mutex> guard(lock);
        packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    }
    void OnSend(CXPICombineTCPSocket*) override { ++sends; }
    void OnClose(CXPICombineTCPSocket*) override { ++closes; }
    // Takes the lock because OnRecv may be growing the vector. Tests index packets directly only
    // after this count has reached the expected number.
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }
    std::mutex lock;
    std::vector<std::string> packets;
    std::atomic<int> sends{0}, closes{0};
};

class CombineTest : public ::testing::Test {
protected:
    // The ASSERT macros inside the lambdas leave only the lambda, not Start or the test.
    void Start(LoopbackTcpPeer::Mode mode, uint32_t maxPacket = 256) {
        peer_ = std::make_unique<LoopbackTcpPeer>(mode);
        task_.Run([&] {
            cnn_ = XPCreateNoneProxyCnnTCPSocket();
            cnn_->SetSink(&cnnSink_);
            ASSERT_TRUE(cnn_->Connect("127.0.0.1", peer_->Port(), 5000));
        });
        // -2 means still pending, so the wait ends on success and on failure alike; the next check
        // then tells a failed connect (-1) from a descriptor.
        ASSERT_TRUE(WaitFor([&] { return cnnSink_.fd.load() != -2; }));
        ASSERT_NE(cnnSink_.fd.load(), -1);
        ASSERT_TRUE(peer_->WaitAccepted());
        task_.Run([&] {
            // The connector gave up its descriptor in OnConnected, so deleting it here leaves the
            // connection open for the new socket.
            delete cnn_;
            socket_ = XPCreateCombineTCPSocket();
            socket_->SetSink(&sink_);
            ASSERT_TRUE(socket_->SetCombineInfo(kHead, &Length4, maxPacket));
            ASSERT_TRUE(socket_->Attach(cnnSink_.fd.load()));
        });
    }
    // The socket is deleted on its own task and before the fixture's members go, so sink_ outlives
    // it. When Start stopped early the pointer is null and the delete does nothing.
    void TearDown() override {
        task_.Run([&] { delete socket_; });
    }

    struct CnnSink : CXPITCPCnnSocketSink {
        void OnConnected(uint8_t ok, CXPITCPCnnSocket* s, uint8_t) override {
            // Detach moves the descriptor out of the connector. A failure is stored only while the
            // result is pending, so it can't overwrite a descriptor already obtained.
            if (ok)
                fd = s->Detach();
            else if (fd == -2)
                fd = -1;
        }
        std::atomic<int64_t> fd{-2};
    };

    IoTask task_;
    std::unique_ptr<LoopbackTcpPeer> peer_;
    CnnSink cnnSink_;
    CXPITCPCnnSocket* cnn_ = nullptr;
    CXPCombineTCPSocket* socket_ = nullptr;
    Sink sink_;
};

TEST_F(CombineTest, PacketInManyPiecesIsDeliveredOnceWhole) {
    Start(LoopbackTcpPeer::Mode::kSilent);
    ASSERT_TRUE(WaitFor([&] { return sink_.sends.load() >= 1; }));  // ready after Attach
    const std::string first = Packet(40, 'a');
    const std::string second = Packet(4);  // a head announcing exactly the head length
    for (char byte : first) {
        ASSERT_TRUE(peer_->SendToClient(&byte, 1));
        // The pause makes it likely that the bytes arrive in separate reads instead of being
        // merged into one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(peer_->SendToClient(second.data(), second.size()));
    ASSERT_TRUE(WaitFor([&] { return sink_.Count() == 2; }));
    // Gives the task another turn before the final count, so that a duplicate delivery made by
    // then would show.
    task_.Run([] {});
    EXPECT_EQ(sink_.Count(), 2u);
    EXPECT_EQ(sink_.packets[0], first);
    EXPECT_EQ(sink_.packets[1], second);
    EXPECT_EQ(sink_.closes.load(), 0);
}

TEST_F(CombineTest, HeadOfOneMebibyteClosesTheConnection) {
    Start(LoopbackTcpPeer::Mode::kSilent);
    // The explicit length 4 is needed because the literal starts with a zero byte and would
    // otherwise be taken as empty. The head announces 0x100000 = 1048576 bytes, one more than the
    // packet accepted in the next test.
    const std::string head = Packet(4).replace(0, 4, std::string("\x00\x10\x00\x00", 4));
    ASSERT_TRUE(peer_->SendToClient(head.data(), head.size()));
    ASSERT_TRUE(WaitFor([&] { return sink_.closes.load() == 1; }));
    EXPECT_EQ(sink_.Count(), 0u);
    task_.Run([&] { EXPECT_EQ(socket_->GetUnReadDataLen(), 0); });
}

TEST_F(CombineTest, PacketOneByteBelowTheLimitIsAccepted) {
    Start(LoopbackTcpPeer::Mode::kSilent);
    // Start passed a maximum of 256, yet this packet must arrive whole: that argument does not cap
    // what is received.
    const std::string big = Packet(1048575, 'z');
    // The write can block until the socket's task drains the connection. On its own thread it
    // leaves the test thread free to wait with a deadline.
    std::thread writer([&] { EXPECT_TRUE(peer_->SendToClient(big.data(), big.size())); });
    ASSERT_TRUE(WaitFor([&] { return sink_.Count() == 1; }, 20000));
    writer.join();
    EXPECT_EQ(sink_.packets[0].size(), 1048575u);
    // Compared as a bool so that a mismatch does not print two strings of a mebibyte each.
    EXPECT_TRUE(sink_.packets[0] == big);
    EXPECT_EQ(sink_.closes.load(), 0);
}

TEST_F(CombineTest, SendTakesOneWholePacketAndQueuesTheTail) {
    Start(LoopbackTcpPeer::Mode::kStall);
    ASSERT_TRUE(WaitFor([&] { return sink_.sends.load() >= 1; }));
    const std::string packet = Packet(100000, 'q');
    size_t accepted = 0;
    bool refused = false;
    task_.Run([&] {
        const std::string twoPackets = Packet(8) + Packet(8);
        // The length passed must equal the one in the head: here 16 bytes are offered with a head
        // saying 8, and below 6 bytes with the same head.
        EXPECT_EQ(socket_->Send(twoPackets.data(), twoPackets.size()), 0u);
        EXPECT_EQ(socket_->Send(twoPackets.data(), 6), 0u);  // half a packet
        // The peer reads nothing: sooner or later a packet stays queued and the next one is refused.
        for (int i = 0; i < 400 && !refused; ++i) {
            // At most 400 sends of 100000 bytes, 40 MB in all, are offered to fill the
            // connection's buffers. A packet that is only partly sent still returns its full
            // length; the one after it gets 0.
            const uint32_t n = socket_->Send(packet.data(), packet.size());
            if (n == 0) {
                refused = true;
            } else {
                EXPECT_EQ(n, packet.size());
                accepted += n;
            }
        }
        EXPECT_EQ(socket_->Send(packet.data(), packet.size()), 0u);
    });
    ASSERT_TRUE(refused);
    // Read before the peer starts reading, so a higher count later can only come from the socket
    // becoming ready again.
    const int readyBefore = sink_.sends.load();
    peer_->SetMode(LoopbackTcpPeer::Mode::kSilent);  // the peer starts reading
    ASSERT_TRUE(WaitFor([&] { return sink_.sends.load() > readyBefore; }, 20000));
    // accepted includes the queued packet, so receiving that many bytes shows that its tail was
    // flushed.
    ASSERT_TRUE(peer_->WaitReceived(accepted, 20000));
    task_.Run([&] {
        const std::string small = Packet(8, 's');
        EXPECT_EQ(socket_->Send(small.data(), small.size()), small.size());
    });
    ASSERT_TRUE(peer_->WaitReceived(accepted + 8));
    const std::string received = peer_->Received();
    // An exact size shows that no part of a refused packet reached the stream.
    EXPECT_EQ(received.size(), accepted + 8);
    EXPECT_EQ(received.substr(accepted), Packet(8, 's'));
}

// Fills the stalled peer's window with packets until one stays queued; the bytes accepted.
size_t SendUntilQueued(CXPCombineTCPSocket* socket, const std::string& packet, bool& queued) {
    // Must run on the socket's task. The packet left queued is counted in accepted, since Send
    // returned its length; queued turns true on the refusal of the following one.
    size_t accepted = 0;
    queued = false;
    for (int i = 0; i < 400000 && !queued; ++i) {
        const uint32_t n = socket->Send(packet.data(), packet.size());
        if (n == 0)
            queued = true;
        else
            accepted += n;
    }
    return accepted;
}

TEST_F(CombineTest, RaisedMaximumRegrowsTheSendBufferOfAPartlySentPacket) {
    Start(LoopbackTcpPeer::Mode::kStall, 64);
    ASSERT_TRUE(WaitFor([&] { return sink_.sends.load() >= 1; }));
    // First a small packet stays queued: the send buffer is made for the 64-byte maximum.
    size_t accepted = 0;
    bool queued = false;
    task_.Run([&] {
        // A small system send buffer makes the stalled connection fill up sooner.
        socket_->SetSendBufferSize(4096);
        accepted = SendUntilQueued(socket_, Packet(60, 'a'), queued);
    });
    ASSERT_TRUE(queued);
    const int readyBefore = sink_.sends.load();
    peer_->SetMode(LoopbackTcpPeer::Mode::kSilent);
    ASSERT_TRUE(WaitFor([&] { return sink_.sends.load() > readyBefore; }, 20000));
    // All accepted bytes must have left before the maximum changes, so the large packets start
    // with an empty queue.
    ASSERT_TRUE(peer_->WaitReceived(accepted, 20000));
    // The maximum is raised on the socket in use; a large packet left partly sent must fit its buffer.
    peer_->SetMode(LoopbackTcpPeer::Mode::kStall);
    const std::string big = Packet(60000, 'b');
    size_t bigAccepted = 0;
    task_.Run([&] {
        // The queued tail of a 60000-byte packet can far exceed a buffer made for 64 bytes, so
        // this fails if the buffer is not regrown.
        ASSERT_TRUE(socket_->SetCombineInfo(kHead, &Length4, 65536));
        bigAccepted = SendUntilQueued(socket_, big, queued);
    });
    ASSERT_TRUE(queued);
    peer_->SetMode(LoopbackTcpPeer::Mode::kSilent);
    ASSERT_TRUE(peer_->WaitReceived(accepted + bigAccepted, 20000));
    const std::string received = peer_->Received();
    ASSERT_EQ(received.size(), accepted + bigAccepted);
    // The queued tail went out intact after the packets before it.
    EXPECT_EQ(received.substr(received.size() - big.size()), big);
}

// Attaching makes the socket's buffers hold the largest packet each way and leaves every other
// option of the connection as the system gives it: packets may wait to be coalesced.
TEST_F(CombineTest, AttachSizesTheBuffersForTheLargestPacketOnly) {
    constexpr uint32_t kLargest = 150000;
    Start(LoopbackTcpPeer::Mode::kSilent, kLargest);
    const int fd = static_cast<int>(cnnSink_.fd.load());
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
        int size = 0;
        socklen_t length = sizeof size;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &size, &length), 0);
        // Compared with >= because the system may grant more than was asked for.
        EXPECT_GE(size, static_cast<int>(kLargest)) << "option " << option;
    }
    // Starts at -1, so a value that was never filled in can't pass for "off".
    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay, 0);
}

// Needs neither a task nor a descriptor. The last two cases mark the edge: a head of 101 exceeds
// the maximum of 100, while a head equal to it is accepted.
TEST(CombineConfigTest, SetCombineInfoChecksItsArguments) {
    CXPCombineTCPSocket* socket = XPCreateCombineTCPSocket();
    EXPECT_FALSE(socket->SetCombineInfo(4, nullptr, 100));
    EXPECT_FALSE(socket->SetCombineInfo(0, &Length4, 100));
    EXPECT_FALSE(socket->SetCombineInfo(101, &Length4, 100));
    EXPECT_TRUE(socket->SetCombineInfo(100, &Length4, 100));
    delete socket;
}

}  // namespace
}  // namespace korvane::av
