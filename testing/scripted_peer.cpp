/*
 * Plays scripted TCP conversations to connecting clients from one background thread. Run accepts
 * connections in order and hands each that has a script to Play, which works through the steps and
 * records what it reads. Waits for input go through WaitReadable, which also watches a wake pipe
 * so that the destructor can interrupt them. The test's thread sees progress through atomic
 * counters and the received text under lock_.
 */
#include "testing/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "testing/loopback_peer.h"

namespace vyx::testing {

// received_ is sized from the member scripts_, because the parameter has been moved from by then;
// this needs scripts_ declared first.
ScriptedTcpPeer::ScriptedTcpPeer(std::vector<Script> scripts)
    : scripts_(std::move(scripts)), received_(scripts_.size()) {
    listen_fd_ = ListenOnLoopback(16, port_);
    if (listen_fd_ < 0 || pipe(wake_) != 0) throw std::runtime_error("scripted peer: cannot listen");
    thread_ = std::thread([this] { Run(); });
}

// The flag is set before the wake byte, so the woken thread sees it. Descriptors are closed only
// after the join, since the thread uses them until then. A pause under way runs to its end first.
ScriptedTcpPeer::~ScriptedTcpPeer() {
    stop_ = true;
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

// Bytes appear when a read step ends, not while it is under way. An index without a script gives
// an empty string.
std::string ScriptedTcpPeer::Received(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    return index < received_.size() ? received_[index] : std::string();
}

bool ScriptedTcpPeer::WaitDone(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done_.load() < static_cast<int>(scripts_.size())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool ScriptedTcpPeer::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
        // The wake byte is never read, so it ends later waits too. Any event on fd counts,
        // including a hangup, which the caller's recv then reports.
        if (poll(fds, 2, 100) > 0) return !stop_ && (fds[0].revents != 0);
    }
    return false;
}

void ScriptedTcpPeer::Run() {
    while (!stop_) {
        if (!WaitReadable(listen_fd_)) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const size_t index = static_cast<size_t>(accepted_.fetch_add(1));
        // Descriptors are kept until destruction, so a script without a close step leaves its
        // connection open.
        clients_.push_back(fd);
        // Connections are played one after another: clients here open the next only after the last.
        if (index < scripts_.size()) {
            Play(index, fd);
            done_.fetch_add(1);
        }
    }
}

void ScriptedTcpPeer::Play(size_t index, int fd) {
    for (const Step& step : scripts_[index]) {
        switch (step.kind) {
            case Step::Kind::kRead:
            case Step::Kind::kReadUntil: {
                std::string got;
                auto finished = [&] {
                    if (step.kind == Step::Kind::kRead) return got.size() >= step.count;
                    return got.size() >= step.bytes.size() &&
                           got.compare(got.size() - step.bytes.size(), step.bytes.size(), step.bytes) == 0;
                };
                while (!finished()) {
                    // Reading one byte at a time leaves everything after the terminator in the
                    // socket for the next step.
                    char byte;
                    if (!WaitReadable(fd) || recv(fd, &byte, 1, 0) != 1) {
                        // What arrived before the client closed or the peer stopped is still
                        // recorded.
                        std::lock_guard<std::mutex> guard(lock_);
                        received_[index] += got;
                        return;
                    }
                    got.push_back(byte);
                }
                std::lock_guard<std::mutex> guard(lock_);
                received_[index] += got;
                break;
            }
            case Step::Kind::kSend:
                // MSG_NOSIGNAL turns a send to a closed connection into an error that ends the
                // script, instead of a SIGPIPE that could end the process.
                if (send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(step.bytes.size()))
                    return;
                break;
            case Step::Kind::kPause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::Kind::kClose:
                // shutdown ends the connection but keeps the descriptor number reserved, so the
                // destructor's close cannot hit a reused one.
                shutdown(fd, SHUT_RDWR);
                return;
        }
    }
}

}  // namespace vyx::testing
