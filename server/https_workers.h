#pragma once
// HttpsWorkers: the bounded serving side of the HTTPS server. Connections wait at a ConnectionGate
// through their TLS handshake, for their request head and, between requests, idle (no thread is
// held meanwhile); a fixed number of worker threads each take a connection whose request head is
// whole, serve that one request and give the connection back to wait for its next. At most `queued`
// whole requests wait for a worker (beyond that the oldest goes).
// The HTTP library times out each read and write, but a client that trickles a byte now and then
// never trips those: a watchdog cuts (shuts down) connections that keep a worker waiting on the
// client. One the server is working on (a route's handler runs, see Serving) is never cut. Any other
// is cut once served for longer than `connectionLifeMs`, and, while fewer than `crowdedFree` workers
// are free or requests wait, once it has moved fewer than kProgressBytes (read and written together)
// for `crowdedLifeMs`: it is trickling.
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

#include "server/connection_gate.h"

struct ssl_ctx_st;

namespace vyx::server {

class HttpsWorkers {
public:
    struct Limits {
        size_t workers = 24;
        size_t queued = 64;                  // whole requests waiting for a worker
        size_t connections = 4096;           // connections waiting at the gate (see ConnectionGate)
        uint32_t requestMs = 3000;           // from accept to a whole request head (handshake included)
        uint32_t keepAliveMs = 20000;        // an idle connection waits this long for its next request
        size_t keepAliveRequests = 100;      // requests one connection serves at most
        int readTimeoutMs = 5000;            // one read or write waits at most this long
        int writeTimeoutMs = 5000;
        uint32_t connectionLifeMs = 30000;   // a request is cut after this long (unless worked on)
        uint32_t crowdedLifeMs = 3000;
        size_t crowdedFree = 6;
    };
    // Serves one request read from the stream; closeAfter: the connection ends with it; closed: set
    // when the client asked it to end. False when the connection cannot go on.
    using ServeRequest = std::function<bool(httplib::Stream& stream, bool closeAfter, bool& closed)>;

    // ctx: the server's TLS context (not owned).
    HttpsWorkers(Limits limits, ssl_ctx_st* ctx, ServeRequest serve);
    ~HttpsWorkers();
    HttpsWorkers(const HttpsWorkers&) = delete;
    HttpsWorkers& operator=(const HttpsWorkers&) = delete;

    // Serves the listening socket listenFd (taken over).
    bool Start(int listenFd);
    // Stops accepting, cuts what is being served and joins the threads.
    void Stop();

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
        int fd = -1;  // the socket served, -1 when the worker is free
        bool cut = false;
        bool working = false;        // a route's handler runs for it
        uint64_t progressBytes = 0;  // bytes moved when the watchdog last saw progress
        uint64_t progressMs = 0;     // when that was
    };
    void Arrive(ConnectionGate::Arrival arrival);
    void Work(size_t index);
    // Serves one request of arrival on worker index; whether the connection may wait for another.
    bool ServeOne(size_t index, ConnectionGate::Arrival& arrival);
    void Watchdog();

    Limits m_limits;
    ssl_ctx_st* m_ctx;
    ServeRequest m_serve;
    std::unique_ptr<ConnectionGate> m_gate;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<ConnectionGate::Arrival> m_queue;  // guarded by m_lock
    std::vector<Slot> m_slots;                    // guarded by m_lock
    // Bytes each slot's connection moved, counted by its worker as it reads and writes.
    std::unique_ptr<std::atomic<uint64_t>[]> m_moved;
    bool m_stopping = false;  // guarded by m_lock
    std::vector<std::thread> m_threads;
    std::thread m_watchdog;
};

}  // namespace vyx::server
