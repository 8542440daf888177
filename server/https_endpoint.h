#pragma once
// The HTTPS side of the backend: at start it makes a certificate authority of its own and a server
// certificate under it (names localhost, app.vyx.localhost, conf.vyx.localhost, the serving host and
// 127.0.0.1), writes the authority's certificate to a file the clients trust through the CA setting,
// and serves on its own threads: POST of SSO packets to the application server, GET of the role
// configuration document (/lorn, /index.php), GET /reports (the quality reports kept, one hex line
// each, for tests), GET /node_reports (the node reports decoded from them, one hex line each) and
// GET /reports/end-of-room (the facts of the end-of-room reports kept, one line each).
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "server/app_server.h"

struct x509_st;
struct evp_pkey_st;

namespace httplib {
class SSLServer;
}

namespace vyx::server {

class ObjectStore;
class LogService;
class VoiceService;

class HttpsEndpoint {
public:
    explicit HttpsEndpoint(AppServer& app);
    ~HttpsEndpoint();
    HttpsEndpoint(const HttpsEndpoint&) = delete;
    HttpsEndpoint& operator=(const HttpsEndpoint&) = delete;

    // Serves the object store under "/store/" too (before Start; not owned).
    void SetObjectStore(ObjectStore* store) { m_store = store; }
    // Serves the log service too (before Start; not owned).
    void SetLogService(LogService* service) { m_logService = service; }
    // Serves the voice service under "/v4/group_open_http_svc/" too (before Start; not owned).
    void SetVoiceService(VoiceService* service) { m_voice = service; }
    // Makes the certificates, writes the authority to caFile and binds host:port (0 picks a port).
    bool Start(const std::string& host, uint16_t port, const std::string& caFile);
    uint16_t Port() const { return m_port; }
    // The server certificate and its key (after Start), for the backend's other TLS listeners.
    x509_st* Certificate() const { return m_cert.get(); }
    evp_pkey_st* PrivateKey() const { return m_key.get(); }
    // Stops serving and joins the threads.
    void Stop();

private:
    AppServer& m_app;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
    int m_configSequence = 1;
    ObjectStore* m_store = nullptr;
    LogService* m_logService = nullptr;
    VoiceService* m_voice = nullptr;
    std::shared_ptr<x509_st> m_cert;
    std::shared_ptr<evp_pkey_st> m_key;
};

}  // namespace vyx::server
