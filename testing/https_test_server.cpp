/*
 * Accepts TLS connections on one thread and answers each on a worker thread of its own, using
 * certificates that the openssl command writes to a temporary folder. The constructor prepares
 * certificates, TLS context and listening socket in that order and starts the accept loop last, so
 * a failed step leaves listen_fd_ at -1 and no thread running. For each request a worker records
 * it and copies the answer settings in one hold of lock_, then waits and writes without the lock.
 * The setters can therefore be called while connections are open and take effect with the next
 * request read. The destructor ends the workers before it frees what they use.
 */
#include "testing/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "testing/loopback_peer.h"

namespace vyx::testing {
namespace {

// The command goes through the shell with its output discarded; only exit status 0 counts as
// success.
bool RunQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The paths are filled in only after every command has succeeded, so an empty dir is the sign of
// failure that callers test.
TestCertificates Generate() {
    TestCertificates c;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vyx-certs-XXXXXX";
    if (!mkdtemp(pattern)) return c;
    const std::string d = pattern;
    // The subject names go into a file because "openssl x509 -req" takes them from -extfile; by
    // default it does not copy extensions from the signing request.
    const std::string ext = d + "/san.ext";
    FILE* f = std::fopen(ext.c_str(), "w");
    if (!f) return c;
    std::fputs("subjectAltName=DNS:localhost,DNS:app.vyx.test,IP:127.0.0.1\n", f);
    std::fclose(f);
    // The order matters: signing the server certificate needs the CA's key and certificate from
    // the first command and the request from the second. The chain stops at the first command that
    // fails.
    const bool ok =
        RunQuiet("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vyx-test-ca -keyout " + d +
                 "/ca.key -out " + d + "/ca.pem") &&
        RunQuiet("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d +
                 "/server.key -out " + d + "/server.csr") &&
        RunQuiet("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile " + ext + " -out " + d + "/server.pem") &&
        RunQuiet(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
            "subjectAltName=DNS:localhost,DNS:app.vyx.test,IP:127.0.0.1 -keyout " +
            d + "/rogue.key -out " + d + "/rogue.pem");
    if (!ok) return c;
    c.dir = d;
    c.ca_file = d + "/ca.pem";
    c.server_cert = d + "/server.pem";
    c.server_key = d + "/server.key";
    c.rogue_cert = d + "/rogue.pem";
    c.rogue_key = d + "/rogue.key";
    return c;
}

std::string Lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may become.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

// text gzip-compressed.
std::string Gzip(const std::string& text) {
    // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own zlib
    // wrapper.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room to
    // complete and no output loop is needed.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
    static const TestCertificates certs = Generate();
    // Declared after certs and so destroyed before it at process exit, while certs.dir can still
    // be read.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            // The error_code overload reports a failed removal through its argument instead of
            // throwing a filesystem error out of a destructor.
            if (!certs.dir.empty()) std::filesystem::remove_all(certs.dir, ignored);
        }
    } cleanup;
    (void)cleanup;
    return certs;
}

HttpsTestServer::HttpsTestServer(bool signed_by_test_ca) {
    // A client that gave up closes its end; the answer written then must not kill the test process.
    signal(SIGPIPE, SIG_IGN);
    const TestCertificates& certs = TestCertificates::Get();
    // This and the later early returns leave listen_fd_ at -1, which is what makes Ok() false.
    if (certs.dir.empty()) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    // Stored before the remaining steps so that the destructor frees the context even when one of
    // them fails.
    ctx_ = ctx;
    const std::string& cert = signed_by_test_ca ? certs.server_cert : certs.rogue_cert;
    const std::string& key = signed_by_test_ca ? certs.server_key : certs.rogue_key;
    // The certificate is loaded first, so OpenSSL can refuse a private key that does not belong to
    // it.
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    const int fd = ListenOnLoopback(16, port_);
    if (fd < 0) return;
    listen_fd_ = fd;
    // Started last, because Run and the workers read ctx_ and listen_fd_ without a lock.
    thread_ = std::thread([this] { Run(); });
}

HttpsTestServer::~HttpsTestServer() {
    // Set before anything else so that the accept loop ends and workers leave their answer delay
    // early.
    stop_ = true;
    {
        // A kept-alive connection waiting for its next request ends now, not after its idle time.
        std::lock_guard<std::mutex> guard(lock_);
        // The sockets are shut down and not closed: the worker still uses the descriptor and
        // closes it itself. Workers remove and close under the same lock, so each number in the
        // list still belongs to its connection.
        for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    // The thread exists only if the constructor got to its end. Run joins the workers before it
    // returns, so after this join nothing uses the listening socket or the TLS context.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Replaces what is left of an earlier count and does not add to it: 3 followed by 1 drops one
// request if none came in between.
void HttpsTestServer::DropRequests(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    drop_ = count;
}

// All three values change in one hold of the lock, so a worker cannot pair the new status with the
// old body.
void HttpsTestServer::SetAnswer(int status, std::string body, int delay_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    body_ = std::move(body);
    delay_ms_ = delay_ms;
}

// Returns a copy made under the lock, so the caller can examine it while workers append more.
std::vector<HttpsTestServer::Request> HttpsTestServer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Workers read this with each request, so a connection that is already open follows the change
// from its next request on.
void HttpsTestServer::SetKeepAlive(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    keep_alive_ = on;
}

void HttpsTestServer::SetGzip(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    gzip_ = on;
}

void HttpsTestServer::SetEcho(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    echo_ = on;
}

int HttpsTestServer::Connections() {
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

int HttpsTestServer::ResumedConnections() {
    std::lock_guard<std::mutex> guard(lock_);
    return resumed_;
}

void HttpsTestServer::Run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit bounds how long the loop takes to notice stop_ when no client connects.
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        // One thread per connection: a client that opens a connection and is slow to use it must
        // not hold up the others.
        {
            // Registered before the worker starts, so the destructor can find the connection and
            // the worker's own removal cannot come first.
            std::lock_guard<std::mutex> guard(lock_);
            open_fds_.push_back(fd);
        }
        workers_.emplace_back([this, fd] {
            Serve(fd);
            // Removal and close share one hold of the lock; otherwise the destructor could shut
            // down a number that was already closed and reused.
            std::lock_guard<std::mutex> guard(lock_);
            std::erase(open_fds_, fd);
            close(fd);
        });
    }
    // Finished workers stay in the list until here. Only this thread touches workers_, so it needs
    // no lock.
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

bool HttpsTestServer::ReadRequest(void* handle, std::string& data, Request& req) {
    SSL* ssl = static_cast<SSL*>(handle);
    // Bytes left from the previous read may already hold a whole header block, so the search comes
    // before any SSL_read, which could otherwise wait for data that is already here.
    size_t head_end = data.find("\r\n\r\n");
    char buf[4096];
    while (head_end == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        // Covers an orderly close, a TLS error and the receive timeout set in Serve alike.
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        // Searches the whole buffer again because the blank line may be split across two reads.
        head_end = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, head_end);
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and is 6 - 3 - 1
    // = 2 characters long.
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos stands on the line break before each header. The last header has no break after it,
    // since head stops short of the blank line, so next becomes npos and ends the loop.
    while (pos != std::string::npos && pos < head.size()) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string h =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Lower-case keys make lookups independent of the client's spelling; when a name
            // repeats, the last value stays.
            req.headers[Lower(h.substr(0, colon))] = value;
        }
        pos = next;
    }
    // The count check keeps operator[] from adding an empty content-length to the recorded
    // headers. Without the header the body is empty.
    const size_t need = req.headers.count("content-length")
                            ? std::strtoul(req.headers["content-length"].c_str(), nullptr, 10)
                            : 0;
    // The blank line was found, so data holds at least head_end + 4 bytes and the subtraction
    // cannot wrap.
    while (data.size() - head_end - 4 < need) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    req.body = data.substr(head_end + 4, need);
    // Removes just this request; bytes of a following one stay in data for the next call.
    data.erase(0, head_end + 4 + need);
    return true;
}

void HttpsTestServer::Serve(int fd) {
    // The two-second receive timeout limits the handshake as well as the wait for a next request.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    // SSL_set_fd does not hand over ownership: SSL_free leaves the descriptor open, and the worker
    // in Run closes it after Serve returns.
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++connections_;
        if (SSL_session_reused(ssl)) ++resumed_;
    }
    // Lives as long as the connection, because ReadRequest may read past the end of one request.
    std::string data;
    for (;;) {
        Request req;
        if (!ReadRequest(ssl, data, req)) break;
        int status;
        std::string body;
        int delay;
        bool keep_alive, gzip;
        bool drop = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Recorded before the drop and the delay, so a test can see the request before any
            // answer is written.
            requests_.push_back(req);
            if (drop_ > 0) {
                --drop_;
                drop = true;
            }
            status = status_;
            body = echo_ ? req.target : body_;
            delay = delay_ms_;
            keep_alive = keep_alive_;
            gzip = gzip_ && req.headers["accept-encoding"].find("gzip") != std::string::npos;
        }
        if (drop) break;
        // Sleeps in steps of 10 ms so that stopping cuts the wait short. The delay is rounded up:
        // 25 ms takes three steps, about 30 ms.
        for (int waited = 0; waited < delay && !stop_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == 304) body.clear();
        // Done before the headers are built, since Content-Length has to count the compressed
        // bytes.
        if (gzip) body = Gzip(body);
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
        if (status != 304) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (gzip) answer += "Content-Encoding: gzip\r\n";
        answer += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
        answer += body;
        if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0 || !keep_alive || stop_)
            break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace vyx::testing
