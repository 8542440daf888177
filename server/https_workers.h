#pragma once
// HttpsWorkers: the bounded worker pool of the HTTPS server. A fixed number of threads serve the
// accepted connections; at most `queued` more wait, and the accepting thread blocks while the queue is
// full (further clients wait in the listen backlog), so the server's threads and connections stay
// bounded whatever the clients do.
// The HTTP library times out each read and write, but a client that trickles a byte now and then
// never trips those: a watchdog cuts (shuts down) connections that keep a worker waiting on the
// client. One the server is working on (a route's handler runs, see Serving) is never cut. Any other
// is cut once served for longer than `connectionLifeMs`, and, while fewer than `crowdedFree` workers
// are free or connections wait, once it has moved fewer than kProgressBytes (read and written
// together) for `crowdedLifeMs`: it is trickling. A connection is known to the watchdog from the start
// of its TLS handshake (Watch installs the hook on the TLS context, which also counts the bytes), and
// is cut when its handshake is not done within `handshakeMs`.
// Each source address holds at most `perSource` workers with connections not being worked on (in
// their handshake, idle between requests, or sending or taking their bytes): a new connection from a
// source at its share takes the place of that source's connection that has moved no byte for the
// longest (of those taken on 200 ms ago or more); when all of them are younger, it is cut itself if
// as many of them are still in their handshake, else let through. So
// clients that leave handshakes half-done or hold idle connections from one host keep the other
// workers free for everyone else.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::server {

// Shared by the pool and the endpoint, so a stop can release an accepting thread blocked on a full
// queue.
struct HttpsWorkersGate {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
};

class HttpsWorkers : public httplib::TaskQueue {
public:
    struct Limits {
        size_t workers = 24;
        size_t queued = 64;
        uint32_t connectionLifeMs = 30000;
        uint32_t crowdedLifeMs = 3000;
        size_t crowdedFree = 6;
        uint32_t handshakeMs = 3000;
        size_t perSource = 12;
    };
    using Gate = HttpsWorkersGate;

    HttpsWorkers(Limits limits, std::shared_ptr<Gate> gate);
    ~HttpsWorkers() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // Makes every TLS handshake under ctx tell the pool which socket its worker serves.
    static void Watch(ssl_ctx_st* ctx);
    // handler, marking the connection its worker serves as worked on while it runs.
    static httplib::Server::Handler Serving(httplib::Server::Handler handler);
    // A route's handler that takes the request's body apart from the request.
    using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, std::string body)>;
    // handler for a route whose bodies run to megabytes: the body is read into a buffer of its
    // declared length, so that it is neither copied as it grows nor kept with room to spare, and the
    // connection counts as worked on (see Serving) only once the body is in, so a client trickling its
    // body is still cut. (Declared lengths beyond a route's limit were refused from the headers.)
    static httplib::Server::HandlerWithContentReader ServingWithBody(BodyHandler handler);

    // A connection that moves fewer bytes than this over the crowded life is trickling.
    static constexpr uint64_t kProgressBytes = 1024;

private:
    struct Slot {
        uint64_t startMs = 0;
        int fd = -1;  // a duplicate of the served socket (ours to close), -1 until known
        bool busy = false;
        bool cut = false;
        bool working = false;        // a route's handler runs for it
        uint64_t progressBytes = 0;  // bytes moved when the watchdog last saw progress
        uint64_t progressMs = 0;     // when that was
        uint64_t lastMoved = 0;      // bytes moved when the watchdog last saw any move
        uint64_t lastMovedMs = 0;    // when that was
        uint32_t source = 0;         // the peer's IPv4 address (network order), 0 when unknown
        bool handshaken = false;     // its TLS handshake is done
    };
    void Work(size_t index);
    void Watchdog();
    // Keeps the source of slot index within its share of the workers, at nowMs (under the lock).
    void KeepShare(size_t index, uint64_t nowMs);
    static void OnTlsInfo(const ssl_st* ssl, int where, int ret);
    static long CountBytes(bio_st* bio, int oper, const char* argp, size_t len, int argi, long argl, int ret,
                           size_t* processed);

    Limits m_limits;
    std::shared_ptr<Gate> m_gate;
    std::deque<std::function<void()>> m_queue;  // guarded by m_gate->lock
    std::vector<Slot> m_slots;                  // guarded by m_gate->lock
    // Bytes each slot's connection moved, counted by its worker as the TLS layer reads and writes.
    std::unique_ptr<std::atomic<uint64_t>[]> m_moved;
    bool m_shutdown = false;  // guarded by m_gate->lock
    // The watchdog runs until the workers have ended, cutting the idle connections they would
    // otherwise keep alive through the shutdown (guarded by m_gate->lock).
    bool m_watchdogEnd = false;
    std::vector<std::thread> m_threads;
    std::thread m_watchdog;
};

}  // namespace vyx::server
