#pragma once
// ConnectionGate: where a TLS (or plain TCP) service's connections wait while they cost the service
// nothing but a descriptor. One thread accepts them, takes each through its TLS handshake and reads
// its request head (up to an empty line), all without blocking, and only then hands it on; a
// connection the service has served can be given back to wait here for its next request. A TLS
// handshake is begun only once the client's whole first record has arrived (it waits in the system's
// queue until then), and buffers are given back while a connection idles, so a waiting connection
// holds a few kilobytes at most.
// Bounded (Limits): the connections waiting here at once, whatever address they come from; beyond
// that the one waiting longest goes (a fresh connection is never the one to go), so a crowd of
// half-done handshakes or idle connections, from one address or many, keeps no new client out. The
// same holds apart for those holding TLS state (a handshake begun or done), at most tlsStates, and
// for the request bytes held for them all, at most inputBytes. A connection that has not sent its
// request head within requestMs of its accept, or its next one within idleMs of being given back,
// goes too.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace vyx::server {

class ConnectionGate {
public:
    struct Limits {
        size_t connections = 4096;     // connections waiting here at once
        size_t tlsStates = 2048;       // of them with a TLS handshake begun or done (10-20 KiB each)
        uint32_t requestMs = 5000;     // from accept to a whole request head
        uint32_t idleMs = 20000;       // from being given back to the next request head
        size_t headBytes = 16384;      // longest request head
        size_t inputBytes = 4u << 20;  // request bytes held for all the connections waiting here
    };
    // A connection with a whole request head, handed on (the receiver owns its socket and TLS state).
    struct Arrival {
        int fd = -1;
        ssl_st* ssl = nullptr;     // null without TLS
        uint32_t source = 0;       // the peer's IPv4 address (network order)
        uint64_t acceptedMs = 0;   // monotonic ms
        std::string input;         // what it sent after its handshake: the head and anything after it
        uint32_t served = 0;       // requests served on it so far (kept across give-backs for the receiver)
    };
    using Deliver = std::function<void(Arrival)>;

    // ctx: the TLS context of the service (null for plain TCP; not owned). deliver runs on the gate's
    // thread and must not block.
    ConnectionGate(Limits limits, ssl_ctx_st* ctx, Deliver deliver);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Serves the listening socket listenFd (taken over, non-blocking) on a thread of its own.
    bool Start(int listenFd);
    // Stops accepting and closes every connection still waiting here.
    void Stop();
    // Takes back a connection its receiver served, to wait for its next request (any thread).
    void GiveBack(Arrival connection);
    // Ends an arrival: frees its TLS state and closes its socket.
    static void Close(Arrival& connection);

    // The connections waiting here now (for tests and logs).
    size_t Waiting() const;

private:
    enum class Stage { kHello, kHandshake, kRequest };
    enum class Progress { kMore, kWhole, kFailed };
    struct Entry {
        Arrival conn;
        Stage stage = Stage::kHello;
        uint64_t deadlineMs = 0;
        std::list<uint64_t>::iterator order;  // its place among the waiting, longest first
    };
    void Loop();
    void Accept(uint64_t nowMs);
    // Adds a connection to wait here until deadlineMs (monotonic), and moves it on as far as it can go.
    void Admit(Arrival conn, Stage stage, uint64_t deadlineMs);
    void Handle(uint64_t id);
    Progress Advance(Entry& entry);
    void Forget(uint64_t id, bool close);
    // Drops the connection waiting longest (of those holding TLS state when tlsOnly), to make room;
    // false when none waits.
    bool DropLongestWaiting(const char* why, bool tlsOnly = false);

    Limits m_limits;
    ssl_ctx_st* m_ctx;
    Deliver m_deliver;
    int m_listen = -1;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    bool m_stop = false;  // guarded by m_lock
    mutable std::mutex m_lock;
    std::vector<Arrival> m_givenBack;  // guarded by m_lock
    size_t m_waiting = 0;              // guarded by m_lock (a copy of m_entries.size() for other threads)
    // The loop thread's own:
    uint64_t m_nextId = 1;
    std::unordered_map<uint64_t, Entry> m_entries;
    std::list<uint64_t> m_order;  // ids, in the order they began to wait
    size_t m_inputBytes = 0;      // request bytes held for them (Arrival::input)
    size_t m_tlsStates = 0;       // of them holding TLS state
    std::vector<uint8_t> m_peek;
};

}  // namespace vyx::server
