#pragma once
// A TCP peer on 127.0.0.1 that plays one script per accepted connection (reads, sends, pauses,
// closes), for testing clients against exact and deliberately bad replies. Connections beyond
// the scripts are held open silently. Served by its own thread; plain POSIX.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::testing {

class ScriptedTcpPeer {
public:
    struct Step {
        enum class Kind { kRead, kReadUntil, kSend, kPause, kClose };
        Kind kind;
        std::string bytes;  // sent bytes, or the terminator of kReadUntil
        size_t count = 0;   // bytes of kRead
        int ms = 0;         // length of kPause
    };
    // Reads exactly count bytes (recorded).
    static Step Read(size_t count) { return {Step::Kind::kRead, {}, count, 0}; }
    // Reads until the bytes read end with terminator (recorded).
    static Step ReadUntil(std::string terminator) {
        return {Step::Kind::kReadUntil, std::move(terminator), 0, 0};
    }
    static Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes), 0, 0}; }
    static Step Pause(int ms) { return {Step::Kind::kPause, {}, 0, ms}; }
    static Step Close() { return {Step::Kind::kClose, {}, 0, 0}; }
    using Script = std::vector<Step>;

    explicit ScriptedTcpPeer(std::vector<Script> scripts);
    ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
    ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;
    ~ScriptedTcpPeer();

    uint16_t Port() const { return port_; }
    // Bytes read on connection index (in accept order) so far.
    std::string Received(size_t index);
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }
    // Waits until every script has run to its end (or its peer closed); whether it happened in time.
    bool WaitDone(int timeout_ms = 5000);

private:
    void Run();
    void Play(size_t index, int fd);
    // Blocks until fd is readable or the peer stops; false on stop.
    bool WaitReadable(int fd);

    std::vector<Script> scripts_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> received_;
    std::vector<int> clients_;
    std::thread thread_;
};

}  // namespace vyx::testing
