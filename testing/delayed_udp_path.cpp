/*
 * Relays UDP datagrams between members and a loopback server, holding those on the way up. The
 * constructor opens the listening socket and starts a thread in Loop, which sends on what is due,
 * polls, queues new datagrams with a due time and passes answers back. Each member address gets
 * its own socket to the server, so the server can tell members apart and an answer finds its way
 * back. While the thread runs, the members belong to it alone; other threads touch only the
 * atomics in State.
 */
#include "testing/delayed_udp_path.h"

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
#include <map>
#include <random>
#include <vector>

namespace vyx::testing {

namespace {

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A datagram socket with the path's mark; -1 on failure.
int MarkedSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const uint32_t mark = DelayedUdpPath::kMark;
    // Setting a mark needs a network privilege, so an ordinary user's test ends here and the
    // constructor reports the error.
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct DelayedUdpPath::State {
    struct Held {
        int64_t dueUs;
        std::vector<uint8_t> bytes;
    };
    struct Member {
        sockaddr_in from{};
        int up = -1;  // connected to the server
        std::deque<Held> held;
        int64_t lastDueUs = 0;
    };
    // Loop keeps pointers to these entries while it inserts new ones, which a map allows because
    // its nodes do not move.
    std::map<uint64_t, Member> members;  // by the member's address and port
    // The fixed seed draws the same sequence of extras on each run.
    std::mt19937 rng{0x77e};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> forwarded{0};
};

DelayedUdpPath::DelayedUdpPath(uint16_t serverPort, int delayMs, int jitterMs)
    : m_serverPort(serverPort), m_delayMs(delayMs), m_jitterMs(jitterMs) {
    m_listen = MarkedSocket();
    if (m_listen < 0) {
        m_error = std::string("cannot open a marked datagram socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_in any = Loopback(0);
    socklen_t length = sizeof any;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&any), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = std::string("cannot listen on the loopback device: ") + std::strerror(errno);
        return;
    }
    m_port = ntohs(any.sin_port);
    // The state must exist before the thread starts, as Loop uses it at once. After an earlier
    // return it stays null and no thread runs.
    m_state = new State;
    m_thread = std::thread([this] { Loop(); });
}

DelayedUdpPath::~DelayedUdpPath() {
    if (m_thread.joinable()) {
        m_state->stop = true;
        // The byte ends a poll that could otherwise last up to a second. Loop never reads it, so a
        // later poll returns at once too, until stop is seen.
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    if (m_state != nullptr) {
        for (auto& [key, member] : m_state->members)
            if (member.up >= 0) close(member.up);
        delete m_state;
    }
    for (const int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0) close(fd);
}

std::string DelayedUdpPath::RedirectRule() const {
    // The mark is printed in decimal, 0x7e as 126. Without the mark test, the path's own datagrams
    // to the server would be turned back to the path.
    return "-t nat -A OUTPUT -p udp -d 127.0.0.1 --dport " + std::to_string(m_serverPort) +
           " -m mark ! --mark " + std::to_string(kMark) +
           " -j DNAT --to-destination 127.0.0.1:" + std::to_string(m_port);
}

uint64_t DelayedUdpPath::Forwarded() const {
    return m_state != nullptr ? m_state->forwarded.load() : 0;
}

void DelayedUdpPath::Loop() {
    State& s = *m_state;
    std::uniform_int_distribution<int> extra(0, std::max(0, m_jitterMs) * 1000);
    std::vector<pollfd> fds;
    std::vector<State::Member*> owners;
    uint8_t buffer[65536];
    while (!s.stop) {
        // Release what is due, and find when the next one is.
        const int64_t now = NowUs();
        int64_t next = now + 1000000;
        for (auto& [key, member] : s.members) {
            while (!member.held.empty() && member.held.front().dueUs <= now) {
                const std::vector<uint8_t>& bytes = member.held.front().bytes;
                // A datagram the kernel refuses is dropped uncounted, like one lost on the way.
                if (send(member.up, bytes.data(), bytes.size(), 0) >= 0) ++s.forwarded;
                member.held.pop_front();
            }
            if (!member.held.empty()) next = std::min(next, member.held.front().dueUs);
        }
        fds.assign({pollfd{m_wake[0], POLLIN, 0}, pollfd{m_listen, POLLIN, 0}});
        owners.assign(2, nullptr);
        for (auto& [key, member] : s.members) {
            fds.push_back(pollfd{member.up, POLLIN, 0});
            owners.push_back(&member);
        }
        // Rounded up to whole milliseconds: 1500 us waits 2 ms. Rounding down would make the last
        // fraction of a millisecond a busy loop.
        const int waitMs = static_cast<int>((next - now + 999) / 1000);
        if (poll(fds.data(), fds.size(), std::max(0, waitMs)) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    recvfrom(m_listen, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 0) break;
                // The 32 address bits sit above the 16 port bits, so two members never share a
                // key.
                const uint64_t key = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
                State::Member& member = s.members[key];
                if (member.up < 0) {
                    member.from = from;
                    member.up = MarkedSocket();
                    const sockaddr_in server = Loopback(m_serverPort);
                    if (member.up < 0 ||
                        connect(member.up, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
                        continue;
                }
                // In order: a datagram never leaves before the one ahead of it.
                const int64_t due =
                    std::max(NowUs() + int64_t{m_delayMs} * 1000 + extra(s.rng), member.lastDueUs);
                // With a delay of 40 ms, a datagram at 0 ms drawing 50 is due at 90. One at 2 ms
                // drawing 10 would be due at 52 and is raised to 90.
                member.lastDueUs = due;
                member.held.push_back({due, std::vector<uint8_t>(buffer, buffer + n)});
            }
        }
        // Members first seen in this round have no entry in fds yet and are polled from the next
        // round on.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            State::Member& member = *owners[i];
            for (;;) {
                const ssize_t n = recv(member.up, buffer, sizeof buffer, 0);
                if (n < 0) break;
                // The answer must leave from the listening socket: the kernel restores the
                // server's address only on replies from the port it redirected to.
                sendto(m_listen, buffer, static_cast<size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&member.from), sizeof member.from);
            }
        }
    }
}

}  // namespace vyx::testing
