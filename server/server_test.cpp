// Starts the real vyx-server on free loopback ports and drives it with the client side's own codecs:
// SSO packets and application packets over HTTPS (checked against the server's own CA), and room
// frames over TCP and UDP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/room_entry.h"
#include "cloud/cs_cmd_0x01_0x02.h"
#include "cloud/cs_cmd_packet.h"
#include "cloud/im_quality_report.h"
#include "cloud/putinfo.pb.h"
#include "cloud/sso_coder.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "report/avg_quality_statistics.h"
#include "report/proto/node_report.pb.h"
#include "report/recording_im_channel_test_util.h"
#include "room/protocol/cs_0x0b_0x0c.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "room/protocol/cs_cmd_packet_codec.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/protocol/udt_codec_base.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "room/protocol/udt_data_codecs.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "room/transport/core_cs_processor.h"
#include "room/transport/room_svr_info.h"
#include "runtime/bin/tea.h"
#include "runtime/task/task_test_util.h"
#include "server/connection_gate.h"
#include "server/listening_socket.h"
#include "server/room_server.h"
#include "server/room_test_client.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace {

using namespace korvane::av;
namespace access = korvane::im::groupvideo::access;
namespace app = korvane::av::multi::app;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAppId = 1400000001;
constexpr uint32_t kTicketRefused = 0x10001;
constexpr int32_t kBadSignature = -10;

// vyx-server on free ports, stopped with SIGTERM when the test ends.
class ServerProcess : public vyx::server::testing::VyxServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extra = {})
        : VyxServerProcess(VYX_SERVER_BIN, std::move(extra)) {}
};

// A room ticket as the application builds it, under the application key.
Bytes MakeTicket(const std::string& openId, const std::string& room, uint32_t expiry,
                 const std::string& key = vyx::settings::AppKey(), uint32_t appId = kAppId) {
    return vyx::cli::MakeTicket(openId, room, expiry, key, appId);
}

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Posts one SSO packet of service index cmdIndex and returns the answer's payload.
std::optional<Bytes> PostSso(const ServerProcess& server, uint32_t cmdIndex, const std::string& account,
                             const Bytes& payload) {
    vyx::cli::SsoResult result = vyx::cli::PostSso(server.appPort, cmdIndex, account, payload);
    if (!result.ok) return std::nullopt;
    return std::move(result.payload);
}

using vyx::cli::EnterAnswer;
using vyx::server::testing::RoomClient;
using vyx::server::testing::VoiceBytes;

// Application command 0x01 for room with ticket, as the client's enter job builds it.
EnterAnswer AskToEnter(const ServerProcess& server, const std::string& account, uint64_t tinyId,
                       const std::string& room, const Bytes& ticket, uint8_t enterKind = 0) {
    EnterAnswer answer =
        vyx::cli::AskToEnter(server.appPort, kAppId, account, tinyId, room, ticket, enterKind);
    if (answer.cmd != 0) {
        EXPECT_EQ(answer.seq, 42);
        EXPECT_EQ(answer.cmd, 2);
    }
    return answer;
}

// The member list of a 0x0C answer body: update sequence and member ids.
std::pair<uint32_t, std::vector<uint64_t>> MemberList(const multi::room::CsResponsePacket& reply) {
    const uint8_t* p = reply.body.data;
    const size_t n = reply.body.size;
    std::vector<uint64_t> uins;
    if (n < 10) return {0, uins};
    auto u32 = [&](size_t o) {
        return uint32_t{p[o]} << 24 | uint32_t{p[o + 1]} << 16 | uint32_t{p[o + 2]} << 8 | p[o + 3];
    };
    const uint32_t seq = u32(4);
    const size_t count = size_t{p[8]} << 8 | p[9];
    for (size_t i = 0; i < count && 10 + i * 10 + 10 <= n; ++i)
        uins.push_back(uint64_t{u32(10 + i * 10)} << 32 | u32(14 + i * 10));
    return {seq, uins};
}

struct Push19 {
    uint32_t updateSeq = 0;
    uint16_t kind = 0;
    uint64_t uin = 0;
    uint8_t state = 0;
};
Push19 ReadPush19(const tagScPushPacketRecv& push) {
    const uint8_t* p = push.body.data;
    Push19 out;
    if (push.body.size < 18) return out;
    out.updateSeq = uint32_t{p[2]} << 24 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 8 | p[5];
    out.kind = static_cast<uint16_t>(p[6] << 8 | p[7]);
    for (int i = 0; i < 8; ++i) out.uin = out.uin << 8 | p[8 + i];
    out.state = p[16];
    return out;
}

// Two members who entered the same room through the application server.
struct TwoMembers {
    TwoMembers(ServerProcess& server, bool tcp, const std::string& room = "lobby") {
        const uint16_t port = tcp ? server.roomTcp : server.roomUdp;
        EnterAnswer a = AskToEnter(server, "1001", 1001, room, MakeTicket("1001", room, Now() + 600));
        EnterAnswer b = AskToEnter(server, "1002", 1002, room, MakeTicket("1002", room, Now() + 600));
        EXPECT_EQ(a.result, 0u) << a.text;
        EXPECT_EQ(b.result, 0u) << b.text;
        alice = std::make_unique<RoomClient>(tcp, port, 1001, a.signature);
        bob = std::make_unique<RoomClient>(tcp, port, 1002, b.signature);
    }
    std::unique_ptr<RoomClient> alice;
    std::unique_ptr<RoomClient> bob;
};

TEST(ServerTest, EnterAnswerCarriesASignatureAndTheRoomServersInTheConfiguredOrder) {
    for (const char* transport : {"tcp", "udp"}) {
        ServerProcess server({"--room-transport", transport});
        ASSERT_TRUE(server.Ready());
        EnterAnswer answer =
            AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
        ASSERT_EQ(answer.result, 0u) << answer.text;
        EXPECT_FALSE(answer.signature.empty());
        ASSERT_EQ(answer.servers.size(), 2u);
        const bool tcpFirst = std::string(transport) == "tcp";
        EXPECT_EQ(answer.servers[0].ip, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(answer.servers[0].port, tcpFirst ? server.roomTcp : server.roomUdp);
        EXPECT_EQ(answer.servers[0].isTcp, tcpFirst ? 1 : 0);
        EXPECT_EQ(answer.servers[1].port, tcpFirst ? server.roomUdp : server.roomTcp);
        EXPECT_EQ(answer.servers[1].isTcp, tcpFirst ? 0 : 1);
        EXPECT_EQ(server.Stop(), 0);
        const std::string log = server.Log();
        EXPECT_NE(log.find("enter 0x01 from \"1001\""), std::string::npos) << log;
        EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    }
}

TEST(ServerTest, EnterSwitchesAnswerWithAChosenCodeOrWithoutServers) {
    {
        ServerProcess server({"--enter-result", "89"});
        ASSERT_TRUE(server.Ready());
        EnterAnswer answer =
            AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
        EXPECT_EQ(answer.result, 89u);
        EXPECT_TRUE(answer.servers.empty());
        EXPECT_TRUE(answer.signature.empty());
        // The ticket is still checked first.
        EnterAnswer bad = AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "attic", Now() + 600));
        EXPECT_EQ(bad.result, kTicketRefused);
    }
    {
        ServerProcess server({"--enter-no-servers"});
        ASSERT_TRUE(server.Ready());
        EnterAnswer answer =
            AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
        EXPECT_EQ(answer.result, 0u) << answer.text;
        EXPECT_FALSE(answer.signature.empty());
        EXPECT_TRUE(answer.servers.empty());
    }
}

// The backend keeps an idle connection open 20 s for the member's next request; a stop does not wait
// that out (it cuts connections idle between requests), while the member's exchange itself was served.
TEST(ServerTest, AStopDoesNotWaitOutTheKeepAliveOfAnIdleConnection) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    const EnterAnswer answer =
        AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
    EXPECT_EQ(answer.result, 0u) << answer.text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ServerTest, RedirectPushTicketEntersAgainAndSharingAnswersTheChosenCode) {
    ServerProcess server({"--redirect-after-hellos", "2", "--sharing-result", "-3"});
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, true);
    ASSERT_EQ(m.alice->Enter(1), 0);
    const std::string helloBody = [] {
        access::GroupVideoBodyReq req;
        req.mutable_msg_lost_data_upload_req()->set_uint32_time_begin(1);
        return req.SerializeAsString();
    }();
    m.alice->SendPb(0x115, helloBody);
    ASSERT_FALSE(m.alice->Wait(0x116).empty());
    EXPECT_TRUE(m.alice->Wait(0x31F, 300).empty());  // not after the first hello
    m.alice->SendPb(0x115, helloBody);
    auto push = RoomClient::DecodePb(m.alice->Wait(0x31F));
    ASSERT_TRUE(push);
    access::GroupVideoBodyReq redirect;
    ASSERT_TRUE(redirect.ParseFromArray(push->body.data, static_cast<int>(push->body.size)));
    const std::string ticket = redirect.msg_s2c_ip_redirect_req().str_ip();
    EXPECT_EQ(redirect.msg_s2c_ip_redirect_req().uint32_redirect_type(), 1u);
    ASSERT_FALSE(ticket.empty());

    // The redirect ticket enters its own member again, and nobody else.
    const Bytes ticketBytes(ticket.begin(), ticket.end());
    EnterAnswer again = AskToEnter(server, "1001", 1001, "lobby", ticketBytes, 2);
    EXPECT_EQ(again.result, 0u) << again.text;
    EXPECT_FALSE(again.signature.empty());
    EXPECT_EQ(again.servers.size(), 2u);
    EXPECT_EQ(AskToEnter(server, "1002", 1002, "lobby", ticketBytes, 2).result, kTicketRefused);
    EXPECT_EQ(AskToEnter(server, "1001", 1001, "lobby", Bytes{'z', 'z'}, 2).result, kTicketRefused);
    // An ordinary application ticket is no redirect ticket.
    EXPECT_EQ(AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600), 2).result,
              kTicketRefused);

    for (uint32_t cmd : {0x209u, 0x20Bu}) {
        access::GroupVideoBodyReq req;
        if (cmd == 0x209)
            req.mutable_msg_conn_room_req();
        else
            req.mutable_msg_cancel_conn_room_req();
        m.alice->SendPb(cmd, req.SerializeAsString());
        auto reply = RoomClient::DecodePb(m.alice->Wait(cmd + 1));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->nResult, -3);
    }
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("push 0x31F address redirect type 1"), std::string::npos) << log;
    EXPECT_EQ(log.find(ticket), std::string::npos);
}

TEST(ServerTest, BadTicketsAreRefusedWithAClearText) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    struct Case {
        const char* name;
        Bytes ticket;
        const char* text;
    } cases[] = {
        {"wrong key", MakeTicket("1001", "lobby", Now() + 600, "0123456789abcdef"), "does not decipher"},
        {"expired", MakeTicket("1001", "lobby", Now() - 1), "expired"},
        // Valid for a week: longer than a ticket may live (six hours by default), so a leaked one
        // would work for too long.
        {"valid too long", MakeTicket("1001", "lobby", Now() + 7 * 86400), "longer than a ticket's lifetime"},
        {"wrong room", MakeTicket("1001", "attic", Now() + 600), "another room"},
        {"wrong user", MakeTicket("1003", "lobby", Now() + 600), "another user"},
        {"wrong application", MakeTicket("1001", "lobby", Now() + 600, vyx::settings::AppKey(), 7),
         "another application"},
        {"no ticket", {}, "no ticket"},
    };
    for (const Case& c : cases) {
        EnterAnswer answer = AskToEnter(server, "1001", 1001, "lobby", c.ticket);
        EXPECT_EQ(answer.result, kTicketRefused) << c.name;
        EXPECT_NE(answer.text.find(c.text), std::string::npos) << c.name << ": " << answer.text;
        EXPECT_TRUE(answer.signature.empty()) << c.name;
    }
    // A good ticket does not buy a signature for another member's id.
    EnterAnswer other = AskToEnter(server, "1001", 1002, "lobby", MakeTicket("1001", "lobby", Now() + 600));
    EXPECT_EQ(other.result, kTicketRefused);
    EXPECT_NE(other.text.find("another user"), std::string::npos) << other.text;
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, FramesWithAWrongSignatureAreRefused) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    EnterAnswer answer = AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
    ASSERT_EQ(answer.result, 0u);
    // A flipped byte, a signature for another member and one from another server run are all refused.
    Bytes flipped = answer.signature;
    flipped.back() ^= 1;
    ServerProcess other;
    EnterAnswer foreign = AskToEnter(other, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
    for (auto [uin, sig] : {std::pair{uint64_t{1001}, flipped}, std::pair{uint64_t{1002}, answer.signature},
                            std::pair{uint64_t{1001}, foreign.signature}}) {
        RoomClient client(true, server.roomTcp, uin, sig);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Enter(1), kBadSignature);
        client.SendBinary(0x0B, {0, 0, 0, 0});
        auto reply = RoomClient::Decode<multi::room::CsCmdPacketCodec, multi::room::CsResponsePacket>(
            client.Wait(0x0C));
        ASSERT_TRUE(reply);
        EXPECT_EQ(static_cast<int32_t>(reply->dwResult), kBadSignature);
    }
    // With the right signature the same member enters.
    RoomClient good(true, server.roomTcp, 1001, answer.signature);
    EXPECT_EQ(good.Enter(1), 0);
    EXPECT_NE(good.RoomId(), 0u);
    EXPECT_EQ(server.Stop(), 0);
}

class TwoClientsTest : public ::testing::TestWithParam<bool> {};

TEST_P(TwoClientsTest, MembersSeeEachOtherTalkAndLeave) {
    const bool tcp = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, tcp);
    RoomClient& alice = *m.alice;
    RoomClient& bob = *m.bob;
    ASSERT_EQ(alice.Enter(3), 0);
    EXPECT_EQ(alice.EnterRoomType(), 3u);
    ASSERT_EQ(bob.Enter(1), 0);
    EXPECT_EQ(alice.RoomId(), bob.RoomId()) << "one room name, one room id";

    // Alice hears of Bob's arrival; every arrival and departure takes the room's next update sequence,
    // so Bob's is the second.
    auto join = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(alice.Wait(0x19));
    ASSERT_TRUE(join);
    EXPECT_EQ(join->u64Uin, alice.Uin());
    EXPECT_EQ(join->dwRoomID, alice.RoomId());
    Push19 joined = ReadPush19(*join);
    EXPECT_EQ(joined.kind, 1);
    EXPECT_EQ(joined.uin, bob.Uin());
    EXPECT_EQ(joined.updateSeq, 2u);
    alice.AckPush(*join);

    for (RoomClient* c : {&alice, &bob}) {
        const uint32_t seq = c->SendBinary(0x0B, {0, 0, 0, 0});
        auto list =
            RoomClient::Decode<multi::room::CsCmdPacketCodec, multi::room::CsResponsePacket>(c->Wait(0x0C));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->dwSeq, seq);
        EXPECT_EQ(list->u64Uin, c->Uin());
        EXPECT_EQ(list->dwResult, 0u);
        auto [updateSeq, uins] = MemberList(*list);
        EXPECT_EQ(updateSeq, joined.updateSeq);
        EXPECT_EQ(uins, (std::vector<uint64_t>{1001, 1002}));
    }

    // Hello answers with the member's room type, addressed to the member and the room.
    alice.SendPb(0x115, [] {
        access::GroupVideoBodyReq req;
        req.mutable_msg_lost_data_upload_req()->set_uint32_time_begin(1);
        return req.SerializeAsString();
    }());
    auto hello = RoomClient::DecodePb(alice.Wait(0x116));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->nResult, 0);
    EXPECT_EQ(hello->u64Uin, alice.Uin());
    EXPECT_EQ(hello->dwRoomID, alice.RoomId());
    access::GroupVideoBodyRes helloRes;
    ASSERT_TRUE(helloRes.ParseFromArray(hello->body.data, static_cast<int>(hello->body.size)));
    EXPECT_EQ(helloRes.msg_lost_data_upload_res().uint32_room_type(), 3u);

    // Change ability answers with result 0 and its answer field present.
    access::GroupVideoBodyReq ability;
    ability.mutable_msg_change_ability_req();
    alice.SendPb(0x1B9, ability.SerializeAsString());
    auto abilityReply = RoomClient::DecodePb(alice.Wait(0x1BA));
    ASSERT_TRUE(abilityReply);
    EXPECT_EQ(abilityReply->nResult, 0);
    access::GroupVideoBodyRes abilityRes;
    ASSERT_TRUE(
        abilityRes.ParseFromArray(abilityReply->body.data, static_cast<int>(abilityReply->body.size)));
    EXPECT_TRUE(abilityRes.has_msg_change_ability_res());

    // Media from Alice reaches Bob unchanged, stamped with Alice's id and Bob's room.
    Bytes voice(160);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<uint8_t>(i * 7);
    voice[4] = 1;  // audio
    const Bytes up = alice.StreamBytes(500, voice);
    alice.SendRaw(up);
    auto down = RoomClient::Decode<CAVGStreamPacketCodec, tagStreamPacket>(bob.Wait(0x18));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->u64Uin, alice.Uin());
    EXPECT_EQ(down->dwRoomID, bob.RoomId());
    const auto sent = RoomClient::Decode<CAVGStreamPacketCodec, tagStreamPacket>(up);
    EXPECT_EQ(down->dwTimeStamp, sent->dwTimeStamp);
    EXPECT_EQ(Bytes(down->data.data, down->data.data + down->data.size), voice);
    EXPECT_TRUE(alice.Silent(0x18, 200)) << "a sender does not hear itself";

    // Bob quits: answered, and Alice hears of it with the next update sequence.
    bob.SendBinary(0x11, {0, 0, 0, 1, 0, 0, 0, 0});
    auto quit =
        RoomClient::Decode<multi::room::CsCmdPacketCodec, multi::room::CsResponsePacket>(bob.Wait(0x12));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->dwResult, 0u);
    auto leave = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(alice.Wait(0x19));
    ASSERT_TRUE(leave);
    Push19 left = ReadPush19(*leave);
    EXPECT_EQ(left.kind, 2);
    EXPECT_EQ(left.uin, bob.Uin());
    EXPECT_EQ(left.updateSeq, joined.updateSeq + 1);
    alice.AckPush(*leave);
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("acknowledgement 0x1A of push"), std::string::npos) << log;
    EXPECT_EQ(log.find("never acknowledged"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoClientsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// A member on TCP that cannot take the room's audio (its receive window is small and it reads nothing
// while another member sends far more than it holds) keeps its connection and, once it reads again,
// gets the room's signalling and then the audio said from then on: what waited at the server longer
// than it could still be played was dropped there instead of arriving seconds late ahead of it.
TEST(ServerTest, ATcpMemberThatFallsBehindGetsTheSignallingAndOnlyRecentAudio) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, true);
    // (A room type whose speaking role sends 64 kbit/s: the server relays the packets below whole.)
    ASSERT_EQ(m.alice->Enter(3), 0);
    ASSERT_EQ(m.bob->Enter(3), 0);
    ASSERT_FALSE(m.alice->Wait(0x19).empty()) << "Bob's arrival";
    const int small = 8192;
    ASSERT_EQ(setsockopt(m.bob->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Three seconds of 750-byte packets every 20 ms (within what the server relays of one member's
    // media): 112 kB, of which Bob's window takes a few.
    constexpr uint32_t kSent = 150;
    const Bytes voice = VoiceBytes(750, 0x55);
    for (uint32_t seq = 1; seq <= kSent; ++seq) {
        m.alice->SendStream(seq, voice);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A third member arrives while Bob's audio waits: Bob must hear of it.
    EnterAnswer c = AskToEnter(server, "1003", 1003, "lobby", MakeTicket("1003", "lobby", Now() + 600));
    ASSERT_EQ(c.result, 0u) << c.text;
    RoomClient carol(true, server.roomTcp, 1003, c.signature);
    ASSERT_EQ(carol.Enter(1), 0);
    auto join = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.bob->Wait(0x19));
    ASSERT_TRUE(join) << "Bob hears of Carol's arrival";
    EXPECT_EQ(ReadPush19(*join).uin, 1003u);
    // Bob reads again, and Alice goes on talking.
    constexpr uint32_t kMore = 10;
    for (uint32_t seq = kSent + 1; seq <= kSent + kMore; ++seq) m.alice->SendStream(seq, voice);
    size_t received = 0;
    uint32_t lastSeq = 0;
    while (auto down = RoomClient::Decode<CAVGStreamPacketCodec, tagStreamPacket>(m.bob->Wait(0x18, 500))) {
        ++received;
        lastSeq = down->dwSeq;
    }
    std::printf("Bob received %zu of %u audio packets, the last with sequence %u\n", received, kSent + kMore,
                lastSeq);
    EXPECT_LT(received, kSent / 3) << "stale audio is dropped at the server";
    EXPECT_EQ(lastSeq, kSent + kMore) << "what Alice says once Bob reads again reaches him";
    const std::string log = server.Log();
    EXPECT_EQ(log.find("does not read"), std::string::npos) << log;
}

// A member's hello tells its microphone state (flag bit 2 while it is off). While it is on the member
// hears that the room takes its audio (push 0x7F after each hello); a change reaches the others as a
// member update whose state byte reads audio (2) or none (4), and the member list carries it too.
TEST(ServerTest, MembersAudioStatesFollowTheirHellos) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, true);
    ASSERT_EQ(m.alice->Enter(1), 0);
    ASSERT_EQ(m.bob->Enter(1), 0);
    auto join = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.alice->Wait(0x19));
    ASSERT_TRUE(join);
    EXPECT_EQ(ReadPush19(*join).state, 2) << "audio on until a hello says otherwise";
    m.alice->AckPush(*join);
    const auto hello = [&](RoomClient& c, uint32_t flag) {
        access::GroupVideoBodyReq req;
        req.mutable_msg_lost_data_upload_req()->set_uint32_flag(flag);
        c.SendPb(0x115, req.SerializeAsString());
        EXPECT_FALSE(c.Wait(0x116).empty());
    };
    const auto state = [&](RoomClient& c) {
        c.SendBinary(0x0B, {0, 0, 0, 0});
        auto list =
            RoomClient::Decode<multi::room::CsCmdPacketCodec, multi::room::CsResponsePacket>(c.Wait(0x0C));
        std::map<uint64_t, int> states;
        if (!list) return states;
        const uint8_t* p = list->body.data;
        const size_t count = size_t{p[8]} << 8 | p[9];
        for (size_t i = 0; i < count && 10 + i * 10 + 10 <= list->body.size; ++i) {
            uint64_t uin = 0;
            for (size_t k = 0; k < 8; ++k) uin = uin << 8 | p[10 + i * 10 + k];
            states[uin] = p[10 + i * 10 + 8];
        }
        return states;
    };

    hello(*m.alice, 0);
    EXPECT_FALSE(m.alice->Wait(0x7F).empty()) << "the room takes the audio";
    EXPECT_TRUE(m.bob->Silent(0x19, 300)) << "no change";
    hello(*m.alice, 4);
    EXPECT_TRUE(m.alice->Silent(0x7F, 300));
    auto off = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.bob->Wait(0x19));
    ASSERT_TRUE(off);
    const Push19 offUpdate = ReadPush19(*off);
    EXPECT_EQ(offUpdate.kind, 3);
    EXPECT_EQ(offUpdate.uin, 1001u);
    EXPECT_EQ(offUpdate.state, 4);
    m.bob->AckPush(*off);
    EXPECT_EQ(state(*m.bob), (std::map<uint64_t, int>{{1001, 4}, {1002, 2}}));
    hello(*m.alice, 4);
    EXPECT_TRUE(m.bob->Silent(0x19, 300)) << "still off: no change";
    EXPECT_TRUE(m.alice->Silent(0x7F, 300));
    hello(*m.alice, 0);
    EXPECT_FALSE(m.alice->Wait(0x7F).empty());
    auto on = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.bob->Wait(0x19));
    ASSERT_TRUE(on);
    EXPECT_EQ(ReadPush19(*on).state, 2);
    EXPECT_EQ(ReadPush19(*on).updateSeq, offUpdate.updateSeq + 1);
    m.bob->AckPush(*on);
    EXPECT_EQ(state(*m.alice), (std::map<uint64_t, int>{{1001, 2}, {1002, 2}}));
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, UnacknowledgedMemberPushIsSentAgainWithTheSameSequence) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, false);
    ASSERT_EQ(m.alice->Enter(1), 0);
    ASSERT_EQ(m.bob->Enter(1), 0);
    auto first = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.alice->Wait(0x19));
    auto again = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.alice->Wait(0x19, 3000));
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dwSeq, first->dwSeq);
    m.alice->AckPush(*again);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, TransportPacketsAreAcknowledgedRelayedAndResentOnALossRequest) {
    ServerProcess server({"--udt"});
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, false);
    RoomClient& alice = *m.alice;
    RoomClient& bob = *m.bob;
    for (RoomClient* c : {&alice, &bob}) {
        ASSERT_EQ(c->Enter(1), 0);
        auto push = RoomClient::DecodePb(c->Wait(0x11B));
        ASSERT_TRUE(push) << "the transport switch is pushed after entering";
        EXPECT_EQ(push->u64Uin, c->Uin());
        access::GroupVideoBodyReq req;
        ASSERT_TRUE(req.ParseFromArray(push->body.data, static_cast<int>(push->body.size)));
        const access::UDTParam& udt = req.msg_select_ability_req().msg_net_control().msg_udt_param();
        EXPECT_EQ(udt.uint32_enable(), 1u);
        // A voice call's settings: the receiver's low-delay mode and a release point well under a second
        // (without them the client's receiver holds 1.5 s of audio).
        EXPECT_EQ(udt.uint32_mode() & 1, 1u);
        EXPECT_GT(udt.uint32_min_delay(), 0u);
        EXPECT_LE(udt.uint32_min_delay(), udt.uint32_recvq());
        EXPECT_LT(udt.uint32_recvq(), 1000u);
    }

    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; ++i) {
        sent.push_back(VoiceBytes(40 + i, static_cast<uint8_t>(0xA0 + i)));
        alice.SendUdt(0x1A1, 70 + i, 1, 900 + i, sent.back());
    }
    for (uint32_t i = 0; i < 3; ++i) {
        auto ack = std::make_unique<UDTDataOutCodec_V2>();
        const Bytes frame = alice.Wait(0x1A2);
        ASSERT_FALSE(frame.empty());
        UDTCodecBaseDecode_V2* raw = nullptr;
        ASSERT_TRUE(ack->DecodeBuffer(frame.data(), static_cast<uint32_t>(frame.size()), &raw, nullptr));
        CScopePtr<UDTCodecBaseDecode_V2> head;
        head.Attach(raw);
        ASSERT_EQ(ack->m_wCount, 1);
        uint32_t seq = 0;
        std::memcpy(&seq, ack->m_bufSeqs.GetNativeBuf(), 4);
        EXPECT_EQ(seq, 70 + i);
        EXPECT_NE(ack->m_wResendFlag, 0);
    }
    std::vector<uint32_t> downSeqs;
    for (uint32_t i = 0; i < 3; ++i) {
        auto in = RoomClient::Decode<UDTDataInCodec_V2, UDTCodecBaseDecode_V2>(bob.Wait(0x1A4));
        ASSERT_TRUE(in);
        EXPECT_EQ(in->u64Uin, alice.Uin());
        EXPECT_EQ(in->dwRoomID, bob.RoomId());
        EXPECT_EQ(in->cSubType, 1);
        EXPECT_EQ(in->dwStreamSeq, 900 + i);
        EXPECT_EQ(Bytes(in->data.data, in->data.data + in->data.size), sent[i]);
        downSeqs.push_back(in->dwSeq);
    }
    EXPECT_EQ(downSeqs[1], downSeqs[0] + 1) << "each receiver gets its own consecutive sequence";
    EXPECT_EQ(downSeqs[2], downSeqs[1] + 1);

    // Bob missed the second one and asks for it (and for one that never existed).
    const UDTLossItem items[] = {{alice.Uin(), 1, 901}, {alice.Uin(), 1, 4000}};
    CBIBuffer lossBody;
    ASSERT_TRUE(EncodeUDTLossRequest(true, items, lossBody));
    bob.SendUdt(0x1A5, 5, 0, 0, Bytes(lossBody.GetNativeBuf(), lossBody.GetNativeBuf() + lossBody.GetSize()));
    auto resent = RoomClient::Decode<UDTDataInResendCodec_V2, UDTCodecBaseDecode_V2>(bob.Wait(0x1A8));
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->dwStreamSeq, 901u);
    EXPECT_EQ(resent->dwSeq, downSeqs[1]);
    EXPECT_EQ(Bytes(resent->data.data, resent->data.data + resent->data.size), sent[1]);
    EXPECT_TRUE(bob.Silent(0x1A8, 300)) << "nothing is re-sent for a packet never relayed";

    // Version-1 heads take the same path: acknowledged, relayed with the receiver's sequence as the
    // stream sequence, re-sent on a version-1 loss request.
    const Bytes old = VoiceBytes(24, 0x5A);
    bob.SendUdtV1(0xA1, 12, old);
    EXPECT_FALSE(bob.Wait(0xA2).empty());
    auto in = RoomClient::Decode<UDTDataInCodec, UDTCodecBaseDecode>(alice.Wait(0xA4));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->dwUin, static_cast<uint32_t>(bob.Uin()));
    EXPECT_EQ(in->dwStreamSeq, in->dwSeq);
    EXPECT_EQ(Bytes(in->data.data, in->data.data + in->data.size), old);
    const UDTLossItem oldItem[] = {{bob.Uin(), 0, in->dwSeq}};
    CBIBuffer oldLoss;
    ASSERT_TRUE(EncodeUDTLossRequest(false, oldItem, oldLoss));
    alice.SendUdtV1(0xA5, 6, Bytes(oldLoss.GetNativeBuf(), oldLoss.GetNativeBuf() + oldLoss.GetSize()));
    auto again = RoomClient::Decode<UDTDataInResendCodec, UDTCodecBaseDecode>(alice.Wait(0xA8));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dwSeq, in->dwSeq);
    EXPECT_EQ(Bytes(again->data.data, again->data.data + again->data.size), old);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.Log().find("loss request 0x1A5 for 2 packets"), std::string::npos);
}

// A member whose enter answers went astray enters again on a new connection (as the client does when
// its tries run out) while the other member already talks: the room's packets follow it to the new
// connection, and its loss requests there are answered, for packets relayed before the move as well.
TEST(ServerTest, AMemberEnteringAgainOnANewConnectionHasItsLossRequestsAnswered) {
    ServerProcess server({"--udt"});
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, false);
    RoomClient& alice = *m.alice;
    ASSERT_EQ(alice.Enter(1), 0);
    ASSERT_EQ(m.bob->Enter(1), 0);  // the answer Bob's client never saw
    const Bytes before = VoiceBytes(30, 0xB0), after = VoiceBytes(31, 0xB1);
    alice.SendUdt(0x1A1, 70, 1, 900, before);
    ASSERT_FALSE(m.bob->Wait(0x1A4).empty()) << "relayed to the first connection";

    RoomClient bob(false, server.roomUdp, 1002, m.bob->Signature());
    // (Its first connection holds the seat until it has been quiet for the seat's hold, 9 s here.)
    ASSERT_EQ(bob.Enter(1, 1, 12000), 0);
    alice.SendUdt(0x1A1, 71, 1, 901, after);
    auto in = RoomClient::Decode<UDTDataInCodec_V2, UDTCodecBaseDecode_V2>(bob.Wait(0x1A4));
    ASSERT_TRUE(in) << "the room's packets reach the new connection";
    EXPECT_EQ(in->dwStreamSeq, 901u);

    const UDTLossItem items[] = {{alice.Uin(), 1, 900}, {alice.Uin(), 1, 901}};
    CBIBuffer lossBody;
    ASSERT_TRUE(EncodeUDTLossRequest(true, items, lossBody));
    bob.SendUdt(0x1A5, 5, 0, 0, Bytes(lossBody.GetNativeBuf(), lossBody.GetNativeBuf() + lossBody.GetSize()));
    for (const Bytes* expected : {&before, &after}) {
        auto resent = RoomClient::Decode<UDTDataInResendCodec_V2, UDTCodecBaseDecode_V2>(bob.Wait(0x1A8));
        ASSERT_TRUE(resent) << server.Log();
        EXPECT_EQ(Bytes(resent->data.data, resent->data.data + resent->data.size), *expected);
    }
    EXPECT_TRUE(m.bob->Silent(0x1A8, 300)) << "nothing is re-sent to the replaced connection";
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("member 1002: loss request 0x1A5 for 2 packets in room"), std::string::npos) << log;
}

TEST(ServerTest, CustomDataCarriesTheSendingConnectionAsSender) {
    ServerProcess server({"--room-admin", "lobby=1001"});
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, true);
    ASSERT_EQ(m.alice->Enter(1), 0);
    ASSERT_EQ(m.bob->Enter(1), 0);
    access::GroupVideoBodyReq req;
    access::C2CSignalTransferReq* data = req.mutable_msg_c2c_signal_transfer_req();
    data->set_uint32_data_flag(1);
    data->set_uint64_src_uin(4242);  // a forged sender
    data->add_rpt_uint64_dst_uin(m.bob->Uin());
    data->set_uint64_random(777);
    data->set_bytes_data("{\"eventID\":1}");
    m.alice->SendPb(0x199, req.SerializeAsString());

    auto reply = RoomClient::DecodePb(m.alice->Wait(0x200));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->nResult, 0);
    access::GroupVideoBodyRes res;
    ASSERT_TRUE(res.ParseFromArray(reply->body.data, static_cast<int>(reply->body.size)));
    const auto& answer = res.msg_c2c_signal_transfer_res();
    EXPECT_TRUE(answer.has_int32_ret() && answer.has_uint64_random() && answer.has_uint64_value4());
    EXPECT_EQ(answer.uint64_random(), 777u);

    auto push = RoomClient::DecodePb(m.bob->Wait(0x199));
    ASSERT_TRUE(push);
    EXPECT_EQ(push->u64Uin, m.bob->Uin());
    access::GroupVideoBodyReq forwarded;
    ASSERT_TRUE(forwarded.ParseFromArray(push->body.data, static_cast<int>(push->body.size)));
    EXPECT_EQ(forwarded.msg_c2c_signal_transfer_req().uint64_src_uin(), m.alice->Uin());
    EXPECT_EQ(forwarded.msg_c2c_signal_transfer_req().bytes_data(), "{\"eventID\":1}");
    EXPECT_TRUE(forwarded.msg_c2c_signal_transfer_req().has_uint64_svr_timestamp());
    EXPECT_EQ(server.Stop(), 0);
}

// Administration requests (JSON "eventID" 1) are relayed only from the room's configured
// administrators; their answers and other data from anybody.
TEST(ServerTest, AdministrationDataIsRelayedOnlyFromTheRoomsAdministrators) {
    auto send = [](RoomClient& from, uint64_t to, const std::string& text) {
        access::GroupVideoBodyReq req;
        access::C2CSignalTransferReq* data = req.mutable_msg_c2c_signal_transfer_req();
        data->set_uint32_data_flag(1);
        data->add_rpt_uint64_dst_uin(to);
        data->set_bytes_data(text);
        from.SendPb(0x199, req.SerializeAsString());
        auto reply = RoomClient::DecodePb(from.Wait(0x200));
        return reply ? reply->nResult : 1;
    };
    const std::string admin = R"({"OperateType":4,"OperateValue":false,"eventID":1})";
    const std::string chorus = R"({"chorusStatus":1,"eventID":0})";
    {
        ServerProcess server({"--room-admin", "lobby=1001", "--room-admin", "hall=1002"});
        ASSERT_TRUE(server.Ready());
        TwoMembers m(server, true);
        ASSERT_EQ(m.alice->Enter(1), 0);
        ASSERT_EQ(m.bob->Enter(1), 0);
        EXPECT_EQ(send(*m.alice, m.bob->Uin(), admin), 0);
        EXPECT_FALSE(m.bob->Wait(0x199).empty()) << "the administrator's request arrives";
        EXPECT_EQ(send(*m.bob, m.alice->Uin(), admin), -13) << "bob administers another room only";
        EXPECT_EQ(send(*m.bob, m.alice->Uin(), R"({"eventID":0,"eventID":1})"), -13);
        EXPECT_TRUE(m.alice->Silent(0x199, 300));
        EXPECT_EQ(send(*m.bob, m.alice->Uin(), R"({"OperateType":4,"isACK":true,"eventID":1})"), 0);
        EXPECT_FALSE(m.alice->Wait(0x199).empty()) << "bob's answer to alice's request arrives";
        EXPECT_EQ(send(*m.bob, m.alice->Uin(), chorus), 0);
        EXPECT_FALSE(m.alice->Wait(0x199).empty()) << "other data still flows";
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_NE(server.Log().find("administration data 0x199 refused"), std::string::npos);
    }
    {
        ServerProcess server;
        ASSERT_TRUE(server.Ready());
        TwoMembers m(server, true);
        ASSERT_EQ(m.alice->Enter(1), 0);
        ASSERT_EQ(m.bob->Enter(1), 0);
        EXPECT_EQ(send(*m.alice, m.bob->Uin(), admin), -13) << "no administrators without configuration";
        EXPECT_TRUE(m.bob->Silent(0x199, 300));
        EXPECT_EQ(server.Stop(), 0);
    }
}

TEST(ServerTest, ClientConfigurationRoleDocumentAndQualityReports) {
    ServerProcess server({"--test-endpoints"});
    ASSERT_TRUE(server.Ready());
    auto config = PostSso(server, SSoCoder::kCmdConfig, "1001", Bytes{0x0A, 0x00});
    ASSERT_TRUE(config);
    // The answer: head with body type 2 and result 0, configuration with the switch word.
    korvane::im::cs::longconn::putinfo::RspBody rsp;
    ASSERT_TRUE(rsp.ParseFromArray(config->data(), static_cast<int>(config->size())));
    EXPECT_EQ(rsp.msg_head().enum_body_type(), korvane::im::cs::longconn::putinfo::PutinfoHead::RSP_BODY);
    EXPECT_TRUE(rsp.msg_head().has_uint32_result());
    EXPECT_EQ(rsp.msg_head().uint32_result(), 0u);
    EXPECT_FALSE(rsp.msg_head().bytes_config_md5().empty());
    EXPECT_EQ(rsp.msg_client_config_info_rsp().uint64_switch_bits(), 0x1Du);
    EXPECT_EQ(rsp.msg_client_config_info_rsp().uint32_write_local_log(), 1u);

    vyx::http::HttpRequest get;
    get.url = "https://127.0.0.1:" + std::to_string(server.appPort) +
              "/lorn?sdk_appid=1&identifier=alice&platform=4";
    vyx::http::HttpResponse doc = vyx::http::Perform(get);
    ASSERT_EQ(doc.status, 200) << doc.error_text;
    const std::string text(doc.body.begin(), doc.body.end());
    size_t opus = 0;
    for (size_t at = text.find("\"codec_prof\":4129"); at != std::string::npos;
         at = text.find("\"codec_prof\":4129", at + 1))
        ++opus;
    EXPECT_EQ(opus, 6u) << text;
    EXPECT_NE(text.find("\"is_default\":1"), std::string::npos);

    const Bytes report = {0x0A, 0x03, 'a', 'b', 'c'};
    ASSERT_TRUE(PostSso(server, SSoCoder::kCmdQualityReport, "1001", report));
    get.url = "https://127.0.0.1:" + std::to_string(server.appPort) + "/reports";
    vyx::http::HttpResponse reports = vyx::http::Perform(get);
    EXPECT_EQ(std::string(reports.body.begin(), reports.body.end()), "0a03616263\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, NodeReportsAreDecodedAndKeptApart) {
    ServerProcess server({"--test-endpoints"});
    ASSERT_TRUE(server.Ready());
    korvane::av::opensdk::node::report::node_report node;
    node.mutable_room()->set_app_room_id(77);
    node.mutable_enter_room()->set_start_time(1700000000123ull);
    const std::string nodeBytes = node.SerializeAsString();
    auto envelope = [](const std::string& report, int type) {
        const std::string body = IMQualityReport::Serialize(report, type, kAppId, 10086, 1700000000, 5);
        return Bytes(body.begin(), body.end());
    };
    ASSERT_TRUE(PostSso(server, SSoCoder::kCmdQualityReport, "1001", envelope(nodeBytes, 2)));
    ASSERT_TRUE(
        PostSso(server, SSoCoder::kCmdQualityReport, "1001", envelope(nodeBytes, 1)));  // not a node report
    ASSERT_TRUE(
        PostSso(server, SSoCoder::kCmdQualityReport, "1001", envelope("\x0a\xff", 2)));  // does not decode
    ASSERT_TRUE(PostSso(server, SSoCoder::kCmdQualityReport, "1001", Bytes{0x0A, 0x03, 'a', 'b', 'c'}));

    vyx::http::HttpRequest get;
    get.url = "https://127.0.0.1:" + std::to_string(server.appPort) + "/node_reports";
    const vyx::http::HttpResponse kept = vyx::http::Perform(get);
    ASSERT_EQ(kept.status, 200);
    std::string hex;
    for (unsigned char c : nodeBytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    EXPECT_EQ(std::string(kept.body.begin(), kept.body.end()), hex + "\n");
    get.url = "https://127.0.0.1:" + std::to_string(server.appPort) + "/reports";
    const vyx::http::HttpResponse all = vyx::http::Perform(get);
    EXPECT_EQ(std::count(all.body.begin(), all.body.end(), '\n'), 4);  // every report is still kept whole
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("node report from \"1001\": room 77, enter 1700000000123"), std::string::npos) << log;
    EXPECT_NE(log.find("does not decode"), std::string::npos);
}

TEST(ServerTest, EndOfRoomReportsAreDecodedWithTheClientsSchema) {
    ServerProcess server({"--test-endpoints"});
    ASSERT_TRUE(server.Ready());
    // The collector's report as it reaches the signalling channel, wrapped as the channel wraps it.
    AVScopePtr<korvane::av::testing::RecordingIMChannel> channel;
    channel.Attach(new korvane::av::testing::RecordingIMChannel);
    IMChannel::_channel = channel.get();
    AVGQualityStatistics* created = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::CreateInstance(&created));
    AVScopePtr<AVGQualityStatistics> stats;
    stats.Attach(created);
    stats->AddClientIP(5);
    stats->AddClientIP(3);
    stats->WithContent([](AVGReportContent::tagAVGAllReportContent& c) {
        c.basicInfo.sIdentifier = "alice";
        c.basicInfo.ddwTinyID = 1001;
        c.connectInfo.dwEndResult = 121;
    });
    stats->DoReport();
    IMChannel::_channel = nullptr;
    ASSERT_EQ(channel->sent.size(), 1u);
    ASSERT_EQ(channel->sent[0].type, IMQualityReport::kQualityReport);
    const std::string envelope = IMQualityReport::Serialize(channel->sent[0].bytes, channel->sent[0].type,
                                                            1400000001, 1001, 1700000000, 7);
    ASSERT_TRUE(
        PostSso(server, SSoCoder::kCmdQualityReport, "1001", Bytes(envelope.begin(), envelope.end())));
    // A node report (type 2) is kept but not taken for an end-of-room report.
    const std::string node = IMQualityReport::Serialize("\x08\x01", 2, 1400000001, 1001, 1700000000, 7);
    ASSERT_TRUE(PostSso(server, SSoCoder::kCmdQualityReport, "1001", Bytes(node.begin(), node.end())));

    vyx::http::HttpRequest get;
    get.url = "https://127.0.0.1:" + std::to_string(server.appPort) + "/reports/end-of-room";
    vyx::http::HttpResponse reports = vyx::http::Perform(get);
    ASSERT_EQ(reports.status, 200) << reports.error_text;
    const std::string deviceType =
        std::to_string(AVGQualityStatistics::DeviceTypeOf(CMacDevInfo().getDevName()));
    EXPECT_EQ(
        std::string(reports.body.begin(), reports.body.end()),
        "mark=2 room=0 errcode=10001 end=121 devinfo=5000 devicetype=" + deviceType +
            " tinyid=1001 clientip=3,5 startmark=0 avgroomloss=0 avghellortt=0 avgsendloss=0 avgrecvloss=0"
            " avgrtt=0 sendbr=0,0,0,0,0,0,0,0 recvbr=0,0,0,0,0,0,0,0 sendloss=0,0,0,0,0,0,0,0"
            " recvloss=0,0,0,0,0,0,0,0 avsendloss=0,0,0,0,0,0,0,0 avrecvloss=0,0,0,0,0,0,0,0"
            " identifier=alice\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, SurvivesGarbageOnEveryDoor) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    std::mt19937 rng(33);
    auto junk = [&](size_t n, uint8_t first) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        if (n) b[0] = first;
        return b;
    };
    {
        RoomClient udp(false, server.roomUdp, 1, {});
        RoomClient tcp(true, server.roomTcp, 1, {});
        for (int i = 0; i < 300; ++i) {
            const uint8_t first = i % 3 == 0 ? 0x02 : (i % 3 == 1 ? 0x28 : static_cast<uint8_t>(rng()));
            udp.SendRaw(junk(rng() % 200, first));
        }
        // A TCP frame announcing more than it carries, then the connection goes away.
        tcp.SendRaw({0x02, 0x00, 0x40, 1, 2, 3});
        for (int i = 0; i < 20; ++i) tcp.SendRaw(junk(30, 0x02));
    }
    vyx::http::HttpRequest post;
    post.method = "POST";
    post.url = "https://127.0.0.1:" + std::to_string(server.appPort) + "/";
    post.body = junk(300, 0);
    EXPECT_EQ(vyx::http::Perform(post).status, 400);

    TwoMembers m(server, false);
    EXPECT_EQ(m.alice->Enter(1), 0) << "still serving after the garbage";
    EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerTest, DurationCountsRealTimeThroughAStopAndContinue) {
    const auto start = std::chrono::steady_clock::now();
    ServerProcess server({"--duration", "8"});
    ASSERT_TRUE(server.Ready());
    // The banner comes a moment before the server starts waiting out its time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(server.Signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.Signal(SIGCONT));
    if (std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        EXPECT_EQ(server.WaitExit(1000), -2) << "a stop and a continue do not end the run\n" << server.Log();
    }
    EXPECT_EQ(server.WaitExit(30000), 0) << server.Log();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7900));
}

// The room logic's side of a real room connection: what arrives, recorded.
class RecordingSink : public IAVGCsSink {
public:
    void OnCsStateChanged(uint32_t, uint32_t) override {}
    void OnRecvScPush(tagScPushPacketRecv* push) override {
        std::lock_guard<std::mutex> guard(lock);
        pushes.push_back({push->wCmd, ReadPush19(*push)});
    }
    void OnRecvScPBPush(tagPBCmdPacket* push) override {
        std::lock_guard<std::mutex> guard(lock);
        pbPushes.push_back(push->dwCmd);
    }
    void OnRecvStream(tagStreamPacket* packet, bool, int*, uint32_t) override {
        std::lock_guard<std::mutex> guard(lock);
        streams.push_back({packet->u64Uin, Bytes(packet->data.data, packet->data.data + packet->data.size)});
    }
    void OnRoomEvent(int, int, void*) override {}
    template <class T>
    T Locked(const T& field) {
        std::lock_guard<std::mutex> guard(lock);
        return field;
    }

    std::mutex lock;
    std::vector<std::pair<uint16_t, Push19>> pushes;
    std::vector<uint32_t> pbPushes;
    std::vector<std::pair<uint64_t, Bytes>> streams;
};

class RecordingCallback : public IAVGCsCmdCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back({result, reply ? reply->dwResult : 1u,
                           reply ? Bytes(reply->body.data, reply->body.data + reply->body.size) : Bytes()});
    }
    struct Result {
        int code;
        uint32_t serverResult;
        Bytes body;
    };
    std::vector<Result> Results() {
        std::lock_guard<std::mutex> guard(lock);
        return results;
    }
    std::mutex lock;
    std::vector<Result> results;
};

CScopePtr<tagCsCmdDataSend> Command(uint16_t cmd, uint16_t reply, const std::string& body) {
    auto send = MakeRecord<tagCsCmdDataSend>();
    send->wSendCmd = cmd;
    send->wReplyCmd = reply;
    send->body.assign(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
    return send;
}

class RealConnectionTest : public ::testing::TestWithParam<bool> {};

// The client's own room connection (framing, reply matching, the checks that every reply and push is
// addressed to this member and room) enters, lists members, hears a join and exchanges media.
TEST_P(RealConnectionTest, TheClientsRoomConnectionEntersListsAndTalks) {
    const bool tcp = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    EnterAnswer alice = AskToEnter(server, "1001", 1001, "lobby", MakeTicket("1001", "lobby", Now() + 600));
    EnterAnswer bob = AskToEnter(server, "1002", 1002, "lobby", MakeTicket("1002", "lobby", Now() + 600));
    ASSERT_EQ(alice.result, 0u);
    ASSERT_EQ(bob.result, 0u);
    const app::RoomServerInfo& entry = alice.servers[tcp ? 1 : 0];  // UDP first, TCP the fallback

    AVGAPI_SetSDKEnv(kAppId, 1001, 14, 1);
    CScopePtr<tagRoomInfo> room;
    room.Attach(new tagRoomInfo);
    room->SetSig(alice.signature.data(), static_cast<uint32_t>(alice.signature.size()));
    AVScopePtr<RecordingSink> sink;
    sink.Attach(new RecordingSink);
    AVScopePtr<RecordingCallback> callback;
    callback.Attach(new RecordingCallback);
    tagRoomSvrInfo svr;
    svr.dwIP = entry.ip;
    svr.wPort = entry.port;
    svr.bTCP = entry.isTcp;
    ASSERT_EQ(svr.bTCP, tcp ? 1 : 0);
    ICoreCsProcessor* processor = nullptr;
    ASSERT_TRUE(ICoreCsProcessor::CreateInstance(room.get(), &svr, sink.get(), &processor));
    ASSERT_TRUE(processor->Connect());
    ASSERT_TRUE(
        korvane::av::testing::WaitFor([&] { return processor->GetCsState() == EAVGCS_STATE_CONNECTED; }));

    access::GroupVideoBodyReq enter;
    enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(2);
    ASSERT_TRUE(processor->SendPBCsCmd(Command(0x109, 0x10A, enter.SerializeAsString()).get(),
                                       std::make_unique<Cs0xXX_0xXX::CCmdCodec>(), false, callback.get()));
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return callback->Results().size() == 1; }));
    auto entered = callback->Results()[0];
    ASSERT_EQ(entered.code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(entered.serverResult, 0u);
    access::GroupVideoBodyRes res;
    ASSERT_TRUE(res.ParseFromArray(entered.body.data(), static_cast<int>(entered.body.size())));
    room->SetRoomID(res.msg_create_room_and_in_res().uint32_room_id());

    RoomClient other(tcp, entry.port, 1002, bob.signature);
    ASSERT_EQ(other.Enter(1), 0);
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return sink->Locked(sink->pushes).size() == 1; }));
    const auto [pushCmd, join] = sink->Locked(sink->pushes)[0];
    EXPECT_EQ(pushCmd, 0x19);
    EXPECT_EQ(join.uin, 1002u);
    EXPECT_EQ(join.kind, 1);

    ASSERT_TRUE(processor->SendCsCmd(Command(0x0B, 0x0C, std::string(4, '\0')).get(),
                                     std::make_unique<Cs0xXX_0xXX::CCmdCodec>(), false, callback.get()));
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return callback->Results().size() == 2; }));
    EXPECT_EQ(callback->Results()[1].code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(callback->Results()[1].serverResult, 0u);

    const Bytes voice = VoiceBytes(8, 7);
    ASSERT_TRUE(processor->SendStream(voice.data(), static_cast<uint32_t>(voice.size()), nullptr, 0, 0));
    auto down = RoomClient::Decode<CAVGStreamPacketCodec, tagStreamPacket>(other.Wait(0x18));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->u64Uin, 1001u);
    EXPECT_EQ(Bytes(down->data.data, down->data.data + down->data.size), voice);
    other.SendStream(9, VoiceBytes(9, 9));
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return sink->Locked(sink->streams).size() == 1; }));
    EXPECT_EQ(sink->Locked(sink->streams)[0], (std::pair<uint64_t, Bytes>{1002, VoiceBytes(9, 9)}));

    // The quit, then the same quit again as the connection sends it when the first answer is lost
    // on the way: both answered as done, read with the quit's own codec. A member list asked for
    // afterwards is refused with a body the list's own codec reads, so the refusal's code arrives.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto quit = MakeRecord<Cs0x11_0x12::tagDataSend>();
        ASSERT_TRUE(processor->SendCsCmd(quit.get(), std::make_unique<Cs0x11_0x12::CCmdCodec>(), false,
                                         callback.get()));
        ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return callback->Results().size() == 3 + i; }));
        EXPECT_EQ(callback->Results().back().code, EAVGCALLBACK_SUCC);
        EXPECT_EQ(callback->Results().back().serverResult, 0u);
    }
    auto list = MakeRecord<Cs0x0B_0x0C::tagDataSend>();
    ASSERT_TRUE(
        processor->SendCsCmd(list.get(), std::make_unique<Cs0x0B_0x0C::CCmdCodec>(), false, callback.get()));
    ASSERT_TRUE(korvane::av::testing::WaitFor([&] { return callback->Results().size() == 5; }));
    EXPECT_EQ(callback->Results().back().code, EAVGCALLBACK_SUCC);
    EXPECT_EQ(static_cast<int32_t>(callback->Results().back().serverResult),
              vyx::server::RoomServer::kResultNotInRoom);

    processor->Release();
    EXPECT_TRUE(korvane::av::testing::WaitFor([&] { return sink->GetRefCount() == 1; }));
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, RealConnectionTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// A member's second connection replaces the first: closing the stale one keeps the member in the
// room, and the member leaves when its live connection closes. A member that does not read while
// the room sends to it is dropped instead of buffered without bound.
TEST(ServerTest, ASecondConnectionReplacesTheFirstAndANonReaderIsDropped) {
    ServerProcess server;
    ASSERT_TRUE(server.Ready());
    TwoMembers m(server, true);
    ASSERT_EQ(m.alice->Enter(0), 0);
    ASSERT_EQ(m.bob->Enter(0), 0);
    auto join = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(m.alice->Wait(0x19));
    ASSERT_TRUE(join);
    m.alice->AckPush(*join);

    auto alive = std::make_unique<RoomClient>(true, server.roomTcp, 1001, m.alice->Signature());
    // (Seated once the stale connection has been quiet for the seat's hold, 9 s here.)
    ASSERT_EQ(alive->Enter(0, 1, 12000), 0);
    m.alice.reset();  // the stale connection closes
    EXPECT_TRUE(m.bob->Silent(0x19, 1500)) << "closing the stale connection made the member leave";
    alive->SendBinary(0x0B, {0, 0, 0, 0});
    auto list =
        RoomClient::Decode<multi::room::CsCmdPacketCodec, multi::room::CsResponsePacket>(alive->Wait(0x0C));
    ASSERT_TRUE(list);
    EXPECT_EQ(MemberList(*list).second, (std::vector<uint64_t>{1001, 1002}));

    // Alice stops reading while Bob sends her custom data (media is held to a voice stream's rate):
    // she is dropped and Bob hears her leave.
    int small = 4096;
    setsockopt(alive->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    access::GroupVideoBodyReq data;
    data.mutable_msg_c2c_signal_transfer_req()->set_bytes_data("{\"eventID\":7,\"text\":\"" +
                                                               std::string(4000, 'x') + "\"}");
    const std::string body = data.SerializeAsString();
    bool left = false;
    for (uint32_t seq = 1; seq < 20000 && !left; ++seq) {
        m.bob->SendPb(0x199, body);
        if (seq % 50 != 0) continue;
        for (Bytes push = m.bob->Wait(0x19, 10); !push.empty(); push = m.bob->Wait(0x19, 10)) {
            auto decoded = RoomClient::Decode<CAVGScPushPacketCodec, tagScPushPacketRecv>(push);
            left = left || (decoded && ReadPush19(*decoded).kind == 2 && ReadPush19(*decoded).uin == 1001);
        }
    }
    EXPECT_TRUE(left) << "a member that does not read was never dropped";
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.Log().find("(it does not read)"), std::string::npos);
}

// The report endpoints answer only when the server runs with the test switch.
TEST(ServerTest, ReportEndpointsNeedTheTestSwitch) {
    for (const bool on : {false, true}) {
        ServerProcess server(on ? std::vector<std::string>{"--test-endpoints"} : std::vector<std::string>{});
        ASSERT_TRUE(server.Ready());
        for (const char* path : {"/reports", "/node_reports", "/reports/end-of-room"}) {
            vyx::http::HttpRequest get;
            get.url = server.BaseUrl() + path;
            EXPECT_EQ(vyx::http::Perform(get).status, on ? 200 : 404) << path << (on ? " with" : " without");
        }
    }
}

// A second server given, for any of its port options, a port the first one holds exits at start with
// an error naming the option and the port, and takes nothing from the first, which goes on serving.
TEST(ServerPortTest, APortInUseStopsASecondServerWithAnErrorNamingIt) {
    ServerProcess first;
    ASSERT_TRUE(first.Ready());
    const std::pair<const char*, uint16_t> options[] = {{"--app-port", first.appPort},
                                                         {"--room-tcp-port", first.roomTcp},
                                                         {"--room-udp-port", first.roomUdp},
                                                         {"--asr-port", first.asrPort}};
    for (const auto& [option, port] : options) {
        ServerProcess second({option, std::to_string(port)});
        EXPECT_FALSE(second.Ready()) << option << " " << port << " was shared";
        EXPECT_EQ(second.WaitExit(5000), 1) << option;
        const std::string log = second.Log();
        EXPECT_NE(log.find(option), std::string::npos) << log;
        EXPECT_NE(log.find(":" + std::to_string(port) + " "), std::string::npos) << log;
        EXPECT_NE(log.find("in use"), std::string::npos) << log;
    }
    setenv("VYX_CA_FILE", (first.Dir() + "/ca.pem").c_str(), 1);
    TwoMembers m(first, false);
    EXPECT_EQ(m.alice->Enter(1), 0) << "the first server still serves";
    EXPECT_EQ(m.bob->Enter(1), 0);
    EXPECT_EQ(first.Stop(), 0);
}

// Another program's UDP sockets, which let others share their ports, hold most of the ports the
// system picks from on 127.0.0.1: a server started with its ports picked never lands its room server
// on one of them (where the datagrams sent to that program would reach it, and its own the program).
TEST(ServerPortTest, APortPickedIsNeverOneAnotherSocketHolds) {
    uint32_t low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const size_t room = files.rlim_cur > 1024 ? files.rlim_cur - 1024 : 0;
    if (room < (high - low + 1) / 2) GTEST_SKIP() << "too few file descriptors to hold half the ports";
    std::vector<int> held;
    std::set<uint16_t> heldPorts;
    for (uint32_t port = low; port <= high && held.size() < room; ++port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            continue;
        }
        held.push_back(fd);
        heldPorts.insert(static_cast<uint16_t>(port));
    }
    const double share = static_cast<double>(heldPorts.size()) / (high - low + 1);
    // With these held, a server that shared ports would land on one 5 times running with a chance of
    // (1 - share)^5 or less to miss them all.
    for (int i = 0; i < 5; ++i) {
        ServerProcess server;
        ASSERT_TRUE(server.Ready()) << server.Log();
        EXPECT_EQ(heldPorts.count(server.roomUdp), 0u)
            << "room udp port " << server.roomUdp << " is held by another socket (" << share * 100
            << " % of the ports held)";
        EXPECT_EQ(server.Stop(), 0);
    }
    for (int fd : held) close(fd);
}

using vyx::server::BoundSocket;
using vyx::server::ConnectionGate;
using vyx::server::ListenTcp;

// A plain TCP connection to 127.0.0.1:port.
int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// Whether the other side closed fd within waitMs (false: it is still open and silent).
// (Bytes that came first, such as a TLS session ticket, are read and passed over.)
bool ClosedWithin(int fd, int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) return false;
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
    }
}

// The gate's bound: a new connection beyond it ends the one waiting longest (not the new one, and not
// by its address: all come from one here), also when the one waiting longest was served before and
// waits for its next request.
TEST(ConnectionGateTest, AtItsBoundTheConnectionWaitingLongestGoesNeverTheNewOne) {
    const BoundSocket listener = ListenTcp("127.0.0.1", 0);
    ASSERT_GE(listener.fd, 0) << listener.error;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<ConnectionGate::Arrival> arrived;
    ConnectionGate::Limits limits;
    limits.connections = 4;
    ConnectionGate gate(limits, nullptr, [&](ConnectionGate::Arrival a) {
        std::lock_guard<std::mutex> guard(lock);
        arrived.push_back(std::move(a));
        changed.notify_all();
    });
    ASSERT_TRUE(gate.Start(listener.fd));
    const auto waitFor = [&](auto done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    const auto next = [&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(2), [&] { return !arrived.empty(); });
        ConnectionGate::Arrival a;
        if (!arrived.empty()) {
            a = std::move(arrived.front());
            arrived.pop_front();
        }
        return a;
    };
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(ConnectTo(listener.port));
        ASSERT_TRUE(waitFor([&] { return gate.Waiting() == silent.size(); }));
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fresh = ConnectTo(listener.port);
    ASSERT_EQ(send(fresh, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    ConnectionGate::Arrival served = next();
    ASSERT_GE(served.fd, 0) << "the new connection was not handed on";
    EXPECT_EQ(served.input, request);
    EXPECT_TRUE(ClosedWithin(silent[0], 1000)) << "the one waiting longest stays";
    for (size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(ClosedWithin(silent[i], 0)) << i;

    // Given back after its request, it waits as the newest: the next newcomer ends silent[1].
    ASSERT_TRUE(waitFor([&] { return gate.Waiting() == 3; }));
    served.input.clear();
    gate.GiveBack(std::move(served));
    ASSERT_TRUE(waitFor([&] { return gate.Waiting() == 4; }));
    const int another = ConnectTo(listener.port);
    EXPECT_TRUE(ClosedWithin(silent[1], 1000));
    EXPECT_FALSE(ClosedWithin(fresh, 0));
    ASSERT_EQ(send(fresh, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    ConnectionGate::Arrival again = next();
    EXPECT_GE(again.fd, 0) << "its next request was not handed on";
    ConnectionGate::Close(again);
    gate.Stop();
    for (int fd : silent) close(fd);
    close(fresh);
    close(another);
}

// A TLS context serving a certificate made for the test.
SSL_CTX* TestServerContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// Connections that finished their TLS handshake and wait hold its state: beyond their own bound the
// one of them waiting longest goes, while connections that have not begun one stay.
TEST(ConnectionGateTest, BeyondTheTlsBoundTheHandshakeWaitingLongestGoes) {
    const BoundSocket listener = ListenTcp("127.0.0.1", 0);
    ASSERT_GE(listener.fd, 0) << listener.error;
    SSL_CTX* serverCtx = TestServerContext();
    SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(clientCtx, SSL_VERIFY_NONE, nullptr);
    ConnectionGate::Limits limits;
    limits.tlsStates = 2;
    ConnectionGate gate(limits, serverCtx, [](ConnectionGate::Arrival a) { ConnectionGate::Close(a); });
    ASSERT_TRUE(gate.Start(listener.fd));
    const int silent = ConnectTo(listener.port);  // begins no handshake
    std::vector<int> shaken;
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectTo(listener.port);
        SSL* ssl = SSL_new(clientCtx);
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl), 1) << i;
        SSL_free(ssl);  // (the socket stays open and silent)
        shaken.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ClosedWithin(shaken[0], 1000)) << "the first handshake stays beyond the bound";
    EXPECT_FALSE(ClosedWithin(shaken[1], 100));
    EXPECT_FALSE(ClosedWithin(shaken[2], 100));
    EXPECT_FALSE(ClosedWithin(silent, 0)) << "a connection holding no TLS state went";
    gate.Stop();
    for (int fd : shaken) close(fd);
    close(silent);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
}

}  // namespace
