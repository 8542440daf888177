#pragma once
// ConnectionPool: the process's kept-alive HTTP(S) connections. Each idle libcurl handle keeps the one
// connection its last exchange used; an exchange to the same server takes such a handle when one is
// free, so that connection serves it without a new TCP and TLS handshake, and otherwise opens a
// connection of its own: an exchange never waits for another, however many run at once. Handles idle
// longer than kIdleLimitMs are dropped (their connections closed), and at most kMaxIdle are kept. All
// handles share the TLS session cache, so a new connection resumes an earlier one's session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vyx::http {

class ConnectionPool {
public:
    static constexpr int kIdleLimitMs = 30000;  // an idle connection is closed after this long
    static constexpr size_t kMaxIdle = 4;       // idle connections kept at most, over all servers

    // One libcurl handle with the connection it keeps and that connection's byte counts so far.
    struct Handle {
        void* curl = nullptr;  // CURL*
        std::string origin;    // the server its connection goes to
        std::chrono::steady_clock::time_point idleSince;
        int socket = -1;             // the connection's socket after the last exchange (-1: none)
        uint64_t sentBytes = 0;      // the connection's TCP payload bytes sent by then
        uint64_t receivedBytes = 0;  // ... and received
        ~Handle();
    };

    // The process's pool (never destroyed: exchanges may run while the process ends).
    static ConnectionPool& Get();

    // The key of the connections that can serve a request for url connecting to connect_address.
    static std::string OriginOf(const std::string& url, const std::string& connectAddress);

    // An idle handle whose connection goes to origin, else a new handle (null when none can be had).
    // The handle is the caller's alone until it gives it back.
    std::unique_ptr<Handle> Take(const std::string& origin);
    // Keeps handle for a later exchange to its origin (the oldest idle one goes when too many are kept).
    void Give(std::unique_ptr<Handle> handle);
    // Closes every idle connection.
    void CloseIdle();
    // Idle connections kept now.
    size_t IdleCount();

private:
    ConnectionPool() = default;
    // Removes the idle handles past the idle limit or over kMaxIdle into dropped (closed outside the lock).
    void Expire(std::vector<std::unique_ptr<Handle>>& dropped);

    std::mutex m_lock;
    std::vector<std::unique_ptr<Handle>> m_idle;  // oldest first
};

}  // namespace vyx::http
