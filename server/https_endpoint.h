#pragma once
// The HTTPS side of the backend: at start it makes a certificate authority of its own and a server
// certificate under it (names localhost, app.vyx.localhost, conf.vyx.localhost, the serving host and
// 127.0.0.1), writes the authority's certificate to a file the clients trust through the CA setting,
// and serves on its own threads: POST of SSO packets to the application server, GET of the role
// configuration document (/lorn, /index.php) and, when the test endpoints are on and only to loopback
// peers, GET /reports (the quality reports kept, one hex line each, for tests), GET /node_reports (the
// node reports decoded from them, one hex line each) and GET /reports/end-of-room (the facts of the
// end-of-room reports kept, one line each).
// Serving is bounded (Limits): connections wait through their handshake, for their request and idle
// between requests without holding a thread, at most `connections` of them (beyond that the one
// waiting longest goes, whatever its address); a fixed pool of workers serves whole requests
// (HttpsWorkers); read and write time-outs; a limit on request bodies per route, refused from their
// headers before any byte of the body is read (413), and a budget of body bytes being received at
// once across all requests (503 beyond).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/app_server.h"

struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;


namespace vyx::server {

class ObjectStore;
class HttpsWorkers;
class LogService;
class VoiceService;

class HttpsEndpoint {
public:
    struct Limits {
        size_t workers = 24;                 // threads serving requests
        size_t queued = 64;                  // whole requests waiting for a worker
        size_t connections = 4096;           // connections in their handshake, before or between requests
        uint32_t requestMs = 3000;           // from accept to a whole request head, the handshake included
        int readTimeoutS = 5;                // one read or write waits at most this long
        int writeTimeoutS = 5;
        // An idle kept-alive connection waits this long for its next request: a member's background
        // exchanges that waited for its room's path to clear then reuse the connection its enter
        // opened instead of a new TLS handshake on that narrow path.
        int keepAliveS = 20;
        size_t keepAliveRequests = 100;      // requests one connection serves at most
        uint32_t connectionLifeMs = 30000;   // a request is cut after this long (unless worked on)
        uint32_t crowdedLifeMs = 3000;       // ... or this long without progress while workers run short
        size_t storeBodyBytes = 8u << 20;    // request body under "/store/"
        size_t logBodyBytes = 64u << 10;     // request body of the log service
        size_t bodyBytes = 1u << 20;         // request body anywhere else
        size_t bodiesInFlight = 12u << 20;   // body bytes of all requests being received at once
    };

    explicit HttpsEndpoint(AppServer& app);
    HttpsEndpoint(AppServer& app, Limits limits);
    ~HttpsEndpoint();
    HttpsEndpoint(const HttpsEndpoint&) = delete;
    HttpsEndpoint& operator=(const HttpsEndpoint&) = delete;

    // Serves the object store under "/store/" too (before Start; not owned).
    void SetObjectStore(ObjectStore* store) { m_store = store; }
    // Serves the log service too (before Start; not owned).
    void SetLogService(LogService* service) { m_logService = service; }
    // Serves the voice service under "/v4/group_open_http_svc/" too (before Start; not owned).
    void SetVoiceService(VoiceService* service) { m_voice = service; }
    // Serves the test endpoints (/reports, /node_reports, /reports/end-of-room) to loopback peers
    // (before Start).
    void EnableTestEndpoints() { m_testEndpoints = true; }
    // Answers each role-configuration request delayMs late, as a slow configuration service would
    // (before Start; a test switch).
    void SetConfigDelay(int delayMs) { m_configDelayMs = delayMs; }
    // Makes the certificates, writes the authority to caFile and binds host:port (0 picks a port; a
    // port in use is never shared). False, with why in error when it is the port, when it cannot.
    bool Start(const std::string& host, uint16_t port, const std::string& caFile, std::string* error = nullptr);
    uint16_t Port() const { return m_port; }
    // The server certificate and its key (after Start), for the backend's other TLS listeners.
    x509_st* Certificate() const { return m_cert.get(); }
    evp_pkey_st* PrivateKey() const { return m_key.get(); }
    // Stops serving and joins the threads.
    void Stop();

private:
    // The body limit of a request path.
    size_t BodyLimit(const std::string& path) const;
    // Takes bytes from the in-flight body budget; false when they do not fit.
    bool ReserveBody(size_t bytes);
    void ReleaseBody(size_t bytes);
    void RegisterTestEndpoints();

    AppServer& m_app;
    Limits m_limits;
    bool m_testEndpoints = false;
    std::mutex m_bodyLock;
    size_t m_bodiesInFlight = 0;
    class Router;
    std::unique_ptr<Router> m_server;
    std::unique_ptr<HttpsWorkers> m_workers;
    ssl_ctx_st* m_ctx = nullptr;
    uint16_t m_port = 0;
    int m_configSequence = 1;
    int m_configDelayMs = 0;
    ObjectStore* m_store = nullptr;
    LogService* m_logService = nullptr;
    VoiceService* m_voice = nullptr;
    std::shared_ptr<x509_st> m_cert;
    std::shared_ptr<evp_pkey_st> m_key;
};

}  // namespace vyx::server
