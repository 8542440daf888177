/*
 * Serves speech recognition over WebSocket, with TLS when a certificate and key are given. Start
 * opens the port, then starts the workers and a ConnectionGate, whose arrivals Arrive queues in
 * m_ready. A worker in Work takes one and stays with it in Serve until the session ends. Serve
 * answers the upgrade, checks the ticket, then decodes audio frames and replies with partial and
 * final sentences as JSON. m_lock guards m_ready and m_sessions; m_heardMs is atomic because Serve
 * updates it without the lock.
 */
#include "server/speech_stream_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "runtime/base/url_codec.h"
#include "server/auth_ticket.h"
#include "server/listening_socket.h"
#include "server/server_log.h"
#include "server/voice_stream_decoder.h"
#include "server/ws_server_frames.h"

namespace vyx::server {
namespace {

constexpr size_t kMaxRequestBytes = 16384;
// In units of 16-bit samples; the end of a sentence must be below this to count as a pause.
constexpr double kQuietRms = 300.0;

// Steady time, so changes of the wall clock do not move deadlines. Arrive compares it with
// acceptedMs, which must come from the same clock.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Waits for fd to be ready for events until deadlineMs; false at the deadline or on an error.
bool WaitFor(int fd, short events, uint64_t deadlineMs) {
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadlineMs) return false;
        pollfd p{fd, events, 0};
        // Polls in slices of at most a second, which also keeps the cast to int in range: with
        // 2500 ms to go it waits 1000, 1000 and 500. After EINTR the time left is worked out
        // afresh.
        const int n = poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadlineMs - now, 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes 1 to 64 letters, digits or hyphens, so blanks, slashes and line breaks are refused before
// Serve logs the name.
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
    // Summed in double, as two squares of up to 2^30 can already overflow a 32-bit int. Samples
    // 300 and -300 give sqrt(180000 / 2) = 300.
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / count);
}

}  // namespace

// One client's socket (non-blocking), with TLS or without; every wait has a deadline.
class SpeechStreamService::Connection {
public:
    Connection(int fd, SSL* ssl, uint32_t writeMs) : m_fd(fd), m_ssl(ssl), m_writeMs(writeMs) {}
    // Frees the TLS state but not m_fd, which Work leaves to ConnectionGate::Close after Serve
    // returns.
    ~Connection() {
        if (m_ssl) SSL_free(m_ssl);
    }
    // Bytes read (0: closed, failed or nothing by deadlineMs).
    int Read(char* buffer, int size, uint64_t deadlineMs) {
        for (;;) {
            if (m_ssl) {
                // Reads before waiting: bytes already decrypted inside OpenSSL do not make the
                // socket readable, so polling first could wait for data that is there.
                const int got = SSL_read(m_ssl, buffer, size);
                if (got > 0) return got;
                if (!WaitForSsl(got, deadlineMs)) return 0;
            } else {
                const ssize_t got = recv(m_fd, buffer, static_cast<size_t>(size), 0);
                if (got > 0) return static_cast<int>(got);
                // A recv of 0 is the end of the stream, which is also how a plain connection ends
                // after Stop or Arrive shuts its socket down.
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
                if (!WaitFor(m_fd, POLLIN, deadlineMs)) return 0;
            }
        }
    }
    bool Write(const std::string& bytes) {
        // One deadline covers the whole message, however many pieces it takes, so a client that
        // stops reading holds its worker for about m_writeMs.
        const uint64_t deadline = NowMs() + m_writeMs;
        size_t at = 0;
        while (at < bytes.size()) {
            if (m_ssl) {
                // After a wait the same pointer and length are passed again, as OpenSSL asks of a
                // repeated SSL_write; at moves on only after success.
                const int put = SSL_write(m_ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
                if (put > 0) {
                    at += static_cast<size_t>(put);
                } else if (!WaitForSsl(put, deadline)) {
                    return false;
                }
            } else {
                const ssize_t put = send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (put > 0) {
                    at += static_cast<size_t>(put);
                } else if ((put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                           !WaitFor(m_fd, POLLOUT, deadline)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    // After a TLS call that returned result: waits for what it needs; false when it failed for good.
    bool WaitForSsl(int result, uint64_t deadlineMs) {
        // Must directly follow the TLS call on the same thread, whose error queue SSL_get_error
        // looks at. A TLS read can need the socket writable and a write can need it readable, so
        // the wait goes by the error, not by the call.
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ) return WaitFor(m_fd, POLLIN, deadlineMs);
        if (error == SSL_ERROR_WANT_WRITE) return WaitFor(m_fd, POLLOUT, deadlineMs);
        // The error queue belongs to the thread, and a worker goes on to other connections:
        // leftovers would make SSL_get_error misjudge their calls.
        ERR_clear_error();
        return false;
    }

    int m_fd;
    SSL* m_ssl;
    uint32_t m_writeMs;
};

SpeechStreamService::SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey)
    : SpeechStreamService(recognizer, std::move(appKey), Limits{}) {}

// Keeps a reference to recognizer, which must outlive the service. Nothing runs until Start.
SpeechStreamService::SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey, Limits limits)
    : m_recognizer(recognizer), m_appKey(std::move(appKey)), m_limits(limits) {}

// Stops the gate and joins the workers before the TLS context is freed.
SpeechStreamService::~SpeechStreamService() {
    Stop();
    if (m_ctx) SSL_CTX_free(m_ctx);
}

bool SpeechStreamService::Start(const std::string& host, uint16_t port, x509_st* cert, evp_pkey_st* key,
                                std::string* error) {
    if (cert && key) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (!m_ctx || SSL_CTX_use_certificate(m_ctx, cert) != 1 || SSL_CTX_use_PrivateKey(m_ctx, key) != 1)
            return false;
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        // A connection waiting for its request or its next bytes keeps no buffers.
        SSL_CTX_set_mode(m_ctx, SSL_MODE_RELEASE_BUFFERS);
        // Nor is any session kept for resumption but in the client's ticket.
        SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    }
    const BoundSocket bound = ListenTcp(host, port);
    if (bound.fd < 0) {
        if (error) *error = bound.error;
        return false;
    }
    m_port = bound.port;
    if (!m_ctx) ServerLog("speech: insecure: serving the speech service over plain TCP on port %u", m_port);
    // Both tables get their size before the first worker starts, since workers index them by their
    // own number, and keep it from then on.
    m_sessions.assign(m_limits.workers, Session{});
    m_heardMs = std::make_unique<std::atomic<uint64_t>[]>(m_limits.workers);
    for (size_t i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this, i] { Work(i); });
    // The gate starts last, so that an arrival finds the tables and workers in place.
    ConnectionGate::Limits gate;
    gate.connections = m_limits.connections;
    gate.requestMs = m_limits.handshakeMs;
    gate.headBytes = kMaxRequestBytes;
    m_gate = std::make_unique<ConnectionGate>(gate, m_ctx, [this](ConnectionGate::Arrival a) { Arrive(std::move(a)); });
    if (!m_gate->Start(bound.fd)) {
        if (error) *error = "cannot start the speech service's connection gate";
        return false;
    }
    return true;
}

void SpeechStreamService::Stop() {
    // The first caller does the work; a later one, such as the destructor after an explicit Stop,
    // returns at once.
    if (m_stopping.exchange(true)) return;
    if (m_gate) m_gate->Stop();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Shutting a socket down wakes a worker waiting on it; the descriptor stays open until
        // that worker is done with it.
        for (const Session& session : m_sessions)
            if (session.fd >= 0) shutdown(session.fd, SHUT_RDWR);
        for (ConnectionGate::Arrival& a : m_ready) ConnectionGate::Close(a);
        m_ready.clear();
        m_readyChanged.notify_all();
    }
    // Joined with m_lock released, because a worker leaving Serve needs it to clear its slot.
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
}

void SpeechStreamService::Arrive(ConnectionGate::Arrival arrival) {
    const uint64_t now = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // Stop empties m_ready once; an arrival queued after that would be left unclosed.
    if (m_stopping.load()) {
        ConnectionGate::Close(arrival);
        return;
    }
    m_ready.push_back(std::move(arrival));
    // Those that waited too long for a worker go, and the oldest beyond the bound.
    while (!m_ready.empty() && (now - m_ready.front().acceptedMs >= m_limits.handshakeMs ||
                                m_ready.size() > m_limits.queued)) {
        // The front has been queued longest. With queued at 2 and three fresh arrivals waiting,
        // one goes.
        ConnectionGate::Close(m_ready.front());
        m_ready.pop_front();
    }
    // Every worker busy: the session silent longest, if quiet long enough, makes room.
    size_t quietest = m_sessions.size();
    // The value m_sessions.size() stands for no choice. A free slot (fd below 0) restores it and
    // ends the search, as a worker can then take the request without any session being cut.
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i].fd < 0) {
            quietest = m_sessions.size();
            break;
        }
        if (m_sessions[i].cut || now - m_heardMs[i].load() < m_limits.quietMs) continue;
        if (quietest == m_sessions.size() || m_heardMs[i].load() < m_heardMs[quietest].load()) quietest = i;
    }
    if (quietest < m_sessions.size()) {
        ServerLog("speech: a session silent for %llu ms ends to serve a waiting request",
                  static_cast<unsigned long long>(now - m_heardMs[quietest].load()));
        shutdown(m_sessions[quietest].fd, SHUT_RDWR);
        // The slot stays taken until its worker leaves Serve; the mark keeps later arrivals from
        // choosing the same session again.
        m_sessions[quietest].cut = true;
    }
    m_readyChanged.notify_all();
}

void SpeechStreamService::Work(size_t index) {
    for (;;) {
        ConnectionGate::Arrival next;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_readyChanged.wait(guard, [&] { return !m_ready.empty() || m_stopping.load(); });
            if (m_stopping.load()) return;
            next = std::move(m_ready.front());
            m_ready.pop_front();
            // Filled in under the same lock as the pop, so Stop finds the socket either in m_ready
            // or here. The new time replaces that of the slot's previous session, which could make
            // this one look long silent.
            m_sessions[index] = Session{.fd = next.fd, .cut = false};
            m_heardMs[index].store(NowMs());
        }
        Serve(index, next);
        std::lock_guard<std::mutex> guard(m_lock);
        // The slot is emptied and the socket closed under one lock, so Stop and Arrive cannot shut
        // down a descriptor number that the system has since given to another connection.
        m_sessions[index] = Session{};
        ConnectionGate::Close(next);
    }
}

void SpeechStreamService::Serve(size_t worker, ConnectionGate::Arrival& arrival) {
    // The connection owns the TLS state from here.
    Connection connection(arrival.fd, std::exchange(arrival.ssl, nullptr), m_limits.writeMs);
    std::string input = std::move(arrival.input);
    const size_t headEnd = input.find("\r\n\r\n");
    char buffer[16384];
    UpgradeRequest request;
    const bool parsed = ParseUpgradeRequest(input.substr(0, headEnd), request);
    // Bytes the client sent behind the head stay in input and are read as its first frames.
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

    // After the 101 a refusal can no longer be an HTTP status: it goes out as JSON in a binary
    // frame (opcode 2), followed by a close frame (8).
    const auto reply = [&](const Json::Value& value) {
        return connection.Write(ServerFrame(2, Compact(value)));
    };
    const std::string name = Param(request, "voice_filename");
    // A stream speaks for the room it names: the ticket must have been issued for that room.
    const std::string refusal = AuthTicket::CheckAuthBuffer(
        Param(request, "authbuffer"), m_appKey, Param(request, "identifier"), Param(request, "sdkappid"),
        static_cast<uint32_t>(std::time(nullptr)), Param(request, "roomid"));
    Json::Value answer;
    // An empty refusal means the ticket was accepted. When ticket and name are both bad, the
    // ticket's message is the one sent.
    if (!refusal.empty() || !IsFileName(name)) {
        ServerLog("speech: refused (%s)", refusal.empty() ? "bad voice_filename" : refusal.c_str());
        answer["code"] = kAuthRefused;
        answer["message"] = refusal.empty() ? "bad voice_filename" : refusal;
        reply(answer);
        connection.Write(ServerFrame(8, ""));
        return;
    }
    // Any non-empty language passes; the value is logged and does not change the recognition.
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
        // Works through the complete frames in input before reading more, as one read can bring
        // several frames or part of one.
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
            // Other opcodes that get here, such as text and pong, are skipped.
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
            // A run covers the whole sentence again, so it waits for enough new samples. With a
            // step of 8000 and the last run at 9000, the next comes at 17000 or later.
            if (samples.size() < recognizedUpTo + kRecognizeEvery) continue;
            recognizedUpTo = samples.size();
            // Judges the last kPauseSamples samples alone; the size test comes first so that the
            // pointer cannot fall before the start of the samples.
            const bool paused =
                samples.size() >= kPauseSamples &&
                Rms(samples.data() + samples.size() - kPauseSamples, kPauseSamples) < kQuietRms;
            // Waits its turn behind other sessions instead of skipping; meanwhile this worker
            // reads nothing from its client.
            const std::string text = m_recognizer.Recognize(samples);
            const bool final = !text.empty() && (paused || samples.size() >= kLongestSentence);
            // Unchanged text is not sent again unless it is final, as the client must still learn
            // that the sentence ended. Hearing "a", "a", "a b" and, after a pause, "a b" sends
            // slice types 1, none, 1 and 2, all with the same index.
            if (!text.empty() && (text != sentenceText || final)) {
                sentenceText = text;
                Json::Value result;
                result["slice_type"] = final ? 2 : 1;
                result["index"] = index;
                result["voice_text_str"] = text;
                // Starts from an empty object, dropping the "ready" message of the first reply.
                answer = Json::Value(Json::objectValue);
                answer["code"] = 0;
                answer["result"] = result;
                ServerLog("speech: %s sentence %d: \"%s\"", final ? "final" : "partial", index, text.c_str());
                if (!reply(answer)) return;
            }
            if (final) ++index;
            // A pause or full length without words also restarts, so silence does not pile up, but
            // index stays and the numbering has no gap. recognizedUpTo goes back to 0 with it:
            // left at 48000, it would hold back the next sentence until that grew longer still.
            // headerSeen stays set, as the header comes once per stream.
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
        // Gives 0 after idleMs without bytes, when the client closes, or once Stop or Arrive has
        // shut the socket down; the session then ends without a close frame.
        const int got = connection.Read(buffer, sizeof(buffer), NowMs() + m_limits.idleMs);
        if (got <= 0) return;
        // Any bytes count, pings included, so the silence Arrive measures is that of the socket,
        // not of the voice.
        m_heardMs[worker].store(NowMs());
        input.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace vyx::server
