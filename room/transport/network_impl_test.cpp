/*
 * Runs the room server connection against peers on the loopback interface, where each test plays
 * the server byte by byte. Helper functions build the frames a server would send;
 * ScriptedRoomServer cuts the client's TCP bytes back into frames, and RecordingSink and
 * RecordingCallback keep what the connection reports. A typical test connects through the fixture,
 * sends a command, reads the sequence number out of the captured request and answers with it,
 * because replies are matched by that number. The connection reports from its own task, so the
 * recorders lock and the tests poll with WaitFor. Where nothing is expected to happen, a later
 * push often acts as a marker: once it arrives, the bytes sent before it have been handled.
 */
#include "room/transport/network_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/report_margin_manager.h"
#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/sc_pb_push_dispatch.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "room/transport/avg_inside_param_impl.h"
#include "room/transport/tcp_packet_length.h"
#include "room/transport/udt_recv_raw_data.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/singleton_object_manager.h"
#include "runtime/task/task_test_util.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using multi::room::NetworkImpl;
using vyx::testing::LoopbackTcpPeer;
using Bytes = std::string;

// Eight different bytes, so that a swapped or shortened id shows up in a comparison: the high half
// is 0x01020304 and the low half 0x05060708.
constexpr uint64_t kSelf = 0x0102030405060708ull;
constexpr uint32_t kRoom = 0x11223344;
constexpr uint16_t kRequest = 0x0B;
constexpr uint16_t kReply = 0x0C;

// Appends the low width bytes of v, highest byte first: Put(f, 0x0102, 2) adds 01 and then 02.
// Higher bits are cut off without notice, and width may be at most 8, since a shift by 64 or more
// is undefined.
void Put(Bytes& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The reverse of Put for up to four bytes; with a larger width the first bytes would be shifted
// out of the 32-bit result. The cast to uint8_t keeps a byte such as 0xF0 from being sign-extended
// into the upper bits, and at() throws when the frame is shorter than the field.
uint32_t Read(const Bytes& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
    return v;
}

// Sets the whole-frame length of a binary frame (bytes 1-2).
Bytes Sealed(Bytes f) {
    // The frame must be complete, start and end byte included, because the length counts both. The
    // builders reserve the two bytes with a zero and call this last. A frame of 30 bytes gets 00
    // 1E; sizes above 65535 do not fit.
    f[1] = static_cast<char>(f.size() >> 8);
    f[2] = static_cast<char>(f.size());
    return f;
}

// A binary command response to the own id.
Bytes Response(uint32_t seq, uint16_t cmd, uint32_t result, const Bytes& body) {
    Bytes f;
    Put(f, 0x02, 1);
    // Room for the length, filled in by Sealed once the body and the end byte are in place.
    Put(f, 0, 2);
    Put(f, seq, 4);
    Put(f, cmd, 2);
    Put(f, kSelf, 8);
    // The result code sits at offset 17 (1 + 2 + 4 + 2 + 8), the same place where Push writes the
    // room number. A response mistaken for a push would therefore have its result read as a room.
    // The body starts at offset 23.
    Put(f, result, 4);
    Put(f, 0, 2);  // no error text
    f += body;
    Put(f, 0x03, 1);
    return Sealed(f);
}

// A binary server push to the own id in the room.
Bytes Push(uint32_t seq, uint16_t cmd, const Bytes& body) {
    Bytes f;
    Put(f, 0x02, 1);
    Put(f, 0, 2);
    Put(f, seq, 4);
    Put(f, cmd, 2);
    Put(f, kSelf, 8);
    // The room number is at offset 17 and the body at offset 21, two bytes earlier than in a
    // response, which has an error text length in between.
    Put(f, kRoom, 4);
    f += body;
    Put(f, 0x03, 1);
    return Sealed(f);
}

// A stream frame 0x18 from member sender in the room.
Bytes StreamDown(uint64_t sender, uint32_t room, const Bytes& data) {
    // The fields before the data take 1 + 2 + 4 + 2 + 8 + 4 + 4 + 4 = 29 bytes. Sender and room
    // are parameters so that a test can address a frame to a room the client is not in.
    Bytes f;
    Put(f, 0x02, 1);
    Put(f, 0, 2);
    Put(f, 3, 4);
    Put(f, 0x18, 2);
    Put(f, sender, 8);
    Put(f, room, 4);
    Put(f, 0, 4);
    Put(f, 1234, 4);
    f += data;
    Put(f, 0x03, 1);
    return Sealed(f);
}

// A protobuf frame to the own id in the room (naming no room when not inRoom); with a result it is a
// reply.
Bytes PBFrame(uint32_t seq, uint32_t cmd, const Bytes& body, bool withResult, bool inRoom = true) {
    pb::GroupVideoHead head;
    head.set_uint32_version(1);
    auto* access = head.mutable_msg_access_head();
    access->set_uint32_seq(seq);
    access->set_uint32_sub_cmd(cmd);
    access->set_uint64_uin(kSelf);
    // Leaves the field unset, which protobuf keeps apart from a room number of 0 when the field
    // tracks presence.
    if (inRoom) access->set_uint32_room_id(kRoom);
    if (withResult) access->set_int32_result(0);
    const std::string headBytes = head.SerializeAsString();
    Bytes f;
    Put(f, 0x28, 1);
    // Both lengths come before the data, so a receiver can measure the frame from its first nine
    // bytes: head + body + 10, where 10 is the start byte, two 4-byte lengths and the end byte.
    // Nothing has to be sealed afterwards as in the binary frames.
    Put(f, headBytes.size(), 4);
    Put(f, body.size(), 4);
    f += headBytes + body;
    Put(f, 0x29, 1);
    return f;
}

// A push differs from a reply in that its access head carries no result field.
Bytes PBPush(uint32_t seq, uint32_t cmd, const Bytes& body) {
    return PBFrame(seq, cmd, body, false);
}

// The room server's side of one TCP connection: cuts what the client sent into frames and answers.
class ScriptedRoomServer {
public:
    ScriptedRoomServer() : peer_(LoopbackTcpPeer::Mode::kSilent) {}
    uint16_t Port() const { return peer_.Port(); }
    // Every whole frame received so far.
    std::vector<Bytes> Frames() {
        // Cuts the whole received stream anew on each call, so no position has to be kept between
        // calls and an index into the result always means the same frame. A frame of which only a
        // part has arrived is left out and appears in a later call.
        std::vector<Bytes> frames;
        const Bytes all = peer_.Received();
        size_t at = 0;
        // Nine bytes are what the length function needs to measure either kind of frame. With
        // fewer left, the rest is taken as the beginning of a frame still on its way.
        while (at + 9 <= all.size()) {
            uint32_t length = 0;
            if (!TcpGetPacketLength1(reinterpret_cast<const uint8_t*>(all.data() + at), 9, length) ||
                at + length > all.size())
                break;
            frames.push_back(all.substr(at, length));
            at += length;
        }
        return frames;
    }
    // Succeeds with count frames or more. A test that wants to rule out extra frames has to
    // compare Frames().size() itself afterwards.
    bool WaitFrames(size_t count, int timeout_ms = 5000) {
        return testing::WaitFor([&] { return Frames().size() >= count; }, timeout_ms);
    }
    // Sequence (bytes 3-6) and command (bytes 7-8) of a binary request.
    static uint32_t Seq(const Bytes& frame) { return Read(frame, 3, 4); }
    // Valid for binary frames. In a protobuf frame these offsets fall into the length fields and
    // the head, so PBSeqCmd has to be used there.
    static uint16_t Cmd(const Bytes& frame) { return static_cast<uint16_t>(Read(frame, 7, 2)); }
    // The client may see its connection up before the peer's accept has registered it.
    bool Send(const Bytes& bytes) {
        // Waits for the accept first, then sends. The bytes go out in one call, so tests can join
        // several frames with + and count on the client receiving them in that order.
        return testing::WaitFor([&] { return peer_.Accepted() > 0; }) &&
               peer_.SendToClient(bytes.data(), bytes.size());
    }
    int Accepted() const { return peer_.Accepted(); }
    void Close() { peer_.CloseClients(); }
    // Sequence and command of a protobuf request (from its access head).
    static std::pair<uint32_t, uint32_t> PBSeqCmd(const Bytes& frame) {
        pb::GroupVideoHead head;
        // The serialized head starts at byte 9 and its length is in bytes 1-4. A frame that is too
        // short, has another start byte or does not parse gives {0, 0}, which then fails the
        // caller's comparison instead of stopping the test with an exception.
        if (frame.size() < 10 || frame[0] != 0x28 ||
            !head.ParseFromString(frame.substr(9, Read(frame, 1, 4))))
            return {0, 0};
        return {head.msg_access_head().uint32_seq(), head.msg_access_head().uint32_sub_cmd()};
    }

private:
    LoopbackTcpPeer peer_;
};

// Records what the connection reports and lets a test hook into it. Each handler stores its entry
// under the lock and calls the hook after the lock is released, so a hook may send commands or use
// the counting methods; std::mutex is not recursive and would deadlock otherwise. The hooks
// themselves are not guarded: set them before the event that triggers them can occur.
class RecordingSink : public IAVGCsSink {
public:
    void OnCsStateChanged(uint32_t oldState, uint32_t newState) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            states.emplace_back(oldState, newState);
        }
        // Runs on the thread that reports the change, while the connection is still in the middle
        // of it. The refused-connect test uses this to send a command exactly in the connecting
        // state.
        if (onState) onState(oldState, newState);
    }
    void OnRecvScPush(tagScPushPacketRecv* push) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            // The body is copied into a string of its own, so the record stays readable after the
            // handler has returned.
            pushes.emplace_back(push->wCmd,
                                Bytes(reinterpret_cast<const char*>(push->body.data), push->body.size));
        }
        if (onPush) onPush();
    }
    void OnRecvScPBPush(tagPBCmdPacket* push) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            pbPushes.emplace_back(push->dwCmd,
                                  Bytes(reinterpret_cast<const char*>(push->body.data), push->body.size));
        }
        // The hook gets the packet itself, not the copy, because a test hands it on to the push
        // dispatcher. It must finish with the pointer before it returns.
        if (onPBPush) onPBPush(push);
    }
    void OnRecvStream(tagStreamPacket* packet, bool udt, int*, uint32_t) override {
        std::lock_guard<std::mutex> guard(lock);
        // The flag is kept beside the data to tell a plain stream frame (false) from media that
        // came through the transport.
        streams.emplace_back(Bytes(reinterpret_cast<const char*>(packet->data.data), packet->data.size), udt);
    }
    size_t StreamCount() {
        std::lock_guard<std::mutex> guard(lock);
        return streams.size();
    }
    void OnRoomEvent(int, int, void*) override {}

    std::vector<std::pair<uint32_t, uint32_t>> States() {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
    // Counts binary and protobuf pushes together, so one wait covers a mixed send. Tests that care
    // about the kind look at the two lists separately.
    size_t PushCount() {
        std::lock_guard<std::mutex> guard(lock);
        return pushes.size() + pbPushes.size();
    }

    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> states;
    std::vector<std::pair<uint16_t, Bytes>> pushes;
    std::vector<std::pair<uint32_t, Bytes>> pbPushes;
    std::vector<std::pair<Bytes, bool>> streams;
    std::function<void(uint32_t, uint32_t)> onState;
    std::function<void()> onPush;
    std::function<void(tagPBCmdPacket*)> onPBPush;
};

// Collects command results from whichever thread delivers them. The thread id is taken at
// delivery, which is how a test can tell a result handed over in the main thread's Poll from one
// delivered on the connection's task.
class RecordingCallback : public IAVGCsCmdCallback {
public:
    struct Result {
        int code;
        uint16_t sendCmd;
        Bytes replyBody;
        // Kept apart from replyBody, since a missing reply and a reply with an empty body both
        // give an empty string.
        bool hasReply;
        uint32_t thread;
    };
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) override {
        std::lock_guard<std::mutex> guard(lock);
        // Both records may be null: the command then counts as 0 and the body as empty. A
        // timed-out command, for instance, arrives without a reply.
        results.push_back(
            {result, send ? send->wSendCmd : uint16_t{0},
             reply ? Bytes(reinterpret_cast<const char*>(reply->body.data), reply->body.size) : Bytes(),
             reply != nullptr, CurrentThreadId()});
    }
    // Returns a copy, so a test can go through the results while further ones are being added.
    std::vector<Result> Results() {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
    size_t Count() { return Results().size(); }

    std::mutex lock;
    std::vector<Result> results;
};

// A codec whose encoding always fails.
class FailingCodec : public CBICmdCodec {
public:
    bool CodeST(tag_st_obj*, CBIBuffer&) override { return false; }
    bool DecodeBuffer(const uint8_t*, uint32_t, tag_st_obj**, tag_st_obj*) override { return false; }
};

// Builds a command with a re-send interval of 1000 ms. The tries count decides how a test behaves
// over time: with 1 an unanswered command times out after a second or two, with 3 there is time to
// answer it before that.
CScopePtr<tagCsCmdDataSend> Command(uint16_t cmd, uint16_t reply, uint32_t tries, const Bytes& body = "req") {
    auto send = MakeRecord<tagCsCmdDataSend>();
    send->wSendCmd = cmd;
    send->wReplyCmd = reply;
    send->dwTryCount = tries;
    send->dwInterval = 1000;
    send->body.assign(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
    return send;
}

// The tests with this codec get the reply body back byte for byte, so they can compare plain
// strings such as "answer". A new codec is made for each command because SendCsCmd takes ownership
// of it.
std::unique_ptr<CBICmdCodec> RawCodec() {
    return std::make_unique<Cs0xXX_0xXX::CCmdCodec>();
}

// Owns one room, one sink and one callback per test and, once a test has created it, the
// connection in processor_. These objects are reference counted: the fixture holds one reference
// to each and gives it up in TearDown.
class NetworkImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets kSelf as the own account before any connection exists. The frame builders address
        // their frames to this id, and requests are checked for carrying it.
        AVGAPI_SetSDKEnv(1400, kSelf, 14, 0x01020304);
        room_ = new tagRoomInfo;
        room_->SetRoomID(kRoom);
        sink_ = new RecordingSink;
        callback_ = new RecordingCallback;
    }
    void TearDown() override {
        // Tests in which no connection was created leave processor_ null, and there is nothing to
        // wait for then.
        if (processor_) {
            processor_->Release();
            // The tear-down on the connection's task lets the sink go last.
            EXPECT_TRUE(testing::WaitFor([&] { return sink_->GetRefCount() == 1; }));
        }
        // Released after the connection, which has dropped its reference to the sink by now. A
        // count of 1 in the wait above means that just the fixture's reference is left.
        callback_->Release();
        sink_->Release();
        room_->Release();
    }
    // The address is stored in network byte order, the port in host order; a port passed through
    // htons would point elsewhere. With tcp 0 the entry leads to a UDP connection.
    tagRoomSvrInfo Server(uint16_t port, uint8_t tcp = 1) {
        tagRoomSvrInfo server;
        server.dwIP = htonl(INADDR_LOOPBACK);
        server.wPort = port;
        server.bTCP = tcp;
        return server;
    }
    // Returns once the state is connected, because commands and media are refused before that. The
    // function returns void since the ASSERT macros leave it with a plain return.
    void ConnectTo(uint16_t port) {
        const tagRoomSvrInfo server = Server(port);
        ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_, &server, sink_, &processor_));
        ASSERT_TRUE(processor_->Connect());
        ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_CONNECTED; }));
    }
    bool SendMedia(const Bytes& data) {
        return processor_->SendStream(reinterpret_cast<const uint8_t*>(data.data()),
                                      static_cast<uint32_t>(data.size()), nullptr, 0, 0);
    }
    // The result tells whether the command was accepted, not whether it succeeded. A refused
    // command never reaches callback_; an accepted one reports there later.
    bool SendRaw(uint16_t cmd, uint16_t reply, uint32_t tries, bool safe = false) {
        return processor_->SendCsCmd(Command(cmd, reply, tries).get(), RawCodec(), safe, callback_);
    }

    tagRoomInfo* room_ = nullptr;
    RecordingSink* sink_ = nullptr;
    RecordingCallback* callback_ = nullptr;
    ICoreCsProcessor* processor_ = nullptr;
};

// Checks the length function on its own, without a connection. The strings are built with an
// explicit size because they contain zero bytes, at which a plain C string would end.
TEST(TcpPacketLengthTest, MeasuresFramesFromTheirFirstNineBytes) {
    struct Case {
        const char* name;
        Bytes head;
        bool ok;
        uint32_t length;
    };
    // For a protobuf frame the expected length is head + body + 10: 16 + 32 + 10 = 58. At the
    // limit, 0x13F6 + 10 = 5120 = 0x1400 is still accepted, and one byte more is not. For a binary
    // frame the length is read from bytes 1-2 as it stands, with the same upper limit: 0x1401 is
    // refused.
    const Case cases[] = {
        {"eight bytes", Bytes("\x28\0\0\0\x10\0\0\0", 8), false, 0},
        {"protobuf head 16 body 32", Bytes("\x28\0\0\0\x10\0\0\0\x20", 9), true, 58},
        {"binary length 0x40", Bytes("\x02\x00\x40\0\0\0\0\0\0", 9), true, 64},
        {"stream frame start byte", Bytes("\x17\x00\x40\0\0\0\0\0\0", 9), false, 0},
        {"protobuf at the maximum", Bytes("\x28\0\0\x13\xF6\0\0\0\0", 9), true, 0x1400},
        {"protobuf one past the maximum", Bytes("\x28\0\0\x13\xF7\0\0\0\0", 9), false, 0},
        // 0xFFFFFFF6 + 0 + 10 wraps to 0 in 32 bits; 0xFFFFFFFF + 0x20 + 10 wraps to 41.
        {"protobuf lengths that wrap 32 bits", Bytes("\x28\xFF\xFF\xFF\xFF\0\0\0\x20", 9), false, 0},
        {"binary below the smallest frame", Bytes("\x02\x00\x09\0\0\0\0\0\0", 9), false, 0},
        {"binary above the maximum", Bytes("\x02\x14\x01\0\0\0\0\0\0", 9), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t length = 0;
        EXPECT_EQ(TcpGetPacketLength1(reinterpret_cast<const uint8_t*>(c.head.data()),
                                      static_cast<uint32_t>(c.head.size()), length),
                  c.ok);
        // The length is compared for accepted heads; for refused ones the return value is what
        // counts.
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
}

// Each call has exactly one thing wrong with it, so a failure points to the check concerned.
// Connect is never called, so nothing needs to listen on port 4000. processor_ stays null, because
// the calls write to the local pointer.
TEST_F(NetworkImplTest, InvalidServerEntriesGiveNoConnection) {
    ICoreCsProcessor* out = nullptr;
    tagRoomSvrInfo noAddress = Server(4000);
    noAddress.dwIP = 0;
    const tagRoomSvrInfo noPort = Server(0);
    const tagRoomSvrInfo good = Server(4000);
    EXPECT_FALSE(ICoreCsProcessor::CreateInstance(room_, &noAddress, sink_, &out));
    EXPECT_FALSE(ICoreCsProcessor::CreateInstance(room_, &noPort, sink_, &out));
    EXPECT_FALSE(ICoreCsProcessor::CreateInstance(nullptr, &good, sink_, &out));
    EXPECT_FALSE(ICoreCsProcessor::CreateInstance(room_, nullptr, sink_, &out));
    // Checked after the four calls together: a failed creation leaves the caller's pointer as it
    // was.
    EXPECT_EQ(out, nullptr);
}

TEST_F(NetworkImplTest, RefusedConnectEndsDisconnectedAndCountsAFailedTcpConnect) {
    // The connect results are static and outlast a connection, so counts from earlier tests would
    // spoil the comparison with 1 below.
    NetworkImpl::ResetConnRes();
    // A command given while connecting is refused at once and never called back.
    std::atomic<int> sentWhileConnecting{-1};
    // Installed before the connection is created, since the change to connecting is reported
    // during Connect. The counter starts at -1 to tell "the hook never ran" from "the command was
    // refused" (0).
    sink_->onState = [&](uint32_t, uint32_t now) {
        if (now == EAVGCS_STATE_CONNECTING) sentWhileConnecting = SendRaw(kRequest, kReply, 3) ? 1 : 0;
    };
    const tagRoomSvrInfo server = Server(vyx::testing::RefusedLoopbackPort());
    ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_, &server, sink_, &processor_));
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->States().size() == 2; }));
    using State = std::pair<uint32_t, uint32_t>;
    // The pairs are old and new state: 0 is disconnected and 1 connecting. A refused connect goes
    // straight back to 0 without passing through 2, connected.
    EXPECT_EQ(sink_->States(), (std::vector<State>{{0, 1}, {1, 0}}));
    EXPECT_EQ(sentWhileConnecting.load(), 0);
    EXPECT_FALSE(SendRaw(kRequest, kReply, 3));  // disconnected
    // Both start with the opposite of the expected value, so the test fails if GetConnRes leaves
    // them untouched.
    bool connected = true, tcp = false;
    uint8_t failedTcp = 0, failedUdp = 0;
    NetworkImpl::GetConnRes(connected, tcp, failedTcp, failedUdp);
    EXPECT_FALSE(connected);
    EXPECT_TRUE(tcp);
    EXPECT_EQ(failedTcp, 1);
    EXPECT_EQ(failedUdp, 0);
    EXPECT_EQ(callback_->Count(), 0u);
}

TEST_F(NetworkImplTest, AReplySentTwiceReachesTheCallbackOnce) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3));
    ASSERT_TRUE(server.WaitFrames(1));
    const Bytes request = server.Frames()[0];
    EXPECT_EQ(ScriptedRoomServer::Cmd(request), kRequest);
    const Bytes reply = Response(ScriptedRoomServer::Seq(request), kReply, 0, "answer");
    // Both copies travel in one send, so the second is already on its way when the first completes
    // the command. It finds no waiting command any more and must neither call back again nor be
    // reported as a push.
    ASSERT_TRUE(server.Send(reply + reply));
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }));
    // A push after the duplicate shows the duplicate has been handled by now.
    ASSERT_TRUE(server.Send(Push(1, 0x23, "p")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    const auto results = callback_->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(results[0].replyBody, "answer");
    // The reply cancelled the queued frame: no second try goes out.
    EXPECT_EQ(server.Frames().size(), 1u);
}

TEST_F(NetworkImplTest, FramesMatchingNoCommandArePushes) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    // A binary and a protobuf push in one send also check that the stream is cut correctly where
    // one kind of frame follows the other.
    ASSERT_TRUE(server.Send(Push(7, 0x23, "binary body") + PBPush(8, 0x11B, "pb body")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 2; }));
    ASSERT_EQ(sink_->pushes.size(), 1u);
    EXPECT_EQ(sink_->pushes[0].first, 0x23);
    EXPECT_EQ(sink_->pushes[0].second, "binary body");
    ASSERT_EQ(sink_->pbPushes.size(), 1u);
    EXPECT_EQ(sink_->pbPushes[0].first, 0x11Bu);
    EXPECT_EQ(sink_->pbPushes[0].second, "pb body");

    // A merged packet enters the same dispatch.
    const Bytes merged = Push(9, 0x2F, "merged");
    EXPECT_TRUE(processor_->RecvMergedPacket(reinterpret_cast<const uint8_t*>(merged.data()),
                                             static_cast<uint32_t>(merged.size())));
    // Checked without waiting: RecvMergedPacket hands the push to the sink before it returns. It
    // is the second binary push, hence index 1 below, while the list of protobuf pushes keeps its
    // single entry.
    ASSERT_EQ(sink_->PushCount(), 3u);
    EXPECT_EQ(sink_->pushes[1].second, "merged");
}

TEST_F(NetworkImplTest, PushAcknowledgementsGoOutOnceWithThePushSequence) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    std::atomic<int> acked{-1};
    // The hook has no arguments, so it builds a push record of its own with the sequence and
    // command of the frame sent below. The acknowledgement takes its sequence number from this
    // record, which is why 42 must be the same in both places.
    sink_->onPush = [&] {
        auto push = MakeRecord<tagScPushPacketRecv>();
        push->dwSeq = 42;
        push->wCmd = 0x23;
        auto ack = MakeRecord<tagScPushDataReply>();
        ack->wAckCmd = 0x24;
        ack->dwResult = 0;
        acked = processor_->ReplyScPush(push.get(), ack.get(), nullptr) ? 1 : 0;
    };
    ASSERT_TRUE(server.Send(Push(42, 0x23, "")));
    ASSERT_TRUE(server.WaitFrames(1));
    EXPECT_EQ(acked.load(), 1);
    const Bytes ack = server.Frames()[0];
    EXPECT_EQ(ScriptedRoomServer::Seq(ack), 42u);
    EXPECT_EQ(ScriptedRoomServer::Cmd(ack), 0x24);
    // One try only: nothing follows in the next seconds' re-send checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.Frames().size(), 1u);
}

TEST_F(NetworkImplTest, ConnectAndResultsAreRecordedInTheQualityStatistics) {
    AVGQualityStatistics* raw = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&raw));
    AVScopePtr<AVGQualityStatistics> statistics;
    statistics.Attach(raw);
    // The statistics object is shared by the whole process; without the reset, values from earlier
    // connections could satisfy the checks.
    statistics->Reset();
    using Content = AVGReportContent::tagAVGAllReportContent;
    // Takes a new copy of the connect section on each call, so each check sees the current values
    // and not those of the first one.
    auto connect = [&] { return statistics->WithContent([](Content& c) { return c.connectInfo; }); };
    MainThreadHelp* main = MainThreadHelp::GetInstance();
    // Makes the test's thread the main thread. Results of commands sent with the safe flag are
    // delivered in its Poll.
    main->InitTreadId();
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    // 1 stands for TCP here. The address is recorded in network byte order, as in the server
    // entry, and the port in host order.
    EXPECT_EQ(connect().dwTransportMode, 1u);
    EXPECT_EQ(connect().InterfaceIP, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(connect().dwInterfacePort, server.Port());
    // A safe command's non-zero result code is recorded when it is delivered on the main thread.
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3, true));
    ASSERT_TRUE(server.WaitFrames(1));
    ASSERT_TRUE(server.Send(Response(ScriptedRoomServer::Seq(server.Frames()[0]), kReply, 1234, "")));
    // Poll has to run inside the condition: the result waits for the main thread, which is this
    // one, so just sleeping until the count changes would never end well.
    ASSERT_TRUE(testing::WaitFor([&] {
        main->Poll();
        return callback_->Count() == 1;
    }));
    EXPECT_EQ(connect().dwLastCmdResult, 1234u);

    NetworkImpl::SetClientConnInfo(0x0A000001, 5555);
    uint32_t ip = 0;
    uint16_t port = 0;
    // The address pair is static, so it can be read back without a connection. Setting it also
    // fills the login fields of the statistics, checked below.
    NetworkImpl::GetClientConnInfo(ip, port);
    EXPECT_EQ(ip, 0x0A000001u);
    EXPECT_EQ(port, 5555);
    EXPECT_EQ(connect().dwLoginWanIP, 0x0A000001u);
    EXPECT_EQ(connect().dwLoginWanPort, 5555u);
}

TEST_F(NetworkImplTest, AReplyAfterTheTimeOutIsDropped) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_TRUE(SendRaw(kRequest, kReply, 1));
    ASSERT_TRUE(server.WaitFrames(1));
    // One try: the channel gives up within its next one-second check or two.
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }, 5000));
    EXPECT_EQ(callback_->Results()[0].code, EAVGCALLBACK_TIMEOUT);
    EXPECT_FALSE(callback_->Results()[0].hasReply);
    const Bytes request = server.Frames()[0];
    // Late reply and push go out in one send, so the push count reaching 1 proves that the reply
    // before it has been processed.
    ASSERT_TRUE(
        server.Send(Response(ScriptedRoomServer::Seq(request), kReply, 0, "late") + Push(2, 0x23, "")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    EXPECT_EQ(callback_->Count(), 1u);
    EXPECT_EQ(sink_->pushes.size(), 1u);  // the late reply was not taken for a push either
}

TEST_F(NetworkImplTest, RemovingACallbackWithdrawsAllItsCommands) {
    testing::SdkLogCapture log;
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3));
    // A second command with other numbers but the same callback: removing the callback has to
    // withdraw both, not just the first one found.
    ASSERT_TRUE(SendRaw(0x0D, 0x0E, 3));
    ASSERT_TRUE(server.WaitFrames(2));
    EXPECT_TRUE(processor_->RemoveCsCmdCallback(callback_));
    EXPECT_FALSE(processor_->RemoveCsCmdCallback(nullptr));
    // Taking the text also empties the capture, so the error count at the end covers just the
    // replies that come after the removal.
    log.Take();  // the null callback's assertion
    // Both frames left the channel's queue: their second tries (1-2 s later) never come.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(server.Frames().size(), 2u);
    // Replies that come anyway, an answer and a refusal (the server's answer to a command from a
    // connection the member has left), reach no callback and are no pushes: their result code sits
    // where a push carries its room, and read as one they would be refused as addressed elsewhere.
    const auto frames = server.Frames();
    // The second reply carries 1004 where a push has its room number, which is not kRoom. Had it
    // been treated as a push, it would have been refused with an error line; the log check below
    // would show that.
    ASSERT_TRUE(server.Send(Response(ScriptedRoomServer::Seq(frames[0]), kReply, 0, "") +
                            Response(ScriptedRoomServer::Seq(frames[1]), 0x0E, 1004, "") +
                            Push(3, 0x23, "")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    EXPECT_EQ(callback_->Count(), 0u);
    ASSERT_EQ(sink_->pushes.size(), 1u);
    EXPECT_EQ(sink_->pushes[0].first, 0x23);
    const std::string after = log.Take();
    // The "|E|" marker stands for error lines. The log text is added to the message so a failure
    // shows which line was written.
    EXPECT_EQ(testing::SdkLogCapture::CountOf(after, "|E|"), 0) << after;
}

TEST_F(NetworkImplTest, ACommandDisplacedByTheSameKeyEndsWithTimeOut) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    // A callback object of its own for each role: first counts the displaced command, failing the
    // filler commands and callback_ the command that takes over the key. With a shared one the
    // counts could not be told apart.
    auto* first = new RecordingCallback;
    ASSERT_TRUE(processor_->SendCsCmd(Command(kRequest, kReply, 3).get(), RawCodec(), false, first));
    ASSERT_TRUE(server.WaitFrames(1));
    const uint32_t firstSeq = ScriptedRoomServer::Seq(server.Frames()[0]);
    // Every other sequence number is used by commands that fail to encode (each ends with -2 at once).
    // They are sent from a push handler, which runs on the connection's task, so no hop is queued.
    auto* failing = new RecordingCallback;
    // Each failure writes its failure lines; 130 000 of them on the console took a minute on a loaded
    // machine, so the log stays quiet while they run.
    int fileLevel = 0, consoleLevel = 0;
    LogWriter::GetInstance()->GetLogLevel(fileLevel, consoleLevel);
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_NONE, LOG_LEVEL_NONE);
    sink_->onPush = [&] {
        // The sequence repeats after 65536 numbers. The first command used one of them, and these
        // 65535 use up the rest, so the next command gets the first one's number again. The hook
        // stays installed: another push in this test would run the whole loop again.
        for (int i = 0; i < 65535; ++i)
            processor_->SendCsCmd(Command(kRequest, kReply, 3).get(), std::make_unique<FailingCodec>(), false,
                                  failing);
    };
    ASSERT_TRUE(server.Send(Push(5, 0x23, "")));
    const bool allFailed = testing::WaitFor([&] { return failing->Count() == 65535; }, 90000);
    // Restored before the assertion below, which leaves the test when it fails and would otherwise
    // keep the log quiet for the tests after it.
    LogWriter::GetInstance()->SetLogLevel(fileLevel, consoleLevel);
    ASSERT_TRUE(allFailed);
    // The failing commands had the same command numbers but other sequence numbers, so none of
    // them has displaced the first command.
    EXPECT_EQ(first->Count(), 0u);
    // The sequence has come round: this command takes the first one's key.
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3));
    ASSERT_TRUE(server.WaitFrames(2));
    EXPECT_EQ(ScriptedRoomServer::Seq(server.Frames()[1]), firstSeq);
    ASSERT_TRUE(testing::WaitFor([&] { return first->Count() == 1; }));
    // The displaced command is not dropped silently: its callback hears a time-out, so each
    // accepted command that is not withdrawn still gets one result.
    EXPECT_EQ(first->Results()[0].code, EAVGCALLBACK_TIMEOUT);
    // The reply now belongs to the new command.
    ASSERT_TRUE(server.Send(Response(firstSeq, kReply, 0, "second")));
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }));
    EXPECT_EQ(callback_->Results()[0].replyBody, "second");
    // Still one: the reply went to the new holder of the key and did not reach the old callback a
    // second time.
    EXPECT_EQ(first->Count(), 1u);
    first->Release();
    failing->Release();
}

TEST_F(NetworkImplTest, SafeResultsArriveInTheMainThreadsPoll) {
    MainThreadHelp* main = MainThreadHelp::GetInstance();
    // Has to run on the thread that polls below; the thread id check at the end compares against
    // the same thread.
    main->InitTreadId();
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3, true));
    ASSERT_TRUE(server.WaitFrames(1));
    ASSERT_TRUE(server.Send(Response(ScriptedRoomServer::Seq(server.Frames()[0]), kReply, 0, "ok")));
    // Nothing reaches the callback outside a Poll of the main thread.
    ASSERT_TRUE(server.Send(Push(4, 0x23, "")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    // The push came after the reply on the same connection, so the reply has been handled by now.
    // That the count is still 0 shows that the result is waiting for Poll and has not just failed
    // to arrive yet.
    EXPECT_EQ(callback_->Count(), 0u);
    ASSERT_TRUE(testing::WaitFor([&] {
        main->Poll();
        return callback_->Count() == 1;
    }));
    EXPECT_EQ(callback_->Results()[0].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(callback_->Results()[0].thread, CurrentThreadId());
}

TEST_F(NetworkImplTest, OverUdpOnlyTheServersDatagramsAreTaken) {
    vyx::testing::LoopbackUdpPeer server;
    vyx::testing::LoopbackUdpPeer stranger;
    // The 0 selects UDP. The state becomes connected although the server peer has sent nothing so
    // far.
    const tagRoomSvrInfo entry = Server(server.Port(), 0);
    ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_, &entry, sink_, &processor_));
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_CONNECTED; }));
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3));
    ASSERT_TRUE(server.WaitReceived(1));
    const auto datagram = server.Received()[0];
    // The client's port is not known in advance. The first datagram from the client reveals it, so
    // the command has to be sent before either peer can write back.
    const uint16_t client = datagram.from_port;
    const Bytes reply = Response(ScriptedRoomServer::Seq(datagram.bytes), kReply, 0, "from server");
    // The same reply from another port is not the server's: it is dropped before any matching.
    ASSERT_TRUE(stranger.SendTo(client, reply.data(), reply.size()));
    const Bytes foreignPush = Push(6, 0x23, "stranger");
    ASSERT_TRUE(stranger.SendTo(client, foreignPush.data(), foreignPush.size()));
    // Datagrams from two sockets have no order between them. The pause lets the stranger's arrive
    // first, so that, if accepted, they would be recorded ahead of the server's push.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Bytes push = Push(7, 0x23, "server");
    ASSERT_TRUE(server.SendTo(client, push.data(), push.size()));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    EXPECT_EQ(sink_->pushes[0].second, "server");
    EXPECT_EQ(callback_->Count(), 0u);
    // The command is still waiting after the stranger's copy: the same bytes from the server's own
    // port complete it. Had the copy been matched, the callback count above would not have been 0.
    ASSERT_TRUE(server.SendTo(client, reply.data(), reply.size()));
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }));
    EXPECT_EQ(callback_->Results()[0].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(callback_->Results()[0].replyBody, "from server");
}

// The node marks as the connection sets them.
class FakeNodeWrapper : public AVNodeWrapper {
public:
    void SetNodeInternal(int type, int path, int node, int, int) override {
        std::lock_guard<std::mutex> guard(lock);
        // Written as type:path,node, so a call with 0, 10000 and 10902 becomes "0:10000,10902".
        // The last two arguments are left out of the text, and resets get a prefix to keep their
        // place in the order visible.
        marks.push_back(std::to_string(type) + ":" + std::to_string(path) + "," + std::to_string(node));
    }
    void ResetNodeInternal(int type, int path) override {
        std::lock_guard<std::mutex> guard(lock);
        marks.push_back("reset " + std::to_string(type) + ":" + std::to_string(path));
    }
    std::vector<std::string> Marks() {
        std::lock_guard<std::mutex> guard(lock);
        return marks;
    }
    std::mutex lock;
    std::vector<std::string> marks;
};

// The fake takes slot 14 before any test marks a node (a mark would otherwise create the real wrapper).
[[maybe_unused]] const bool kFakeNodeWrapperPlaced = [] {
    AVScopePtr<FakeNodeWrapper> nodes;
    return SingletonObjectManager::GetObject(kSingletonNodeWrapper, nodes);
}();

TEST_F(NetworkImplTest, ProtobufEnterCommandIsMatchedAndMarked) {
    AVScopePtr<FakeNodeWrapper> nodes;
    // Gives back the fake placed at start-up, because the slot is already taken. The test and the
    // connection thus see the same list of marks.
    ASSERT_TRUE(SingletonObjectManager::GetObject(kSingletonNodeWrapper, nodes));
    {
        std::lock_guard<std::mutex> guard(nodes->lock);
        nodes->marks.clear();  // marks of earlier tests
    }
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_TRUE(
        processor_->SendPBCsCmd(Command(0x109, 0x10A, 3, "enter").get(), RawCodec(), false, callback_));
    ASSERT_TRUE(server.WaitFrames(1));
    const auto [seq, cmd] = ScriptedRoomServer::PBSeqCmd(server.Frames()[0]);
    EXPECT_EQ(cmd, 0x109u);
    // Cleared after the request has gone out and before the answer is sent, so what is measured
    // afterwards comes from the answer.
    ReportMarginManager::GetInstance().Clear();
    ASSERT_TRUE(server.Send(PBFrame(seq, 0x10A, "entered", true)));
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }));
    EXPECT_EQ(callback_->Results()[0].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(callback_->Results()[0].replyBody, "entered");
    // The enter answer's hop to the main thread starts being measured when it arrives: with only the
    // begin mark set since the clear, the gap is no longer 0.
    EXPECT_NE(ReportMarginManager::GetInstance().GetTotalGap(), 0u);
    // The comparison covers the number and order of the marks since the clear above, connecting
    // included. A new mark on the way through connect or enter has to be added here.
    const std::vector<std::string> expected = {"reset 0:20000", "0:20000,20000", "0:10000,10902",
                                               "0:10000,10903", "0:10000,10904"};
    EXPECT_EQ(nodes->Marks(), expected);
}

// The server answers an enter that named no room without naming it, and answers each copy of an
// enter the channel sent again: the second answer is the same, taken once, with no error line.
TEST_F(NetworkImplTest, AnEnterAnsweredTwiceWithoutItsRoomCompletesOnceQuietly) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    // Started after the connect, so error lines are counted from the enter command on.
    testing::SdkLogCapture log;
    ASSERT_TRUE(
        processor_->SendPBCsCmd(Command(0x109, 0x10A, 3, "enter").get(), RawCodec(), false, callback_));
    ASSERT_TRUE(server.WaitFrames(1));
    const auto [seq, cmd] = ScriptedRoomServer::PBSeqCmd(server.Frames()[0]);
    // Carries a result, which makes it a reply, but no room number. The match therefore has to
    // rest on the sequence and command, and the missing room must not count as a foreign one.
    const Bytes answer = PBFrame(seq, 0x10A, "entered", true, false);
    ASSERT_TRUE(server.Send(answer + answer));
    ASSERT_TRUE(testing::WaitFor([&] { return callback_->Count() == 1; }));
    // A push after the second answer shows it has been handled by now.
    ASSERT_TRUE(server.Send(Push(1, 0x23, "p")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    ASSERT_EQ(callback_->Results().size(), 1u);
    EXPECT_EQ(callback_->Results()[0].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(callback_->Results()[0].replyBody, "entered");
    EXPECT_EQ(log.Count("|E|"), 0) << log.Text();
}

TEST_F(NetworkImplTest, ConnectWhileConnectedChangesNothingAndACloseDisconnects) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    EXPECT_TRUE(processor_->Connect());  // only an assertion line
    ASSERT_TRUE(SendRaw(kRequest, kReply, 3));
    ASSERT_TRUE(server.WaitFrames(1));  // the hop of the second connect ran before the command's
    // A second connect that really opened a connection would have been accepted by the peer as
    // well and made this 2.
    EXPECT_EQ(server.Accepted(), 1);
    server.Close();
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_DISCONNECTED; }));
    using State = std::pair<uint32_t, uint32_t>;
    // One full life of a connection: 0 disconnected, 1 connecting, 2 connected and back to 0. The
    // second Connect adds no entry.
    EXPECT_EQ(sink_->States(), (std::vector<State>{{0, 1}, {1, 2}, {2, 0}}));
    EXPECT_FALSE(SendRaw(kRequest, kReply, 3));
    Bytes push = Push(1, 0x23, "");
    EXPECT_FALSE(processor_->RecvMergedPacket(reinterpret_cast<const uint8_t*>(push.data()),
                                              static_cast<uint32_t>(push.size())));  // not connected
}

TEST_F(NetworkImplTest, MediaTravelsAsStreamFramesWithoutATransport) {
    ScriptedRoomServer server;
    const tagRoomSvrInfo entry = Server(server.Port());
    ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_, &entry, sink_, &processor_));
    // The connection exists but has not been started. Media is refused in this state and not kept
    // for later, so "early" does not appear among the frames below.
    EXPECT_FALSE(SendMedia("early"));  // not connected yet
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_CONNECTED; }));
    ASSERT_TRUE(SendMedia("first"));
    ASSERT_TRUE(SendMedia("second"));
    ASSERT_TRUE(server.WaitFrames(2));
    const auto frames = server.Frames();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ScriptedRoomServer::Cmd(frames[i]), 0x17);
        // The own id starts at offset 9, after the start byte, length, sequence and command. For
        // kSelf the first four bytes read as 0x01020304.
        EXPECT_EQ(Read(frames[i], 9, 4), kSelf >> 32);  // own id, high half first
    }
    EXPECT_EQ(frames[0].substr(29, 5), "first");  // data after the 29 head bytes
    EXPECT_EQ(ScriptedRoomServer::Seq(frames[1]), ScriptedRoomServer::Seq(frames[0]) + 1);

    // Down: a frame of another room is dropped, one of this room reaches the room logic.
    ASSERT_TRUE(server.Send(StreamDown(99, kRoom + 1, "other room") + StreamDown(99, kRoom, "voice")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->StreamCount() == 1; }));
    ASSERT_TRUE(server.Send(Push(8, 0x23, "")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->PushCount() == 1; }));
    ASSERT_EQ(sink_->StreamCount(), 1u);
    EXPECT_EQ(sink_->streams[0].first, "voice");
    EXPECT_FALSE(sink_->streams[0].second);
}

// The engine's sending thread checks the connection and sends a moment later; the connection can end
// in between. Such a packet is dropped without the failure line, which stays for a packet sent on a
// connection that never came up.
TEST_F(NetworkImplTest, MediaMeetingTheConnectionsEndIsDroppedQuietly) {
    testing::SdkLogCapture log;
    constexpr char kFailure[] = "AV_ASSERT_NO_MESSAGE Failed";
    ScriptedRoomServer server;
    const tagRoomSvrInfo entry = Server(server.Port());
    ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_, &entry, sink_, &processor_));
    EXPECT_FALSE(SendMedia("early"));
    // Sets the baseline of one failure line. The check at the end expects the same number, so each
    // line written while the connection ends would be noticed.
    EXPECT_EQ(log.Count(kFailure), 1) << "a send before the connection came up is the caller's fault";
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_CONNECTED; }));

    // A sender like the engine's: it checks the state, then sends, while the server closes.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, refusedAfterTheEnd{0};
    std::thread sender([&] {
        while (!stop.load()) {
            // Read before the send on purpose: a refusal counts when the end was already visible
            // beforehand. A send that fails because the connection ended between the two steps is
            // part of the race and is not counted.
            const bool ended = processor_->GetCsState() != EAVGCS_STATE_CONNECTED;
            if (SendMedia("voice")) {
                ++sent;
            } else if (ended) {
                ++refusedAfterTheEnd;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(server.WaitFrames(3));
    server.Close();
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_DISCONNECTED; }));
    // Twenty refusals after the end make sure the quiet path is taken repeatedly before the log is
    // judged.
    ASSERT_TRUE(testing::WaitFor([&] { return refusedAfterTheEnd.load() >= 20; }));
    stop = true;
    // The thread uses processor_ and the local counters, so it must have ended before they are
    // read for the last time and before TearDown releases the connection.
    sender.join();
    EXPECT_GE(sent.load(), 3);
    EXPECT_FALSE(SendMedia("late"));
    EXPECT_EQ(log.Count(kFailure), 1) << log.Text();
}

// The room logic's side of the protobuf pushes, as far as the control push needs it.
class ControlPushTarget : public IScPBPushTarget {
public:
    uint32_t GetRoomState() override { return 3; }
    bool IsRoomMember(uint64_t) override { return false; }
    void OnRecvQosPush(tagAudioControl* audio, tagVideoControl* video, tagNetControl* net) override {
        // True just for the combination the test sends: a net control without audio and video
        // parts. Any other call sets it back to false.
        nullControls = audio == nullptr && video == nullptr && net != nullptr;
    }
    void OnReceiveUDTParamPb(tagNetControl*) override { applied = true; }
    bool HasRoomSink() override { return true; }
    void OnRecvIpRedirectScPush(const std::string&, uint32_t) override {}
    void OnC2CDataEvent(int, int, VYX_C2CDATA&) override {}
    // Atomic because the dispatcher sets them on the connection's task while the test reads them
    // from its own thread.
    std::atomic<bool> nullControls{false};
    std::atomic<bool> applied{false};
};

TEST_F(NetworkImplTest, ControlPushIsAcknowledgedWithItsSequenceOverTheConnection) {
    ScriptedRoomServer server;
    ControlPushTarget target;
    // Set before the connect, when processor_ is still null. The lambda reads the member when a
    // push arrives, and by then the connection exists.
    sink_->onPBPush = [&](tagPBCmdPacket* push) { DispatchScPBPush(push, target, processor_); };
    ConnectTo(server.Port());
    pb::GroupVideoBodyReq body;
    // Creates the nested messages without setting a value in them. Their presence alone makes the
    // push a net control with transport parameters, while audio and video stay absent.
    body.mutable_msg_select_ability_req()->mutable_msg_net_control()->mutable_msg_udt_param();
    ASSERT_TRUE(server.Send(PBPush(0x77, 0x11B, body.SerializeAsString())));
    ASSERT_TRUE(server.WaitFrames(1));
    const Bytes ack = server.Frames()[0];
    // The acknowledgement repeats the push's sequence 0x77 and uses the command after it, 0x11C
    // for 0x11B.
    EXPECT_EQ(ScriptedRoomServer::PBSeqCmd(ack), std::make_pair(0x77u, 0x11Cu));
    pb::GroupVideoHead head;
    ASSERT_TRUE(head.ParseFromString(ack.substr(9, Read(ack, 1, 4))));
    EXPECT_EQ(head.msg_access_head().int32_result(), 1);
    // The body starts after the nine fixed bytes and the head, and its length is in bytes 5-8. In
    // protobuf encoding 0x22 is the tag of a length-delimited field 4, and the 0 after it says
    // that it is empty.
    EXPECT_EQ(ack.substr(9 + Read(ack, 1, 4), Read(ack, 5, 4)), Bytes("\x22\x00", 2));
    EXPECT_TRUE(target.nullControls);
    EXPECT_TRUE(target.applied);
}

// A version-1 transport packet down: media from member sender.
Bytes UdtDownV1(uint16_t type, uint32_t sender, const Bytes& data) {
    // These fields add up to 31 bytes before the data. The sender has just 32 bits here, so an id
    // above that range needs the version-2 form.
    Bytes f;
    Put(f, 0x02, 1);
    Put(f, 0, 2);
    Put(f, 5, 4);  // sequence
    Put(f, type, 2);
    Put(f, 5, 4);       // stream sequence
    Put(f, sender, 4);  // user id, low 32 bits
    Put(f, kRoom, 4);
    Put(f, 0, 4);
    Put(f, 1234, 2);  // short stamp
    Put(f, 1234, 4);  // tick
    f += data;
    Put(f, 0x03, 1);
    return Sealed(f);
}

// A version-2 transport packet down.
Bytes UdtDownV2(uint16_t type, uint64_t sender, uint8_t subType, const Bytes& data) {
    // The fields before the data take 42 bytes, with the sub type at offset 35 and the counter at
    // offset 36. The test of outgoing transport packets reads the same offsets.
    Bytes f;
    Put(f, 0x02, 1);
    Put(f, 0, 2);
    Put(f, 6, 4);
    Put(f, type, 2);
    Put(f, sender, 8);
    Put(f, kRoom, 4);
    Put(f, 0, 4);
    Put(f, 1234, 2);
    Put(f, 1234, 8);
    Put(f, subType, 1);
    Put(f, 9000, 4);  // counter
    Put(f, 0, 2);     // no extension
    f += data;
    Put(f, 0x03, 1);
    return Sealed(f);
}

// Adds what the media tests need beyond the public interface. Its two-argument SendMedia hides the
// fixture's one-argument form, so the sub type has to be given in these tests.
class NetworkMediaTest : public NetworkImplTest {
protected:
    // Valid once ConnectTo has filled processor_; the cast is unchecked and relies on
    // CreateInstance producing a NetworkImpl.
    NetworkImpl* Impl() { return static_cast<NetworkImpl*>(processor_); }
    bool SendMedia(const Bytes& data, uint8_t subType) {
        return processor_->SendStream(reinterpret_cast<const uint8_t*>(data.data()),
                                      static_cast<uint32_t>(data.size()), nullptr, 0, subType);
    }
};

TEST_F(NetworkMediaTest, RoundTripTimeIsSmoothedThreeTenthsNew) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    std::vector<uint32_t> smoothed;
    for (int i = 0; i < 3; ++i) {
        processor_->SetRTT(100);
        smoothed.push_back(Impl()->GetSmoothedRTT());
    }
    // Each step takes 0.3 of the new value and 0.7 of the old, starting from 0: 30, then 30 + 21 =
    // 51, then 30 + 35.7 = 65.7, which is cut to 65.
    EXPECT_EQ(smoothed, (std::vector<uint32_t>{30, 51, 65}));
}

TEST_F(NetworkMediaTest, VersionTwoMediaStartsTheReceiverVersionOneGoesStraightUp) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    ASSERT_FALSE(processor_->IsUDTRecv());
    // Not allowed: a version-1 media packet goes to the room logic at once.
    ASSERT_TRUE(server.Send(UdtDownV1(0xA4, 99, "v1 voice")));
    ASSERT_TRUE(testing::WaitFor([&] { return sink_->StreamCount() == 1; }));
    EXPECT_EQ(sink_->streams[0].first, "v1 voice");
    EXPECT_FALSE(processor_->IsUDTRecv());
    // A version-2 media packet allows the transport and creates the receiver.
    ASSERT_TRUE(server.Send(UdtDownV2(0x1A4, 99, 1, Bytes("\0\0\0\x01\x01\0", 6) + "v2 voice")));
    // Waits for the receiver and not for the media: the point is that a version-2 packet switches
    // the transport on without anyone having allowed it first.
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->IsUDTRecv(); }));
    EXPECT_TRUE(processor_->CanStartUDT(true)) << "already allowed";
    // Forbidding the transport destroys the receiver.
    EXPECT_FALSE(processor_->CanStartUDT(false));
    EXPECT_FALSE(processor_->IsUDTRecv());
}

TEST_F(NetworkMediaTest, WithASenderMediaGoesOutAsTransportPacketsWithCountersPerSubType) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    // Returns false although it grants the permission: true means that the transport was already
    // allowed before the call, as in the test above.
    EXPECT_FALSE(processor_->CanStartUDT(true));
    processor_->EnableUDTSend(true);
    // The sender does not exist at once after EnableUDTSend. Media sent earlier would leave as
    // stream frames and upset the expected commands.
    ASSERT_TRUE(testing::WaitFor([&] { return processor_->IsUDTSend(); }));
    // Six head bytes and the five letters of "voice", 11 bytes in all. The size is given because
    // the head contains zero bytes.
    const Bytes media("\0\0\0\x01\x01\0voice", 11);
    ASSERT_TRUE(SendMedia(media, 1));
    ASSERT_TRUE(SendMedia(media, 2));
    ASSERT_TRUE(SendMedia(media, 1));
    EXPECT_FALSE(SendMedia(media, 201)) << "no counter for sub types above 200";
    ASSERT_TRUE(server.WaitFrames(3));
    const auto frames = server.Frames();
    // Exactly three: the packet refused for its sub type put nothing on the wire.
    ASSERT_EQ(frames.size(), 3u);
    for (const Bytes& frame : frames) {
        EXPECT_EQ(ScriptedRoomServer::Cmd(frame), 0x1A1);
        EXPECT_EQ(frame.substr(42, media.size()), media);  // after the 42 head bytes
    }
    EXPECT_EQ(Read(frames[0], 35, 1), 1u);
    EXPECT_EQ(Read(frames[1], 35, 1), 2u);
    // Offset 36 holds the counter. The first and third packet share sub type 1, so if the first
    // has n, the third must have n + 1; a counter common to all sub types would give n + 2.
    EXPECT_EQ(Read(frames[2], 36, 4), Read(frames[0], 36, 4) + 1)
        << "sub type 2 in between leaves 1's counter";
    // Turning the sender off sends stream frames again.
    processor_->EnableUDTSend(false);
    EXPECT_FALSE(processor_->IsUDTSend());
    ASSERT_TRUE(SendMedia(media, 1));
    ASSERT_TRUE(server.WaitFrames(4));
    EXPECT_EQ(ScriptedRoomServer::Cmd(server.Frames()[3]), 0x17);
}

TEST_F(NetworkMediaTest, LossRequestsCarryVersionOneOrTwoItems) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    tagReplyData items[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // The halves of the id differ clearly: the high half is the same in all three items and
        // the low half is just i. This shows below which part each version writes.
        items[i].llAccount = 0x0A0B0C0D00000000ull + i;
        items[i].cSubType = 1;
        items[i].dwSenerSeq = 100 + i;
    }
    // The number passed with the items is their count, 3, and not a size in bytes, despite the
    // byte pointer.
    Impl()->UdtRecvHandleEvent(0, reinterpret_cast<uint8_t*>(items), 3, 0, 1);
    processor_->EnableUDT_V2(false);
    Impl()->UdtRecvHandleEvent(0, reinterpret_cast<uint8_t*>(items), 3, 0, 0);
    Impl()->UdtRecvHandleEvent(1, reinterpret_cast<uint8_t*>(items), 3, 0, 0);  // other events are ignored
    ASSERT_TRUE(server.WaitFrames(2));
    const auto frames = server.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(ScriptedRoomServer::Cmd(frames[0]), 0x1A5);
    // The two payloads, 45 and 30 bytes, differ by 15: five more bytes for each of the three items
    // in version 2, whose ids are 64 bits wide.
    EXPECT_EQ(frames[0].size(), 43u + 45u);
    EXPECT_EQ(Read(frames[0], 42, 2), 3u);           // count after the 42 head bytes
    EXPECT_EQ(Read(frames[0], 44, 4), 0x0A0B0C0Du);  // 64-bit id, high half first
    EXPECT_EQ(ScriptedRoomServer::Cmd(frames[1]), 0xA5);
    EXPECT_EQ(frames[1].size(), 32u + 30u);
    EXPECT_EQ(Read(frames[1], 31, 2), 3u);
    // Version 1 keeps the low half of the id, which is 0 for the first item. With the high half
    // written by mistake, 0x0A0B0C0D would stand here.
    EXPECT_EQ(Read(frames[1], 33, 4), 0u);    // low 32 bits of the first id
    EXPECT_EQ(Read(frames[1], 37, 4), 100u);  // its sequence
}

TEST_F(NetworkMediaTest, HeadFactsAreReadOnlyWithinThePacketsData) {
    ScriptedRoomServer server;
    ConnectTo(server.Port());
    auto head = [&](const Bytes& data, tagUdtPacketHeadInfo& info) {
        // The record stays in scope until after the raw data has been released, so the parser
        // never looks at data that is already gone.
        auto record = MakeRecord<UDTCodecBaseDecode_V2>();
        record->data.assign(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
        auto* raw = new UDTRecvRawData(record.get());
        const int result = Impl()->UdtParsePacketHeadInfo(raw, info);
        raw->Release();
        return result;
    };
    // Byte 4 tells the media type: 1 needs six bytes of data and 2 needs twelve. Each kind is
    // tried at exactly its smallest size and one byte below, where the parser must refuse and not
    // read past the end. Bytes 6 to 11 of the video head hold their own index, so a wrong offset
    // gives a wrong package count.
    const struct {
        const char* name;
        Bytes data;
        int result;
        uint8_t pkgCount;
    } cases[] = {
        {"audio head", Bytes("\x01\x02\x03\x04\x01\x00", 6), 1, 0},
        {"audio head cut", Bytes("\x01\x02\x03\x04\x01", 5), -1, 0},
        {"video head", Bytes("\x01\x02\x03\x04\x02\x00\x06\x07\x08\x09\x0A\x0B", 12), 1, 7},
        {"video head cut", Bytes("\x01\x02\x03\x04\x02\x00\x06\x07\x08\x09\x0A", 11), -1, 0},
        {"empty", Bytes(), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagUdtPacketHeadInfo info;
        EXPECT_EQ(head(c.data, info), c.result);
        EXPECT_EQ(info.cPkgCount, c.pkgCount);
        if (c.result == 1) {
            // The same for both media types, even for the audio case, whose data is just six bytes
            // long. It is therefore not the number of bytes that were present.
            EXPECT_EQ(info.cHeadLen, 12);
            EXPECT_EQ(info.cMediaType, static_cast<uint8_t>(c.data[4]));
            uint32_t stamp = 0;
            // Copied in the machine's own byte order, unlike the frame fields, which are highest
            // byte first. On a little-endian machine 01 02 03 04 gives 0x04030201.
            std::memcpy(&stamp, c.data.data(), 4);
            EXPECT_EQ(info.dwDataTimeStamp, stamp);
        }
    }
    tagUdtPacketHeadInfo info;
    EXPECT_EQ(Impl()->UdtParsePacketHeadInfo(nullptr, info), -1);
}

TEST(AVGInsideParamTest, InstalledBridgeAveragesTheTransportsSamples) {
    CAVGInsideParamImpl* bridge = CAVGInsideParamImpl::GetInstance();
    // The implementation is fetched first, and the base class then has to hand out this very
    // object.
    EXPECT_EQ(CAVGInsideParam::GetInstance(), bridge);
    EXPECT_EQ(bridge->GetUnsendDataInTick(), 0u);
    bridge->OnSetUnsendDataInTick(10);
    bridge->OnSetUnsendDataInTick(31);
    // (10 + 31) / 2 = 20 in whole numbers. Reading also starts a new series, so the next read
    // without samples gives 0 and does not divide by zero.
    EXPECT_EQ(bridge->GetUnsendDataInTick(), 20u);
    EXPECT_EQ(bridge->GetUnsendDataInTick(), 0u) << "the sum is cleared";
    bridge->OnSetUDTSendCwnd(12);
    EXPECT_EQ(bridge->GetUDTSendCwnd(), 12u);
    // The object is shared by the whole process, so the loss-rate samples start from a cleared
    // state.
    bridge->ResetParam();
    bridge->OnSetLostRateBeforeArq(100, 50, 40, 10);
    bridge->OnSetLostRateBeforeArq(300, 150, 60, 30);
    uint32_t total = 0, real = 0, resend = 0;
    // Four values are averaged side by side over two samples: (100 + 300) / 2 = 200 is returned,
    // and 100, 50 and 20 come back through the references in the order in which the samples were
    // given.
    EXPECT_EQ(bridge->GetLostRateBeforeArq(total, real, resend), 200u);
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(real, 50u);
    EXPECT_EQ(resend, 20u);
    // Within a second the last averages are kept.
    bridge->OnSetLostRateBeforeArq(1000, 0, 0, 0);
    // Had the new sample of 1000 been used, the result would no longer be 200. The test relies on
    // both reads falling within the same second.
    EXPECT_EQ(bridge->GetLostRateBeforeArq(total, real, resend), 200u);
}

}  // namespace
}  // namespace korvane::av
