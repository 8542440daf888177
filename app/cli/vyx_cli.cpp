// vyx-cli: a small command-line room member for the local backend. It asks the application server
// for entry (ticket, SSO packet over verified HTTPS), connects to the room server with the client's
// own room connection, enters, lists the members, then sends a tone as 20 ms speech-codec packets
// and reports once a second what it hears from the others: packets, losses and level.
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/room_entry.h"
#include "platform/settings/settings.h"
#include "platform/silk/silk_sdk.h"
#include "room/protocol/cs_0x0b_0x0c.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "room/transport/core_cs_processor.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/main_thread_help.h"

namespace {

using namespace korvane::av;
using vyx::cli::Bytes;
namespace access = korvane::im::groupvideo::access;

constexpr int kRate = 16000;
constexpr int kFrame = kRate / 50;  // samples per 20 ms
std::atomic<bool> g_stop{false};

struct Options {
    uint16_t appPort = 0;
    uint32_t appId = 1400000001;
    uint64_t uin = 0;
    std::string name;
    std::string room = "demo";
    int seconds = 10;
    double toneHz = 440;
    bool udp = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--app-port")
            o.appPort = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--app-id")
            o.appId = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
        else if (a == "--uin")
            o.uin = std::strtoull(next(), nullptr, 10);
        else if (a == "--name")
            o.name = next();
        else if (a == "--room")
            o.room = next();
        else if (a == "--seconds")
            o.seconds = std::atoi(next());
        else if (a == "--tone")
            o.toneHz = std::atof(next());
        else if (a == "--udp")
            o.udp = true;
        else
            return false;
    }
    if (o.name.empty()) o.name = std::to_string(o.uin);
    return o.appPort != 0 && o.uin != 0 && o.seconds > 0;
}

// What the room connection hands up: pushes and media, counted per sender.
class Listener : public IAVGCsSink {
public:
    explicit Listener(std::string name) : m_name(std::move(name)) {
        int32_t size = 0;
        ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size);
        m_decoderSize = static_cast<size_t>(size);
    }
    void OnCsStateChanged(uint32_t from, uint32_t to) override {
        std::printf("[%s] room connection state %u -> %u\n", m_name.c_str(), from, to);
    }
    void OnRecvScPush(tagScPushPacketRecv* push) override {
        const uint8_t* p = push->body.data;
        if (push->wCmd == 0x19 && push->body.size >= 16) {
            const uint16_t kind = static_cast<uint16_t>(p[6] << 8 | p[7]);
            uint64_t who = 0;
            for (int i = 0; i < 8; ++i) who = who << 8 | p[8 + i];
            std::printf("[%s] member %llu %s\n", m_name.c_str(), static_cast<unsigned long long>(who),
                        kind == 1   ? "joined"
                        : kind == 2 ? "left"
                                    : "changed");
        }
        // Member pushes are acknowledged, or the server sends them again.
        ICoreCsProcessor* processor = m_processor.load();
        if (push->wCmd == 0x19 && processor != nullptr) {
            auto ack = MakeRecord<tagScPushDataReply>();
            ack->wAckCmd = 0x1A;
            ack->dwResult = 0;
            processor->ReplyScPush(push, ack.get(), nullptr);
        }
    }
    void OnRecvScPBPush(tagPBCmdPacket* push) override {
        std::printf("[%s] push 0x%X\n", m_name.c_str(), push->dwCmd);
    }
    void OnRecvStream(tagStreamPacket* packet, bool, int*, uint32_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Peer& peer = m_peers[packet->u64Uin];
        if (peer.decoder.empty()) {
            peer.decoder.assign(m_decoderSize, 0);
            ZOFT_SKP_Silk_SDK_InitDecoder(peer.decoder.data());
        }
        if (packet->data.size < 2) return;
        const uint16_t seq = static_cast<uint16_t>(packet->data.data[0] << 8 | packet->data.data[1]);
        if (peer.seen && seq != static_cast<uint16_t>(peer.lastSeq + 1))
            peer.lost += static_cast<uint16_t>(seq - peer.lastSeq - 1);
        peer.seen = true;
        peer.lastSeq = seq;
        ++peer.packets;
        ZOFT_SKP_SILK_SDK_DecControlStruct control{};
        control.API_sampleRate = kRate;
        int16_t pcm[480];
        int16_t n = 0;
        ZOFT_SKP_Silk_SDK_Decode(peer.decoder.data(), &control, 0, packet->data.data + 2,
                                 static_cast<int32_t>(packet->data.size - 2), pcm, &n);
        for (int i = 0; i < n; ++i) peer.energy += static_cast<double>(pcm[i]) * pcm[i];
        peer.samples += n;
    }
    void OnRoomEvent(int, int, void*) override {}
    void SetProcessor(ICoreCsProcessor* processor) { m_processor = processor; }

    // Prints and clears what arrived since the last report.
    void Report() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_peers.empty()) std::printf("[%s] hearing nobody yet\n", m_name.c_str());
        for (auto& [uin, peer] : m_peers) {
            const double rms =
                peer.samples ? std::sqrt(peer.energy / static_cast<double>(peer.samples)) : 0.0;
            const double db = rms > 0 ? 20 * std::log10(rms / 32768.0) : -99.0;
            std::printf("[%s] hears %llu: %d packets/s, %d lost, level %.1f dBFS\n", m_name.c_str(),
                        static_cast<unsigned long long>(uin), peer.packets, peer.lost, db);
            peer.packets = peer.lost = 0;
            peer.energy = 0;
            peer.samples = 0;
        }
    }

private:
    struct Peer {
        std::vector<uint8_t> decoder;
        bool seen = false;
        uint16_t lastSeq = 0;
        int packets = 0, lost = 0;
        double energy = 0;
        long samples = 0;
    };
    std::string m_name;
    std::atomic<ICoreCsProcessor*> m_processor{nullptr};  // set and cleared by the main thread
    size_t m_decoderSize = 0;
    std::mutex m_lock;
    std::map<uint64_t, Peer> m_peers;
};

// Waits for one command's answer.
class Answer : public IAVGCsCmdCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_result = result;
        m_serverResult = reply ? reply->dwResult : 1;
        if (reply) m_body.assign(reply->body.data, reply->body.data + reply->body.size);
        if (auto* list = dynamic_cast<Cs0x0B_0x0C::tagDataReply*>(reply)) {
            for (const tagUserInfo& user : list->vecUserInfo) m_members.push_back(user.u64Uin);
        }
        m_done = true;
    }
    bool Wait(int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_done) return m_result == EAVGCALLBACK_SUCC && m_serverResult == 0;
            }
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    Bytes Body() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_body;
    }
    std::vector<uint64_t> Members() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_members;
    }

private:
    std::mutex m_lock;
    bool m_done = false;
    int m_result = -1;
    uint32_t m_serverResult = 1;
    Bytes m_body;
    std::vector<uint64_t> m_members;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: vyx-cli --app-port PORT --uin ID [--name NAME] [--room ROOM] [--seconds S] "
                     "[--tone HZ] [--udp] [--app-id ID]\n"
                     "  (VYX_CA_FILE names the local backend's CA; VYX_APP_KEY its application key)\n");
        return 2;
    }
    signal(SIGINT, [](int) { g_stop = true; });
    signal(SIGTERM, [](int) { g_stop = true; });
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MainThreadHelp::GetInstance();  // this thread polls the SDK's main-thread queue

    const std::string account = std::to_string(o.uin);
    std::printf("[%s] asking the application server to enter room \"%s\"\n", o.name.c_str(), o.room.c_str());
    const Bytes ticket = vyx::cli::MakeTicket(
        account, o.room, static_cast<uint32_t>(std::time(nullptr)) + 600, vyx::settings::AppKey(), o.appId);
    const vyx::cli::EnterAnswer entry =
        vyx::cli::AskToEnter(o.appPort, o.appId, account, o.uin, o.room, ticket);
    if (entry.result != 0 || entry.servers.empty()) {
        std::printf("[%s] entry refused: %u %s\n", o.name.c_str(), entry.result, entry.text.c_str());
        return 1;
    }
    const multi::app::RoomServerInfo* chosen = &entry.servers[0];
    for (const auto& server : entry.servers) {
        if ((server.isTcp != 0) != o.udp) {
            chosen = &server;
            break;
        }
    }
    in_addr ip{chosen->ip};
    std::printf("[%s] signature of %zu bytes; room server %s:%u over %s\n", o.name.c_str(),
                entry.signature.size(), inet_ntoa(ip), chosen->port, chosen->isTcp ? "TCP" : "UDP");

    AVGAPI_SetSDKEnv(o.appId, o.uin, 14, 1);
    CScopePtr<tagRoomInfo> room;
    room.Attach(new tagRoomInfo);
    room->SetSig(entry.signature.data(), static_cast<uint32_t>(entry.signature.size()));
    AVScopePtr<Listener> listener;
    listener.Attach(new Listener(o.name));
    tagRoomSvrInfo svr;
    svr.dwIP = chosen->ip;
    svr.wPort = chosen->port;
    svr.bTCP = chosen->isTcp;
    ICoreCsProcessor* processor = nullptr;
    if (!ICoreCsProcessor::CreateInstance(room.get(), &svr, listener.get(), &processor) ||
        !processor->Connect()) {
        std::printf("[%s] cannot reach the room server\n", o.name.c_str());
        return 1;
    }
    listener->SetProcessor(processor);
    for (int waited = 0; processor->GetCsState() != EAVGCS_STATE_CONNECTED && waited < 5000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    access::GroupVideoBodyReq enter;
    enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(2);
    auto enterCmd = MakeRecord<tagCsCmdDataSend>();
    enterCmd->wSendCmd = 0x109;
    enterCmd->wReplyCmd = 0x10A;
    const std::string enterBody = enter.SerializeAsString();
    enterCmd->body.assign(reinterpret_cast<const uint8_t*>(enterBody.data()),
                          static_cast<int>(enterBody.size()));
    AVScopePtr<Answer> entered;
    entered.Attach(new Answer);
    if (!processor->SendPBCsCmd(enterCmd.get(), std::make_unique<Cs0xXX_0xXX::CCmdCodec>(), false,
                                entered.get()) ||
        !entered->Wait(5000)) {
        std::printf("[%s] the room server did not let us in\n", o.name.c_str());
        processor->Release();
        return 1;
    }
    access::GroupVideoBodyRes res;
    const Bytes body = entered->Body();
    res.ParseFromArray(body.data(), static_cast<int>(body.size()));
    room->SetRoomID(res.msg_create_room_and_in_res().uint32_room_id());
    std::printf("[%s] entered room id %u\n", o.name.c_str(),
                res.msg_create_room_and_in_res().uint32_room_id());

    auto listCmd = MakeRecord<Cs0x0B_0x0C::tagDataSend>();
    AVScopePtr<Answer> listed;
    listed.Attach(new Answer);
    if (processor->SendCsCmd(listCmd.get(), std::make_unique<Cs0x0B_0x0C::CCmdCodec>(), false,
                             listed.get()) &&
        listed->Wait(5000)) {
        std::string members;
        for (uint64_t uin : listed->Members()) members += " " + std::to_string(uin);
        std::printf("[%s] members:%s\n", o.name.c_str(), members.c_str());
    }

    // Talk: a tone in 20 ms speech-codec packets, each led by a 16-bit sequence number.
    int32_t encoderSize = 0;
    ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&encoderSize);
    std::vector<uint8_t> encoder(static_cast<size_t>(encoderSize));
    ZOFT_SKP_SILK_SDK_EncControlStruct status{};
    ZOFT_SKP_Silk_SDK_InitEncoder(encoder.data(), &status);
    ZOFT_SKP_SILK_SDK_EncControlStruct control{kRate, kRate, kFrame, 20000, 0, 1, 0, 0};
    std::vector<int16_t> pcm(kFrame);
    uint16_t seq = 0;
    long n = 0;
    auto next = std::chrono::steady_clock::now();
    const auto end = next + std::chrono::seconds(o.seconds);
    auto report = next + std::chrono::seconds(1);
    int sent = 0;
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < kFrame; ++i, ++n) {
            pcm[i] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * o.toneHz * static_cast<double>(n) / kRate));
        }
        uint8_t packet[2 + 1024];
        int16_t bytes = sizeof(packet) - 2;
        if (ZOFT_SKP_Silk_SDK_Encode(encoder.data(), &control, pcm.data(), kFrame, packet + 2, &bytes) == 0 &&
            bytes > 0) {
            packet[0] = static_cast<uint8_t>(seq >> 8);
            packet[1] = static_cast<uint8_t>(seq);
            ++seq;
            sent += processor->SendStream(packet, static_cast<uint32_t>(bytes + 2), nullptr, 0, 0) ? 1 : 0;
        }
        MainThreadHelp::GetInstance()->Poll();
        if (std::chrono::steady_clock::now() >= report) {
            std::printf("[%s] sent %d packets/s\n", o.name.c_str(), sent);
            sent = 0;
            listener->Report();
            report += std::chrono::seconds(1);
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }

    auto quitCmd = MakeRecord<tagCsCmdDataSend>();
    quitCmd->wSendCmd = 0x11;
    quitCmd->wReplyCmd = 0x12;
    const uint8_t reason[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    quitCmd->body.assign(reason, sizeof(reason));
    AVScopePtr<Answer> quit;
    quit.Attach(new Answer);
    processor->SendCsCmd(quitCmd.get(), std::make_unique<Cs0xXX_0xXX::CCmdCodec>(), false, quit.get());
    std::printf("[%s] %s the room\n", o.name.c_str(), quit->Wait(3000) ? "left" : "gave up leaving");
    listener->SetProcessor(nullptr);
    processor->Release();
    return 0;
}
