#pragma once
// ConnectionPool: the process's kept-alive HTTP(S) connections and the turns of its control exchanges.
// Each idle libcurl handle keeps the one connection its last exchange used; an exchange to the same
// server takes that handle, so the connection serves it without a new TCP and TLS handshake. Handles
// idle longer than kIdleLimitMs are dropped (their connections closed), and at most kMaxIdle are kept.
// Control exchanges to one server take turns: one runs at a time, urgent ones ahead of the others,
// so that they share one connection (and, when they come together before it is open, the urgent one
// opens it). All handles share the TLS session cache, so a new connection
// resumes an earlier one's session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/http_transfer.h"

namespace vyx::http {

class ConnectionPool {
public:
    static constexpr int kIdleLimitMs = 30000;  // an idle connection is closed after this long
    static constexpr size_t kMaxIdle = 4;       // idle connections kept at most, over all servers
    // Once one control exchange has held the turn this long, those waiting go on connections of
    // their own: a server slow to answer one exchange does not hold the others up for their whole
    // time-outs. While the turns move faster, the waiting ones stay in line rather than load a narrow
    // link with handshakes: an enter over a full 64 kbit/s link holds the turn up to some 2.5 s, and
    // the exchanges that left its line then opened connections the link could not carry in time.
    static constexpr int kMaxTurnHoldMs = 3000;
    // A control exchange that is not urgent and finds no open connection to its server holds back
    // this long before it opens one: the SDK asks for its configuration and for the room's enter
    // within a few ms of each other, and the enter must not wait behind the configuration's
    // connection and exchange.
    static constexpr int kHoldBackMs = 30;

    enum class Turn {
        kHeld,      // the exchange holds the turn (EndTurn must follow)
        kOwn,       // it runs outside the turns (an exchange of its own, or the holder is stuck)
        kTimedOut,  // its deadline passed while it waited
        kStopped,   // stop() came true while it waited
    };

    // One libcurl handle with the connection it keeps and that connection's byte counts so far.
    struct Handle {
        void* curl = nullptr;  // CURL*
        std::string origin;    // the server its connection goes to
        std::chrono::steady_clock::time_point idleSince;
        int socket = -1;               // the connection's socket after the last exchange (-1: none)
        uint64_t sentBytes = 0;        // the connection's TCP payload bytes sent by then
        uint64_t receivedBytes = 0;    // ... and received
        ~Handle();
    };

    // The process's pool (never destroyed: exchanges may run while the process ends).
    static ConnectionPool& Get();

    // The key of the connections that can serve a request for url connecting to connect_address.
    static std::string OriginOf(const std::string& url, const std::string& connectAddress);

    // Waits for the turn of a control or urgent exchange to origin until deadline, while stop()
    // stays false (checked every few ms).
    Turn WaitTurn(const std::string& origin, HttpPriority priority,
                  std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop);
    // Gives the turn held for origin to the next exchange waiting.
    void EndTurn(const std::string& origin);

    // An idle handle whose connection goes to origin, else a new handle (null when none can be had).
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

    // The control exchanges to one server: whether one runs, and the places of those waiting
    // (urgent exchanges take lower places than the others, each kind in order of arrival).
    struct Turns {
        bool busy = false;
        std::chrono::steady_clock::time_point heldSince;  // when the running one took the turn
        std::vector<uint64_t> waiting;
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Handle>> m_idle;  // oldest first
    std::map<std::string, Turns> m_turns;
    uint64_t m_arrivals = 0;
};

}  // namespace vyx::http
