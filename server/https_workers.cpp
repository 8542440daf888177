#include "server/https_workers.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/http/retransmit_floor.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The slot of the connection the current worker thread serves, and the pool it belongs to.
struct Current {
    std::mutex* lock = nullptr;
    int* fd = nullptr;
    bool* working = nullptr;
    std::atomic<uint64_t>* moved = nullptr;
    HttpsWorkers* pool = nullptr;
    size_t index = 0;
};
thread_local Current t_current;

constexpr int kWatchEveryMs = 200;
// A connection taken on less than this long ago is not replaced by its source's new one (ms).
constexpr uint64_t kYoungMs = 200;

// The IPv4 address (network order) of the peer of socket fd, also when mapped into IPv6; 0 for none.
uint32_t PeerV4(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    if (peer.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (peer.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6)) return 0;
    uint32_t v4 = 0;
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return v4;
}

}  // namespace

HttpsWorkers::HttpsWorkers(Limits limits, std::shared_ptr<Gate> gate)
    : m_limits(limits),
      m_gate(std::move(gate)),
      m_slots(limits.workers),
      m_moved(std::make_unique<std::atomic<uint64_t>[]>(limits.workers)) {
    for (size_t i = 0; i < m_limits.workers; ++i) m_threads.emplace_back([this, i] { Work(i); });
    m_watchdog = std::thread([this] { Watchdog(); });
}

HttpsWorkers::~HttpsWorkers() {
    shutdown();
}

void HttpsWorkers::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> guard(m_gate->lock);
    m_gate->changed.wait(guard,
                         [&] { return m_queue.size() < m_limits.queued || m_gate->stopping || m_shutdown; });
    if (m_shutdown) return;  // the pool is gone: nothing serves it any more
    // A stopping server still serves what it accepted (its connection ends at once): the queue may
    // grow past its bound only then.
    m_queue.push_back(std::move(fn));
    m_gate->changed.notify_all();
}

void HttpsWorkers::shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_gate->lock);
        if (m_shutdown && m_threads.empty()) return;
        m_shutdown = true;
        m_gate->changed.notify_all();
    }
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    {
        std::lock_guard<std::mutex> guard(m_gate->lock);
        m_watchdogEnd = true;
        m_gate->changed.notify_all();
    }
    if (m_watchdog.joinable()) m_watchdog.join();
}

void HttpsWorkers::Work(size_t index) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_gate->lock);
            m_gate->changed.wait(guard, [&] { return !m_queue.empty() || m_shutdown; });
            if (m_queue.empty()) return;  // shut down with nothing left to serve
            task = std::move(m_queue.front());
            m_queue.pop_front();
            const uint64_t now = NowMs();
            m_slots[index] = Slot{.startMs = now, .busy = true, .progressMs = now, .lastMovedMs = now};
            m_moved[index].store(0);
            m_gate->changed.notify_all();
        }
        t_current = Current{&m_gate->lock, &m_slots[index].fd, &m_slots[index].working, &m_moved[index], this, index};
        task();
        t_current = Current{};
        std::lock_guard<std::mutex> guard(m_gate->lock);
        if (m_slots[index].fd >= 0) close(m_slots[index].fd);
        m_slots[index] = Slot{};
    }
}

void HttpsWorkers::Watchdog() {
    std::unique_lock<std::mutex> guard(m_gate->lock);
    while (!m_watchdogEnd) {
        m_gate->changed.wait_for(guard, std::chrono::milliseconds(kWatchEveryMs));
        const uint64_t now = NowMs();
        size_t busy = 0;
        for (const Slot& slot : m_slots) busy += slot.busy ? 1 : 0;
        const bool crowded = !m_queue.empty() || m_limits.workers - busy < m_limits.crowdedFree;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (!slot.busy || slot.cut || slot.fd < 0) continue;
            const uint64_t moved = m_moved[i].load();
            if (moved != slot.lastMoved) {
                slot.lastMoved = moved;
                slot.lastMovedMs = now;
            }
            if (slot.working || moved - slot.progressBytes >= kProgressBytes) {
                slot.progressBytes = moved;
                slot.progressMs = now;
            }
            if (slot.working) continue;
            // A stopping server does not wait out the keep-alive of connections idle between requests.
            const bool stopping = m_gate->stopping || m_shutdown;
            const bool tooLong = now - slot.startMs >= m_limits.connectionLifeMs;
            const bool trickling = crowded && now - slot.progressMs >= m_limits.crowdedLifeMs;
            const bool handshakeLate = !slot.handshaken && now - slot.startMs >= m_limits.handshakeMs;
            if (!stopping && !tooLong && !trickling && !handshakeLate) continue;
            // Shutting the socket down wakes the worker's read or write, which then fails and ends
            // the connection; the descriptor itself is closed by its owner.
            ::shutdown(slot.fd, SHUT_RDWR);
            slot.cut = true;
            ServerLog("https: connection cut after %llu ms (%s)",
                      static_cast<unsigned long long>(now - slot.startMs),
                      stopping        ? "the server stops"
                      : tooLong       ? "too long"
                      : handshakeLate ? "handshake not done in time"
                                      : "trickling while workers are crowded");
        }
    }
}

void HttpsWorkers::KeepShare(size_t index, uint64_t nowMs) {
    const Slot& mine = m_slots[index];
    if (mine.source == 0) return;
    size_t held = 0, handshaking = 0;
    size_t quietest = index;
    uint64_t quietestSinceMs = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& s = m_slots[i];
        if (i == index || !s.busy || s.cut || s.fd < 0 || s.working || s.source != mine.source) continue;
        ++held;
        handshaking += s.handshaken ? 0 : 1;
        // (Bytes moved since the watchdog last looked count as moved now.)
        const uint64_t quietSinceMs = m_moved[i].load() != s.lastMoved ? nowMs : s.lastMovedMs;
        if (nowMs - s.startMs >= kYoungMs && (quietest == index || quietSinceMs < quietestSinceMs)) {
            quietest = i;
            quietestSinceMs = quietSinceMs;
        }
    }
    // All of them taken on a moment ago: the new one waits its turn only behind handshakes.
    if (held < m_limits.perSource || (quietest == index && handshaking < m_limits.perSource)) return;
    ::shutdown(m_slots[quietest].fd, SHUT_RDWR);
    m_slots[quietest].cut = true;
    ServerLog("https: connection cut: its source holds %zu workers idle or in handshakes (%s)", held + 1,
              quietest == index ? "the new one" : "the one quiet longest");
}

void HttpsWorkers::OnTlsInfo(const ssl_st* ssl, int where, int) {
    if (!t_current.lock) return;
    if (where & SSL_CB_HANDSHAKE_DONE) {
        std::lock_guard<std::mutex> guard(*t_current.lock);
        t_current.pool->m_slots[t_current.index].handshaken = true;
        return;
    }
    if (!(where & SSL_CB_HANDSHAKE_START)) return;
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(*t_current.lock);
    if (*t_current.fd >= 0) return;
    *t_current.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (*t_current.fd >= 0) {
        t_current.pool->m_slots[t_current.index].source = PeerV4(fd);
        t_current.pool->KeepShare(t_current.index, NowMs());
    }
    // The socket's bytes are counted on their way through its BIO (one for both directions).
    BIO* bio = SSL_get_rbio(ssl);
    if (!bio) return;
    BIO_set_callback_ex(bio, &HttpsWorkers::CountBytes);
    BIO_set_callback_arg(bio, reinterpret_cast<char*>(t_current.moved));
}

long HttpsWorkers::CountBytes(BIO* bio, int oper, const char*, size_t, int, long, int ret,
                              size_t* processed) {
    const bool done = (oper & BIO_CB_RETURN) != 0;
    const int kind = oper & ~BIO_CB_RETURN;
    if (done && ret > 0 && processed && (kind == BIO_CB_READ || kind == BIO_CB_WRITE)) {
        if (auto* moved = reinterpret_cast<std::atomic<uint64_t>*>(BIO_get_callback_arg(bio)))
            moved->fetch_add(*processed, std::memory_order_relaxed);
    }
    return done ? ret : 1;
}

httplib::Server::Handler HttpsWorkers::Serving(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const Current current = t_current;
        const auto mark = [&](bool working) {
            if (!current.lock) return;
            std::lock_guard<std::mutex> guard(*current.lock);
            *current.working = working;
            // Its answer is yet to be written: the connection counts as having just moved.
            if (!working) current.pool->m_slots[current.index].lastMovedMs = NowMs();
        };
        mark(true);
        // The answer leaves with the retransmission floor the connection's round trip asks for: on a
        // narrow link the queue the answer meets is the one the request just came through.
        if (current.lock) {
            std::lock_guard<std::mutex> guard(*current.lock);
            const int fd = *current.fd;
            if (fd >= 0) vyx::http::RetransmitFloor::Apply(fd, vyx::http::RetransmitFloor::ForSocket(fd));
        }
        struct Unmark {
            const std::function<void(bool)> mark;
            ~Unmark() { mark(false); }
        } unmark{mark};
        handler(req, res);
    };
}

httplib::Server::HandlerWithContentReader HttpsWorkers::ServingWithBody(BodyHandler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        std::string body;
        if (req.has_header("Content-Length")) body.reserve(req.get_header_value<uint64_t>("Content-Length"));
        const bool whole = reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        if (!whole) {
            if (res.status == -1) res.status = 400;  // (the library sets 413 for a body over its limit)
            return;
        }
        body.shrink_to_fit();  // a body of undeclared length (chunked) keeps no room to spare either
        Serving([&](const httplib::Request& served, httplib::Response& answer) {
            handler(served, answer, std::move(body));
        })(req, res);
    };
}

void HttpsWorkers::Watch(ssl_ctx_st* ctx) {
    SSL_CTX_set_info_callback(ctx, &HttpsWorkers::OnTlsInfo);
}

}  // namespace vyx::server
