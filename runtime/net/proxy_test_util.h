#pragma once
// Helpers of the proxy socket tests: sinks that record what sockets report, and a blocking
// exchange over a connected descriptor.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/net/xp_socket_interfaces.h"

namespace korvane::av::testing {

// Events a sink saw, in order, readable from any thread.
class EventLog {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

protected:
    std::mutex lock_;

private:
    std::vector<std::string> events_;
};

// Records connect outcomes as "connected(ok,closed)" and keeps the descriptor of a success.
class RecordingCnnSink : public CXPITCPCnnSocketSink, public EventLog {
public:
    void OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t closed) override {
        if (ok) {
            const int64_t fd = socket->Detach();
            std::lock_guard<std::mutex> guard(lock_);
            descriptor_ = fd;
        }
        Add("connected(" + std::to_string(ok) + "," + std::to_string(closed) + ")");
    }
    int64_t Descriptor() {
        std::lock_guard<std::mutex> guard(lock_);
        return descriptor_;
    }

private:
    int64_t descriptor_ = -1;
};

// Records listening events; on each OnAccept it accepts once, then tries once more.
class RecordingListenSink : public CXPITCPListenSocketSink, public EventLog {
public:
    void OnListen(uint32_t ip, uint16_t port, CXPITCPListenSocket*) override {
        listenIp = ip;
        listenPort = port;
        Add("listen");
    }
    void OnAccept(CXPITCPListenSocket* socket) override {
        const int64_t first = socket->Accept();
        const int64_t second = socket->Accept();
        {
            std::lock_guard<std::mutex> guard(lock_);
            accepted_.push_back(first);
            afterwards_.push_back(second);
        }
        Add("accept");
    }
    void OnClose(CXPITCPListenSocket*) override { Add("close"); }
    // Descriptors of the first Accept of each OnAccept, and of the second.
    std::vector<int64_t> Accepted() {
        std::lock_guard<std::mutex> guard(lock_);
        return accepted_;
    }
    std::vector<int64_t> Afterwards() {
        std::lock_guard<std::mutex> guard(lock_);
        return afterwards_;
    }
    std::atomic<uint32_t> listenIp{0};
    std::atomic<uint16_t> listenPort{0};

private:
    std::vector<int64_t> accepted_;
    std::vector<int64_t> afterwards_;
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
