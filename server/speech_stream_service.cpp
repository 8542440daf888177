#include "server/speech_stream_service.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include "runtime/base/url_codec.h"
#include "server/auth_ticket.h"
#include "server/server_log.h"
#include "server/voice_stream_decoder.h"
#include "server/ws_server_frames.h"

namespace vyx::server {
namespace {

constexpr size_t kMaxRequestBytes = 16384;
constexpr int kIdleTimeoutMs = 30000;
constexpr double kQuietRms = 300.0;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsFileName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

std::string Param(const UpgradeRequest& request, const char* key) {
    const auto it = request.params.find(key);
    return it == request.params.end() ? std::string() : it->second;
}

std::string Header(const UpgradeRequest& request, const char* name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

double Rms(const int16_t* samples, size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / count);
}

}  // namespace

// One client's socket, with TLS or without.
class SpeechStreamService::Connection {
public:
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Connection() {
        if (m_ssl) SSL_free(m_ssl);
    }
    // Bytes read (0: closed or failed), waiting at most kIdleTimeoutMs.
    int Read(char* buffer, int size) {
        if (m_ssl && SSL_pending(m_ssl) > 0) return std::max(0, SSL_read(m_ssl, buffer, size));
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, kIdleTimeoutMs) <= 0) return 0;
        const int got = m_ssl ? SSL_read(m_ssl, buffer, size) : static_cast<int>(recv(m_fd, buffer, size, 0));
        return std::max(0, got);
    }
    bool Write(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const int put =
                m_ssl ? SSL_write(m_ssl, bytes.data() + at, static_cast<int>(bytes.size() - at))
                      : static_cast<int>(send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL));
            if (put <= 0) return false;
            at += static_cast<size_t>(put);
        }
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
};

SpeechStreamService::SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey)
    : m_recognizer(recognizer), m_appKey(std::move(appKey)) {}

SpeechStreamService::~SpeechStreamService() {
    Stop();
    if (m_ctx) SSL_CTX_free(m_ctx);
}

bool SpeechStreamService::Start(const std::string& host, uint16_t port, x509_st* cert, evp_pkey_st* key) {
    if (cert && key) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (!m_ctx || SSL_CTX_use_certificate(m_ctx, cert) != 1 || SSL_CTX_use_PrivateKey(m_ctx, key) != 1)
            return false;
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    const int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listen, 16) != 0) {
        close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (!m_ctx) ServerLog("speech: insecure: serving the speech service over plain TCP on port %u", m_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void SpeechStreamService::Stop() {
    if (m_stopping.exchange(true)) return;
    if (m_listen >= 0) shutdown(m_listen, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) worker.join();
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
}

void SpeechStreamService::AcceptLoop() {
    while (!m_stopping.load()) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping.load()) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping.load()) {
            close(fd);
            return;
        }
        m_fds.push_back(fd);
        m_workers.emplace_back([this, fd] {
            Serve(fd);
            std::lock_guard<std::mutex> inner(m_lock);
            m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
            close(fd);
        });
    }
}

void SpeechStreamService::Serve(int fd) {
    SSL* ssl = nullptr;
    if (m_ctx) {
        ssl = SSL_new(m_ctx);
        if (!ssl) return;
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            ServerLog("speech: TLS handshake refused");
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    Connection connection(fd, ssl);
    std::string input;
    char buffer[16384];
    size_t headEnd;
    while ((headEnd = input.find("\r\n\r\n")) == std::string::npos) {
        if (input.size() > kMaxRequestBytes) return;
        const int got = connection.Read(buffer, sizeof(buffer));
        if (got <= 0) return;
        input.append(buffer, static_cast<size_t>(got));
    }
    UpgradeRequest request;
    const bool parsed = ParseUpgradeRequest(input.substr(0, headEnd), request);
    input.erase(0, headEnd + 4);
    const std::string key = Header(request, "sec-websocket-key");
    if (!parsed || request.path != "/realtime/asr") {
        connection.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (key.empty() || Lower(Header(request, "upgrade")) != "websocket" ||
        Header(request, "sec-websocket-version") != "13") {
        connection.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (!connection.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " +
                          WebSocketAccept(key) + "\r\n\r\n"))
        return;

    const auto reply = [&](const Json::Value& value) {
        return connection.Write(ServerFrame(2, Compact(value)));
    };
    const std::string name = Param(request, "voice_filename");
    const std::string refusal =
        AuthTicket::CheckAuthBuffer(Param(request, "authbuffer"), m_appKey, Param(request, "identifier"),
                                    Param(request, "sdkappid"), static_cast<uint32_t>(std::time(nullptr)));
    Json::Value answer;
    if (!refusal.empty() || !IsFileName(name)) {
        ServerLog("speech: refused (%s)", refusal.empty() ? "bad voice_filename" : refusal.c_str());
        answer["code"] = kAuthRefused;
        answer["message"] = refusal.empty() ? "bad voice_filename" : refusal;
        reply(answer);
        connection.Write(ServerFrame(8, ""));
        return;
    }
    if (Param(request, "srclanguage").empty()) {
        answer["code"] = kBadLanguage;
        answer["message"] = "no srclanguage";
        reply(answer);
        connection.Write(ServerFrame(8, ""));
        return;
    }
    ServerLog("speech: stream %s of \"%s\" in room \"%s\" (%s, recognised as English)", name.c_str(),
              Param(request, "identifier").c_str(), Param(request, "roomid").c_str(),
              Param(request, "srclanguage").c_str());
    answer["code"] = 0;
    answer["message"] = "ready";
    if (!reply(answer)) return;

    // The current sentence, decoded as its frames arrive: the stream's header, then the frames since
    // the last pause.
    VoiceStreamDecoder sentence;
    bool headerSeen = false;
    size_t recognizedUpTo = 0;  // samples of the sentence when it was last recognised
    std::string sentenceText;
    int index = 0;
    while (!m_stopping.load()) {
        ClientFrame frame;
        FrameRead read;
        while ((read = ReadClientFrame(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()),
                    frame)) == FrameRead::kFrame) {
            input.erase(0, frame.length);
            if (frame.opcode == 8) {
                connection.Write(ServerFrame(8, ""));
                return;
            }
            if (frame.opcode == 9) {
                if (!connection.Write(ServerFrame(10, frame.payload))) return;
                continue;
            }
            if (frame.opcode != 2) continue;
            std::string_view payload = frame.payload;
            if (!headerSeen) {
                // The stream starts with the voice file's header.
                if (payload.substr(0, 9) != "#!SILK_V3") {
                    connection.Write(ServerFrame(8, ""));
                    return;
                }
                headerSeen = true;
            }
            sentence.Append(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
            const std::basic_string<int16_t>& samples = sentence.Samples();
            if (samples.size() < recognizedUpTo + kRecognizeEvery) continue;
            recognizedUpTo = samples.size();
            const bool paused =
                samples.size() >= kPauseSamples &&
                Rms(samples.data() + samples.size() - kPauseSamples, kPauseSamples) < kQuietRms;
            const std::string text = m_recognizer.Recognize(samples);
            const bool final = !text.empty() && (paused || samples.size() >= kLongestSentence);
            if (!text.empty() && (text != sentenceText || final)) {
                sentenceText = text;
                Json::Value result;
                result["slice_type"] = final ? 2 : 1;
                result["index"] = index;
                result["voice_text_str"] = text;
                answer = Json::Value(Json::objectValue);
                answer["code"] = 0;
                answer["result"] = result;
                ServerLog("speech: %s sentence %d: \"%s\"", final ? "final" : "partial", index, text.c_str());
                if (!reply(answer)) return;
            }
            if (final) ++index;
            if (final || (text.empty() && (paused || samples.size() >= kLongestSentence))) {
                sentence.Restart();
                recognizedUpTo = 0;
                sentenceText.clear();
            }
        }
        if (read == FrameRead::kError) {
            connection.Write(ServerFrame(8, ""));
            return;
        }
        const int got = connection.Read(buffer, sizeof(buffer));
        if (got <= 0) return;
        input.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace vyx::server
