// The room commands over a real room connection: a scripted server on a loopback port receives the
// frames the jobs' codecs produce and answers them; results come back through the connection's
// reply matching, on the main thread for the protobuf commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "room/protocol/cs_0x11_0x12.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/session/avg_env_param.h"
#include "room/transport/core_cs_processor.h"
#include "room/transport/tcp_packet_length.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using vyx::testing::LoopbackTcpPeer;

constexpr uint64_t kSelf = 0x0A0B0C0D0E0F1011ull;
constexpr uint32_t kRoom = 0x00C0FFEE;

// The frames the client sent so far, cut with the connection's own length rule.
std::vector<std::string> Frames(LoopbackTcpPeer& peer) {
    std::vector<std::string> frames;
    const std::string all = peer.Received();
    size_t at = 0;
    uint32_t length = 0;
    while (at + 9 <= all.size() &&
           TcpGetPacketLength1(reinterpret_cast<const uint8_t*>(all.data() + at), 9, length) &&
           at + length <= all.size()) {
        frames.push_back(all.substr(at, length));
        at += length;
    }
    return frames;
}

uint32_t BigEndian(const std::string& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
    return v;
}

// A protobuf reply to the own id in the room, with the head's result code.
std::string PBReply(const std::string& request, uint32_t cmd, int32_t result, const std::string& body) {
    pb::GroupVideoHead requestHead;
    requestHead.ParseFromString(request.substr(9, BigEndian(request, 1, 4)));
    pb::GroupVideoHead head;
    head.set_uint32_version(1);
    pb::AccessHead* access = head.mutable_msg_access_head();
    access->set_uint32_seq(requestHead.msg_access_head().uint32_seq());
    access->set_uint32_sub_cmd(cmd);
    access->set_uint64_uin(kSelf);
    access->set_uint32_room_id(kRoom);
    access->set_int32_result(result);
    const std::string headBytes = head.SerializeAsString();
    std::string f(1, '\x28');
    for (uint32_t n : {static_cast<uint32_t>(headBytes.size()), static_cast<uint32_t>(body.size())}) {
        for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>(n >> (8 * i)));
    }
    return f + headBytes + body + '\x29';
}

class StateSink : public IAVGCsSink {
public:
    void OnCsStateChanged(uint32_t oldState, uint32_t newState) override {
        AVScopePtr<CRoomStateHandler> target;
        {
            std::lock_guard<std::mutex> guard(lock);
            target = handler;
        }
        if (target) target->OnCsStateChanged(oldState, newState);
    }
    void OnRecvScPush(tagScPushPacketRecv* push) override {
        std::lock_guard<std::mutex> guard(lock);
        pushes.push_back(push->wCmd);
    }
    void OnRecvScPBPush(tagPBCmdPacket*) override {}
    void OnRecvStream(tagStreamPacket*, bool, int*, uint32_t) override {}
    void OnRoomEvent(int, int, void*) override {}
    std::vector<uint16_t> Pushes() {
        std::lock_guard<std::mutex> guard(lock);
        return pushes;
    }

    std::mutex lock;
    AVScopePtr<CRoomStateHandler> handler;
    std::vector<uint16_t> pushes;  // the binary pushes' commands
};

// A binary frame to the own id: a command's answer carries its result code in word, a push its room.
std::string BinaryFrame(uint32_t seq, uint16_t cmd, uint32_t word, const std::string& rest) {
    std::string f(3, '\x02');
    auto put = [&f](uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) f.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(seq, 4);
    put(cmd, 2);
    put(kSelf, 8);
    put(word, 4);
    f += rest;
    f.push_back('\x03');
    f[1] = static_cast<char>(f.size() >> 8);
    f[2] = static_cast<char>(f.size());
    return f;
}

class RoomLogic : public ICoreRoomLogic {
public:
    uint32_t GetRoomID() override { return kRoom; }
    EAVGROOM_STATE GetRoomState() override { return state.load(); }
    void Quit_AsynCallback(AVObject*, IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT result,
                           tagCsCmdDataReply*) override {
        quitResult.store(result);
    }
    void SetStateHandler(CRoomStateHandler*) override {}
    EAVGROOM_STATE SetRoomState(EAVGROOM_STATE s) override { return state.exchange(s); }
    bool GetServerInfo(tagRoomSvrInfo*) override { return false; }
    bool CreateCsProcessor(bool, ICoreCsProcessor**) override { return false; }
    void Request_AsynCallback(AVObject*, IAVGRoomRequestCallback*, EAVGCALLBACK_RESULT, tagCsCmdDataReply*, uint32_t,
                              bool, uint32_t, int) override {}

    std::atomic<EAVGROOM_STATE> state{EAVGROOM_STATE_ENTERED};
    std::atomic<int> quitResult{99};
};

class QuitCallback : public IAVGRoomQuitCallback {
public:
    void OnCallback(IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT, tagCsCmdDataReply*) override {}
};

class RoomTypeCallback : public IAVGChangeRoomTypeCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) override {
        results.push_back(result);
        replies.push_back(reply != nullptr);
    }
    std::vector<int> results;
    std::vector<bool> replies;
};

class RoomCmdsLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        AVGAPI_SetSDKEnv(1400, kSelf, 14, 1);
        MainThreadHelp::GetInstance()->InitTreadId();
        room_.Attach(new tagRoomInfo);
        room_->SetRoomID(kRoom);
        sink_ = AVScopePtr<StateSink>(ScopePtrNew);
        tagRoomSvrInfo server;
        server.dwIP = htonl(INADDR_LOOPBACK);
        server.wPort = peer_.Port();
        server.bTCP = 1;
        ICoreCsProcessor* raw = nullptr;
        ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room_.get(), &server, sink_.get(), &raw));
        processor_.Attach(raw);
        ASSERT_TRUE(processor_->Connect());
        ASSERT_TRUE(testing::WaitFor([&] { return processor_->GetCsState() == EAVGCS_STATE_CONNECTED; }));
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> guard(sink_->lock);
            sink_->handler.reset();
        }
        processor_.reset();
        EXPECT_TRUE(testing::WaitFor([&] { return sink_->GetRefCount() == 1; }));
    }
    // A quit handler on the room logic double (held through a proxy, as the session holds it),
    // sending through the processor.
    struct QuitRig {
        AVScopePtr<RoomLogic> logic{ScopePtrNew};
        AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> proxy;
        AVScopePtr<CRoomQuitHandler> quit{ScopePtrNew};
    };
    void Rig(QuitRig& rig) {
        rig.proxy.Attach(new CRefObjectProxy<ICoreRoomLogic>(rig.logic.get()));
        rig.quit->SetRoomLogic(rig.proxy.get());
        rig.quit->SetCsProcessor(processor_.get());
    }
    bool WaitFrames(size_t count) {
        return testing::WaitFor([&] { return Frames(peer_).size() >= count; });
    }

    LoopbackTcpPeer peer_{LoopbackTcpPeer::Mode::kSilent};
    CScopePtr<tagRoomInfo> room_;
    AVScopePtr<StateSink> sink_;
    AVScopePtr<ICoreCsProcessor> processor_;
};

TEST_F(RoomCmdsLoopbackTest, ChangeRoomTypeRoundTripEndsOnTheMainThread) {
    AVScopePtr<Cs0x7B9_0x7BA::CCsCmdJob> job(ScopePtrNew);
    job->SetCsProcessor(processor_.get());
    AVScopePtr<RoomTypeCallback> callback(ScopePtrNew);
    ASSERT_TRUE(job->ChangeRoomType(2, 1, callback.get()));
    ASSERT_TRUE(WaitFrames(1));
    const std::string request = Frames(peer_)[0];
    const uint32_t headLen = BigEndian(request, 1, 4);
    EXPECT_EQ(request.substr(9 + headLen, BigEndian(request, 5, 4)),
              std::string("\x9A\x02\x04\x08\x02\x10\x01", 7));
    const std::string reply = PBReply(request, 0x7BA, 0, std::string("\x9A\x02\x00", 3));
    ASSERT_TRUE(peer_.SendToClient(reply.data(), reply.size()));
    ASSERT_TRUE(testing::WaitFor([&] {
        MainThreadHelp::GetInstance()->Poll();
        return !callback->results.empty();
    }));
    EXPECT_EQ(callback->results, std::vector<int>{0});
    EXPECT_EQ(callback->replies, std::vector<bool>{true});
}

TEST_F(RoomCmdsLoopbackTest, QuitSendsItsFrameAndADroppedConnectionCompletesIt) {
    QuitRig rig;
    Rig(rig);
    auto& logic = rig.logic;
    auto& proxy = rig.proxy;
    auto& quit = rig.quit;
    {
        std::lock_guard<std::mutex> guard(sink_->lock);
        sink_->handler = quit.get();
    }
    AVScopePtr<QuitCallback> callback(ScopePtrNew);
    ASSERT_TRUE(quit->Quit(room_.get(), 6, callback.get()));
    EXPECT_EQ(logic->state.load(), EAVGROOM_STATE_QUITTING);
    ASSERT_TRUE(WaitFrames(1));
    const std::string frame = Frames(peer_)[0];
    EXPECT_EQ(BigEndian(frame, 7, 2), 0x11u);
    // 27 fixed bytes (the end byte among them) and the 8-byte body just before the end byte.
    ASSERT_EQ(frame.size(), 27u + 8u);
    EXPECT_EQ(frame.substr(frame.size() - 9, 8), std::string("\0\0\0\x06\0\0\0\0", 8));

    peer_.CloseClients();
    ASSERT_TRUE(testing::WaitFor([&] { return logic->quitResult.load() == EAVGCALLBACK_TIMEOUT; }));
    EXPECT_EQ(logic->state.load(), EAVGROOM_STATE_NONE);
    proxy->SetObject(nullptr);
}

// A member leaving at its exit lets its room logic go, the quit job with it, as soon as the quit is
// under way; a late answer can still reach the connection before the connection goes too. That
// answer belongs to no command any more: it is dropped, neither taken for a push (whose room its
// result code would fail to name) nor logged as an error.
TEST_F(RoomCmdsLoopbackTest, AQuitAnsweredAfterItsJobWentIsDroppedQuietly) {
    testing::SdkLogCapture log;
    QuitRig rig;
    Rig(rig);
    auto& logic = rig.logic;
    auto& proxy = rig.proxy;
    auto& quit = rig.quit;
    AVScopePtr<QuitCallback> callback(ScopePtrNew);
    ASSERT_TRUE(quit->Quit(room_.get(), 0, callback.get()));
    ASSERT_TRUE(WaitFrames(1));
    const std::string request = Frames(peer_)[0];
    ASSERT_EQ(BigEndian(request, 7, 2), 0x11u);
    quit.reset();  // as the room logic's tear-down lets it go
    log.Take();

    // The answer (result 0, no error text, the quit's value), then a push that shows it has been read.
    const std::string frames =
        BinaryFrame(BigEndian(request, 3, 4), 0x12, 0, std::string("\0\0\0\0\0\0", 6)) +
        BinaryFrame(5, 0x23, kRoom, "");
    ASSERT_TRUE(peer_.SendToClient(frames.data(), frames.size()));
    ASSERT_TRUE(testing::WaitFor([&] { return !sink_->Pushes().empty(); }));
    EXPECT_EQ(sink_->Pushes(), std::vector<uint16_t>{0x23});
    const std::string after = log.Take();
    EXPECT_EQ(testing::SdkLogCapture::CountOf(after, "|E|"), 0) << after;
    EXPECT_EQ(logic->quitResult.load(), 99) << "no result reaches the room after its quit job went";
    proxy->SetObject(nullptr);
}

}  // namespace
}  // namespace korvane::av
