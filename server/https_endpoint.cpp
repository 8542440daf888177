#include "server/https_endpoint.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/http/retransmit_floor.h"
#include "server/config_document.h"
#include "server/https_workers.h"
#include "server/listening_socket.h"
#include "server/log_service.h"
#include "server/log_service_routes.h"
#include "server/object_store_routes.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr long kValidS = 30L * 86400;  // certificates are good for 30 days from an hour ago
constexpr size_t kUncountedBody = 64u << 10;  // bodies up to this size are not counted in the budget

// The body bytes a worker thread reserved for the request it serves; given back when the request
// ends (or, should the library skip the end, when the thread takes its next request).
thread_local HttpsEndpoint* t_reservedBy = nullptr;
thread_local size_t t_reserved = 0;

// Whether a peer address is on this machine (127.0.0.0/8 or ::1, also as an IPv4-mapped address).
bool IsLoopback(const std::string& address) {
    std::string text = address;
    if (text.rfind("::ffff:", 0) == 0) text = text.substr(7);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key named cn, signed by issuerKey under issuer (itself when null).
Cert MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              const std::string& san) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    uint8_t serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidS);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vyx local backend"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid") &&
             AddExt(cert.get(), signer, NID_subject_alt_name, san);
    }
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
    return cert;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

HttpsEndpoint::HttpsEndpoint(AppServer& app) : HttpsEndpoint(app, Limits{}) {}

// The library's request handling, served on connections of our own.
class HttpsEndpoint::Router : public httplib::Server {
public:
    bool Serve(httplib::Stream& stream, bool closeAfter, bool& closed) {
        return process_request(stream, closeAfter, closed, nullptr);
    }
};

HttpsEndpoint::HttpsEndpoint(AppServer& app, Limits limits) : m_app(app), m_limits(limits) {}

size_t HttpsEndpoint::BodyLimit(const std::string& path) const {
    if (path.rfind("/store/", 0) == 0) return m_limits.storeBodyBytes;
    if (!LogService::KindOf("POST", path).empty()) return m_limits.logBodyBytes;
    return m_limits.bodyBytes;
}

bool HttpsEndpoint::ReserveBody(size_t bytes) {
    std::lock_guard<std::mutex> guard(m_bodyLock);
    if (m_bodiesInFlight + bytes > m_limits.bodiesInFlight) return false;
    m_bodiesInFlight += bytes;
    return true;
}

void HttpsEndpoint::ReleaseBody(size_t bytes) {
    std::lock_guard<std::mutex> guard(m_bodyLock);
    m_bodiesInFlight -= std::min(bytes, m_bodiesInFlight);
}

HttpsEndpoint::~HttpsEndpoint() {
    Stop();
    if (m_ctx) SSL_CTX_free(m_ctx);
}

bool HttpsEndpoint::Start(const std::string& host, uint16_t port, const std::string& caFile, std::string* error) {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) return false;
    Cert ca = MakeCert(caKey.get(), "vyx local backend CA", nullptr, nullptr, true, "");
    std::string san = "DNS:localhost,DNS:app.vyx.localhost,DNS:conf.vyx.localhost,DNS:asr.vyx.localhost,IP:127.0.0.1";
    if (host != "127.0.0.1")
        san += (host.find_first_not_of("0123456789.") == std::string::npos ? ",IP:" : ",DNS:") + host;
    Cert cert = ca ? MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), false, san) : nullptr;
    if (!cert) return false;

    FILE* out = std::fopen(caFile.c_str(), "w");
    if (!out) {
        ServerLog("cannot write the CA certificate to %s", caFile.c_str());
        return false;
    }
    const bool written = PEM_write_X509(out, ca.get()) == 1;
    if (std::fclose(out) != 0 || !written) return false;

    // The library parses and routes the requests; the connections (TLS, waiting, workers) are ours.
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx || SSL_CTX_use_certificate(m_ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(m_ctx, serverKey.get()) != 1)
        return false;
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_COMPRESSION);
    // A connection waiting for its request, or idle between requests, keeps no buffers.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_RELEASE_BUFFERS);
    // Clients resume with the tickets they were given, which the server need not keep: no session is
    // cached here, so a crowd of handshakes leaves nothing behind it.
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    // One session ticket per handshake rather than two: a client resumes with one, and on a narrow
    // link the second (some 250 bytes) only holds up the first answer of every member that connects,
    // its room's enter.
    SSL_CTX_set_num_tickets(m_ctx, 1);
    m_server = std::make_unique<Router>();
    m_cert = std::shared_ptr<X509>(cert.release(), X509_free);
    m_key = std::shared_ptr<EVP_PKEY>(serverKey.release(), EVP_PKEY_free);
    m_server->set_payload_max_length(std::max({m_limits.storeBodyBytes, m_limits.logBodyBytes, m_limits.bodyBytes}));
    m_server->set_keep_alive_timeout(m_limits.keepAliveS);
    m_server->set_keep_alive_max_count(m_limits.keepAliveRequests);
    // A request's body is refused from its headers, before the library reads any of it: too large
    // for its route (413), or more than the bodies being received at once may take (503).
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (t_reservedBy) t_reservedBy->ReleaseBody(t_reserved);
        t_reservedBy = nullptr;
        t_reserved = 0;
        PrepareStoreRequest(req);
        size_t declared = 0;
        if (req.has_header("Content-Length")) {
            const std::string text = req.get_header_value("Content-Length");
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            declared = end == text.c_str() || *end != '\0' ? SIZE_MAX : static_cast<size_t>(n);
        } else if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
            declared = BodyLimit(req.path);  // unknown length: the route's whole allowance
        }
        if (declared == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (declared > BodyLimit(req.path)) {
            ServerLog("https: %s %s refused: body of %zu bytes too large", req.method.c_str(), req.path.c_str(),
                      declared);
            res.status = 413;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Small bodies are not counted: the workers bound them, and a client flooding the budget with
        // large ones must not keep everyone's small requests out.
        if (declared > kUncountedBody && !ReserveBody(declared)) {
            ServerLog("https: %s %s refused: too many request bodies at once", req.method.c_str(),
                      req.path.c_str());
            res.status = 503;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (declared <= kUncountedBody) return httplib::Server::HandlerResponse::Unhandled;
        t_reservedBy = this;
        t_reserved = declared;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->set_post_routing_handler([](const httplib::Request&, httplib::Response&) {
        if (t_reservedBy) t_reservedBy->ReleaseBody(t_reserved);
        t_reservedBy = nullptr;
        t_reserved = 0;
    });
    if (m_store) RegisterObjectStoreRoutes(*m_server, *m_store);
    if (m_logService) RegisterLogServiceRoutes(*m_server, *m_logService);
    if (m_voice) RegisterVoiceServiceRoutes(*m_server, *m_voice);
    m_server->Post(
        R"(/.*)", HttpsWorkers::Serving([this](const httplib::Request& req, httplib::Response& res) {
            auto answer = m_app.HandleSso(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()));
            if (!answer) {
                res.status = 400;
                return;
            }
            res.set_content(std::string(answer->begin(), answer->end()), "application/octet-stream");
        }));
    m_server->Get(R"(/(lorn|index\.php))",
                  HttpsWorkers::Serving([this](const httplib::Request& req, httplib::Response& res) {
                      if (m_configDelayMs > 0) {
                          ServerLog("config: role configuration document for \"%s\" held %d ms",
                                    req.get_param_value("identifier").c_str(), m_configDelayMs);
                          std::this_thread::sleep_for(std::chrono::milliseconds(m_configDelayMs));
                      }
                      ServerLog("config: role configuration document for \"%s\" (sequence %d)",
                                req.get_param_value("identifier").c_str(), m_configSequence);
                      res.set_content(ConfigDocument(m_configSequence, req.remote_addr), "application/json");
                  }));
    if (m_testEndpoints) RegisterTestEndpoints();
    const BoundSocket bound = ListenTcp(host, port);
    if (bound.fd < 0) {
        if (error) *error = bound.error;
        return false;
    }
    m_port = bound.port;
    // The connections accepted start with the least retransmission floor: a segment lost on a lossy
    // link goes again its round trip plus 40 ms after it left, not plus the kernel's 200 ms (kernels
    // before 6.15 keep their 200 ms). Each request served raises it to the round trip the connection
    // met (HttpsWorkers::Serving), so that an answer still waiting in a narrow link's queue is not sent
    // twice. (Accepted sockets inherit the listening socket's options.)
    vyx::http::RetransmitFloor::Apply(bound.fd, vyx::http::RetransmitFloor::kLeastUs);
    HttpsWorkers::Limits pool;
    pool.workers = m_limits.workers;
    pool.queued = m_limits.queued;
    pool.connections = m_limits.connections;
    pool.requestMs = m_limits.requestMs;
    pool.keepAliveMs = static_cast<uint32_t>(m_limits.keepAliveS) * 1000;
    pool.keepAliveRequests = m_limits.keepAliveRequests;
    pool.readTimeoutMs = m_limits.readTimeoutS * 1000;
    pool.writeTimeoutMs = m_limits.writeTimeoutS * 1000;
    pool.connectionLifeMs = m_limits.connectionLifeMs;
    pool.crowdedLifeMs = m_limits.crowdedLifeMs;
    pool.crowdedFree = std::max<size_t>(1, m_limits.workers / 4);
    m_workers = std::make_unique<HttpsWorkers>(
        pool, m_ctx, [this](httplib::Stream& stream, bool closeAfter, bool& closed) {
            return m_server->Serve(stream, closeAfter, closed);
        });
    if (!m_workers->Start(bound.fd)) {
        if (error) *error = "cannot start the HTTPS workers";
        return false;
    }
    return true;
}

void HttpsEndpoint::RegisterTestEndpoints() {
    // Each answers loopback peers only, whatever address the server listens on.
    const auto serve = [this](const char* path, std::function<std::string()> text) {
        m_server->Get(path,
                      HttpsWorkers::Serving([text](const httplib::Request& req, httplib::Response& res) {
                          if (!IsLoopback(req.remote_addr)) {
                              res.status = 403;
                              return;
                          }
                          res.set_content(text(), "text/plain");
                      }));
    };
    serve("/reports", [this] {
        std::string text;
        for (const auto& report : m_app.Reports()) text += Hex(report) + "\n";
        return text;
    });
    serve("/node_reports", [this] {
        std::string text;
        for (const auto& report : m_app.NodeReports()) text += Hex(report) + "\n";
        return text;
    });
    serve("/reports/end-of-room", [this] {
        std::string text;
        for (const auto& line : m_app.EndOfRoomReports()) text += line + "\n";
        return text;
    });
}

void HttpsEndpoint::Stop() {
    if (m_workers) m_workers->Stop();
}

}  // namespace vyx::server
