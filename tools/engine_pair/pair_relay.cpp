/*
 * Starts two member processes and passes their datagrams through a simulated lossy network, using
 * one loopback socket and one loop. Spawn hands each child the socket's port. Each valid datagram
 * from a child teaches the loop that child's address and, if it is media or a request, goes into
 * the media relay. The relay hands packets back through the endpoint callbacks, which encode them
 * and send them to the learnt address. The loop also reaps the children and ends when neither runs
 * or the time limit has passed; their exit codes then decide the return value.
 */
#include "tools/engine_pair/pair_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testing/media_relay.h"
#include "testing/thread_priority.h"
#include "tools/engine_pair/pair_wire.h"

extern char** environ;

namespace TE::pair {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTones[2] = {440.0, 660.0};  // Hz, members 1 and 2

// A member process started with posix_spawn; killed if it outlives the relay.
struct Child {
    // Above 0 while the process runs, 0 once it has been reaped, -1 if it could not be started;
    // the loop takes 0 and -1 alike as not running.
    pid_t pid = -1;
    int status = -1;  // exit code once ended
};

// Starts one member without waiting for it; returns -1 when that fails. The member id must be 1 or
// 2 because it indexes kTones as member - 1: member 2 plays 660 Hz and listens for 440 Hz.
pid_t Spawn(const PairRelayOptions& o, uint32_t member, uint16_t port) {
    const uint32_t peer = member == 1 ? 2 : 1;
    // The round trip is two delays plus the average jitter of both ways, half of jitterMs each: 2
    // * 20 + 10 = 50 ms with the default options.
    std::vector<std::string> args = {o.program,
                                     "--member",
                                     std::to_string(member),
                                     "--peer",
                                     std::to_string(peer),
                                     "--port",
                                     std::to_string(port),
                                     "--tone",
                                     std::to_string(kTones[member - 1]),
                                     "--peer-tone",
                                     std::to_string(kTones[peer - 1]),
                                     "--run-ms",
                                     std::to_string(o.runMs),
                                     "--rtt-ms",
                                     std::to_string(2 * o.delayMs + o.jitterMs)};
    if (!o.fec) args.push_back("--no-fec");
    if (!o.arq) args.push_back("--no-arq");
    // The pointers lead into the strings of args, so args must not change between here and the end
    // of posix_spawn. The null entry ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, o.program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The relay is given its times on this scale, so NextDue can be compared with it directly.
int64_t NowMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

int RunPairRelay(const PairRelayOptions& o) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t selfLen = sizeof(self);
    // The port in self is 0, so bind picks a free one and getsockname reads it back; parallel runs
    // therefore do not collide on a fixed port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0) {
        std::printf("relay: no loopback UDP socket\n");
        if (fd >= 0) ::close(fd);
        return 2;
    }
    const uint16_t port = ntohs(self.sin_port);

    std::map<uint64_t, sockaddr_in> address;  // member id -> its socket, learnt from its datagrams
    vyx::testing::MediaRelay relay(o.seed, {.loss = o.loss, .delayMs = o.delayMs, .jitterMs = o.jitterMs});
    std::array<uint8_t, kMaxDatagramBytes> out{};
    for (uint64_t member : {1, 2}) {
        relay.AddEndpoint(member, [&, member](const vyx::testing::RelayPacket& p) {
            // Until a member has sent its first datagram its address is unknown, and what is
            // delivered to it is dropped.
            const auto to = address.find(member);
            if (to == address.end()) return;
            const size_t n = EncodeDeliver(out, p.senderId, p.tick, p.netSeq, p.resent, p.data);
            if (n > 0)
                ::sendto(fd, out.data(), n, 0, reinterpret_cast<const sockaddr*>(&to->second),
                         sizeof(to->second));
        });
    }

    // Two engines in real time on a machine busy with other work drop audio like a lossy network, which
    // is what the run measures: the relay and the members it starts (they inherit it) run before
    // ordinary work where the system permits, as a user's sound threads do.
    const bool realtime = vyx::testing::RaiseThreadPriority();
    std::printf(
        "relay: 127.0.0.1:%u, loss %.0f %%, delay %d ms + up to %d ms, FEC %s, retransmission %s, seed "
        "%llu, real-time priority %s\n",
        port, o.loss * 100, o.delayMs, o.jitterMs, o.fec ? "on" : "off", o.arq ? "on" : "off",
        static_cast<unsigned long long>(o.seed),
        realtime ? "granted" : "refused (a busy machine starves the engines)");
    // Flushed before the members start, so this line precedes their output even when stdout is a
    // pipe.
    std::fflush(stdout);
    Child children[2];
    for (uint32_t m = 1; m <= 2; ++m) children[m - 1].pid = Spawn(o, m, port);

    const auto start = Clock::now();
    const int64_t limitMs = o.runMs + 15000;  // start-up, run and shutdown of slow (sanitized) builds
    std::array<uint8_t, kMaxDatagramBytes> in{};
    std::vector<uint32_t> seqs;
    for (;;) {
        bool running = false;
        for (Child& c : children) {
            if (c.pid <= 0) continue;
            int status = 0;
            // WNOHANG keeps packets moving while the members run. A member ended by a signal has
            // no exit code and counts as 3.
            if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
                c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
                // Once reaped, the process id may be reused by the system, so it is cleared and
                // can no longer be waited for or killed.
                c.pid = 0;
            } else {
                running = true;
            }
        }
        if (!running) break;
        if (NowMs(start) > limitMs) {
            for (Child& c : children) {
                if (c.pid > 0) {
                    ::kill(c.pid, SIGKILL);
                    ::waitpid(c.pid, nullptr, 0);
                    c.pid = 0;
                    c.status = 3;
                }
            }
            std::printf("relay: a member did not end in time\n");
            break;
        }
        const int64_t due = relay.NextDue();
        const int64_t now = NowMs(start);
        // Sleeps until the next delivery but at most 10 ms, so that ended members are noticed
        // soon: due in 4 ms waits 4, overdue waits 0, due in 50 ms or nothing due waits 10.
        const int wait = due < 0 ? 10 : static_cast<int>(std::clamp<int64_t>(due - now, 0, 10));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait) > 0) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n =
                ::recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            PairDatagram d;
            if (n > 0 &&
                DecodePairDatagram(std::span<const uint8_t>(in.data(), static_cast<size_t>(n)), &d) &&
                (d.member == 1 || d.member == 2)) {
                // Any accepted kind refreshes the address, so a hello is enough to start
                // receiving. A deliver datagram leaves member at 0 and was refused by the check
                // above.
                address[d.member] = from;
                if (d.kind == PairKind::kMedia) {
                    relay.Send(d.member, d.packet, d.tick, NowMs(start));
                } else if (d.kind == PairKind::kRequest) {
                    // The decoder has limited seqCount to 1..kMaxRequestSeqs, so this resize stays
                    // small.
                    seqs.resize(d.seqCount);
                    for (uint32_t i = 0; i < d.seqCount; ++i) seqs[i] = d.Seq(i);
                    relay.Request(d.member, uint64_t{d.senderHigh} << 32 | d.senderLow, seqs, NowMs(start));
                }
            }
        }
        // Runs on each pass, also after a poll that timed out, because delayed packets fall due
        // without new traffic.
        relay.Advance(NowMs(start));
    }
    ::close(fd);

    const vyx::testing::RelayStats& s = relay.Stats();
    std::printf(
        "relay: %llu packets sent, %llu deliveries lost, %llu delivered, %llu resent on request (%llu no "
        "longer "
        "held)\n",
        static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.lost),
        static_cast<unsigned long long>(s.delivered), static_cast<unsigned long long>(s.resent),
        static_cast<unsigned long long>(s.notCached));
    // Member 1 is looked at first: codes 0 and 1 give 1, codes 2 and 1 give 2. A member that could
    // not be started still has -1 and gives 3.
    for (const Child& c : children) {
        if (c.status != 0) return c.status < 0 ? 3 : c.status;
    }
    return 0;
}

}  // namespace TE::pair
