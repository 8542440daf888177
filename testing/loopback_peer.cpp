/*
 * Gives socket tests a TCP and a UDP peer, each run by a background thread that polls its socket
 * together with the read end of a pipe. Writing a byte to that pipe ends the poll early, so a
 * stop, a mode change or closed clients are noticed without waiting for the timeout. The threads
 * store what arrives under lock_ and signal changed_, on which the waiting methods sleep. Each
 * destructor sets stop_, wakes and joins its thread, and only then closes the descriptors that
 * thread was using.
 */
#include "testing/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vyx::testing {

// Address and port are converted to network byte order here, so callers pass host order. With port
// 0, bind picks a free port.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

namespace {

// Asks the kernel which port it assigned, which is needed after a bind to port 0.
uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Throws on failure, unlike ListenOnLoopback, which returns -1; the socket is closed before the
// throw.
int BindLoopback(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    return fd;
}

// The byte's value has no meaning; its arrival alone makes the poll return.
void Wake(int fd) {
    char byte = 1;
    (void)!write(fd, &byte, 1);
}

// Steady-clock time has no fixed relation to the date, so only differences between such values are
// useful.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The socket is bound but listen is never called. Taking the number from a real bind means the
// port was free at that moment.
uint16_t RefusedLoopbackPort() {
    int fd = BindLoopback(SOCK_STREAM);
    uint16_t port = BoundPort(fd);
    close(fd);
    return port;
}

// port is written only on success and keeps its old value when -1 is returned.
int ListenOnLoopback(int backlog, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    port = BoundPort(fd);
    return fd;
}

LoopbackTcpPeer::LoopbackTcpPeer(Mode mode) : mode_(mode) {
    listen_fd_ = ListenOnLoopback(16, port_);
    if (listen_fd_ < 0 || pipe(wake_) != 0) throw std::runtime_error("listen");
    // Started after the socket and the pipe exist, as Run polls both from its first round.
    thread_ = std::thread([this] { Run(); });
}

LoopbackTcpPeer::~LoopbackTcpPeer() {
    stop_ = true;
    Wake(wake_[1]);
    thread_.join();
    // Comes after the join, so Run no longer uses the clients, and before the pipe is closed,
    // because CloseClients writes to it.
    CloseClients();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string LoopbackTcpPeer::Received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

// count is a total since the peer was created, not since this call. The condition is checked
// before sleeping, so bytes that came earlier return true at once.
bool LoopbackTcpPeer::WaitReceived(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.size() >= count; });
}

// Counts connections since the start, including those that kClose mode closed straight away.
bool LoopbackTcpPeer::WaitAccepted(int count, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return accepted_ >= count; });
}

// lock_ is held throughout, so the client cannot be closed in the middle of a send; Received, the
// waits and the serving of clients pause until it ends. Returns false when there is no client or
// the send fails, possibly after part of the data went out.
bool LoopbackTcpPeer::SendToClient(const void* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (clients_.empty()) return false;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE.
        ssize_t n = send(clients_.back(), bytes + done, length - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void LoopbackTcpPeer::CloseClients() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : clients_) close(fd);
    clients_.clear();
    // Run may be polling the descriptors just closed; waking it makes it rebuild its list.
    Wake(wake_[1]);
}

// Open clients are kept, even on a change to kClose, which acts only on newly accepted
// connections. The wake makes Run rebuild its list, so clients that kStall left out are polled
// again.
void LoopbackTcpPeer::SetMode(Mode mode) {
    mode_ = mode;
    Wake(wake_[1]);
}

void LoopbackTcpPeer::Run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
        // Rebuilt every round: index 0 is the pipe, 1 the listener, and clients start at 2.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Stalled clients are left out of the poll altogether; polling them without reading
            // would make poll return at once, over and over.
            if (mode_ != Mode::kStall) {
                for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            }
        }
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        // Starting over loses nothing, since poll reports sockets that are still ready again in
        // the next round.
        if (fds[0].revents) {
            char drain[64];
            (void)!read(wake_[0], drain, sizeof(drain));
            continue;  // the client list may have changed
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> guard(lock_);
                if (mode_ == Mode::kClose) {
                    close(fd);
                } else {
                    clients_.push_back(fd);
                }
                // Counted in every mode and under the lock, so a thread in WaitAccepted cannot
                // miss the change between its check and its sleep.
                ++accepted_;
                changed_.notify_all();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            // Tests for any event and not just POLLIN, so hang-ups and errors also reach recv and
            // get the client removed.
            if (!fds[i].revents) continue;
            std::lock_guard<std::mutex> guard(lock_);
            // CloseClients may have closed it since the poll began.
            if (std::find(clients_.begin(), clients_.end(), fds[i].fd) == clients_.end()) continue;
            // Must not block, because lock_ is held here.
            ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) {
                // Nothing to read or an interrupted call leaves the client in place. An orderly
                // close (0) or any other error removes it.
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                for (auto it = clients_.begin(); it != clients_.end(); ++it) {
                    if (*it == fds[i].fd) {
                        close(*it);
                        clients_.erase(it);
                        break;
                    }
                }
                continue;
            }
            received_.append(buffer.data(), static_cast<size_t>(n));
            // The echo is sent under the same hold of the lock that stored the bytes, so a waiter
            // sees them only after the echo attempt has ended.
            if (mode_ == Mode::kEcho) {
                ssize_t done = 0;
                while (done < n) {
                    ssize_t w =
                        send(fds[i].fd, buffer.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    done += w;
                }
            }
            changed_.notify_all();
        }
    }
}

LoopbackUdpPeer::LoopbackUdpPeer() {
    fd_ = BindLoopback(SOCK_DGRAM);
    if (pipe(wake_) != 0) throw std::runtime_error("pipe");
    // Known before the thread starts, so Port() needs no lock.
    port_ = BoundPort(fd_);
    thread_ = std::thread([this] { Run(); });
}

LoopbackUdpPeer::~LoopbackUdpPeer() {
    stop_ = true;
    Wake(wake_[1]);
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

std::vector<LoopbackUdpPeer::Datagram> LoopbackUdpPeer::Received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

bool LoopbackUdpPeer::WaitReceived(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.size() >= count; });
}

// Sent through the listening socket, so the receiver sees Port() as the source and can reply to
// it. True only if the whole datagram was accepted for sending.
bool LoopbackUdpPeer::SendTo(uint16_t port, const void* data, size_t length) {
    sockaddr_in address = Loopback(port);
    return sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
           static_cast<ssize_t>(length);
}

void LoopbackUdpPeer::Run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        // The pipe is never drained here: only the destructor writes to it, after setting stop_,
        // so the loop ends on its next check.
        if (poll(fds, 2, 100) <= 0 || !(fds[1].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        // The 65536-byte buffer exceeds the largest UDP payload over IPv4, 65507 bytes, so no
        // datagram is cut off.
        ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &length);
        // Only negative results are skipped; 0 is a valid empty datagram and is recorded.
        if (n < 0) continue;
        std::lock_guard<std::mutex> guard(lock_);
        // The arrival time is taken when this thread stores the datagram, so it includes any delay
        // in getting here.
        received_.push_back(
            {std::string(buffer.data(), static_cast<size_t>(n)), ntohs(from.sin_port), NowMs()});
        changed_.notify_all();
    }
}

}  // namespace vyx::testing
