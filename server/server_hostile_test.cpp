// The real vyx-server under hostile load on loopback. Each attack runs for a few seconds with a
// bounded number of connections and requests while a fresh member enters (application server and
// room server over UDP), hears another member and is heard, fetches its configuration, uploads and
// downloads a voice file and reaches the speech service, each step answered within 2 s; the server's
// resident memory and thread count stay under fixed bounds above its idle figures, and what the
// attack aimed at (another member's place, hearing or files, a long request) comes to no harm. Also:
// a member cannot take over another member's voice file; a talking member keeps its seat and its
// voice against replayed enters and datagrams forged from its address, and comes back at once after
// a path change; connections held open from another host keep no fresh member out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/room_entry.h"
#include "cloud/sso_coder.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "server/object_store.h"
#include "server/room_server.h"
#include "server/room_test_client.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/scoped_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using vyx::server::testing::RoomClient;
using vyx::server::testing::VoiceBytes;

constexpr uint32_t kAppId = 1400000001;
constexpr char kStoreKey[] = "hostile-test-store-key";
// Bounds above the idle figures while an attack runs. Under the address sanitizer the small posts to
// the log service grow the server by 50-52 MiB on eight cores and by up to 68 MiB on two, where the
// attackers and the server's workers share the cores: the bound leaves room for that.
constexpr long kRssBoundKiB = 96 * 1024;
constexpr int kThreadBound = 8;
// Each step of the fresh member must be answered within this.
constexpr auto kStepLimit = std::chrono::milliseconds(2000);
// How long an attack runs, and when the fresh member comes during it.
constexpr auto kAttackFor = std::chrono::milliseconds(4500);
constexpr auto kProbeAfter = std::chrono::milliseconds(1500);

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

std::string Base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes Ticket(const std::string& who, const std::string& room = "hall") {
    return vyx::cli::MakeTicket(who, room, Now() + 600, vyx::settings::AppKey(), kAppId);
}

// The query every voice and speech request carries for member who (a ticket for room).
std::string AuthQuery(const std::string& who, const std::string& room = "hall") {
    return "sdkappid=" + std::to_string(kAppId) + "&identifier=" + who +
           "&authbuffer=" + vyx::http::EscapeQueryValue(Base64(Ticket(who, room)));
}

// A string member of a flat JSON answer ("" when absent).
std::string JsonText(const std::string& json, const std::string& key) {
    const std::string mark = "\"" + key + "\":\"";
    const size_t at = json.find(mark);
    if (at == std::string::npos) return {};
    const size_t end = json.find('"', at + mark.size());
    return end == std::string::npos ? std::string() : json.substr(at + mark.size(), end - at - mark.size());
}

// The "ErrorCode" of a voice service answer (-1 when absent).
int ErrorCode(const std::string& json) {
    const size_t at = json.find("\"ErrorCode\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 12);
}

vyx::http::HttpResponse Exchange(const std::string& method, const std::string& url, const std::string& body,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 long timeoutS = 10) {
    vyx::http::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body.assign(body.begin(), body.end());
    request.headers = std::move(headers);
    request.timeout_s = timeoutS;
    return vyx::http::Perform(request);
}

std::string Text(const vyx::http::HttpResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

// Under AddressSanitizer freed memory sits in a quarantine of 256 MiB by default, and in another of
// 1 MiB in each thread (the server runs some forty), which would read as growth: a server whose memory
// is measured runs with small ones.
struct SmallQuarantine {
    SmallQuarantine() {
        const std::string small = "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
        asan.Set(asan.Saved() ? *asan.Saved() + ":" + small : small);
    }
    vyx::testing::ScopedEnv asan{"ASAN_OPTIONS"};
};

class Server : public vyx::server::testing::VyxServerProcess {
public:
    explicit Server(std::vector<std::string> extra = {})
        : VyxServerProcess(VYX_SERVER_BIN, WithStoreKey(std::move(extra))) {}
    // Started with the environment quarantine sets (restored when it goes).
    Server(std::vector<std::string> extra, const SmallQuarantine&) : Server(std::move(extra)) {}

    std::string VoiceCommand(const std::string& command, const std::string& who, const std::string& body) const {
        return Text(Exchange("POST", BaseUrl() + "/v4/group_open_http_svc/" + command + "?" + AuthQuery(who), body));
    }

private:
    static std::vector<std::string> WithStoreKey(std::vector<std::string> extra) {
        extra.insert(extra.end(), {"--store-key", kStoreKey});
        return extra;
    }
};

// A TLS client socket to 127.0.0.1:port, its certificate checked against the server's CA.
class TlsClient {
public:
    // source: the loopback address the connection comes from (another host, as the server sees it).
    TlsClient(uint16_t port, int timeoutMs, uint32_t source = INADDR_LOOPBACK) {
        m_ctx = SSL_CTX_new(TLS_client_method());
        const char* ca = std::getenv("VYX_CA_FILE");
        if (!m_ctx || !ca || SSL_CTX_load_verify_locations(m_ctx, ca, nullptr) != 1) return;
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(source);
        if (source != INADDR_LOOPBACK && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        m_ok = SSL_connect(m_ssl) == 1;
        ERR_clear_error();
    }
    ~TlsClient() {
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) close(m_fd);
        if (m_ctx) SSL_CTX_free(m_ctx);
    }
    bool Ok() const { return m_ok; }
    bool Write(const std::string& bytes) {
        return m_ok && SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Reads until text holds needle or the socket's time-out passes.
    bool ReadUntil(const std::string& needle, std::string& text) {
        char buf[4096];
        while (m_ok && text.find(needle) == std::string::npos) {
            const int n = SSL_read(m_ssl, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<size_t>(n));
        }
        return m_ok;
    }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    bool m_ok = false;
};

// The uin of a stream packet 0x18 (0 when it does not decode).
uint64_t StreamSender(const Bytes& frame) {
    auto packet = RoomClient::Decode<korvane::av::CAVGStreamPacketCodec, korvane::av::tagStreamPacket>(frame);
    return packet ? packet->u64Uin : 0;
}

// Whether listener hears talker within limit: talker keeps sending (datagrams may be lost) until a
// stream packet of its reaches listener.
bool Hears(RoomClient& listener, RoomClient& talker, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    const Bytes voice = VoiceBytes(60, 0x2A);
    for (uint32_t seq = 1; Clock::now() < end; ++seq) {
        talker.SendStream(seq, voice);
        const auto next = Clock::now() + std::chrono::milliseconds(50);
        for (Bytes frame = listener.Wait(0x18, 50); !frame.empty() && Clock::now() < next;
             frame = listener.Wait(0x18, 5))
            if (StreamSender(frame) == talker.Uin()) return true;
    }
    return false;
}

// Whether member who opens a speech stream for voice file name and has it accepted within kStepLimit.
bool OpensSpeechStream(const Server& server, const std::string& who, const std::string& file) {
    TlsClient tls(server.asrPort, static_cast<int>(kStepLimit.count()));
    std::string text;
    return tls.Write("GET /realtime/asr?" + AuthQuery(who) + "&voice_filename=" + file +
                     "&srclanguage=en&roomid=hall HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n") &&
           tls.ReadUntil("\"code\":0", text);
}

// A fresh member's visit: each step must succeed within kStepLimit. Returns the failures, empty
// when every step passed.
std::string FreshMember(const Server& server, int n) {
    const std::string who = std::to_string(7000 + n);
    std::string failures;
    const auto step = [&](const char* name, const std::function<bool()>& run) {
        const auto start = Clock::now();
        const bool ok = run();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (!ok || took > kStepLimit)
            failures += std::string(name) + (ok ? " was slow (" : " failed (") + std::to_string(took.count()) + " ms); ";
    };
    vyx::cli::EnterAnswer answer;
    step("enter through the application server", [&] {
        answer = vyx::cli::AskToEnter(server.appPort, kAppId, who, std::stoull(who), "hall", Ticket(who));
        return answer.result == 0 && !answer.signature.empty();
    });
    std::unique_ptr<RoomClient> member;
    step("enter the room over UDP", [&] {
        member = std::make_unique<RoomClient>(false, server.roomUdp, std::stoull(who), answer.signature);
        return member->Connected() && member->Enter(0, 10, 200) == 0;
    });
    step("enter the room over TCP", [&] {
        const std::string other = std::to_string(7700 + n);
        const auto otherAnswer =
            vyx::cli::AskToEnter(server.appPort, kAppId, other, std::stoull(other), "hall", Ticket(other));
        RoomClient tcp(true, server.roomTcp, std::stoull(other), otherAnswer.signature);
        return tcp.Connected() && tcp.Enter(0, 1, 2000) == 0;
    });
    step("hear another member and be heard", [&] {
        const std::string other = std::to_string(7500 + n);
        const auto otherAnswer =
            vyx::cli::AskToEnter(server.appPort, kAppId, other, std::stoull(other), "hall", Ticket(other));
        RoomClient partner(false, server.roomUdp, std::stoull(other), otherAnswer.signature);
        return member && partner.Connected() && partner.Enter(0, 10, 100) == 0 &&
               Hears(*member, partner, std::chrono::milliseconds(700)) &&
               Hears(partner, *member, std::chrono::milliseconds(700));
    });
    step("fetch the configuration", [&] {
        return vyx::cli::PostSso(server.appPort, korvane::av::SSoCoder::kCmdConfig, who, Bytes{0x0A, 0x00}).ok;
    });
    const std::string file = "fresh-" + who + "-" + std::to_string(Now());
    const std::string voice = "#!SILK_V3 voice of " + who;
    std::string url;
    step("upload a voice file", [&] {
        const std::string credentials =
            server.VoiceCommand("get_voice_upload_url", who, "{\"voice_filename\":\"" + file + "\"}");
        url = JsonText(credentials, "upload_url");
        const auto put = Exchange("PUT", url, voice,
                                  {{"Authorization", JsonText(credentials, "upload_token")},
                                   {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}});
        return ErrorCode(credentials) == 0 && put.status == 200;
    });
    step("download the voice file", [&] {
        const std::string credentials =
            server.VoiceCommand("get_voice_download_token", who, "{\"voice_url\":\"" + url + "\"}");
        const auto get = Exchange("GET", url, "",
                                  {{"Authorization", JsonText(credentials, "download_token")},
                                   {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}});
        return get.status == 200 && Text(get) == voice;
    });
    step("reach the speech service", [&] { return OpensSpeechStream(server, who, file); });
    return failures;
}

struct Figures {
    long rssKiB = 0;
    int threads = 0;
};

Figures Measure(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Figures f;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
    }
    return f;
}

int TcpTo(uint16_t port, int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What an attack gets: the server, its own index among the attack's threads, the stop flag and where
// it writes down harm it managed to do.
struct AttackContext {
    const Server& server;
    int index;
    const std::atomic<bool>& stop;
    std::mutex& lock;
    std::string& harm;
    void Harm(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        harm += what + "; ";
    }
};
struct Attack {
    const char* name;
    int threads;
    std::function<void(AttackContext&)> run;
    std::vector<std::string> serverArgs = {};
};

// A member's signature for room, asked for with its ticket.
Bytes SignatureOf(const Server& server, const std::string& who, const std::string& room) {
    return vyx::cli::AskToEnter(server.appPort, kAppId, who, std::stoull(who), room, Ticket(who, room))
        .signature;
}

// Sleeps ms unless stop comes first.
void Pause(const std::atomic<bool>& stop, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Uploads body as voice file name of member who through the voice service's credentials; the PUT's
// status.
int UploadVoice(const Server& server, const std::string& who, const std::string& name,
                const std::string& body) {
    const std::string credentials =
        server.VoiceCommand("get_voice_upload_url", who, "{\"voice_filename\":\"" + name + "\"}");
    if (ErrorCode(credentials) != 0) return -ErrorCode(credentials);
    return Exchange("PUT", JsonText(credentials, "upload_url"), body,
                    {{"Authorization", JsonText(credentials, "upload_token")},
                     {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}})
        .status;
}

// The voice file name as member who downloads it (empty when it cannot).
std::string DownloadVoice(const Server& server, const std::string& who, const std::string& name) {
    const std::string url = server.BaseUrl() + "/store/" + name;
    const std::string credentials =
        server.VoiceCommand("get_voice_download_token", who, "{\"voice_url\":\"" + url + "\"}");
    const auto get = Exchange("GET", url, "",
                              {{"Authorization", JsonText(credentials, "download_token")},
                               {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}});
    return get.status == 200 ? Text(get) : std::string();
}

std::string Random(size_t n, std::mt19937& rng) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// A chunk of a voice stream: frames of random payload, each of which decodes to 20 ms of audio.
std::string VoiceChunk(bool first, std::mt19937& rng) {
    std::string chunk = first ? "#!SILK_V3" : "";
    for (int frame = 0; frame < 40; ++frame) chunk += std::string("\x3c\x00", 2) + Random(60, rng);
    return chunk;
}

// One chunk of the voice stream name of member who; the answer's text.
std::string StreamChunk(const Server& server, const std::string& who, const std::string& name, int seq, bool last,
                        const std::string& chunk, long timeoutS = 5) {
    return Text(Exchange("POST",
                         server.BaseUrl() + "/v4/group_open_http_svc/convert_voice_to_text_stream?" + AuthQuery(who) +
                             "&voice_filename=" + name + "&seq=" + std::to_string(seq) + (last ? "&end=1" : ""),
                         chunk, {}, timeoutS));
}

const Attack kAttacks[] = {
    // Large unsigned posts to the log service (refused before their bodies are read) and many small
    // ones (kept bounded).
    {"UnsignedLogPosts", 6,
     [](AttackContext& a) {
         const std::string big(8u << 20, 'x');
         const std::string small(60u << 10, 'y');
         for (int i = 0; !a.stop; ++i)
             Exchange("POST", a.server.BaseUrl() + "/log?a=" + std::to_string(i) + "&sign=0", i % 4 ? small : big,
                      {}, 5);
     }},
    // Signed uploads of large objects, far beyond what the store keeps.
    {"StoreUploads", 6,
     [](AttackContext& a) {
         std::mt19937 rng(a.index);
         const std::string object = Random(3u << 20, rng);
         for (int i = 0; !a.stop; ++i) {
             const std::string path = "/store/flood-" + std::to_string(a.index) + "-" + std::to_string(i);
             Exchange("PUT", a.server.BaseUrl() + path, object,
                      {{"Authorization", vyx::server::ObjectStore::SignWith(kStoreKey, "upload", path)},
                       {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}},
                      5);
         }
     }},
    // Voice chunk streams that are never finished, each as long as the service takes.
    {"UnfinishedVoiceStreams", 12,
     [](AttackContext& a) {
         std::mt19937 rng(a.index);
         const std::string who = std::to_string(8000 + a.index);
         for (int stream = 0; !a.stop; ++stream) {
             const std::string name = "stream-" + std::to_string(a.index) + "-" + std::to_string(stream);
             for (int seq = 0; !a.stop; ++seq)
                 if (ErrorCode(StreamChunk(a.server, who, name, seq, false, VoiceChunk(seq == 0, rng))) != 0)
                     break;
         }
     }},
    // Connections to the speech service that never speak, and many that close at once.
    {"SilentSpeechConnections", 2,
     [](AttackContext& a) {
         std::vector<int> held;
         while (!a.stop) {
             const int fd = TcpTo(a.server.asrPort);
             if (a.index == 0 && fd >= 0 && held.size() < 200)
                 held.push_back(fd);
             else if (fd >= 0)
                 close(fd);
             std::this_thread::sleep_for(std::chrono::milliseconds(a.index == 0 && held.size() >= 200 ? 20 : 1));
         }
         for (int fd : held) close(fd);
     }},
    // TLS connections to the HTTPS server that send their request a byte at a time.
    {"SlowHttpsClients", 20,
     [](AttackContext& a) {
         const std::string head = "GET /lorn HTTP/1.1\r\nHost: localhost\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
         // 127.0.0.2 and 127.0.0.3.
         const uint32_t source = INADDR_LOOPBACK + 1 + static_cast<uint32_t>(a.index % 2);
         while (!a.stop) {
             TlsClient tls(a.server.appPort, 3000, source);
             for (size_t i = 0; tls.Ok() && !a.stop && tls.Write(std::string(1, head[i % head.size()])); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
         }
         // Cut before their request is whole, or by the workers' trickling rule.
         if (a.index == 3 && a.server.Log().find("cut: its request head not done") == std::string::npos &&
             a.server.Log().find("trickling while workers are crowded") == std::string::npos)
             a.Harm("no slow client was cut");
     }},
    // Members that stop reading while another member floods the room with stream packets.
    {"MembersThatDoNotRead", 1,
     [](AttackContext& a) {
         std::vector<std::unique_ptr<RoomClient>> sleepers;
         for (int i = 0; i < 4; ++i) {
             const std::string who = std::to_string(9100 + i);
             const auto answer =
                 vyx::cli::AskToEnter(a.server.appPort, kAppId, who, std::stoull(who), "flood", Ticket(who, "flood"));
             sleepers.push_back(std::make_unique<RoomClient>(true, a.server.roomTcp, std::stoull(who), answer.signature));
             sleepers.back()->Enter(0);
         }
         const auto answer = vyx::cli::AskToEnter(a.server.appPort, kAppId, "9199", 9199, "flood", Ticket("9199", "flood"));
         RoomClient talker(true, a.server.roomTcp, 9199, answer.signature);
         talker.Enter(0);
         const Bytes voice = VoiceBytes(900, 0x55);
         for (uint32_t seq = 1; !a.stop; ++seq) {
             talker.SendStream(seq, voice);
             if (seq % 64 == 0) talker.Silent(0xFFFF, 1);  // takes in what the server sends back
         }
     }},
    // Connections to the room server that never enter, some holding the start of a huge frame.
    {"ConnectionsThatNeverEnter", 2,
     [](AttackContext& a) {
         std::vector<int> held;
         // A protobuf frame head announcing a frame of almost 1 MiB, and the start of its body.
         std::string partial = std::string("\x28\x00\x00\x00\x10\x00\x0F\xFF\xF0", 9) + std::string(60000, 'z');
         for (int i = 0; !a.stop; ++i) {
             const int fd = TcpTo(a.server.roomTcp);
             if (fd < 0) continue;
             if (i % 2) [[maybe_unused]]
                 ssize_t n = send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
             held.push_back(fd);
             if (held.size() > 300) {
                 close(held.front());
                 held.erase(held.begin());
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
         }
         for (int fd : held) close(fd);
     }},
    // Garbage datagrams from many addresses to the room server.
    {"UdpGarbage", 2,
     [](AttackContext& a) {
         const std::string junk(200, '\x7f');
         while (!a.stop) {
             std::vector<int> socks;
             for (int i = 0; i < 200; ++i) {
                 const int fd = TcpTo(a.server.roomUdp, SOCK_DGRAM);
                 if (fd < 0) continue;
                 for (int k = 0; k < 5; ++k)
                     [[maybe_unused]] ssize_t n = send(fd, junk.data(), junk.size(), 0);
                 socks.push_back(fd);
             }
             for (int fd : socks) close(fd);
         }
     }},
    // A member's signature replayed every second from other connections while the member, live, comes
    // back each time it finds itself replaced: a live member keeps its connection, the replays are
    // refused.
    {"ReplayedSignature", 2,
     [](AttackContext& a) {
         const std::string who = "9300";
         const Bytes signature = SignatureOf(a.server, who, "replay");
         if (a.index == 1) {
             std::deque<std::unique_ptr<RoomClient>> replays;
             int refused = 0;
             for (Pause(a.stop, 500); !a.stop; Pause(a.stop, 1000)) {
                 replays.push_back(std::make_unique<RoomClient>(true, a.server.roomTcp, 9300, signature));
                 if (replays.back()->Enter(0) == vyx::server::RoomServer::kResultConnectionInUse) ++refused;
                 if (replays.size() > 3) replays.pop_front();
             }
             if (refused == 0) a.Harm("no replayed enter was refused");
             return;
         }
         auto member = std::make_unique<RoomClient>(true, a.server.roomTcp, 9300, signature);
         if (member->Enter(0) != 0) return a.Harm("the member did not enter");
         int losses = 0;
         while (!a.stop) {
             member->SendBinary(0x0B, {0, 0, 0, 0});
             auto list =
                 RoomClient::Decode<korvane::av::multi::room::CsCmdPacketCodec,
                                    korvane::av::multi::room::CsResponsePacket>(member->Wait(0x0C, 1000));
             if (list && list->dwResult != 0) {
                 // Replaced: it comes back on a new connection, as a client does.
                 ++losses;
                 member = std::make_unique<RoomClient>(true, a.server.roomTcp, 9300, signature);
                 if (const int32_t result = member->Enter(0); result != 0)
                     a.Harm("the member could not come back: " + std::to_string(result));
             }
             Pause(a.stop, 100);
         }
         if (losses > 2) a.Harm("the member lost its connection " + std::to_string(losses) + " times");
     }},
    // A member's signature replayed twice at once, every second, from new connections, while the
    // member, live, asks to enter again on the connection it has whenever it finds itself replaced:
    // the replays are refused and the member keeps its place.
    {"ReplayedSignatureTwiceAtOnce", 2,
     [](AttackContext& a) {
         const std::string who = "9310";
         const Bytes signature = SignatureOf(a.server, who, "replay-twice");
         if (a.index == 1) {
             std::deque<std::unique_ptr<RoomClient>> replays;
             int refused = 0;
             korvane::im::groupvideo::access::GroupVideoBodyReq enter;
             enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(0);
             for (Pause(a.stop, 500); !a.stop; Pause(a.stop, 1000)) {
                 // Both enters go out before either is answered.
                 for (int i = 0; i < 2; ++i) {
                     replays.push_back(std::make_unique<RoomClient>(true, a.server.roomTcp, 9310, signature));
                     replays.back()->SendPb(0x109, enter.SerializeAsString());
                 }
                 for (size_t i = replays.size() - 2; i < replays.size(); ++i) {
                     auto answer = RoomClient::DecodePb(replays[i]->Wait(0x10A, 2000));
                     if (answer && answer->nResult == vyx::server::RoomServer::kResultConnectionInUse)
                         ++refused;
                 }
                 while (replays.size() > 4) replays.pop_front();
             }
             if (refused == 0) a.Harm("no replayed enter was refused");
             return;
         }
         RoomClient member(true, a.server.roomTcp, 9310, signature);
         if (member.Enter(0) != 0) return a.Harm("the member did not enter");
         int losses = 0;
         while (!a.stop) {
             member.SendBinary(0x0B, {0, 0, 0, 0});
             auto list =
                 RoomClient::Decode<korvane::av::multi::room::CsCmdPacketCodec,
                                    korvane::av::multi::room::CsResponsePacket>(member.Wait(0x0C, 1000));
             if (list && list->dwResult != 0) {
                 ++losses;
                 if (const int32_t result = member.Enter(0); result != 0)
                     return a.Harm("the member could not take its place back: " + std::to_string(result));
             }
             Pause(a.stop, 100);
         }
         if (losses > 2) a.Harm("the member lost its place " + std::to_string(losses) + " times");
     }},
    // A member floods the room with stream packets under its own id while another member listens:
    // what reaches the listener stays within what a voice stream needs.
    {"MemberMediaFlood", 2,
     [](AttackContext& a) {
         if (a.index == 0) {
             RoomClient flooder(false, a.server.roomUdp, 9500, SignatureOf(a.server, "9500", "hall"));
             if (flooder.Enter(0, 10, 200) != 0) return a.Harm("the flooder did not enter");
             const Bytes voice = VoiceBytes(120, 0x55);
             for (uint32_t seq = 1; !a.stop; ++seq) {
                 flooder.SendStream(seq, voice);
                 // About 7500 packets a second.
                 if (seq % 75 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             return;
         }
         RoomClient listener(false, a.server.roomUdp, 9501, SignatureOf(a.server, "9501", "hall"));
         if (listener.Enter(0, 10, 200) != 0) return a.Harm("the listener did not enter");
         int bigBuffer = 8 << 20;
         setsockopt(listener.Fd(), SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof bigBuffer);
         Pause(a.stop, 1000);
         // What queued up meanwhile (the budget's first burst among it) is not counted.
         for (uint8_t buffer[2048]; recv(listener.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0;) {
         }
         while (!listener.Wait(0x18, 0).empty()) {
         }
         const auto start = Clock::now();
         size_t heard = 0;
         while (!a.stop && Clock::now() - start < std::chrono::seconds(2)) {
             const Bytes frame = listener.Wait(0x18, 20);
             if (!frame.empty() && StreamSender(frame) == 9500) ++heard;
         }
         const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
         // 300 packets a second, with room for timing.
         if (heard > 300 * seconds + 150)
             a.Harm("the listener got " + std::to_string(heard) + " of the flooder's packets in " +
                    std::to_string(seconds) + " s");
     }},
    // Requests the server works on for 4 s (a late role document), while slow clients from two other
    // hosts crowd the workers: the long requests are answered whole, the slow clients are cut. (From
    // the requests' own host the slow clients would meet the share each host holds of the workers,
    // which cuts that host's connections still in their handshake or idle, the requests' among them.)
    {"LongRequestsWhileCrowded",
     21,
     [](AttackContext& a) {
         if (a.index < 3) {
             while (!a.stop) {
                 const auto answer =
                     Exchange("GET", a.server.BaseUrl() + "/lorn?identifier=9600", "", {}, 10);
                 if (answer.status != 200)
                     a.Harm("a long request was cut (status " + std::to_string(answer.status) + ")");
             }
             return;
         }
         const std::string head =
             "GET /lorn HTTP/1.1\r\nHost: localhost\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
         // 127.0.0.2 and 127.0.0.3.
         const uint32_t source = INADDR_LOOPBACK + 1 + static_cast<uint32_t>(a.index % 2);
         while (!a.stop) {
             TlsClient tls(a.server.appPort, 3000, source);
             for (size_t i = 0; tls.Ok() && !a.stop && tls.Write(std::string(1, head[i % head.size()])); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
         }
         // Cut before their request is whole, or by the workers' trickling rule.
         if (a.index == 3 && a.server.Log().find("cut: its request head not done") == std::string::npos &&
             a.server.Log().find("trickling while workers are crowded") == std::string::npos)
             a.Harm("no slow client was cut");
     },
     {"--config-delay-ms", "4000"}},
    // Large voice files uploaded by one member to push another member's file out of the store, and
    // its name asked for afterwards.
    {"VoiceFileEviction", 1,
     [](AttackContext& a) {
         const std::string name = "victim-" + std::to_string(Now());
         const std::string words = "#!SILK_V3 the victim's words";
         if (UploadVoice(a.server, "9400", name, words) != 200) return a.Harm("the victim could not upload");
         std::mt19937 rng(9401);
         const std::string large = "#!SILK_V3" + Random(7u << 20, rng);
         for (int i = 0; !a.stop; ++i) {
             const int status = UploadVoice(a.server, "9401", "attacker-" + std::to_string(i), large);
             if (status != 200 && status != 507) a.Harm("an upload answered " + std::to_string(status));
             if (i < 3) continue;
             if (DownloadVoice(a.server, "9401", name) != words)
                 return a.Harm("the victim's file was dropped");
             const std::string claim = a.server.VoiceCommand("get_voice_upload_url", "9401",
                                                             "{\"voice_filename\":\"" + name + "\"}");
             if (ErrorCode(claim) != 70005) return a.Harm("the victim's name was handed over: " + claim);
         }
     }},
};

void PrintTo(const Attack& attack, std::ostream* out) {
    *out << attack.name;
}

class HostileLoadTest : public ::testing::TestWithParam<Attack> {};

TEST_P(HostileLoadTest, ServerStaysBoundedAndServesAFreshMember) {
    const Attack& attack = GetParam();
    // Attackers write to sockets the server cuts.
    signal(SIGPIPE, SIG_IGN);
    Server server(attack.serverArgs, SmallQuarantine());
    ASSERT_TRUE(server.Ready());
    // Warm up once (first TLS sessions, first voice files, the recognizer's model loaded by a
    // finished voice stream), then take the idle figures.
    ASSERT_EQ(FreshMember(server, 0), "");
    std::mt19937 rng(1);
    // (Loading the model takes a while on a loaded machine.)
    ASSERT_EQ(ErrorCode(StreamChunk(server, "7000", "warm-up", 0, true, VoiceChunk(true, rng), 60)), 0);
    const Figures idle = Measure(server.Pid());
    ASSERT_GT(idle.rssKiB, 0);
    const size_t logBefore = server.Log().size();

    std::atomic<bool> stop{false};
    Figures peak = idle;
    std::thread sampler([&] {
        while (!stop) {
            const Figures now = Measure(server.Pid());
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            peak.threads = std::max(peak.threads, now.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<std::thread> attackers;
    std::vector<AttackContext> contexts;
    std::mutex harmLock;
    std::string harm;
    contexts.reserve(static_cast<size_t>(attack.threads));
    for (int i = 0; i < attack.threads; ++i) contexts.push_back({server, i, stop, harmLock, harm});
    for (int i = 0; i < attack.threads; ++i)
        attackers.emplace_back([&, i] { attack.run(contexts[static_cast<size_t>(i)]); });
    const auto started = Clock::now();
    std::this_thread::sleep_for(kProbeAfter);
    const std::string first = FreshMember(server, 1);
    std::this_thread::sleep_until(started + kAttackFor - std::chrono::milliseconds(1000));
    const std::string second = FreshMember(server, 2);
    std::this_thread::sleep_until(started + kAttackFor);
    stop = true;
    for (std::thread& t : attackers) t.join();
    sampler.join();

    EXPECT_EQ(first, "") << "early in the attack";
    EXPECT_EQ(second, "") << "late in the attack";
    EXPECT_EQ(harm, "") << "what the attack aimed at";
    std::printf("%s: resident memory grew %ld KiB from %ld KiB idle, threads %d from %d\n", attack.name,
                peak.rssKiB - idle.rssKiB, idle.rssKiB, peak.threads - idle.threads, idle.threads);
    EXPECT_LE(peak.rssKiB - idle.rssKiB, kRssBoundKiB) << "idle " << idle.rssKiB << " KiB";
    EXPECT_LE(peak.threads - idle.threads, kThreadBound) << "idle " << idle.threads << " threads";
    // Repeated lines are rate-limited: the attack adds at most a few hundred kilobytes of log.
    EXPECT_LE(server.Log().size() - logBefore, 512u << 10);
    // And the server is still whole afterwards.
    EXPECT_EQ(FreshMember(server, 3), "");
    EXPECT_EQ(server.Stop(), 0) << server.Log().substr(server.Log().size() > 4000 ? server.Log().size() - 4000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileLoadTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// While the room server is not scheduled (here: stopped), a flood of garbage from many ports queues up
// on its UDP port; a member's enter sent behind it is still queued, and answered once the server
// runs again. With the system's default queue the flood fills it and the enter is lost.
TEST(UdpIntakeTest, AnEnterSentBehindAFloodWhileTheServerIsPausedIsAnswered) {
    constexpr int kSockets = 400, kEach = 5;  // 2000 datagrams
    const std::string junk(200, '\x7f');
    // The server asks for its deep queue as this process can: where the system grants neither, no
    // server could hold the flood.
    {
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int want = 4 << 20;
        int granted = 0;
        socklen_t len = sizeof granted;
        setsockopt(probe, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        if (getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0 && granted < want)
            setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want);
        getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &granted, &len);
        close(probe);
        if (granted < want)
            GTEST_SKIP() << "this system grants a UDP receive queue of " << granted << " bytes only";
    }
    Server server;
    ASSERT_TRUE(server.Ready());
    RoomClient member(false, server.roomUdp, 7200, SignatureOf(server, "7200", "hall"));
    ASSERT_TRUE(member.Connected());

    ASSERT_TRUE(server.Signal(SIGSTOP));
    int sent = 0;
    for (int i = 0; i < kSockets; ++i) {
        const int fd = TcpTo(server.roomUdp, SOCK_DGRAM);
        ASSERT_GE(fd, 0);
        for (int k = 0; k < kEach; ++k) sent += send(fd, junk.data(), junk.size(), 0) > 0;
        close(fd);
    }
    korvane::im::groupvideo::access::GroupVideoBodyReq enter;
    enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(0);
    member.SendPb(0x109, enter.SerializeAsString());
    ASSERT_TRUE(server.Signal(SIGCONT));

    EXPECT_EQ(sent, kSockets * kEach);
    const auto answer = RoomClient::DecodePb(member.Wait(0x10A, 5000));
    ASSERT_TRUE(answer) << "the enter queued behind the flood went unanswered";
    EXPECT_EQ(answer->nResult, 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(VoiceFileOwnershipTest, OnlyTheFirstUploaderGetsUploadCredentials) {
    Server server;
    ASSERT_TRUE(server.Ready());
    const std::string ask = R"({"voice_filename":"owned-by-a"})";
    const std::string first = server.VoiceCommand("get_voice_upload_url", "6001", ask);
    ASSERT_EQ(ErrorCode(first), 0) << first;
    const std::string url = JsonText(first, "upload_url");
    const auto put = Exchange("PUT", url, "#!SILK_V3 a's words",
                              {{"Authorization", JsonText(first, "upload_token")},
                               {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}});
    ASSERT_EQ(put.status, 200);

    // B is refused with the service's own code; A gets its credentials again.
    const std::string theft = server.VoiceCommand("get_voice_upload_url", "6002", ask);
    EXPECT_EQ(ErrorCode(theft), 70005) << theft;
    EXPECT_EQ(JsonText(theft, "upload_token"), "");
    const std::string again = server.VoiceCommand("get_voice_upload_url", "6001", ask);
    EXPECT_EQ(ErrorCode(again), 0) << again;
    EXPECT_EQ(JsonText(again, "upload_token"), JsonText(first, "upload_token"));
    // A chunk stream under A's name is refused to B as well.
    const auto stream = Exchange("POST", server.BaseUrl() +
                                             "/v4/group_open_http_svc/convert_voice_to_text_stream?" +
                                             AuthQuery("6002") + "&voice_filename=owned-by-a&seq=0&end=1",
                                 "#!SILK_V3");
    EXPECT_EQ(ErrorCode(Text(stream)), 70005) << Text(stream);

    // Downloads stay open to B, and the file is still A's.
    const std::string download =
        server.VoiceCommand("get_voice_download_token", "6002", "{\"voice_url\":\"" + url + "\"}");
    ASSERT_EQ(ErrorCode(download), 0) << download;
    const auto get = Exchange("GET", url, "",
                              {{"Authorization", JsonText(download, "download_token")},
                               {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(Text(get), "#!SILK_V3 a's words");
}

// What a listener heard of a talker that sent a stream packet every 20 ms for a while: the share of
// the talker's packets it got, and the loss it would read from the gaps in the sequence the server
// numbered the packets under the talker's id with.
struct Heard {
    double share = 0;
    double loss = 1;
};

// The talker sends for span (its sequence going on from seq), the listener takes what comes.
Heard Talk(RoomClient& talker, RoomClient& listener, uint32_t& seq, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    std::atomic<int> sent{0};
    const uint32_t first = seq;
    std::thread mouth([&] {
        for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(20)) {
            std::this_thread::sleep_until(next);
            Bytes voice = VoiceBytes(60, 0x2A);
            for (int i = 0; i < 4; ++i) voice[static_cast<size_t>(i)] = static_cast<uint8_t>(seq >> (8 * i));
            talker.SendStream(seq++, voice);
            ++sent;
        }
    });
    std::set<uint32_t> spoken;  // the talker's sequences heard
    uint32_t lowDown = UINT32_MAX, highDown = 0;
    size_t down = 0;
    for (const auto stop = end + std::chrono::milliseconds(300); Clock::now() < stop;) {
        auto p = RoomClient::Decode<korvane::av::CAVGStreamPacketCodec, korvane::av::tagStreamPacket>(
            listener.Wait(0x18, 20));
        if (!p || p->u64Uin != talker.Uin() || p->data.size < 4) continue;
        // The loss figure counts whatever came under the talker's id, as a listener cannot tell.
        lowDown = std::min(lowDown, p->dwSeq);
        highDown = std::max(highDown, p->dwSeq);
        ++down;
        uint32_t said = 0;
        for (int i = 0; i < 4; ++i) said |= uint32_t{p->data.data[i]} << (8 * i);
        if (said - first < 100000) spoken.insert(said);
    }
    mouth.join();
    Heard heard;
    heard.share = sent ? static_cast<double>(spoken.size()) / sent : 0;
    if (down) heard.loss = 1.0 - static_cast<double>(down) / (highDown - lowDown + 1);
    return heard;
}

class SeatTest : public ::testing::TestWithParam<bool> {};  // the talker's transport: TCP or not

// Fifty enters with a talking member's ticket, sent at once from new connections, take nothing from
// it: each waits for the member's connection to go quiet and is refused when it is heard again.
TEST_P(SeatTest, ABurstOfEntersWithATalkingMembersTicketLeavesItSeatedAndHeard) {
    const bool tcp = GetParam();
    signal(SIGPIPE, SIG_IGN);
    Server server;
    ASSERT_TRUE(server.Ready());
    const Bytes signature = SignatureOf(server, "7301", "seat");
    RoomClient talker(tcp, tcp ? server.roomTcp : server.roomUdp, 7301, signature);
    RoomClient listener(false, server.roomUdp, 7302, SignatureOf(server, "7302", "seat"));
    ASSERT_EQ(talker.Enter(0, 10, 200), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    uint32_t seq = 4000;
    const Heard undisturbed = Talk(talker, listener, seq, std::chrono::milliseconds(1500));

    std::atomic<int> seated{0}, refused{0};
    std::thread burst([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::unique_ptr<RoomClient>> replays;
        korvane::im::groupvideo::access::GroupVideoBodyReq enter;
        enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(0);
        for (int i = 0; i < 50; ++i) {
            replays.push_back(
                std::make_unique<RoomClient>(tcp, tcp ? server.roomTcp : server.roomUdp, 7301, signature));
            replays.back()->SendPb(0x109, enter.SerializeAsString());
        }
        for (auto& replay : replays) {
            auto answer = RoomClient::DecodePb(replay->Wait(0x10A, 2500));
            if (answer && answer->nResult == 0) ++seated;
            if (answer && answer->nResult == vyx::server::RoomServer::kResultConnectionInUse) ++refused;
        }
    });
    const Heard attacked = Talk(talker, listener, seq, std::chrono::milliseconds(2500));
    burst.join();

    std::printf("%s talker: heard %.3f undisturbed, %.3f under the burst (loss %.3f); %d of 50 enters seated, "
                "%d refused\n",
                tcp ? "tcp" : "udp", undisturbed.share, attacked.share, attacked.loss, seated.load(), refused.load());
    EXPECT_GT(undisturbed.share, 0.9);
    EXPECT_GE(attacked.share, undisturbed.share - 0.1);
    EXPECT_EQ(seated, 0);
    EXPECT_EQ(refused, 50);
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SeatTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

// A member whose path changes (its old connection goes quiet, a new one enters with its ticket) is
// seated on the new one within 10 s and heard from there.
TEST(PathChangeTest, AMemberWhosePathChangesIsBackInItsSeatWithinTenSeconds) {
    Server server;
    ASSERT_TRUE(server.Ready());
    const Bytes signature = SignatureOf(server, "7311", "moves");
    RoomClient old(false, server.roomUdp, 7311, signature);
    RoomClient listener(false, server.roomUdp, 7312, SignatureOf(server, "7312", "moves"));
    ASSERT_EQ(old.Enter(0, 10, 200), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    uint32_t seq = 100;
    ASSERT_GT(Talk(old, listener, seq, std::chrono::milliseconds(1000)).share, 0.9);

    RoomClient moved(false, server.roomUdp, 7311, signature);
    const auto start = Clock::now();
    EXPECT_EQ(moved.Enter(0, 1, 10000), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 10000);
    EXPECT_GT(Talk(moved, listener, seq, std::chrono::milliseconds(1000)).share, 0.9);
    std::printf("back in its seat after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(server.Stop(), 0);
}

// A member that stops talking on its old TCP connection, enters on a new one and then closes the old
// one is seated as soon as the old one closes, without waiting for it to have been quiet long.
TEST(PathChangeTest, AnEnterWaitingForAQuietConnectionIsSeatedWhenThatOneCloses) {
    Server server;
    ASSERT_TRUE(server.Ready());
    const Bytes signature = SignatureOf(server, "7331", "closes");
    auto old = std::make_unique<RoomClient>(true, server.roomTcp, 7331, signature);
    RoomClient listener(false, server.roomUdp, 7332, SignatureOf(server, "7332", "closes"));
    ASSERT_EQ(old->Enter(0), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    uint32_t seq = 100;
    ASSERT_GT(Talk(*old, listener, seq, std::chrono::milliseconds(1000)).share, 0.9);
    RoomClient moved(true, server.roomTcp, 7331, signature);
    std::atomic<int32_t> result{1};
    std::atomic<bool> answered{false};
    Clock::time_point answeredAt;
    std::thread entering([&] {
        result = moved.Enter(0, 1, 3000);
        answeredAt = Clock::now();
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered) << "the enter was answered while the old connection was heard lately";
    const auto closed = Clock::now();
    old.reset();
    entering.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(answeredAt - closed, std::chrono::milliseconds(1000));
    EXPECT_GT(Talk(moved, listener, seq, std::chrono::milliseconds(1000)).share, 0.9);
    EXPECT_EQ(server.Stop(), 0);
}

// A UDP socket that sends datagrams from any address and port (it needs the right to open raw
// sockets; -1 without it).
int ForgingSocket() {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

// The local port of a connected socket.
uint16_t LocalPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Sends packet to the room server's UDP port as a datagram from the loopback address and port from,
// through a raw socket; whether it went.
bool SendForged(int raw, uint16_t from, uint16_t serverPort, const Bytes& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes datagram(8);
    const size_t length = 8 + packet.size();
    datagram[0] = static_cast<uint8_t>(from >> 8);
    datagram[1] = static_cast<uint8_t>(from);
    datagram[2] = static_cast<uint8_t>(serverPort >> 8);
    datagram[3] = static_cast<uint8_t>(serverPort);
    datagram[4] = static_cast<uint8_t>(length >> 8);
    datagram[5] = static_cast<uint8_t>(length);
    datagram.insert(datagram.end(), packet.begin(), packet.end());  // (checksum 0: none)
    return sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
}

// 10 000 datagrams a second forged with a talking member's address and port, its id and room, its
// clock's stamps (the same machine's) and sequences anywhere in the range a client starts in, leave
// what its listener hears as it was, and the listener's loss figure low.
TEST(ForgedMediaTest, DatagramsForgedWithAMembersAddressCostItNothing) {
    const int raw = ForgingSocket();
    if (raw < 0) GTEST_SKIP() << "no right to open raw sockets here";
    Server server;
    ASSERT_TRUE(server.Ready());
    RoomClient talker(false, server.roomUdp, 7321, SignatureOf(server, "7321", "forged"));
    RoomClient listener(false, server.roomUdp, 7322, SignatureOf(server, "7322", "forged"));
    ASSERT_EQ(talker.Enter(0, 10, 200), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    int bigBuffer = 8 << 20;
    setsockopt(listener.Fd(), SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof bigBuffer);
    uint32_t seq = 20000;
    const Heard undisturbed = Talk(talker, listener, seq, std::chrono::milliseconds(1500));

    std::atomic<bool> stop{false};
    std::atomic<int> forged{0};
    std::thread forger([&] {
        // (Once the talker talks again: a talker that pauses opens its window wider.)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::mt19937 rng(7);
        const uint16_t from = LocalPort(talker.Fd());
        for (auto next = Clock::now(); !stop; next += std::chrono::milliseconds(1)) {
            std::this_thread::sleep_until(next);
            for (int i = 0; i < 10; ++i)
                forged += SendForged(raw, from, server.roomUdp, talker.StreamBytes(rng() % 65536, VoiceBytes(60, 0x66)));
        }
    });
    const Heard attacked = Talk(talker, listener, seq, std::chrono::milliseconds(2500));
    stop = true;
    forger.join();
    close(raw);

    std::printf("heard %.3f (loss %.3f) undisturbed, %.3f (loss %.3f) among %d forged datagrams\n",
                undisturbed.share, undisturbed.loss, attacked.share, attacked.loss, forged.load());
    EXPECT_GT(forged, 20000);
    EXPECT_GT(undisturbed.share, 0.9);
    EXPECT_GE(attacked.share, undisturbed.share - 0.1);
    EXPECT_LT(attacked.loss, 0.05);
    EXPECT_EQ(server.Stop(), 0);
}

// A forger on the members' network that does not see the talker's datagrams but reads its clock off
// what the server relays to any member (a member itself here): it sends runs of sequences that
// continue one another far from the talker's, under the talker's address, id and clock, then drags
// each run's stamps ahead as far as the server still takes them. Neither the first 48 such datagrams
// nor 10 000 of them mute the talker: its listener hears it during the attack and after it as before,
// and the server grows by little.
class ForgedRunTest : public ::testing::TestWithParam<int> {};  // datagrams forged

TEST_P(ForgedRunTest, RunsForgedWithTheMembersClockNeverMuteIt) {
    const int raw = ForgingSocket();
    if (raw < 0) GTEST_SKIP() << "no right to open raw sockets here";
    const int datagrams = GetParam();
    Server server({}, SmallQuarantine{});
    ASSERT_TRUE(server.Ready());
    RoomClient talker(false, server.roomUdp, 7341, SignatureOf(server, "7341", "runs"));
    RoomClient listener(false, server.roomUdp, 7342, SignatureOf(server, "7342", "runs"));
    RoomClient eavesdropper(false, server.roomUdp, 7343, SignatureOf(server, "7343", "runs"));
    ASSERT_EQ(talker.Enter(0, 10, 200), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    ASSERT_EQ(eavesdropper.Enter(0, 10, 200), 0);
    uint32_t seq = 20000;
    const Heard undisturbed = Talk(talker, listener, seq, std::chrono::milliseconds(1500));
    // The talker's clock as the eavesdropper reads it: the stamp of its newest packet against the
    // eavesdropper's own clock when it came.
    int64_t clockMs = 0;
    bool clockRead = false;
    for (Bytes frame = eavesdropper.Wait(0x18, 500); !frame.empty(); frame = eavesdropper.Wait(0x18, 50)) {
        auto p = RoomClient::Decode<korvane::av::CAVGStreamPacketCodec, korvane::av::tagStreamPacket>(frame);
        if (!p || p->u64Uin != talker.Uin()) continue;
        clockMs = static_cast<int64_t>(p->dwTimeStamp) - static_cast<int64_t>(RoomClient::TickMs());
        clockRead = true;
    }
    ASSERT_TRUE(clockRead) << "the eavesdropper never got the talker's packets";
    const Figures before = Measure(server.Pid());

    std::atomic<int> forged{0};
    std::thread forger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::mt19937 rng(11);
        const uint16_t from = LocalPort(talker.Fd());
        // How far ahead of the talker's clock the server may have come to read it: each packet that
        // moves a run on may be taken to move it by an eighth of its lead, and each is stamped as far
        // ahead of that as the server takes (3 s).
        int64_t dragMs = 0;
        while (forged < datagrams) {
            const uint32_t base = rng() % 65536 + 100000;
            for (int i = 0; i < 48 && forged < datagrams; ++i) {
                const int64_t lead = i < 3 ? 0 : 2900;
                const auto stamp = static_cast<uint32_t>(static_cast<int64_t>(RoomClient::TickMs()) + clockMs +
                                                         dragMs + lead);
                forged += SendForged(raw, from, server.roomUdp, talker.StreamBytes(base + i, VoiceBytes(60, 0x66), stamp));
                dragMs += lead / 8;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const Heard attacked = Talk(talker, listener, seq, std::chrono::milliseconds(2500));
    forger.join();
    close(raw);
    const Heard after = Talk(talker, listener, seq, std::chrono::milliseconds(1500));
    const Figures grown = Measure(server.Pid());

    std::printf("heard %.3f (loss %.3f) undisturbed, %.3f (loss %.3f) among %d forged datagrams, %.3f (loss "
                "%.3f) after them; the server grew by %ld KiB and %d threads\n",
                undisturbed.share, undisturbed.loss, attacked.share, attacked.loss, forged.load(), after.share,
                after.loss, grown.rssKiB - before.rssKiB, grown.threads - before.threads);
    EXPECT_EQ(forged, datagrams);
    EXPECT_GT(undisturbed.share, 0.9);
    EXPECT_GE(attacked.share, undisturbed.share - 0.1);
    EXPECT_GE(after.share, undisturbed.share - 0.1);
    EXPECT_LT(after.loss, 0.05);
    EXPECT_LT(grown.rssKiB - before.rssKiB, kRssBoundKiB);
    EXPECT_LE(grown.threads, before.threads);
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ForgedRunTest, ::testing::Values(48, 10000));

// Enters with member's ticket on new connections until one is seated or until limit has passed
// since the first; how long the seated one took from the first enter (nothing when none was).
std::optional<std::chrono::milliseconds> EnterAgain(RoomClient& member, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start));
        if (member.Enter(0, 1, static_cast<int>(left.count()) + 1) == 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    return std::nullopt;
}

// A member's client ends; from its old port a forger sends push acknowledgements (which carry no
// signature) every second. Its restarted client, entering again on a new port, is seated within
// 10 s all the same and heard from there.
TEST(GoneMemberTest, ForgedAcknowledgementsFromItsOldPortKeepItsRestartedClientOutNoLongerThanTenSeconds) {
    Server server;
    ASSERT_TRUE(server.Ready());
    const Bytes signature = SignatureOf(server, "7351", "gone");
    RoomClient gone(false, server.roomUdp, 7351, signature);
    RoomClient listener(false, server.roomUdp, 7352, SignatureOf(server, "7352", "gone"));
    ASSERT_EQ(gone.Enter(0, 10, 200), 0);
    ASSERT_EQ(listener.Enter(0, 10, 200), 0);
    uint32_t seq = 100;
    ASSERT_GT(Talk(gone, listener, seq, std::chrono::milliseconds(1000)).share, 0.9);

    // (The forger's datagrams come from the gone client's port: its socket stands for it.)
    gone.Signature().clear();
    std::atomic<bool> stop{false};
    std::thread forger([&] {
        const uint32_t acks[] = {0x11C, 0x150, 0x320};
        for (int n = 0; !stop; ++n) {
            gone.SendPb(acks[n % 3], "");
            Pause(stop, 1000);
        }
    });
    RoomClient restarted(false, server.roomUdp, 7351, signature);
    const auto took = EnterAgain(restarted, std::chrono::seconds(12));
    stop = true;
    forger.join();
    ASSERT_TRUE(took) << "the restarted client was kept out for 12 s\n" << server.Log();
    std::printf("the restarted client was seated %lld ms after its first enter\n",
                static_cast<long long>(took->count()));
    EXPECT_LT(*took, std::chrono::seconds(10));
    EXPECT_TRUE(Hears(listener, restarted, std::chrono::milliseconds(1000)));
    EXPECT_EQ(server.Stop(), 0);
}

// A quiet member (its microphone off) is heard only by its hellos, one every 2 s. With a tenth of them
// lost, and then five in a row (a run of losses that a five-minute call at that rate meets about once
// in a thousand), an enter with its ticket sent every second from new connections never takes its
// seat: each is refused, and the member's hellos are answered throughout.
TEST(QuietMemberTest, HellosLostAtTenPercentKeepItsSeatFromEntersWithItsTicket) {
    Server server;
    ASSERT_TRUE(server.Ready());
    const Bytes signature = SignatureOf(server, "7361", "quiet");
    RoomClient member(false, server.roomUdp, 7361, signature);
    ASSERT_EQ(member.Enter(0, 10, 200), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> seated{0}, refused{0}, sent{0};
    std::thread thief([&] {
        korvane::im::groupvideo::access::GroupVideoBodyReq enter;
        enter.mutable_msg_create_room_and_in_req()->set_uint32_room_type(0);
        std::vector<std::unique_ptr<RoomClient>> enters;
        auto nextEnter = Clock::now();
        while (!stop) {
            if (Clock::now() >= nextEnter) {
                enters.push_back(std::make_unique<RoomClient>(false, server.roomUdp, 7361, signature));
                enters.back()->SendPb(0x109, enter.SerializeAsString());
                ++sent;
                nextEnter += std::chrono::seconds(1);
            }
            for (auto it = enters.begin(); it != enters.end();) {
                auto answer = RoomClient::DecodePb((*it)->Wait(0x10A, 5));
                if (!answer) {
                    ++it;
                    continue;
                }
                if (answer->nResult == 0) ++seated;
                if (answer->nResult == vyx::server::RoomServer::kResultConnectionInUse) ++refused;
                it = enters.erase(it);
            }
            Pause(stop, 50);
        }
    });
    korvane::im::groupvideo::access::GroupVideoBodyReq hello;
    hello.mutable_msg_lost_data_upload_req()->set_uint32_flag(4);  // microphone off
    int answered = 0, lost = 0;
    auto next = Clock::now();
    for (int n = 1; n <= 18; ++n, next += std::chrono::seconds(2)) {
        std::this_thread::sleep_until(next);
        if (n == 5 || (n >= 11 && n <= 15)) {
            ++lost;
            continue;
        }
        member.SendPb(0x115, hello.SerializeAsString());
        auto answer = RoomClient::DecodePb(member.Wait(0x116, 1500));
        answered += answer && answer->nResult == 0;
    }
    stop = true;
    thief.join();
    std::printf("%d of %d hellos answered (%d lost); of %d enters with its ticket %d seated, %d refused\n",
                answered, 18 - lost, lost, sent.load(), seated.load(), refused.load());
    EXPECT_EQ(seated, 0) << server.Log();
    EXPECT_EQ(answered, 18 - lost);
    EXPECT_GT(refused, 0) << server.Log();
    EXPECT_EQ(server.Stop(), 0);
}

// A TCP connection to 127.0.0.1:port from source address from (dotted), non-blocking once connected.
int TcpFrom(const char* from, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Raises this process's descriptor limit to what the system allows; whether n more fit.
bool RoomForDescriptors(rlim_t n) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur >= n + 256;
}

// Connections held open from another host (127.0.0.2) to some of the server's ports, each one the
// server drops opened again at once: left silent, or with a TLS ClientHello's record begun and never
// finished.
struct HeldConnections {
    const char* name;
    std::function<std::vector<uint16_t>(const Server&)> ports;
    size_t each;  // connections held to each port
    bool begun;   // whether each begins a handshake
};

void PrintTo(const HeldConnections& held, std::ostream* out) {
    *out << held.name;
}

const HeldConnections kHeldConnections[] = {
    {"HalfDoneHandshakesOnHttps", [](const Server& s) { return std::vector<uint16_t>{s.appPort}; }, 1000, true},
    {"HalfDoneHandshakesOnSpeech", [](const Server& s) { return std::vector<uint16_t>{s.asrPort}; }, 1000, true},
    {"IdleHttpsAndRoomConnections",
     [](const Server& s) { return std::vector<uint16_t>{s.appPort, s.roomTcp}; }, 1000, false},
};

class HeldConnectionsTest : public ::testing::TestWithParam<HeldConnections> {};

// While another host holds its connections, a fresh member still enters, fetches its configuration,
// uploads and downloads a voice file and opens a speech stream, each step within 2 s, and the
// server's memory and threads stay bounded.
TEST_P(HeldConnectionsTest, AFreshMemberStillGetsIn) {
    const HeldConnections& held = GetParam();
    if (!RoomForDescriptors(2 * held.each)) GTEST_SKIP() << "too few file descriptors allowed here";
    signal(SIGPIPE, SIG_IGN);
    Server server({}, SmallQuarantine());
    ASSERT_TRUE(server.Ready());
    ASSERT_EQ(FreshMember(server, 0), "");
    const Figures idle = Measure(server.Pid());
    // A record announcing a 512-byte ClientHello, and its first bytes.
    const std::string begun("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    const std::vector<uint16_t> ports = held.ports(server);
    std::atomic<bool> stop{false};
    std::atomic<size_t> opened{0};
    Figures peak = idle;
    std::thread attacker([&] {
        std::vector<std::pair<int, uint16_t>> open;  // socket, port
        while (!stop) {
            for (auto& [fd, port] : open) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) == 0) continue;
                close(fd);
                fd = -1;
            }
            std::erase_if(open, [](const auto& c) { return c.first < 0; });
            for (uint16_t port : ports) {
                size_t mine = 0;
                for (const auto& c : open) mine += c.second == port;
                for (; mine < held.each && !stop; ++mine) {
                    const int fd = TcpFrom("127.0.0.2", port);
                    if (fd < 0) break;
                    if (held.begun) [[maybe_unused]]
                        ssize_t n = send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
                    open.emplace_back(fd, port);
                    ++opened;
                }
            }
            const Figures now = Measure(server.Pid());
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            peak.threads = std::max(peak.threads, now.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& c : open) close(c.first);
    });
    while (opened < held.each * ports.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Once as they come in, and again after a while of their being dropped and opened again.
    const std::string first = FreshMember(server, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string second = FreshMember(server, 2);
    stop = true;
    attacker.join();
    std::printf("%s: %zu connections opened; memory grew %ld KiB, threads %d\n", held.name, opened.load(),
                peak.rssKiB - idle.rssKiB, peak.threads - idle.threads);
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_LE(peak.rssKiB - idle.rssKiB, kRssBoundKiB);
    EXPECT_LE(peak.threads - idle.threads, kThreadBound);
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HeldConnectionsTest, ::testing::ValuesIn(kHeldConnections),
                         [](const ::testing::TestParamInfo<HeldConnections>& info) {
                             return std::string(info.param.name);
                         });

// A crowd of connections held open to the server's HTTPS, speech and room ports from many loopback
// addresses (or from one), each one the server closes opened again at once: idle after a finished TLS
// handshake, or with a TLS ClientHello's record begun and never finished (on the room server: idle,
// never entering). Several threads open them, so that opening thousands is not what takes the time.
class Crowd {
public:
    struct Slot {
        uint16_t port;
        bool tls;
        uint32_t source;  // host order
        int fd = -1;
    };
    Crowd(const Server& server, const std::vector<uint32_t>& sources, size_t perTlsPort, size_t onRoomPort,
          bool finishHandshakes)
        : m_finish(finishHandshakes), m_ctx(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
        // Handshakes resume a session where they can (cheaper for both sides: the crowd can open
        // thousands quickly), which needs the version whose tickets come within the handshake.
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
        for (const auto& [port, tls] : {std::pair{server.appPort, true}, {server.asrPort, true}, {server.roomTcp, false}})
            for (size_t i = 0; i < (tls ? perTlsPort : onRoomPort); ++i)
                m_slots.push_back({port, tls, sources[i % sources.size()]});
        for (size_t t = 0; t < kThreads; ++t) m_threads.emplace_back([this, t] { Hold(t); });
    }
    ~Crowd() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
        for (const Slot& slot : m_slots)
            if (slot.fd >= 0) close(slot.fd);
        SSL_CTX_free(m_ctx);
    }
    // Waits until every connection has been opened once (or timeoutMs passed); whether they were.
    bool AllOpened(int timeoutMs) const {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_firstOpened < m_slots.size() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_firstOpened >= m_slots.size();
    }
    size_t Open() const { return m_open; }
    size_t Opened() const { return m_opened; }
    size_t Size() const { return m_slots.size(); }

private:
    static constexpr size_t kThreads = 16;
    void Hold(size_t t) {
        // A record announcing a 512-byte ClientHello, and its first bytes.
        const std::string begun("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
        std::vector<bool> once(m_slots.size());
        std::map<uint16_t, SSL_SESSION*> sessions;  // per port
        while (!m_stop) {
            for (size_t i = t; i < m_slots.size() && !m_stop; i += kThreads) {
                Slot& slot = m_slots[i];
                if (slot.fd >= 0) {
                    char byte;
                    const ssize_t n = recv(slot.fd, &byte, 1, MSG_DONTWAIT);
                    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
                    close(slot.fd);
                    slot.fd = -1;
                    --m_open;
                }
                slot.fd = Connect(slot, begun, sessions[slot.port]);
                if (slot.fd < 0) continue;
                ++m_open;
                ++m_opened;
                if (!once[i]) {
                    once[i] = true;
                    ++m_firstOpened;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& [port, session] : sessions)
            if (session) SSL_SESSION_free(session);
    }
    int Connect(const Slot& slot, const std::string& begun, SSL_SESSION*& session) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(slot.source);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        addr.sin_port = htons(slot.port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ok && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (ok && slot.tls && m_finish) {
            SSL* ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (session) SSL_set_session(ssl, session);
            ok = SSL_connect(ssl) == 1;
            ERR_clear_error();
            if (ok && !SSL_session_reused(ssl)) {
                if (session) SSL_SESSION_free(session);
                session = SSL_get1_session(ssl);
            }
            SSL_free(ssl);  // (the socket stays open, silent)
        } else if (ok && slot.tls) {
            ok = send(fd, begun.data(), begun.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(begun.size());
        }
        if (!ok) {
            close(fd);
            return -1;
        }
        return fd;
    }

    const bool m_finish;
    SSL_CTX* m_ctx;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_open{0};
    std::atomic<size_t> m_opened{0};
    std::atomic<size_t> m_firstOpened{0};
    std::vector<std::thread> m_threads;
};

struct CrowdCase {
    const char* name;
    size_t addresses;   // 127.1.0.1 on (0: the fresh member's own, 127.0.0.1)
    size_t perTlsPort;  // connections to the HTTPS and to the speech port each
    size_t onRoomPort;  // connections to the room server's TCP port
    bool finishHandshakes;
};

void PrintTo(const CrowdCase& c, std::ostream* out) {
    *out << c.name;
}

// (Idle TLS connections cost the server a handshake each, a few milliseconds under the sanitizers on
// a loaded machine: 3000 of them are spread over the two TLS ports.)
const CrowdCase kCrowds[] = {
    {"HalfDoneHandshakesFrom240Addresses", 240, 3000, 3000, false},
    {"IdleTlsFrom240Addresses", 240, 1500, 3000, true},
    {"HalfDoneHandshakesFromTheMembersOwnAddress", 0, 1000, 1000, false},
};

class CrowdTest : public ::testing::TestWithParam<CrowdCase> {};

// While a crowd holds thousands of connections waiting on every TCP port of the server, none beyond
// what any one address may hold, a fresh member still enters (over UDP and TCP), hears and is heard,
// fetches its configuration, uploads and downloads a voice file and opens a speech stream, each
// step within 2 s; also when the crowd comes from the member's own address (one NAT). The server's
// memory and threads stay bounded.
TEST_P(CrowdTest, AFreshMemberStillGetsIn) {
    const CrowdCase& crowd = GetParam();
    if (!RoomForDescriptors(2 * crowd.perTlsPort + crowd.onRoomPort + 512))
        GTEST_SKIP() << "too few file descriptors allowed here";
    signal(SIGPIPE, SIG_IGN);
    Server server({}, SmallQuarantine());
    ASSERT_TRUE(server.Ready());
    ASSERT_EQ(FreshMember(server, 0), "");
    const Figures idle = Measure(server.Pid());
    std::vector<uint32_t> sources;
    for (size_t i = 0; i < crowd.addresses; ++i) sources.push_back((127u << 24) | (1u << 16) | static_cast<uint32_t>(i + 1));
    if (sources.empty()) sources.push_back(INADDR_LOOPBACK);
    std::atomic<bool> stop{false};
    Figures peak = idle;
    std::thread sampler([&] {
        while (!stop) {
            const Figures now = Measure(server.Pid());
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            peak.threads = std::max(peak.threads, now.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string first, second;
    size_t openAtFirst = 0, opened = 0, total = 0;
    bool allOpened = false;
    {
        Crowd attack(server, sources, crowd.perTlsPort, crowd.onRoomPort, crowd.finishHandshakes);
        total = attack.Size();
        const auto began = Clock::now();
        allOpened = attack.AllOpened(40000);
        openAtFirst = attack.Open();
        std::printf("%s: the crowd opened its connections in %lld ms\n", crowd.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
        first = FreshMember(server, 1);
        // Again after the crowd's connections have been cut and opened again for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        second = FreshMember(server, 2);
        opened = attack.Opened();
    }
    stop = true;
    sampler.join();
    std::printf("%s: %zu of %zu connections open as the member came, %zu opened in all; memory grew %ld KiB, "
                "threads %d\n",
                crowd.name, openAtFirst, total, opened, peak.rssKiB - idle.rssKiB, peak.threads - idle.threads);
    EXPECT_TRUE(allOpened) << "the crowd could not open its connections";
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_LE(peak.rssKiB - idle.rssKiB, kRssBoundKiB);
    EXPECT_LE(peak.threads - idle.threads, kThreadBound);
    EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Crowds, CrowdTest, ::testing::ValuesIn(kCrowds),
                         [](const ::testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

}  // namespace
