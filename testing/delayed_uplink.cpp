/*
 * Carries members' UDP datagrams and TCP streams to a server on the loopback device, late on the
 * way up and without added delay on the way back. The constructor opens a listening socket for
 * each protocol in use and starts one thread in Loop. Each round sends what is due, drops ended
 * connections, rebuilds the poll list, waits, and then takes in new data. Bytes from a member get
 * a due time from State::Due and wait in a queue of their own member or connection. Until the
 * thread is joined, the queues and sockets in State belong to it; other threads touch only the
 * atomics.
 */
#include "testing/delayed_uplink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <random>

#include "testing/loopback_peer.h"

namespace vyx::testing {

namespace {

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A non-blocking socket with the uplink's mark; -1 on failure.
int MarkedSocket(int type) {
    // Non-blocking because one thread serves all the sockets: the receive loops run until a call
    // fails, and a blocking call would stall the other members.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const uint32_t mark = DelayedUplink::kMark;
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A marked socket of type bound to a free loopback port (a listening one for streams); its port in
// *port, or -1.
int Listen(int type, uint16_t* port) {
    const int fd = MarkedSocket(type);
    if (fd < 0) return -1;
    // Port 0 lets the kernel choose a free port, which getsockname then writes back into the same
    // address.
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// One datagram, or whatever a single recv took from a stream, with the steady-clock time in
// microseconds from which it may leave.
struct Held {
    int64_t dueUs;
    std::vector<uint8_t> bytes;
};

}  // namespace

struct DelayedUplink::State {
    struct Datagrams {
        sockaddr_in from{};
        int up = -1;  // connected to the server
        std::deque<Held> held;
        int64_t lastDueUs = 0;
    };
    // Holds plain descriptors and has no destructor that closes them, so a Connection can be moved
    // into the list. Whoever drops one closes both sides.
    struct Connection {
        int member = -1;
        int up = -1;
        bool connected = false;     // the connection to the server is made
        std::deque<Held> held;      // the member's bytes on their way to the server
        std::vector<uint8_t> back;  // the server's bytes the member has not taken yet
        int64_t lastDueUs = 0;
        // Marks the connection for removal at the next round. Removing it on the spot would leave
        // pointers in Loop's owners dangling.
        bool ended = false;
    };
    std::map<uint64_t, Datagrams> datagrams;  // by the member's address and port
    // A list, like the map above, keeps its elements in place while others are added, so the
    // pointers Loop gathers before polling stay good.
    std::list<Connection> connections;
    std::mt19937 rng{0x77e};
    std::uniform_int_distribution<int64_t> extra;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> forwarded{0};

    // When what a member sent now leaves: the delay plus its drawn extra, never before what came
    // ahead of it.
    int64_t Due(int64_t delayUs, int64_t* lastDueUs) {
        *lastDueUs = std::max(NowUs() + delayUs + extra(rng), *lastDueUs);
        // Stored as well as returned, so the next call starts from it. With a delay of 40 ms,
        // bytes at 0 ms drawing 50 leave at 90; bytes at 2 ms drawing 10 would leave at 52 and are
        // raised to 90.
        return *lastDueUs;
    }
};

DelayedUplink::DelayedUplink(uint16_t udpPort, uint16_t tcpPort, int delayMs, int jitterMs)
    : m_serverUdp(udpPort), m_serverTcp(tcpPort), m_delayMs(delayMs), m_jitterMs(jitterMs) {
    // A server port of 0 leaves that protocol out: no socket is opened and its descriptor stays
    // -1.
    if ((udpPort != 0 && (m_udp = Listen(SOCK_DGRAM, &m_udpPort)) < 0) ||
        (tcpPort != 0 && (m_tcp = Listen(SOCK_STREAM, &m_tcpPort)) < 0)) {
        m_error =
            std::string("cannot listen with marked sockets on the loopback device: ") + std::strerror(errno);
        return;
    }
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    m_state = new State;
    // Set before the thread starts, since Loop draws from it without a lock. A jitter of 60 ms
    // gives 0 to 60000 us, both ends included; a negative one counts as 0.
    m_state->extra = std::uniform_int_distribution<int64_t>(0, int64_t{std::max(0, jitterMs)} * 1000);
    m_thread = std::thread([this] { Loop(); });
}

DelayedUplink::~DelayedUplink() {
    if (m_thread.joinable()) {
        m_state->stop = true;
        // Wakes a poll that could otherwise sleep for up to a second. The byte stays unread in the
        // pipe, so polling cannot block again before stop is seen.
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    // Safe to walk without a lock only after the join. The pointer is null when the constructor
    // gave up early.
    if (m_state != nullptr) {
        for (auto& [key, member] : m_state->datagrams)
            if (member.up >= 0) close(member.up);
        for (State::Connection& c : m_state->connections) {
            if (c.member >= 0) close(c.member);
            if (c.up >= 0) close(c.up);
        }
        delete m_state;
    }
    for (const int fd : {m_udp, m_tcp, m_wake[0], m_wake[1]})
        if (fd >= 0) close(fd);
}

std::vector<std::string> DelayedUplink::RedirectRules() const {
    std::vector<std::string> rules;
    const std::pair<const char*, std::pair<uint16_t, uint16_t>> ways[] = {{"udp", {m_serverUdp, m_udpPort}},
                                                                          {"tcp", {m_serverTcp, m_tcpPort}}};
    for (const auto& [protocol, ports] : ways) {
        // A protocol left out has no listening port to redirect to.
        if (ports.first == 0) continue;
        rules.push_back("-t nat -A OUTPUT -p " + std::string(protocol) + " -d 127.0.0.1 --dport " +
                        std::to_string(ports.first) + " -m mark ! --mark " + std::to_string(kMark) +
                        " -j DNAT --to-destination 127.0.0.1:" + std::to_string(ports.second));
    }
    return rules;
}

uint64_t DelayedUplink::Forwarded() const {
    return m_state != nullptr ? m_state->forwarded.load() : 0;
}

void DelayedUplink::Loop() {
    State& s = *m_state;
    const int64_t delayUs = int64_t{m_delayMs} * 1000;
    std::vector<pollfd> fds;
    // What each polled descriptor is: a member's datagram socket to the server, or a connection's
    // member side or server side.
    struct Owner {
        State::Datagrams* datagrams = nullptr;
        State::Connection* connection = nullptr;
        bool memberSide = false;
    };
    std::vector<Owner> owners;
    uint8_t buffer[65536];
    while (!s.stop) {
        // Release what is due, and find when the next one is.
        const int64_t now = NowUs();
        // Without anything held, a round lasts at most a second.
        int64_t next = now + 1000000;
        for (auto& [key, member] : s.datagrams) {
            while (!member.held.empty() && member.held.front().dueUs <= now) {
                const std::vector<uint8_t>& bytes = member.held.front().bytes;
                if (send(member.up, bytes.data(), bytes.size(), 0) >= 0) ++s.forwarded;
                member.held.pop_front();
            }
            if (!member.held.empty()) next = std::min(next, member.held.front().dueUs);
        }
        for (State::Connection& c : s.connections) {
            // A member may send before the connection to the server is made; its bytes wait here,
            // even past their due time, until connected is set.
            while (c.connected && !c.held.empty() && c.held.front().dueUs <= now) {
                std::vector<uint8_t>& bytes = c.held.front().bytes;
                // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise
                // SIGPIPE would by default end the whole test process.
                const ssize_t n = send(c.up, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    // A full send buffer is no failure: the front piece stays and is tried again
                    // in a later round.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) c.ended = true;
                    break;
                }
                if (static_cast<size_t>(n) < bytes.size()) {
                    // If 600 of 1000 bytes were taken, the other 400 stay at the front with their
                    // old due time, so the stream keeps its order. The piece is counted once, when
                    // its last part has gone.
                    bytes.erase(bytes.begin(), bytes.begin() + n);
                    break;
                }
                ++s.forwarded;
                c.held.pop_front();
            }
            // A front piece can be overdue when the send buffer is full or the connection is not
            // made yet. Waiting at least 1 ms before the next try keeps the loop from spinning on
            // a time already past.
            if (!c.held.empty()) next = std::min(next, std::max(c.held.front().dueUs, now + 1000));
        }
        // Done before the poll list is built, so that no entry in it refers to a closed descriptor
        // or a removed connection.
        s.connections.remove_if([](const State::Connection& c) {
            if (!c.ended) return false;
            if (c.member >= 0) close(c.member);
            if (c.up >= 0) close(c.up);
            return true;
        });

        // The three fixed slots come first. poll ignores a negative descriptor and reports no
        // events for it, so a protocol left out keeps its slot and the indexes below hold.
        fds.assign({pollfd{m_wake[0], POLLIN, 0}, pollfd{m_udp, POLLIN, 0}, pollfd{m_tcp, POLLIN, 0}});
        // owners runs parallel to fds, with the same index for the same descriptor, so each push
        // to one needs a push to the other.
        owners.assign(3, Owner{});
        for (auto& [key, member] : s.datagrams) {
            fds.push_back(pollfd{member.up, POLLIN, 0});
            owners.push_back(Owner{&member, nullptr, false});
        }
        for (State::Connection& c : s.connections) {
            // Writability is asked for only while bytes wait for the member. An idle socket is
            // nearly always writable, and poll would then return at once in every round.
            fds.push_back(pollfd{c.member, static_cast<short>(POLLIN | (c.back.empty() ? 0 : POLLOUT)), 0});
            owners.push_back(Owner{nullptr, &c, true});
            // While the connection is being made, becoming writable is how the socket tells that
            // the attempt has finished.
            fds.push_back(pollfd{c.up, static_cast<short>(POLLIN | (c.connected ? 0 : POLLOUT)), 0});
            owners.push_back(Owner{nullptr, &c, false});
        }
        // Rounded up, so 200 us waits 1 ms instead of spinning with a wait of 0.
        const int waitMs = static_cast<int>((next - now + 999) / 1000);
        if (poll(fds.data(), fds.size(), std::max(0, waitMs)) <= 0) continue;

        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    recvfrom(m_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0) break;
                // Address and port are both left in network byte order; the key only has to be
                // unique, 32 bits of address above 16 of port.
                const uint64_t key = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
                State::Datagrams& member = s.datagrams[key];
                if (member.up < 0) {
                    // The first datagram from an address sets up its socket to the server. The
                    // entry is kept for the life of the uplink, so the server sees the same source
                    // port throughout.
                    member.from = from;
                    member.up = MarkedSocket(SOCK_DGRAM);
                    const sockaddr_in server = Loopback(m_serverUdp);
                    if (member.up < 0 ||
                        connect(member.up, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
                        continue;
                }
                member.held.push_back(
                    {s.Due(delayUs, &member.lastDueUs), std::vector<uint8_t>(buffer, buffer + n)});
            }
        }
        if (fds[2].revents & POLLIN) {
            for (;;) {
                const int member = accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (member < 0) break;
                State::Connection c;
                c.member = member;
                c.up = MarkedSocket(SOCK_STREAM);
                const sockaddr_in server = Loopback(m_serverTcp);
                // A non-blocking connect normally reports EINPROGRESS and finishes later; the
                // result is picked up further down through SO_ERROR.
                if (c.up < 0 ||
                    (connect(c.up, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
                     errno != EINPROGRESS)) {
                    // This connection never reaches the list, so neither the removal step nor the
                    // destructor would close its sockets.
                    close(member);
                    if (c.up >= 0) close(c.up);
                    continue;
                }
                s.connections.push_back(std::move(c));
            }
        }
        // Starts after the fixed slots. Members and connections added above are not in fds yet and
        // get their first poll in the next round.
        for (size_t i = 3; i < fds.size(); ++i) {
            const short events = fds[i].revents;
            if (events == 0) continue;
            const Owner& owner = owners[i];
            if (owner.datagrams != nullptr) {
                State::Datagrams& member = *owner.datagrams;
                for (;;) {
                    const ssize_t n = recv(member.up, buffer, sizeof buffer, 0);
                    if (n < 0) break;
                    // Sent from the socket that received the member's datagrams, because the
                    // kernel's address translation puts the server's address back only on replies
                    // from that port.
                    sendto(m_udp, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<const sockaddr*>(&member.from), sizeof member.from);
                }
                continue;
            }
            State::Connection& c = *owner.connection;
            if (owner.memberSide) {
                if (events & POLLIN) {
                    // One recv per round is enough, as poll reports the socket again while bytes
                    // remain. Each piece gets its own drawn extra.
                    const ssize_t n = recv(c.member, buffer, sizeof buffer, 0);
                    if (n > 0)
                        c.held.push_back(
                            {s.Due(delayUs, &c.lastDueUs), std::vector<uint8_t>(buffer, buffer + n)});
                    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        c.ended = true;
                } else if (events & (POLLERR | POLLHUP)) {
                    // Looked at only when there is nothing to read, so that bytes that arrived
                    // ahead of the hang-up are read first.
                    c.ended = true;
                }
                if ((events & POLLOUT) && !c.back.empty()) {
                    const ssize_t n = send(c.member, c.back.data(), c.back.size(), MSG_NOSIGNAL);
                    // Only what the socket took is removed. Once the rest has gone too, back is
                    // empty and the next round stops asking for writability.
                    if (n > 0) c.back.erase(c.back.begin(), c.back.begin() + n);
                }
                continue;
            }
            if (!c.connected && (events & (POLLOUT | POLLERR | POLLHUP))) {
                int error = 0;
                socklen_t length = sizeof error;
                // Writable alone does not mean connected: a refused connection also wakes the
                // poll, and SO_ERROR tells the two apart.
                getsockopt(c.up, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    c.ended = true;
                    continue;
                }
                // Pieces already due go out at the start of the next round.
                c.connected = true;
            }
            if (events & POLLIN) {
                // The server's bytes go back to the member at once.
                const ssize_t n = recv(c.up, buffer, sizeof buffer, 0);
                if (n > 0) {
                    size_t sent = 0;
                    // Sending directly is allowed only when nothing waits; otherwise the new bytes
                    // would overtake older ones in the stream.
                    if (c.back.empty()) {
                        const ssize_t m = send(c.member, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                        sent = m > 0 ? static_cast<size_t>(m) : 0;
                    }
                    // If the member took 300 of 1000 bytes, the last 700 are kept, and the next
                    // round asks poll when it can take more. A failed send counts as 0 taken, so
                    // all are kept.
                    c.back.insert(c.back.end(), buffer + sent, buffer + n);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    c.ended = true;
                }
            } else if (events & (POLLERR | POLLHUP)) {
                c.ended = true;
            }
        }
    }
}

}  // namespace vyx::testing
