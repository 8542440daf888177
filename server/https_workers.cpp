#include "server/https_workers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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

// The slot of the connection the current worker thread serves.
struct Current {
    std::mutex* lock = nullptr;
    int* fd = nullptr;
    bool* working = nullptr;
};
thread_local Current t_current;

constexpr int kWatchEveryMs = 200;
// The longest request head (the HTTP library takes request lines of up to 8 KiB).
constexpr size_t kHeadBytes = 8192;

// Waits until fd is ready for events or deadlineMs passes; false at the deadline or on an error.
bool WaitFor(int fd, short events, uint64_t deadlineMs) {
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadlineMs) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(deadlineMs - now));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One served connection as the HTTP library reads and writes it: first what the gate read with the
// request head, then the TLS connection, each read and write bounded by its time-out. The socket stays
// non-blocking; the waits are this stream's own.
class TlsStream final : public httplib::Stream {
public:
    TlsStream(int fd, SSL* ssl, std::string input, int readMs, int writeMs, std::atomic<uint64_t>& moved)
        : m_fd(fd), m_ssl(ssl), m_input(std::move(input)), m_readMs(readMs), m_writeMs(writeMs), m_moved(moved) {}

    bool is_readable() const override {
        return m_at < m_input.size() || SSL_pending(m_ssl) > 0 || WaitFor(m_fd, POLLIN, NowMs() + m_readMs);
    }
    bool is_writable() const override { return WaitFor(m_fd, POLLOUT, NowMs() + m_writeMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_at < m_input.size()) {
            const size_t n = std::min(size, m_input.size() - m_at);
            std::memcpy(ptr, m_input.data() + m_at, n);
            m_at += n;
            return static_cast<ssize_t>(n);
        }
        const uint64_t deadline = NowMs() + static_cast<uint64_t>(m_readMs);
        for (;;) {
            const int n = SSL_read(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
            if (n > 0) {
                m_moved.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                return n;
            }
            const int error = SSL_get_error(m_ssl, n);
            ERR_clear_error();
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (!Wait(error, deadline)) return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (size == 0) return 0;
        const uint64_t deadline = NowMs() + static_cast<uint64_t>(m_writeMs);
        for (;;) {
            const int n = SSL_write(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
            if (n > 0) {
                m_moved.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                return n;
            }
            const int error = SSL_get_error(m_ssl, n);
            ERR_clear_error();
            if (!Wait(error, deadline)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, ip, port); }
    // The library's own waits (select, limited to descriptors below FD_SETSIZE) are not used: this
    // stream waits for itself, and the socket may be numbered far above that.
    socket_t socket() const override { return INVALID_SOCKET; }

    // What the gate read that the request did not take (a client's next request sent early).
    std::string Leftover() const { return m_input.substr(m_at); }

private:
    bool Wait(int error, uint64_t deadlineMs) const {
        if (error == SSL_ERROR_WANT_READ) return WaitFor(m_fd, POLLIN, deadlineMs);
        if (error == SSL_ERROR_WANT_WRITE) return WaitFor(m_fd, POLLOUT, deadlineMs);
        return false;
    }
    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        char text[INET_ADDRSTRLEN] = {};
        if (get(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 && addr.sin_family == AF_INET) {
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
            port = ntohs(addr.sin_port);
        }
        ip = text;
    }

    int m_fd;
    SSL* m_ssl;
    std::string m_input;
    size_t m_at = 0;
    int m_readMs;
    int m_writeMs;
    std::atomic<uint64_t>& m_moved;
};

}  // namespace

HttpsWorkers::HttpsWorkers(Limits limits, ssl_ctx_st* ctx, ServeRequest serve)
    : m_limits(limits),
      m_ctx(ctx),
      m_serve(std::move(serve)),
      m_slots(limits.workers),
      m_moved(std::make_unique<std::atomic<uint64_t>[]>(limits.workers)) {}

HttpsWorkers::~HttpsWorkers() {
    Stop();
}

bool HttpsWorkers::Start(int listenFd) {
    ConnectionGate::Limits gate;
    gate.connections = m_limits.connections;
    gate.requestMs = m_limits.requestMs;
    gate.idleMs = m_limits.keepAliveMs;
    gate.headBytes = kHeadBytes;
    m_gate = std::make_unique<ConnectionGate>(gate, m_ctx, [this](ConnectionGate::Arrival a) { Arrive(std::move(a)); });
    for (size_t i = 0; i < m_limits.workers; ++i) m_threads.emplace_back([this, i] { Work(i); });
    m_watchdog = std::thread([this] { Watchdog(); });
    return m_gate->Start(listenFd);
}

void HttpsWorkers::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping && m_threads.empty()) return;
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_gate) m_gate->Stop();
    {
        // A stopping server does not wait for the requests it serves: their connections end at once.
        std::lock_guard<std::mutex> guard(m_lock);
        for (Slot& slot : m_slots)
            if (slot.fd >= 0 && !slot.cut) {
                ::shutdown(slot.fd, SHUT_RDWR);
                slot.cut = true;
            }
        for (ConnectionGate::Arrival& a : m_queue) ConnectionGate::Close(a);
        m_queue.clear();
    }
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    if (m_watchdog.joinable()) m_watchdog.join();
}

void HttpsWorkers::Arrive(ConnectionGate::Arrival arrival) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopping) {
        ConnectionGate::Close(arrival);
        return;
    }
    m_queue.push_back(std::move(arrival));
    while (m_queue.size() > m_limits.queued) {
        ServerLog("https: a request dropped: %zu wait for a worker already", m_limits.queued);
        ConnectionGate::Close(m_queue.front());
        m_queue.pop_front();
    }
    m_changed.notify_all();
}

void HttpsWorkers::Work(size_t index) {
    for (;;) {
        ConnectionGate::Arrival next;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [&] { return !m_queue.empty() || m_stopping; });
            if (m_stopping) return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
            const uint64_t now = NowMs();
            m_slots[index] = Slot{.startMs = now, .fd = next.fd, .cut = false, .working = false,
                                  .progressBytes = 0, .progressMs = now};
            m_moved[index].store(0);
            m_changed.notify_all();
        }
        if (ServeOne(index, next))
            m_gate->GiveBack(std::move(next));
        else
            ConnectionGate::Close(next);
    }
}

bool HttpsWorkers::ServeOne(size_t index, ConnectionGate::Arrival& arrival) {
    TlsStream stream(arrival.fd, arrival.ssl, std::move(arrival.input), m_limits.readTimeoutMs,
                     m_limits.writeTimeoutMs, m_moved[index]);
    const bool closeAfter = arrival.served + 1 >= m_limits.keepAliveRequests;
    bool closed = false;
    t_current = Current{&m_lock, &m_slots[index].fd, &m_slots[index].working};
    const bool served = m_serve(stream, closeAfter, closed);
    t_current = Current{};
    arrival.input = stream.Leftover();
    ++arrival.served;
    std::lock_guard<std::mutex> guard(m_lock);
    const bool cut = m_slots[index].cut;
    m_slots[index] = Slot{};
    return served && !closed && !closeAfter && !cut && !m_stopping;
}

void HttpsWorkers::Watchdog() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopping) {
        m_changed.wait_for(guard, std::chrono::milliseconds(kWatchEveryMs));
        const uint64_t now = NowMs();
        size_t busy = 0;
        for (const Slot& slot : m_slots) busy += slot.fd >= 0 ? 1 : 0;
        const bool crowded = !m_queue.empty() || m_limits.workers - busy < m_limits.crowdedFree;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (slot.fd < 0 || slot.cut) continue;
            const uint64_t moved = m_moved[i].load();
            if (slot.working || moved - slot.progressBytes >= kProgressBytes) {
                slot.progressBytes = moved;
                slot.progressMs = now;
            }
            if (slot.working) continue;
            const bool tooLong = now - slot.startMs >= m_limits.connectionLifeMs;
            const bool trickling = crowded && now - slot.progressMs >= m_limits.crowdedLifeMs;
            if (!tooLong && !trickling) continue;
            // Shutting the socket down wakes the worker's read or write, which then fails and ends
            // the connection; the descriptor itself is closed by its worker.
            ::shutdown(slot.fd, SHUT_RDWR);
            slot.cut = true;
            ServerLog("https: connection cut after %llu ms (%s)", static_cast<unsigned long long>(now - slot.startMs),
                      tooLong ? "too long" : "trickling while workers are crowded");
        }
    }
}

httplib::Server::Handler HttpsWorkers::Serving(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const Current current = t_current;
        const auto mark = [&](bool working) {
            if (!current.lock) return;
            std::lock_guard<std::mutex> guard(*current.lock);
            *current.working = working;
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

}  // namespace vyx::server
