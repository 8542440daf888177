/*
 * Drives an enter request of the room logic over real TCP connections to local peers that stay
 * silent. The peers' ports become the server list, the request is started, and the test thread
 * then polls the main-thread helper until the request callback has recorded a call. What is
 * checked afterwards is the recorded result and its thread, the final room state, the bytes each
 * peer received and the time taken.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/session/room_logic_test_util.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

// Three room servers that accept the connection but never answer: the real connection sends 0x109 three
// times on each, the enter moves through all three and ends once with -2 on the main thread.
TEST(RoomLogicLoopbackTest, UnansweredEnterTriesEveryServerThreeTimes) {
    MainThreadHelp::GetInstance()->InitTreadId();
    AVGAPI_SetSDKEnv(1, 100, 0, 0);
    std::vector<std::unique_ptr<vyx::testing::LoopbackTcpPeer>> peers;
    std::vector<tagRoomSvrInfo> servers;
    for (int i = 0; i < 3; ++i) {
        // The peers are declared before the logic, so they are destroyed after it and outlive its
        // connections.
        peers.push_back(
            std::make_unique<vyx::testing::LoopbackTcpPeer>(vyx::testing::LoopbackTcpPeer::Mode::kSilent));
        tagRoomSvrInfo server;
        server.dwIP = inet_addr("127.0.0.1");
        server.wPort = peers.back()->Port();
        server.bTCP = 1;
        servers.push_back(server);
    }
    AVScopePtr<CAVGRoomLogic> logic(ScopePtrNew);
    AVScopePtr<testing::RecordingRoomSink> sink(ScopePtrNew);
    AVScopePtr<testing::RecordingRequestCallback> request(ScopePtrNew);
    const uint8_t sig[] = {1, 2, 3, 4};
    ASSERT_TRUE(logic->Create(5, servers.data(), 3, sig, sizeof(sig), nullptr, sink.get()));
    // Starting from the requesting state makes the later check for the none state show a real
    // change.
    logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(logic->Request(MakeRecord<tagAVGAbilityOption>().get(), request.get(), -1, 0));
    // The result is expected on this thread, so it must keep polling while it waits. 3000 rounds
    // of 10 ms allow about 30 s against the 6 s expected.
    for (int i = 0; i < 3000 && request->Calls().empty(); ++i) {
        MainThreadHelp::GetInstance()->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    auto calls = request->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, -2);
    EXPECT_EQ(calls[0].thread, CurrentThreadId()) << "on the main thread";
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_NONE);
    for (auto& peer : peers) {
        EXPECT_EQ(peer->Accepted(), 1);
        const std::string bytes = peer->Received();
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(bytes.size() % 3, 0u) << "three frames of one size";
        const size_t frame = bytes.size() / 3;
        EXPECT_EQ(bytes.substr(0, frame), bytes.substr(frame, frame));
        EXPECT_EQ(bytes.substr(0, frame), bytes.substr(2 * frame, frame));
    }
    // Two 1000 ms gaps between the tries on each of three servers.
    EXPECT_GE(elapsed, std::chrono::milliseconds(6000));
    logic->Destroy();
}

}  // namespace
}  // namespace korvane::av
