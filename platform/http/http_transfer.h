#pragma once
// One HTTP(S) exchange over libcurl, run on its own thread. Server certificates are always verified,
// against the system's store plus the CA file of the settings when one is set; a request may name
// the address to connect to while the certificate is still checked for the URL's host name.
// Exchanges are made as a browser makes them: a connection the server keeps open serves a later
// exchange to the same server (ConnectionPool), exchanges in flight together each have a connection
// of their own, a new connection resumes the TLS session of an earlier one, and answers may come
// compressed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyx::http {

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST" or "PUT"
    std::string url;
    std::vector<uint8_t> body;                                 // sent for POST and PUT
    std::vector<std::pair<std::string, std::string>> headers;  // extra header lines, in order
    long timeout_s = 60;  // whole exchange limit in seconds; 0 or less gives 60
    // When set, the IPv4 address (dotted text) to connect to instead of resolving the URL's host; TLS
    // still checks the certificate against the URL's host name.
    std::string connect_address;
};

// What an exchange cost on the network.
struct HttpExchangeStats {
    bool new_connection = false;  // a connection was opened for it (false: a kept-alive one served it)
    int connect_ms = 0;           // of the exchange's own time, the TCP and TLS handshakes (ms)
    int total_ms = 0;             // from the call to the answer (ms)
    uint64_t sent_bytes = 0;      // TCP payload bytes it sent, the TLS handshake included
    uint64_t received_bytes = 0;  // TCP payload bytes it received, the TLS handshake included
    int tries = 1;                // 2: a download's first try got no answer (figures of the second)
};

struct HttpResponse {
    int status = 0;             // the HTTP status; 0 when no answer arrived
    std::vector<uint8_t> body;  // the answer's body bytes
    int error = 0;              // the transport error (libcurl's code); 0 when the exchange completed
    std::string error_text;     // a description of the transport error
    HttpExchangeStats stats;
};

// Performs request on the calling thread at once, on an idle kept-alive connection to its server
// when one is free and otherwise on a new one (ConnectionPool): it never waits for another exchange.
// cancel, when given, stops the exchange as soon as it is set (the answer then has error != 0). An
// answer body larger than the settings' cap (VYX_HTTP_MAX_ANSWER) ends the exchange with an error
// and an empty body.
HttpResponse Perform(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr);

// Cancels every exchange of the process that runs now (HttpTransfer threads and Perform calls on any
// thread) and returns once the transfer threads are joined and no Perform is left running, or after
// waitMs; the connections kept open for later exchanges are closed. No completion of a cancelled
// transfer runs after this returns. Exchanges started later run normally. Called when the SDK stops,
// before the process may end.
void CancelAllExchanges(int waitMs = 10000);

// Percent-escapes the bytes of text that may not stand in a URL (blanks, quotes, controls, non-ASCII),
// keeping the URL's own punctuation.
std::string EscapeUrl(const std::string& text);

// Percent-escapes every byte of a query value except the unreserved ones (letters, digits, "-", ".",
// "_", "~"), so the value cannot add parameters or change the URL's structure.
std::string EscapeQueryValue(const std::string& text);

// The host part of url (empty when the URL does not parse).
std::string UrlHost(const std::string& url);
// url with its host replaced by host (url unchanged when it does not parse).
std::string WithUrlHost(const std::string& url, const std::string& host);
// Whether text is a dotted IPv4 address.
bool IsIpv4Literal(const std::string& text);

class HttpTransfer {
public:
    using Completion = std::function<void(HttpResponse)>;

    HttpTransfer() = default;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;
    // Cancels a running exchange.
    ~HttpTransfer();

    // Runs request on a new thread and calls done there with the answer; false when one already runs
    // or the thread cannot start. A download (GET) whose try got no answer at all (a time-out, a
    // connection that failed or ended before an HTTP status; a refused connection, a refused
    // certificate and every status are answers) is made once more, each try with the whole time-out;
    // done then has the second try's answer. Posts and puts make one try.
    bool Start(HttpRequest request, Completion done);
    // Stops the exchange; done is not called after this returns (unless it is already running, in
    // which case it finishes first; from inside done the call only marks the cancel).
    void Cancel();
    // Exchanges started in this process whose thread is neither joined nor detached yet (tests wait
    // for 0 before the process ends).
    static int Unjoined();

    // One exchange's thread and cancel flag, shared with the process-wide list that
    // CancelAllExchanges walks, so that the exchange can be cancelled and joined from there too.
    struct Job;

private:
    friend void CancelAllExchanges(int waitMs);
    // Cancels job and joins its thread, or waits while another caller joins it; from the job's own
    // thread it only cancels and lets the thread run out (detached).
    static void JoinJob(const std::shared_ptr<Job>& job);

    static inline std::atomic<int> s_unjoined{0};
    std::mutex lock_;
    std::shared_ptr<Job> job_;
};

}  // namespace vyx::http
