#pragma once
// A small HTTPS server on 127.0.0.1 for the HTTP client tests, served by its own thread with OpenSSL,
// and the test certificates it presents: a test CA, a server certificate that CA signed (for
// "localhost", "app.vyx.test" and 127.0.0.1) and an unrelated self-signed one. Each connection
// carries one request and gets the answer set with SetAnswer (or none, see DropRequests), or, with
// SetKeepAlive, one request after another until the client closes it or leaves it idle for two
// seconds.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::testing {

// PEM files made once per process with the openssl command in a private temporary folder.
struct TestCertificates {
    std::string dir;
    std::string ca_file;      // the test CA's certificate (trusted through the CA setting)
    std::string server_cert;  // signed by the test CA
    std::string server_key;
    std::string rogue_cert;  // self-signed, not signed by the test CA
    std::string rogue_key;

    // The process's certificates (generated on first use; empty fields when generation failed).
    static const TestCertificates& Get();
};

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string target;                          // path and query
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    // Listens on a free port of 127.0.0.1 presenting the given certificate; signed_by_test_ca picks the
    // test CA's server certificate, else the self-signed one.
    explicit HttpsTestServer(bool signed_by_test_ca = true);
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    ~HttpsTestServer();

    // Whether the server listens (certificates and socket ready).
    bool Ok() const { return listen_fd_ >= 0; }
    // The listening port (host order).
    uint16_t Port() const { return port_; }
    // The status and body of every following answer; delay_ms holds each answer back that long.
    void SetAnswer(int status, std::string body, int delay_ms = 0);
    // The next count requests are read (and recorded) and their connections closed without an answer.
    void DropRequests(int count);
    // The requests received so far, in order.
    std::vector<Request> Requests();
    // Whether connections stay open for further requests (off at first).
    void SetKeepAlive(bool on);
    // Whether an answer is sent gzip-compressed to a request that accepts gzip (off at first).
    void SetGzip(bool on);
    // Whether each answer's body is the request's target instead of the body set (off at first).
    void SetEcho(bool on);
    // Connections whose TLS handshake completed so far.
    int Connections();
    // Of those, the ones that resumed an earlier session (an abbreviated handshake).
    int ResumedConnections();

private:
    void Run();
    void Serve(int fd);
    // Reads the next request of the connection into req (data holds bytes read ahead); false when
    // the connection ends first.
    bool ReadRequest(void* ssl, std::string& data, Request& req);

    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    int status_ = 200;
    std::string body_;
    int delay_ms_ = 0;
    int drop_ = 0;
    std::vector<Request> requests_;
    bool keep_alive_ = false;
    bool gzip_ = false;
    bool echo_ = false;
    int connections_ = 0;
    int resumed_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;  // one per accepted connection, joined when the server stops
    std::vector<int> open_fds_;         // the connections being served (under lock_), shut down on stop
};

}  // namespace vyx::testing
