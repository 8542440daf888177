#pragma once
// Helpers of the proxy socket tests: sinks that record what sockets report, and a blocking
// exchange over a connected descriptor.

#include <poll.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av::testing {

// Records connect outcomes as "connected(ok,closed)" and keeps the descriptor of a success.
class RecordingCnnSink : public CXPITCPCnnSocketSink {
public:
    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override {
        const int64_t fd = ok ? socket->Detach() : -1;
        std::lock_guard<std::mutex> guard(lock_);
        if (ok) descriptor_ = fd;
        events_.push_back("connected(" + std::to_string(ok) + "," + std::to_string(closed) + ")");
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    int64_t Descriptor() {
        std::lock_guard<std::mutex> guard(lock_);
        return descriptor_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
    int64_t descriptor_ = -1;
};

// Waits up to timeout_ms for bytes on fd and reads what came (up to size); "" on nothing.
inline std::string ReadSome(int64_t fd, size_t size = 4096, int timeout_ms = 3000) {
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    std::string out(size, '\0');
    const ssize_t n = recv(static_cast<int>(fd), out.data(), size, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Sends text on fd and reads until as many bytes came back (or time ran out).
inline std::string Exchange(int64_t fd, const std::string& text) {
    if (send(static_cast<int>(fd), text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size()))
        return {};
    std::string back;
    while (back.size() < text.size()) {
        const std::string more = ReadSome(fd);
        if (more.empty()) break;
        back += more;
    }
    return back;
}

}  // namespace korvane::av::testing
