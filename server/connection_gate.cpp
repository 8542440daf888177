/*
 * Runs one epoll loop that holds connections until a request head is whole, then passes them to a
 * callback. New and given-back connections both enter through Admit, which registers them and
 * calls Handle; Handle lets Advance carry them through peek, handshake and reading, then keeps,
 * drops or delivers them. The entry map, the order list and the two counters belong to the loop
 * thread and must change together; Stop touches them once that thread is joined. Other threads
 * reach the loop through m_lock and an eventfd. Epoll events carry ids that are not reused, so a
 * late event for a dropped connection finds nothing.
 */
#include "server/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "server/server_log.h"

namespace vyx::server {
namespace {

// Both the longest epoll wait and the least time between two deadline sweeps, so a connection may
// outlive its deadline by about this much.
constexpr int kTickMs = 100;
constexpr uint64_t kListenId = 0;  // epoll's mark for the listening socket
constexpr uint64_t kWakeId = ~uint64_t{0};
constexpr size_t kRecordHead = 5;                   // a TLS record's type, version and length
constexpr size_t kLargestRecord = 5 + (16u << 10);  // a record's head and its longest plain body

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

ConnectionGate::ConnectionGate(Limits limits, ssl_ctx_st* ctx, Deliver deliver)
    : m_limits(limits), m_ctx(ctx), m_deliver(std::move(deliver)), m_peek(kLargestRecord) {}

ConnectionGate::~ConnectionGate() {
    Stop();
}

// On failure the descriptors stay in the members, listenFd included, and Stop closes them.
bool ConnectionGate::Start(int listenFd) {
    m_listen = listenFd;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0) return false;
    // Level-triggered, unlike the connections: a backlog that Accept leaves unfinished is reported
    // again in the next round.
    epoll_event listen{.events = EPOLLIN, .data = {.u64 = kListenId}};
    epoll_event wake{.events = EPOLLIN, .data = {.u64 = kWakeId}};
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &listen) != 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0)
        return false;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

// Must not run on the gate's own thread, so not from deliver, since it joins that thread. A second
// call finds nothing left to do.
void ConnectionGate::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    // The loop has ended, so its entries can be touched here. The ids are copied first because
    // Forget erases from the map being walked.
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : m_entries) ids.push_back(id);
    for (uint64_t id : ids) Forget(id, true);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Arrival& conn : m_givenBack) Close(conn);
        m_givenBack.clear();
    }
    // Closed last, as Forget still uses m_epoll to take each connection out.
    for (int* fd : {&m_listen, &m_epoll, &m_wake}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// The socket must still be non-blocking: Advance reads until it would block, and a blocking read
// would hold up every connection here.
void ConnectionGate::GiveBack(Arrival connection) {
    // (Under the lock: once the gate stops, nothing is taken back and its wake-up may be closed.)
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stop) {
        Close(connection);
        return;
    }
    m_givenBack.push_back(std::move(connection));
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
}

void ConnectionGate::Close(Arrival& connection) {
    // SSL_free leaves a descriptor set with SSL_set_fd open, so the socket is closed separately.
    // Clearing both fields makes a second Close harmless.
    if (connection.ssl) SSL_free(connection.ssl);
    if (connection.fd >= 0) close(connection.fd);
    connection.ssl = nullptr;
    connection.fd = -1;
}

size_t ConnectionGate::Waiting() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting;
}

void ConnectionGate::Loop() {
    std::vector<epoll_event> events(256);
    uint64_t lastTick = NowMs();
    for (;;) {
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), kTickMs);
        if (n < 0 && errno != EINTR) break;
        std::vector<Arrival> givenBack;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) break;
            // Swapped out so that the lock is not held during Admit, which can reach deliver and
            // from there GiveBack, which takes the same lock. One given back after this swap waits
            // for the next round, at most kTickMs of waiting even if its wake-up is consumed
            // below.
            givenBack.swap(m_givenBack);
        }
        uint64_t now = NowMs();
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == kWakeId) {
                // Reading resets the eventfd's counter; otherwise the level-triggered wake-up
                // would fire again at once.
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = read(m_wake, &count, sizeof count);
            } else if (id == kListenId) {
                Accept(now);
            } else {
                Handle(id);
            }
        }
        for (Arrival& conn : givenBack) Admit(std::move(conn), Stage::kRequest, now + m_limits.idleMs);
        // Taken again, since handshakes and deliveries above may have used up time.
        now = NowMs();
        if (now - lastTick >= kTickMs) {
            lastTick = now;
            std::vector<uint64_t> late;
            for (const auto& [id, entry] : m_entries)
                if (now >= entry.deadlineMs) late.push_back(id);
            for (uint64_t id : late) {
                const Entry& entry = m_entries.at(id);
                if (entry.conn.served == 0) {
                    const auto* from = reinterpret_cast<const uint8_t*>(&entry.conn.source);
                    ServerLog("connection from %u.%u.%u.%u cut: %s not done within %u ms of its accept", from[0],
                              from[1], from[2], from[3],
                              entry.stage == Stage::kRequest ? "its request head" : "its handshake",
                              m_limits.requestMs);
                }
                Forget(id, true);
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting = m_entries.size();
    }
}

void ConnectionGate::Accept(uint64_t nowMs) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the connection waiting longest makes room, else the new one waits
            // in the listen backlog for the next round.
            if ((errno == EMFILE || errno == ENFILE) && DropLongestWaiting("out of descriptors")) continue;
            return;
        }
        // Answers go out as they are written: none waits for the acknowledgement of the one before
        // (Nagle's rule).
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Arrival conn;
        conn.fd = fd;
        conn.source = peer.sin_addr.s_addr;
        conn.acceptedMs = nowMs;
        Admit(std::move(conn), m_ctx ? Stage::kHello : Stage::kRequest, nowMs + m_limits.requestMs);
    }
}

// m_order runs from oldest to newest wait, so the first match is the one to go. A given-back
// connection was admitted under a new id at the back, so its age here counts from its return, not
// from its accept.
bool ConnectionGate::DropLongestWaiting(const char* why, bool tlsOnly) {
    auto at = m_order.begin();
    while (tlsOnly && at != m_order.end() && !m_entries.at(*at).conn.ssl) ++at;
    if (at == m_order.end()) return false;
    const uint64_t id = *at;
    const Entry& entry = m_entries.at(id);
    const auto* from = reinterpret_cast<const uint8_t*>(&entry.conn.source);
    ServerLog("connection from %u.%u.%u.%u dropped after %llu ms (%s): the one waiting longest goes", from[0],
              from[1], from[2], from[3], static_cast<unsigned long long>(NowMs() - entry.conn.acceptedMs), why);
    Forget(id, true);
    return true;
}

void ConnectionGate::Admit(Arrival conn, Stage stage, uint64_t deadlineMs) {
    // Room is made before the new entry is listed, so the new one cannot be picked. With a limit
    // of 4096 and 4096 waiting, one goes and the count returns to 4096.
    if (m_entries.size() >= m_limits.connections) DropLongestWaiting("too many connections waiting");
    const uint64_t id = m_nextId++;
    const int fd = conn.fd;
    m_order.push_back(id);
    Entry& entry = m_entries[id];
    entry.conn = std::move(conn);
    entry.stage = stage;
    // Set once and not extended as the stage advances: for a new connection, handshake and request
    // head share the one requestMs.
    entry.deadlineMs = deadlineMs;
    entry.order = std::prev(m_order.end());
    // A given-back connection may bring bytes of its next request; they are counted here because
    // Handle adds only what Advance appends.
    m_inputBytes += entry.conn.input.size();
    if (entry.conn.ssl) ++m_tlsStates;
    // Edge-triggered: a first record that has only begun stays in the system's queue without waking
    // this loop again until more of it comes.
    epoll_event event{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, .data = {.u64 = id}};
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        Forget(id, true);
        return;
    }
    // Tried at once, without waiting for an event: a next request already in input, or decrypted
    // inside the TLS state, would cause none on the socket.
    Handle(id);
}

void ConnectionGate::Handle(uint64_t id) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    const size_t before = it->second.conn.input.size();
    const Progress progress = Advance(it->second);
    m_inputBytes += it->second.conn.input.size() - before;
    if (progress == Progress::kMore) {
        // This may drop the very connection just handled, so the iterator must not be used after
        // the loop.
        while (m_inputBytes > m_limits.inputBytes && DropLongestWaiting("too many request bytes waiting")) {
        }
        return;
    }
    if (progress == Progress::kFailed) {
        Forget(id, true);
        return;
    }
    // The counters are settled here and the entry is left with an empty Arrival, so that Forget
    // subtracts nothing a second time.
    m_inputBytes -= it->second.conn.input.size();
    if (it->second.conn.ssl) --m_tlsStates;
    Arrival conn = std::move(it->second.conn);
    it->second.conn = Arrival{};
    Forget(id, false);
    // The socket stays open with its receiver, so closing does not unregister it; still
    // registered, it could not be added again when given back.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, conn.fd, nullptr);
    m_deliver(std::move(conn));
}

// Falls through from stage to stage as far as the bytes at hand allow. kMore has to mean that the
// socket would block or the first record is incomplete, because edge-triggered epoll does not
// repeat an event for bytes left unread.
ConnectionGate::Progress ConnectionGate::Advance(Entry& entry) {
    Arrival& conn = entry.conn;
    if (entry.stage == Stage::kHello) {
        // Peeking leaves the bytes queued for SSL_accept to read.
        const ssize_t n = recv(conn.fd, m_peek.data(), m_peek.size(), MSG_PEEK);
        if (n == 0) return Progress::kFailed;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Progress::kMore : Progress::kFailed;
        const size_t got = static_cast<size_t>(n);
        // The handshake begins once the client's first record is whole (anything that is no TLS
        // record is left to the handshake to refuse).
        if (got < kRecordHead) return Progress::kMore;
        // The length is big-endian in bytes 3 and 4: 0x02 and 0x00 give 5 + 512 = 517, so 300
        // bytes peeked means waiting for more.
        const size_t record = kRecordHead + ((size_t{m_peek[3]} << 8) | m_peek[4]);
        if (m_peek[0] == 0x16 && record <= kLargestRecord && got < record) return Progress::kMore;
        // This connection has no TLS state yet, so it cannot be the one dropped and entry stays
        // valid.
        if (m_tlsStates >= m_limits.tlsStates) DropLongestWaiting("too many handshakes waiting", true);
        conn.ssl = SSL_new(m_ctx);
        // Counted before SSL_set_fd can fail, since Forget subtracts one whenever ssl is set.
        if (conn.ssl) ++m_tlsStates;
        if (!conn.ssl || SSL_set_fd(conn.ssl, conn.fd) != 1) return Progress::kFailed;
        entry.stage = Stage::kHandshake;
    }
    if (entry.stage == Stage::kHandshake) {
        const int done = SSL_accept(conn.ssl);
        if (done != 1) {
            const int error = SSL_get_error(conn.ssl, done);
            // OpenSSL's error queue belongs to the thread, which all connections here share; an
            // error left in it could make another connection's SSL_get_error report a failure.
            ERR_clear_error();
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? Progress::kMore
                                                                                 : Progress::kFailed;
        }
        entry.stage = Stage::kRequest;
    }
    char buffer[4096];
    for (;;) {
        // Looked for before reading, so a head already held needs no further bytes. It also comes
        // before the size check: with headBytes 16384, an input of exactly 16384 bytes is read
        // once more, up to 20480, and passes if that completes the head.
        if (conn.input.find("\r\n\r\n") != std::string::npos) return Progress::kWhole;
        if (conn.input.size() > m_limits.headBytes) return Progress::kFailed;
        int got = 0;
        if (conn.ssl) {
            got = SSL_read(conn.ssl, buffer, sizeof buffer);
            if (got <= 0) {
                const int error = SSL_get_error(conn.ssl, got);
                ERR_clear_error();
                return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? Progress::kMore
                                                                                     : Progress::kFailed;
            }
        } else {
            const ssize_t n = recv(conn.fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Progress::kMore;
            if (n <= 0) return Progress::kFailed;
            got = static_cast<int>(n);
        }
        conn.input.append(buffer, static_cast<size_t>(got));
    }
}

// With close false the caller has already moved the connection out, and just the bookkeeping goes.
// An unknown id is ignored.
void ConnectionGate::Forget(uint64_t id, bool close) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    m_order.erase(it->second.order);
    m_inputBytes -= it->second.conn.input.size();
    if (it->second.conn.ssl) --m_tlsStates;
    if (close) {
        if (it->second.conn.fd >= 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.conn.fd, nullptr);
        Close(it->second.conn);
    }
    m_entries.erase(it);
}

}  // namespace vyx::server
